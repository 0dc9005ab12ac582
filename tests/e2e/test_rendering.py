"""What the web view draws: the settled form against a reference picture, read
from the X server, and the animations (button ripple, spinner).

The reference is the settled window as the web view drew it with its default
rendering. After a deliberate change of the form, write a new one with
VOSTREL_UPDATE_REFERENCE=1 and look at it before committing it.
"""
import os
import tempfile
import time
import unittest

from PIL import Image, ImageChops

import harness
import page_tools

REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reference", "settled-form.png")

# The start date shows the clock, the output path the folder of the build:
# both differ from run to run, so their inputs are left out of the comparison.
VARYING_FIELDS = ("Exif(開始日時:yyyy-mm-dd hh:mm:ss)", "出力パス")

RECT_JS = r"""
const e = typeof arguments[0] === 'string' ? document.querySelector(arguments[0]) : arguments[0];
if (!e) return null;
const r = e.getBoundingClientRect();
return [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.right), Math.ceil(r.bottom)];
"""

SETTLED_JS = r"""
document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
"""

# A pixel differs when any of its channels is this far off: enough for the
# few levels that anti-aliasing may move, so that a solid area whose colour
# changed by a few levels shows as a whole.
CHANNEL_TOLERANCE = 3
MAX_DIFFERING_FRACTION = 0.002


def masked(img, boxes):
    img = img.copy()
    for box in boxes:
        img.paste((128, 0, 128), box)
    return img


def differing_fraction(a, b):
    """The share of pixels in which some channel differs by more than the tolerance."""
    worst = None
    for channel in ImageChops.difference(a, b).split():
        worst = channel if worst is None else ImageChops.lighter(worst, channel)
    differing = worst.point(lambda v: 255 if v > CHANNEL_TOLERANCE else 0)
    return differing.histogram()[255] / float(a.size[0] * a.size[1])


def distinct(a, b):
    return ImageChops.difference(a, b).getbbox() is not None


class Rendering(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk, cls.page = harness.start_driven_page(cls.addClassCleanup)
        cls.form = page_tools.Form(cls.page)
        harness.wait_until(lambda: cls.form.value("出力パス"), 30, what="the default output path")
        cls.wid = cls.desk.find_window("Vostrel")

    def rect(self, css=None, element=None):
        """The box of a CSS selector's element or of a driver element, in window pixels."""
        box = self.page.run(RECT_JS, css if element is None else {page_tools.ELEMENT: element})
        self.assertIsNotNone(box, css or element)
        return tuple(box)

    def x_area(self, box):
        return self.desk.capture(self.wid).crop(box)

    def test_settled_form_matches_the_reference(self):
        self.assertTrue(self.page.run_async(SETTLED_JS))
        boxes = []
        for label in VARYING_FIELDS:
            left, top, right, bottom = self.rect('input[aria-label="%s"]' % label)
            boxes.append((left - 2, top - 2, right + 2, bottom + 2))
        shot = self.desk.capture(self.wid)
        shot.save(harness.artifact_path("rendering-x.png"))
        if os.environ.get("VOSTREL_UPDATE_REFERENCE") == "1":
            os.makedirs(os.path.dirname(REFERENCE), exist_ok=True)
            shot.save(REFERENCE)
        reference = masked(Image.open(REFERENCE).convert("RGB"), boxes)
        self.assertEqual(shot.size, reference.size)
        fraction = differing_fraction(masked(shot, boxes), reference)
        self.assertLessEqual(fraction, MAX_DIFFERING_FRACTION,
                             "%.2f %% of the pixels differ from the reference" % (100 * fraction))

    def test_start_ripples_and_the_spinner_turns(self):
        f = self.form
        out = tempfile.mkdtemp(prefix="rendering-", dir=self.desk.home)
        # Large images, so that the batch runs on for as long as this looks.
        for label, text in (("作成枚数", "5000"), ("Height", "1080"), ("Width", "1920"), ("出力パス", out)):
            f.type_into(label, text)
        start = f.button("START")
        box = self.rect(element=start)
        pointer = {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}}
        f._post("/actions", {"actions": [dict(pointer, actions=[
            {"type": "pointerMove", "origin": {page_tools.ELEMENT: start}, "x": 0, "y": 0}])]})
        # Let the hover colour settle, so that what changes next is the ripple.
        time.sleep(0.6)
        resting = self.x_area(box)
        f._post("/actions", {"actions": [dict(pointer, actions=[{"type": "pointerDown", "button": 0}])]})
        try:
            ripples = []
            for _ in range(3):
                time.sleep(0.1)
                ripples.append(self.x_area(box))
        finally:
            # The release is the click: it starts the batch.
            f._post("/actions", {"actions": [dict(pointer, actions=[{"type": "pointerUp", "button": 0}])]})
        self.assertTrue(any(distinct(resting, r) for r in ripples), "no ripple in START")
        self.assertTrue(any(distinct(a, b) for a, b in zip(ripples, ripples[1:])), "the ripple does not grow")

        f.wait_progress(lambda p: p["spinner"], 30, what="the spinner")
        try:
            spinner = self.rect("[data-testid=progress-line] [role=progressbar]")
            self.desk.capture(self.wid).save(harness.artifact_path("rendering-batch.png"))
            # Its first frame may still be on the way.
            harness.wait_until(lambda: len(self.x_area(spinner).getcolors(maxcolors=4096) or [0, 0]) > 1,
                               10, what="the spinner drawn")
            frames = []
            for _ in range(9):
                frames.append(self.x_area(spinner))
                time.sleep(0.1)
            self.assertTrue(f.progress_line()["spinner"], "the batch ended while the spinner was watched")
            # A busy machine may miss a frame now and then; a spinner that turns
            # shows a new picture in most of these steps, one that stands in none.
            moved = sum(distinct(a, b) for a, b in zip(frames, frames[1:]))
            self.assertGreaterEqual(moved, 3, "the spinner moved in %d of 8 steps of 100 ms" % moved)
        finally:
            f.click(f.button("STOP"))
            f.wait_progress(lambda p: not p["spinner"], 30, what="the end of the batch")


if __name__ == "__main__":
    unittest.main()
