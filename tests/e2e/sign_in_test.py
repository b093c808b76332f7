"""A first start as a user meets it: no token is stored, so the sign-in window comes up on the
private desktop instead of the dashboard. Typing an address and the code that the local
service wrote to its outbox signs in and shows the dashboard; the next dictation carries the
bearer token to the service."""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import e2e  # noqa: E402

APP = None
BINARY_DIR = Path(os.environ.get("TALVO_BINARY_DIR", "."))
ARTIFACTS = BINARY_DIR / "e2e-artifacts"
SIGN_IN_TITLE = "Talvo — Sign In"
DASHBOARD_SIZE = (460, 720)
EMAIL = "first.user@example.com"
SPEECH = Path("/usr/share/pocketsphinx/test/data/goforward.raw")


def wait_for(what, done, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = done()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


class FirstStart(unittest.TestCase):
    def setUp(self):
        self.desktop = e2e.Desktop(pulse=True)
        self.state = e2e.local_service_state(BINARY_DIR)
        subprocess.run(["bash", str(e2e.SOURCE_DIR / "scripts" / "local-service"), "start",
                        str(BINARY_DIR), "--test-controls"], check=True,
                       stdout=subprocess.DEVNULL)
        try:
            self.outbox_lines = len((self.state / "outbox.txt").read_text().splitlines())
        except FileNotFoundError:
            self.outbox_lines = 0
        self.app = e2e.App(APP, self.desktop)

    def tearDown(self):
        self.app.close(keep=False)
        subprocess.run(["bash", str(e2e.SOURCE_DIR / "scripts" / "local-service"), "stop",
                        str(BINARY_DIR)], check=False)
        self.desktop.close()

    def visible_windows(self, name):
        """(window id, width, height) of each mapped window whose name matches exactly."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                               env=self.desktop.env, capture_output=True, text=True).stdout
        out = []
        for wid in found.split():
            geometry = subprocess.run(["xdotool", "getwindowgeometry", wid], env=self.desktop.env,
                                      capture_output=True, text=True).stdout
            size = next((l.split()[-1] for l in geometry.splitlines() if "Geometry:" in l), "0x0")
            w, h = (int(v) for v in size.split("x"))
            out.append((wid, w, h))
        return out

    def dashboard_shown(self):
        return any((w, h) == DASHBOARD_SIZE for _, w, h in self.visible_windows("Talvo"))

    def admin_counters(self):
        ready = json.loads((self.state / "ready.json").read_text())
        url = f"http://127.0.0.1:{ready['admin_port']}/counters"
        handler = urllib.request.ProxyHandler({})
        with urllib.request.build_opener(handler).open(url, timeout=5) as answer:
            return json.loads(answer.read())

    def test_sign_in_window_first_then_the_dashboard_and_a_bearer_dictation(self):
        app, desktop = self.app, self.desktop
        app.wait_for_line(r"^Ready$")
        windows = wait_for("the sign-in window", lambda: self.visible_windows(SIGN_IN_TITLE))
        self.assertEqual(len(windows), 1)
        wid, width, height = windows[0]
        self.assertEqual((width, height), (400, 300))
        time.sleep(0.5)
        self.assertFalse(self.dashboard_shown(), "the dashboard stays hidden until sign-in")
        ARTIFACTS.mkdir(parents=True, exist_ok=True)

        # The e-mail field has the focus when the window does; Tab leads to the main button.
        desktop.keys("windowfocus", "--sync", wid)
        time.sleep(0.3)
        desktop.keys("type", "--delay", "20", EMAIL)
        desktop.keys("key", "Tab", "space")
        code = wait_for("the code in the outbox",
                        lambda: e2e.sign_in_code(BINARY_DIR, EMAIL, self.outbox_lines))
        time.sleep(0.5)
        desktop.screenshot(ARTIFACTS / "sign-in-code-step.png")
        # The code step gives the code field the focus: the digits go there without a click.
        desktop.keys("type", "--delay", "20", code)
        desktop.keys("key", "Tab", "space")

        wait_for("the dashboard", self.dashboard_shown)
        wait_for("the sign-in window to close", lambda: not self.visible_windows(SIGN_IN_TITLE))
        usage = json.loads((app.data_dir / "usage.json").read_text())
        self.assertEqual(usage["licence_email"], EMAIL)
        token_file = app.data_dir / "licence.jwt"
        self.assertTrue(token_file.exists())
        self.assertNotIn(b"eyJ", token_file.read_bytes(), "the token is stored protected")

        app.wait_for_line(r"^Always-on audio stream ready$")
        app.wait_for_line(r"^Hotkey listener active — Win\+Ctrl$")
        desktop.keys("keydown", "super+ctrl")
        time.sleep(0.3)
        desktop.run("paplay", "--raw", "--rate=16000", "--format=s16le", "--channels=1",
                    "--device=vmic", str(SPEECH))
        time.sleep(0.3)
        desktop.keys("keyup", "super")
        desktop.keys("keyup", "ctrl")
        app.wait_for_line(r"^_do_transcribe: server responded 200 in [\d.]+s$", timeout=60)
        self.assertEqual(self.admin_counters()["last_form"]["/transcribe"]["auth"], "bearer")


class StoredAddress(unittest.TestCase):
    """An address stored by an earlier sign-in, but no valid token: the window is prefilled
    with it, so pressing the main button sends the code there."""

    def test_the_stored_address_is_prefilled(self):
        with e2e.Desktop(pulse=False) as desktop:
            subprocess.run(["bash", str(e2e.SOURCE_DIR / "scripts" / "local-service"), "start",
                            str(BINARY_DIR)], check=True, stdout=subprocess.DEVNULL)
            state = e2e.local_service_state(BINARY_DIR)
            try:
                before = len((state / "outbox.txt").read_text().splitlines())
            except FileNotFoundError:
                before = 0
            appdata = Path(tempfile.mkdtemp(prefix="talvo-appdata-"))
            (appdata / "Talvo").mkdir()
            (appdata / "Talvo" / "usage.json").write_text(
                json.dumps({"licence_email": "kept@example.com"}))
            (appdata / "Talvo" / "licence.jwt").write_text(
                e2e.signed_in_token(BINARY_DIR, lifetime_s=-60))  # expired
            app = e2e.App(APP, desktop, appdata=appdata)
            try:
                app.wait_for_line(r"^Ready$")
                found = wait_for("the sign-in window", lambda: subprocess.run(
                    ["xdotool", "search", "--onlyvisible", "--name", f"^{SIGN_IN_TITLE}$"],
                    env=desktop.env, capture_output=True, text=True).stdout.split())
                desktop.keys("windowfocus", "--sync", found[0])
                time.sleep(0.3)
                desktop.keys("key", "Tab", "space")
                wait_for("a code for the stored address",
                         lambda: e2e.sign_in_code(BINARY_DIR, "kept@example.com", before))
            finally:
                app.close()
                subprocess.run(["bash", str(e2e.SOURCE_DIR / "scripts" / "local-service"),
                                "stop", str(BINARY_DIR)], check=False)


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    unittest.main(verbosity=2)
