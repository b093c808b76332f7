"""Signing out as a user does: with a valid token stored the dashboard opens; the gear opens
the account dialog, Sign Out hides the dashboard and opens the sign-in window, and the next
start-up opens the sign-in window again, with no address to prefill."""

import json
import os
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import e2e  # noqa: E402

APP = None
BINARY_DIR = Path(os.environ.get("TALVO_BINARY_DIR", "."))
ARTIFACTS = BINARY_DIR / "e2e-artifacts"
DASHBOARD = "^Talvo$"
ACCOUNT = "^Account & Settings$"
SIGN_IN = "^Talvo — Sign In$"


class SignOut(unittest.TestCase):
    def setUp(self):
        self.desktop = e2e.Desktop(pulse=False)
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.close()
        self.desktop.close()

    def visible(self, title):
        """The ids of the mapped windows with this title."""
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                             env=self.desktop.env, capture_output=True, text=True)
        return out.stdout.split()

    def wait_visible(self, title, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ids = self.visible(title)
            if ids:
                return ids[0]
            time.sleep(0.05)
        ARTIFACTS.mkdir(exist_ok=True)
        self.desktop.screenshot(ARTIFACTS / "account-e2e.png")
        self.fail(f"no window {title!r} came up; the screen is in {ARTIFACTS / 'account-e2e.png'}")

    def geometry(self, window):
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                             env=self.desktop.env, capture_output=True, text=True, check=True)
        g = dict(line.split("=", 1) for line in out.stdout.split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def focused_field_text(self, window):
        """What the field that has the focus in `window` holds, read as a user would: a marker
        typed at its end, then select all and copy; the marker proves the field took the keys."""
        marker = "|"
        self.desktop.keys("windowfocus", "--sync", window)
        time.sleep(0.3)
        self.desktop.keys("key", "End")
        self.desktop.keys("type", marker)
        self.desktop.keys("key", "ctrl+a", "ctrl+c")
        deadline = time.monotonic() + 5
        copied = ""
        while time.monotonic() < deadline:
            copied = subprocess.run(["xclip", "-selection", "clipboard", "-o"],
                                    env=self.desktop.env, capture_output=True,
                                    text=True).stdout
            if copied.endswith(marker):
                return copied[:-len(marker)]
            time.sleep(0.05)
        self.fail(f"the focused field took no keys; the clipboard holds {copied!r}")

    def start(self, appdata=None):
        self.app = e2e.App(APP, self.desktop, appdata=appdata)
        self.app.wait_for_line(r"^Ready$")

    def test_sign_out_then_the_next_start_shows_the_sign_in_window(self):
        app_data = Path(self.desktop.dir) / "appdata"
        data_dir = app_data / "Talvo"
        data_dir.mkdir(parents=True)
        (data_dir / "licence.jwt").write_text(e2e.signed_in_token(BINARY_DIR, "sam@example.com"))
        (data_dir / "usage.json").write_text(json.dumps({"licence_email": "sam@example.com"}))

        self.start(app_data)
        dash = self.wait_visible(DASHBOARD)
        self.assertEqual(self.visible(SIGN_IN), [])
        x, y, width, _ = self.geometry(dash)
        self.assertEqual(width, 460)
        # The gear sits in the 36-pixel title bar, left of 6 pixels of space and the minimise
        # and close buttons (22 pixels each, 4 apart, 8 from the right edge).
        gear_x = x + width - 8 - 22 - 4 - 22 - 4 - 6 - 4 - 11
        self.desktop.keys("mousemove", str(gear_x), str(y + 18), "click", "1")
        account = self.wait_visible(ACCOUNT)
        # The focus starts in the language box; Sign Out is three steps further.
        self.desktop.keys("windowfocus", "--sync", account)
        self.desktop.keys("key", "--delay", "50", "Tab", "Tab", "Tab", "space")
        self.wait_visible(SIGN_IN)
        deadline = time.monotonic() + 5
        while self.visible(DASHBOARD) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.visible(DASHBOARD), [])
        self.assertEqual(self.visible(ACCOUNT), [])
        self.assertFalse((data_dir / "licence.jwt").exists())
        self.assertIsNone(json.loads((data_dir / "usage.json").read_text())["licence_email"])

        self.app.stop()
        self.start(app_data)
        sign_in = self.wait_visible(SIGN_IN)
        self.assertEqual(self.visible(DASHBOARD), [])
        # The e-mail field has the focus when the window does.
        self.assertEqual(self.focused_field_text(sign_in), "")


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    unittest.main()
