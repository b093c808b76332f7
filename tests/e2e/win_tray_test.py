"""The tray icon of talvo.exe under Wine: the icon is in Wine's tray strip, its menu opens on a
right-click, "Launch at startup" writes the Run value of the current user with the program's
quoted path and removes it again, and Quit removes the icon and ends the program with a whole
log.

Runs in the Wine prefix and on the X server that scripts/test-win prepares (WINEPREFIX,
DISPLAY), with the windows-mingw build's local service (TALVO_BINARY_DIR).
Usage: win_tray_test.py TALVO.exe [--artifacts=DIR]"""

import os
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import e2e  # noqa: E402
import win  # noqa: E402

APP = None
BINARY_DIR = Path(os.environ.get("TALVO_BINARY_DIR", "."))


class Tray(unittest.TestCase):
    def setUp(self):
        subprocess.run([win.WINE, "reg", "delete", win.RUN_KEY, "/v", "Talvo", "/f"],
                       capture_output=True, check=False, env=win.wine_env())
        self.sound = win.SoundServer()
        self.service = win.LocalService(BINARY_DIR)
        self.app = win.WinApp(APP, token=e2e.signed_in_token(BINARY_DIR), env=self.sound.env)

    def tearDown(self):
        self.app.close()
        self.service.close()
        self.sound.close()
        subprocess.run([win.WINE, "reg", "delete", win.RUN_KEY, "/v", "Talvo", "/f"],
                       capture_output=True, check=False, env=win.wine_env())

    def icon_drawn(self):
        """Whether the first place of the tray strip shows the icon's violet."""
        tray = win.wait_for_window("Wine System Tray", 1)
        if not tray:
            return False
        x, y, _, height = win.geometry(tray)
        px = win.pixels()[y:y + height, x:x + height]
        blue = (px[:, :, 2] > 180) & (px[:, :, 0] < 150) & (px[:, :, 1] < 150)
        return blue.sum() > height

    def test_icon_menu_launch_at_startup_and_quit(self):
        app = self.app
        app.wait_until_ready()
        win.wait_for("the icon in Wine's tray", self.icon_drawn, 30)

        self.assertIsNone(win.run_value())
        app.choose_in_tray_menu(1)  # "Launch at startup", ticked
        value = win.wait_for("the Run value", win.run_value, 10)
        self.assertEqual(value, f'"{win.windows_path(Path(APP).resolve())}"')
        app.choose_in_tray_menu(1)  # unticked
        win.wait_for("the Run value to go", lambda: win.run_value() is None, 10)

        app.quit_from_tray()
        self.assertEqual(app.wait(30), 0, app.output())
        self.assertFalse(self.icon_drawn(), "the icon stayed in the tray")
        log = app.log()
        self.assertTrue(log.endswith("\r\n"), "the log's last line is cut: " + log[-300:])
        lines = log.split("\r\n")[:-1]
        self.assertEqual(lines[0][22:], "Talvo v2.4.0 starting — Qt")
        for line in lines:
            self.assertRegex(line, r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \S")


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    if len(sys.argv) > 1 and sys.argv[1].startswith("--artifacts="):
        sys.argv.pop(1)
    unittest.main(verbosity=2)
