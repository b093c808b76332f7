"""The dashboard and the account dialog worked with the keyboard alone, as a user without a
mouse does: Enter on the gear opens the account dialog, the arrow key changes the language, an
editor opens, takes a word and saves it, Escape closes the dialog, and on the dashboard Tab
reaches the newest transcription, the arrow key moves to the older one and Enter copies each
back."""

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
VOCABULARY = "^Custom Vocabulary$"


class KeyboardOnly(unittest.TestCase):
    def setUp(self):
        self.desktop = e2e.Desktop(pulse=False)
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.close()
        self.desktop.close()

    def visible(self, title):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                             env=self.desktop.env, capture_output=True, text=True)
        return out.stdout.split()

    def wait(self, what, done, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = done()
            if value:
                return value
            time.sleep(0.05)
        ARTIFACTS.mkdir(exist_ok=True)
        self.desktop.screenshot(ARTIFACTS / "keyboard-e2e.png")
        self.fail(f"{what}; the screen is in {ARTIFACTS / 'keyboard-e2e.png'}")

    def wait_visible(self, title):
        return self.wait(f"no window {title!r} came up", lambda: (self.visible(title) or [None])[0])

    def wait_gone(self, title):
        self.wait(f"the window {title!r} stayed", lambda: not self.visible(title))

    def keys(self, window, *names):
        """Key presses into `window`, which gets the keyboard focus first."""
        self.desktop.keys("windowfocus", "--sync", window)
        time.sleep(0.2)
        self.desktop.keys("key", "--delay", "60", *names)

    def clipboard(self):
        return subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=self.desktop.env,
                              capture_output=True, text=True).stdout

    def test_account_dialog_editor_and_transcriptions_by_keys_alone(self):
        app_data = Path(self.desktop.dir) / "appdata"
        data = app_data / "Talvo"
        data.mkdir(parents=True)
        (data / "licence.jwt").write_text(e2e.signed_in_token(BINARY_DIR, "kim@example.com"))
        (data / "usage.json").write_text(json.dumps({"licence_email": "kim@example.com"}))
        today = time.strftime("%Y-%m-%d")
        (data / "stats.json").write_text(json.dumps([
            {"time": "09:01", "date": today, "text": "the older words", "words": 3,
             "duration_s": 1.0},
            {"time": "09:02", "date": today, "text": "the newest words", "words": 3,
             "duration_s": 1.0}]))
        self.app = e2e.App(APP, self.desktop, appdata=app_data)
        self.app.wait_for_line(r"^Ready$")
        dash = self.wait_visible(DASHBOARD)

        # The dashboard opens with the focus on its first button, the gear.
        self.keys(dash, "Return")
        account = self.wait_visible(ACCOUNT)
        # The language box has the focus; Down picks the next language, stored at once.
        self.keys(account, "Down")
        usage = data / "usage.json"
        self.wait("the language was not stored",
                  lambda: json.loads(usage.read_text()).get("language_code") == "en-US")

        # Tab to the vocabulary's Manage, Enter opens the editor; a word, Tab, Tab, Space saves.
        self.keys(account, "Tab", "Return")
        editor = self.wait_visible(VOCABULARY)
        self.desktop.keys("windowfocus", "--sync", editor)
        time.sleep(0.2)
        self.desktop.keys("type", "Talvo")
        self.keys(editor, "Tab", "Tab", "space")
        self.wait_gone(VOCABULARY)
        self.assertEqual(json.loads((data / "vocabulary.json").read_text()), ["Talvo"])

        # Escape closes the account dialog; the dashboard stays.
        self.keys(account, "Escape")
        self.wait_gone(ACCOUNT)
        self.assertTrue(self.visible(DASHBOARD))

        # Gear, minimise, close, Meetings, then the newest transcription at the top, which
        # Enter copies back; Down is the older one below it.
        self.keys(dash, "Tab", "Tab", "Tab", "Tab", "Return")
        self.wait("Enter on the top row did not copy the newest words back",
                  lambda: self.clipboard() == "the newest words")
        self.keys(dash, "Down", "Return")
        self.wait("Enter on the second row did not copy the older words back",
                  lambda: self.clipboard() == "the older words")
        # Escape hides the dashboard to the tray, as its close button does.
        self.keys(dash, "Escape")
        self.wait_gone(DASHBOARD)


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    unittest.main()
