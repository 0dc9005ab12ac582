"""The form used as a user uses it: typing, START, the progress line, STOP."""
import datetime
import json
import os
import re
import subprocess
import time
import unittest

from PIL import Image

import harness
import page_tools

COUNT = "作成枚数"
FORMAT = "画像フォーマット"
START_DATE = "Exif(開始日時:yyyy-mm-dd hh:mm:ss)"
STEP = "Exif(間隔: 3600(1時間), 86400(24時間))"
PATH = "出力パス"
TEXT_FIELDS = (COUNT, "Height", "Width", START_DATE, STEP, PATH)

# Records every counter_update that reaches the page, beside the page's own listener.
RECORD_EVENTS_JS = r"""
window.__events = [];
window.__pageLib.event.listen('counter_update', (e) => window.__events.push(e.payload))
  .then(() => done(true), (e) => done(String(e)));
"""


def exif_dates(paths):
    """The three EXIF dates of each file, read by exiftool."""
    r = subprocess.run(["exiftool", "-j", "-EXIF:DateTimeOriginal", "-EXIF:CreateDate",
                        "-IFD0:ModifyDate", *paths], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise RuntimeError(r.stderr)
    return {os.path.basename(e["SourceFile"]): (e.get("DateTimeOriginal"), e.get("CreateDate"),
                                                e.get("ModifyDate"))
            for e in json.loads(r.stdout)}


class Form(unittest.TestCase):
    def setUp(self):
        self.desk, self.page = harness.start_driven_page(self.addCleanup)
        page_tools.load_page_library(self.page)
        self.form = page_tools.Form(self.page)
        # The default path arrives from the shell after the first render.
        harness.wait_until(lambda: self.form.value(PATH), 30, what="the default output path")

    def shot(self, name):
        path = harness.artifact_path(name)
        page_tools.painted_screenshot(self.page).save(path)
        return path

    def assert_form_enabled(self, enabled, png=False):
        f = self.form
        for label in TEXT_FIELDS:
            # PNG files carry no date: the two date fields stay disabled.
            want = enabled and not (png and label in (START_DATE, STEP))
            self.assertEqual(f.enabled(f.field(label)), want, label)
        self.assertEqual(f.page.run("return document.querySelector('[aria-label=\"%s\"]')"
                                    ".getAttribute('aria-disabled')" % FORMAT), None if enabled else "true")
        self.assertEqual(f.enabled(f.find("input[type=checkbox]")), enabled, "switch")
        self.assertEqual(f.enabled(f.button("START")), enabled, "START")
        self.assertEqual(f.enabled(f.button("STOP")), not enabled, "STOP")

    def test_start_up_then_a_batch_typed_into_the_form(self):
        f = self.form
        self.shot("form-start.png")
        program_dir = os.path.dirname(os.path.realpath(harness.PROGRAM))
        self.assertEqual([f.value(label) for label in (COUNT, "Height", "Width", STEP, PATH)],
                         ["10", "200", "200", "3600", os.path.join(program_dir, "output")])
        start = f.value(START_DATE)
        self.assertRegex(start, r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$")
        shown = datetime.datetime.strptime(start, "%Y-%m-%d %H:%M:%S")
        self.assertLess(abs((datetime.datetime.now() - shown).total_seconds()), 300, "not the local time")
        self.assertEqual(f.progress_line(), {"text": "0/10", "spinner": False})
        self.assert_form_enabled(True)

        # A count of two digits pads the numbers; a folder that does not exist yet is made.
        out = os.path.join(self.desk.home, "出力 folder", "sub")
        for label, text in ((COUNT, "12"), ("Height", "64"), ("Width", "120"),
                            (START_DATE, "2023-09-24 09:30:00"), (STEP, "90"), (PATH, out)):
            f.type_into(label, text)
            self.assertEqual(f.value(label), text)
        self.assertEqual(self.page.run_async(RECORD_EVENTS_JS), True)
        f.click(f.button("START"))

        f.wait_progress(lambda p: p == {"text": "12/12 success!", "spinner": False},
                        what="12/12 success!")
        self.assert_form_enabled(True)
        self.assertEqual(self.page.run("return window.__events"), [str(i) for i in range(1, 13)])
        self.shot("form-done.png")

        names = ["img_%02d.jpg" % i for i in range(1, 13)]
        self.assertEqual(sorted(os.listdir(out)), names)
        for name in names:
            with Image.open(os.path.join(out, name)) as img:
                img.load()
                self.assertEqual((img.format, img.mode, img.size), ("JPEG", "RGB", (120, 64)))
        first = datetime.datetime(2023, 9, 24, 9, 30, 0)
        dates = exif_dates([os.path.join(out, n) for n in names])
        for i, name in enumerate(names):
            want = (first + datetime.timedelta(seconds=90 * i)).strftime("%Y:%m:%d %H:%M:%S")
            self.assertEqual(dates[name], (want, want, want), name)

    def test_stop_ends_a_long_batch_after_the_image_in_progress(self):
        f = self.form
        out = os.path.join(self.desk.home, "long")
        f.choose(FORMAT, "png")
        for label, text in ((COUNT, "2000"), ("Height", "1080"), ("Width", "1920"), (PATH, out)):
            f.type_into(label, text)
        self.assertEqual(self.page.run_async(RECORD_EVENTS_JS), True)

        f.click(f.button("START"))
        running = f.wait_progress(lambda p: p["spinner"] and int(p["text"].split("/")[0]) >= 1,
                                  what="the first image")
        self.assertRegex(running["text"], r"^\d+/2000$")
        self.assert_form_enabled(False)

        f.click(f.button("STOP"))
        # The page leaves its busy state at once, before the native side has stopped.
        self.assertFalse(f.progress_line()["spinner"])
        self.assert_form_enabled(True, png=True)

        def images():
            return sorted(n for n in os.listdir(out) if re.fullmatch(r"img_\d{4}\.png", n))

        def settled():
            events = self.page.run("return window.__events")
            return events if events and len(images()) == int(events[-1]) else None
        events = harness.wait_until(settled, 30, what="the files to match the last event")
        # The job has nothing in progress once files and events agree; give a
        # job that ignored STOP time to show itself (far more than one image).
        time.sleep(2.0)
        self.assertEqual(self.page.run("return window.__events"), events, "events after STOP")
        last = int(events[-1])
        self.assertEqual(events, [str(i) for i in range(1, last + 1)])
        self.assertLess(last, 2000)
        # Nothing but whole images: no temporary file left behind.
        self.assertEqual(sorted(os.listdir(out)), ["img_%04d.png" % i for i in range(1, last + 1)])
        with Image.open(os.path.join(out, "img_%04d.png" % last)) as img:
            img.load()
            self.assertEqual((img.format, img.mode, img.size), ("PNG", "RGB", (1920, 1080)))
        self.assertEqual(f.progress_line(), {"text": "%d/2000" % last, "spinner": False})
        self.assert_form_enabled(True, png=True)
        self.shot("form-stopped.png")


if __name__ == "__main__":
    unittest.main()
