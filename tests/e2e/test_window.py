"""The window itself: size, title, fixed size, icon and the first frame."""
import re
import unittest

import harness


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


if __name__ == "__main__":
    unittest.main()
