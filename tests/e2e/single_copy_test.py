"""One copy of Talvo per user: a second start on the same data directory (launch at log-in,
then a click on the menu entry) hands over to the running copy, which shows its dashboard,
and ends with status 0; one chord then makes one upload and one paste."""

import json
import subprocess
import sys
import time
import unittest
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import e2e  # noqa: E402

APP = None
BINARY_DIR = None
SPEECH = Path("/usr/share/pocketsphinx/test/data/goforward.raw")
HANDED_OVER = "Talvo is running already — its dashboard is shown; this copy ends"


class SingleCopy(unittest.TestCase):
    def setUp(self):
        self.desktop = e2e.Desktop(pulse=True)
        subprocess.run(["bash", str(e2e.SOURCE_DIR / "scripts" / "local-service"), "start",
                        str(BINARY_DIR), "--test-controls"], check=True,
                       stdout=subprocess.DEVNULL)
        ready = json.loads((BINARY_DIR / "local-service" / "ready.json").read_text())
        self.admin = f"http://127.0.0.1:{ready['admin_port']}"
        urllib.request.urlopen(urllib.request.Request(self.admin + "/reset", method="POST"))
        # Not signed in: the first window is the sign-in window, the dashboard stays hidden.
        self.app = e2e.App(APP, self.desktop)

    def tearDown(self):
        self.app.close()
        subprocess.run(["bash", str(e2e.SOURCE_DIR / "scripts" / "local-service"), "stop",
                        str(BINARY_DIR)], check=False, stdout=subprocess.DEVNULL)
        self.desktop.close()

    def dictations_sent(self):
        with urllib.request.urlopen(self.admin + "/counters") as r:
            return json.loads(r.read()).get("requests", {}).get("/transcribe", 0)

    def dashboard_shown(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Talvo$"],
                               env=self.desktop.env, capture_output=True, text=True).stdout
        return bool(found.split())

    def test_a_second_copy_hands_over_and_one_chord_uploads_once(self):
        app, desktop = self.app, self.desktop
        app.wait_for_line(r"^Ready$")
        app.wait_for_line(r"^Hotkey listener active — Win\+Ctrl$")
        app.wait_for_line(r"^Always-on audio stream ready$")
        self.assertFalse(self.dashboard_shown())

        env = dict(desktop.env, APPDATA=str(app.appdata))
        second = subprocess.run([str(APP)], env=env, capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stdout.decode(errors="replace")[-3000:])
        app.wait_for_line("^" + HANDED_OVER + "$")
        deadline = time.monotonic() + 10
        while not self.dashboard_shown() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(self.dashboard_shown(), "the running copy shows its dashboard")
        self.assertIsNone(app.proc.poll(), "the first copy runs on")

        desktop.keys("keydown", "super+ctrl")
        time.sleep(0.3)
        desktop.run("paplay", "--raw", "--rate=16000", "--format=s16le", "--channels=1",
                    "--device=vmic", str(SPEECH))
        time.sleep(0.4)
        desktop.keys("keyup", "super")
        desktop.keys("keyup", "ctrl")
        app.wait_for_line(r"^_do_transcribe: done — ", timeout=60)
        time.sleep(1.0)  # a second hook's dictation would have come by now
        lines = app.log_lines()
        self.assertEqual(sum(l == "Ready" for l in lines), 1, app.log())
        self.assertEqual(sum(l.startswith("Hotkey listener active") for l in lines), 1)
        self.assertEqual(sum(l.startswith("_do_transcribe: start") for l in lines), 1)
        self.assertEqual(sum(l.startswith("_do_transcribe: pasting") for l in lines), 1)
        self.assertEqual(self.dictations_sent(), 1)


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    BINARY_DIR = Path(sys.argv.pop(1))
    unittest.main(verbosity=2)
