"""The window itself: size, title, fixed size, icon and the first frame."""
import os
import re
import unittest

import harness

IDENTIFIER = "com.vostrel-tools.testimagemaker"


class Window(unittest.TestCase):
    def test_window_is_600_by_800_titled_vostrel_and_not_resizable(self):
        with harness.Desktop() as desk:
            # Arguments are not read: the program starts the same with them.
            proc = desk.start(args=["--no-such-option", "x"])
            wid = desk.find_window("Vostrel")
            info = desk.window_info(wid)
            self.assertEqual((info["Width"], info["Height"]), ("600", "800"))

            hints = desk.xprop(wid, "WM_NORMAL_HINTS")
            self.assertIn("minimum size: 600 by 800", hints)
            self.assertIn("maximum size: 600 by 800", hints)
            self.assertIn('"Vostrel"', desk.xprop(wid, "WM_NAME"))
            self.assertRegex(desk.xprop(wid, "_NET_WM_ICON"), re.compile(r"Icon \(16 x 16\)"))

            shot = desk.capture_painted(wid)
            shot.save(harness.artifact_path("window.png"))
            self.assertEqual(shot.size, (600, 800))
            self.assertIsNone(proc.poll(), "the program ended early")

            # The web view keeps its data under the application identifier only.
            data = desk.env()["XDG_DATA_HOME"]
            harness.wait_until(lambda: os.path.isdir(data) and os.listdir(data), 30, what="the data folder")
            self.assertEqual(os.listdir(data), [IDENTIFIER])


if __name__ == "__main__":
    unittest.main()
