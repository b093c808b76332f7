"""The installed Windows program, started under Wine as a user starts it on a fresh data
directory: its log says it started and is ready, the sign-in window is on the screen, and Quit
in the tray menu ends it with a whole log.

Runs in the Wine prefix and on the X server that scripts/test-win prepares (WINEPREFIX,
DISPLAY). Usage: win_start_test.py INSTALLED/talvo.exe [SCREENSHOT.png]"""

import getpass
import os
import re
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import win  # noqa: E402

EXE = None
SHOT = None


class WindowsStart(unittest.TestCase):
    def test_first_start_shows_sign_in_and_quit_ends_with_a_whole_log(self):
        app = win.WinApp(EXE, fresh=True)
        try:
            app.wait_for_line(r"^Talvo v2\.4\.0 starting — Qt$", timeout=60)
            app.wait_for_line(r"^Ready$", timeout=60)
            window = win.wait_for_window("Talvo — Sign In", timeout=30)
            self.assertTrue(window, "no sign-in window on the screen")
            if SHOT:
                win.screenshot(SHOT)
            app.quit_from_tray()
            status = app.wait(30)
            self.assertEqual(status, 0, app.output())
            log = app.log()
            self.assertTrue(log.endswith("\r\n"), "the log's last line is cut: " + log[-300:])
            for line in log.split("\r\n")[:-1]:
                self.assertRegex(line, r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ")
        finally:
            app.close()


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    if len(sys.argv) > 1 and sys.argv[1].endswith(".png"):
        SHOT = sys.argv.pop(1)
    unittest.main(verbosity=2)
