"""A start that cannot open a window reports on stderr and exits with 101."""
import os
import subprocess
import tempfile
import unittest

import harness


class NoDisplay(unittest.TestCase):
    def test_failed_start_reports_and_exits_101(self):
        for display in (None, ":4095", "no-such-display"):
            with self.subTest(display=display), tempfile.TemporaryDirectory() as home:
                env = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY") and not k.startswith(("XDG_", "DBUS_"))}
                env.update(HOME=home, XDG_DATA_HOME=home + "/d", XDG_CACHE_HOME=home + "/c",
                           XDG_CONFIG_HOME=home + "/f", DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent",
                           GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
                if display is not None:
                    env["DISPLAY"] = display
                r = subprocess.run([harness.PROGRAM], env=env, capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 101)
                err = r.stderr.decode()
                self.assertRegex(err, r"(?m)^error while running wixal application: \S")


if __name__ == "__main__":
    unittest.main()
