"""The first start of talvo.exe under Wine, as a Windows user meets it: no %APPDATA%\\Talvo yet,
so the sign-in window comes up instead of the dashboard. The address is typed, "Send code" is
clicked, the code that the local service wrote to its outbox is typed and "Verify code" is
clicked: the token is stored protected for the user (DPAPI), the address is kept in the usage
record and the dashboard is shown.

Runs in the Wine prefix and on the X server that scripts/test-win prepares (WINEPREFIX,
DISPLAY), with the windows-mingw build's local service (TALVO_BINARY_DIR).
Usage: win_sign_in_test.py TALVO.exe [--artifacts=DIR]"""

import base64
import json
import os
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import e2e  # noqa: E402
import win  # noqa: E402

APP = None
ARTIFACTS = None
BINARY_DIR = Path(os.environ.get("TALVO_BINARY_DIR", "."))
SIGN_IN_TITLE = "Talvo — Sign In"
DASHBOARD_SIZE = (460, 720)
EMAIL = "first.user@example.com"
VIOLET = [(0x63, 0x66, 0xF1), (0x43, 0x38, 0xCA)]  # the main button, and its hover shade


def main_button(window):
    """The middle of the window's main button: the rows it fills with violet."""
    x, y, width, height = win.geometry(window)
    px = win.pixels()[y:y + height, x:x + width]
    mask = win.colour_mask(px, VIOLET[0]) | win.colour_mask(px, VIOLET[1])
    runs = win.row_runs(mask & (mask.sum(axis=1) > width // 2)[:, None])
    if not runs:
        raise AssertionError("no main button in the sign-in window")
    first, last = runs[-1]
    return x + width // 2, y + (first + last) / 2


def jwt_payload(token):
    part = token.split(".")[1]
    return json.loads(base64.urlsafe_b64decode(part + "=" * (-len(part) % 4)))


class FirstStart(unittest.TestCase):
    def setUp(self):
        self.service = win.LocalService(BINARY_DIR)
        self.outbox_before = self.service.outbox_lines()
        self.app = win.WinApp(APP, fresh=True)

    def tearDown(self):
        self.app.close()
        self.service.close()

    def test_sign_in_with_a_mailed_code_then_the_dashboard(self):
        app = self.app
        app.wait_for_line(r"^Ready$", timeout=60)
        window = win.wait_for_window(SIGN_IN_TITLE, 30)
        self.assertTrue(window, "no sign-in window on the screen")
        self.assertEqual(win.geometry(window)[2:], (400, 300))
        time.sleep(1.0)  # its first paint
        self.assertFalse(win.windows("Talvo"), "the dashboard stays hidden until sign-in")
        if ARTIFACTS:
            win.screenshot(ARTIFACTS / "windows-sign-in.png", window)

        # The address field has the focus when the window does.
        win.keys("windowfocus", "--sync", window)
        time.sleep(0.3)
        win.keys("type", "--delay", "20", EMAIL)
        win.click(*main_button(window))  # "Send code"
        code = win.wait_for("the code in the outbox",
                            lambda: e2e.sign_in_code(BINARY_DIR, EMAIL, self.outbox_before))
        # The code step gives the code field the focus.
        time.sleep(0.5)
        win.keys("type", "--delay", "20", code)
        win.click(*main_button(window))  # "Verify code"

        win.wait_for("the dashboard", lambda: win.wait_for_window("Talvo", 0.2, DASHBOARD_SIZE))
        win.wait_for("the sign-in window to close", lambda: not win.windows(SIGN_IN_TITLE))
        usage = json.loads((app.data_dir / "usage.json").read_text())
        self.assertEqual(usage["licence_email"], EMAIL)

        # The token file is not the token's text: it unprotects, for this user, to the token
        # the service signed for this address.
        stored = (app.data_dir / "licence.jwt").read_bytes()
        self.assertNotIn(b"eyJ", stored, "the token is stored as text")
        plain = win.unprotect(app.data_dir / "licence.jwt")
        self.assertIsNotNone(plain, "the token file is not protected for the user")
        token = plain.decode("ascii")
        self.assertRegex(token, r"^eyJ[\w-]+\.eyJ[\w-]+\.[\w-]+$")
        self.assertEqual(jwt_payload(token)["email"], EMAIL)
        self.assertNotIn(token, app.log(), "the token reached the log")


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    if len(sys.argv) > 1 and sys.argv[1].startswith("--artifacts="):
        ARTIFACTS = Path(sys.argv.pop(1).split("=", 1)[1])
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
    unittest.main(verbosity=2)
