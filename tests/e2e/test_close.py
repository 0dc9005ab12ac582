"""Closing the window ends the process, also in the middle of a batch."""
import os
import tempfile
import unittest

from PIL import Image

import harness

START_BATCH_JS = r"""
const [out] = arguments;
const ipc = window.__wixal__;
""" + harness.CALL_JS + r"""
let finished = false;
const handler = ipc.register((ev) => {
  if (!finished && Number(ev.payload) >= 3) { finished = true; done(ev.payload); }
});
call('listen', {event: 'counter_update', target: null, handler}, 'event.listen')
  .then(() => call('create_image', {imageNum: '100000', imageFormat: 'png', imageHeight: '64',
                                    imageWidth: '64', imageString: '', imageExif: '2024-01-01 00:00:00',
                                    imageExifStep: '1', outputPath: out}))
  .catch((e) => done('error: ' + e));
"""


class Close(unittest.TestCase):
    def test_closing_the_window_during_a_batch_ends_the_process(self):
        with harness.Desktop() as desk, desk.drive() as page:
            pid = page.program_pid
            self.assertIsNotNone(pid)
            out = tempfile.mkdtemp(prefix="batch-", dir=desk.home)
            reached = page.run_async(START_BATCH_JS, out, timeout=60)
            self.assertFalse(str(reached).startswith("error"), reached)

            page.close_window()
            harness.wait_until(lambda: harness.process_gone(pid), 30, what="the program to end")

            names = sorted(os.listdir(out))
            self.assertGreaterEqual(len(names), 3)
            self.assertLess(len(names), 100000, "the batch went on after the window closed")
            # Images saved before the end stay, and each is a whole file.
            finished = [n for n in names if n.startswith("img_") and n.endswith(".png")]
            self.assertGreaterEqual(len(finished), int(reached) - 1)
            for name in finished:
                with Image.open(os.path.join(out, name)) as img:
                    img.load()
                    self.assertEqual(img.size, (64, 64))


if __name__ == "__main__":
    unittest.main()
