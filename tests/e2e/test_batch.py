"""create_image through the real bridge, called with the page library from inside the page."""
import os
import tempfile
import unittest

from PIL import Image

import harness
import page_tools

ARG = "invalid args `{}` for command `create_image`: {}"
MISSING = "command create_image missing required key {}"

# Calls create_image and waits, through the library's listen, for its reply
# and for the event that carries the last number (in either order).
BATCH_JS = r"""
const [args, last] = arguments;
const {core, event} = window.__pageLib;
const seen = [];
let unlisten, replied = false, reply, ended = false;
const finish = (value) => { if (ended) return; ended = true; if (unlisten) unlisten(); done(value); };
const check = () => { if (replied && seen.some((e) => e.payload === last)) finish({reply, seen}); };
event.listen('counter_update', (e) => { seen.push(e); check(); }).then((fn) => {
  unlisten = fn;
  // Nothing may still hold the batch slot from an earlier case.
  return core.invoke('stop_image');
}).then(() => core.invoke('create_image', args))
  .then((v) => { reply = v; replied = true; check(); })
  .catch((e) => finish({rejected: String(e)}));
"""

INVOKE_JS = r"""
const [cmd, args] = arguments;
window.__pageLib.core.invoke(cmd, args).then((v) => done(['resolved', v]), (e) => done(['rejected', e]));
"""


def batch_args(out, **changes):
    args = {"imageNum": "3", "imageFormat": "jpg", "imageHeight": "48", "imageWidth": "80",
            "imageString": "", "imageExif": "2024-01-01 00:00:00", "imageExifStep": "60",
            "outputPath": out}
    args.update(changes)
    return args


class Batch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk, cls.page = harness.start_driven_page(cls.addClassCleanup)
        page_tools.load_page_library(cls.page)

    def folder(self):
        return os.path.join(tempfile.mkdtemp(prefix="batch-", dir=self.desk.home), "out")

    def test_argument_decoding(self):
        full = batch_args
        # Each case names the one rejection it expects: the first bad key in decoding order.
        rejected = [
            ("no key at all", lambda out: {},
             ARG.format("imageNum", MISSING.format("imageNum"))),
            ("format null, height missing",
             lambda out: {"imageNum": "10", "imageFormat": None, "imageWidth": "5", "outputPath": out},
             ARG.format("imageFormat", "invalid type: null, expected a string")),
            ("count as a number", lambda out: full(out, imageNum=10),
             ARG.format("imageNum", "invalid type: integer `10`, expected a string")),
            ("key in another case",
             lambda out: {("imagenum" if k == "imageNum" else k): v for k, v in full(out).items()},
             ARG.format("imageNum", MISSING.format("imageNum"))),
            ("path as a list", lambda out: full(out, outputPath=[out]),
             ARG.format("outputPath", "invalid type: sequence, expected a string")),
        ]
        for name, make, text in rejected:
            with self.subTest(name):
                out = self.folder()
                self.assertEqual(self.page.run_async(INVOKE_JS, "create_image", make(out)), ["rejected", text])
                # The body never ran: not even the folder was made.
                self.assertFalse(os.path.exists(out))

        with self.subTest("extra keys, another order"):
            out = self.folder()
            args = dict(reversed(list(full(out, imageNum="2").items())))
            args.update({"imagenum": None, "extra": 5, "nested": {"imageNum": 1}})
            result = self.page.run_async(BATCH_JS, args, "2", timeout=60)
            self.assertEqual(result.get("reply", "missing"), None, result)
            self.assertEqual(sorted(os.listdir(out)), ["img_1.jpg", "img_2.jpg"])

    def test_batch_reports_each_image_to_the_page(self):
        out = self.folder()
        result = self.page.run_async(BATCH_JS, batch_args(out), "3", timeout=60)
        self.assertNotIn("rejected", result)
        self.assertIsNone(result["reply"])
        self.assertEqual([e["payload"] for e in result["seen"]], ["1", "2", "3"])
        for e in result["seen"]:
            self.assertEqual((e["event"], e["windowLabel"]), ("counter_update", "main"))
        self.assertEqual(len({e["id"] for e in result["seen"]}), 1)

        # Every reported image is on disk, whole.
        self.assertEqual(sorted(os.listdir(out)), ["img_1.jpg", "img_2.jpg", "img_3.jpg"])
        for name in os.listdir(out):
            with Image.open(os.path.join(out, name)) as img:
                img.load()
                self.assertEqual((img.format, img.size), ("JPEG", (80, 48)))


if __name__ == "__main__":
    unittest.main()
