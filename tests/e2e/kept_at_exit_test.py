"""A dictation whose answer has not come when the program ends is kept: the local service
stalls the request, the program is asked to quit (or is killed), and at the next start the take
is on the dashboard; its Retry gives the text."""

import json
import subprocess
import sys
import time
import unittest
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import e2e  # noqa: E402
import kept_take_test  # noqa: E402

APP = None
BINARY_DIR = None
SPEECH = Path("/usr/share/pocketsphinx/test/data/goforward.raw")
ENDINGS = [("quit", lambda proc: proc.terminate(), 0), ("kill -9", lambda proc: proc.kill(), -9)]


class KeptAtExit(unittest.TestCase):
    retry_button = kept_take_test.KeptTake.retry_button

    def setUp(self):
        self.desktop = e2e.Desktop(pulse=True)
        subprocess.run(["bash", str(e2e.SOURCE_DIR / "scripts" / "local-service"), "start",
                        str(BINARY_DIR), "--test-controls"], check=True,
                       stdout=subprocess.DEVNULL)
        ready = json.loads((BINARY_DIR / "local-service" / "ready.json").read_text())
        self.admin = f"http://127.0.0.1:{ready['admin_port']}"

    def tearDown(self):
        subprocess.run(["bash", str(e2e.SOURCE_DIR / "scripts" / "local-service"), "stop",
                        str(BINARY_DIR)], check=False, stdout=subprocess.DEVNULL)
        self.desktop.close()

    def admin_post(self, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        urllib.request.urlopen(urllib.request.Request(self.admin + path, data=data,
                                                      method="POST"))

    def dictations_sent(self):
        with urllib.request.urlopen(self.admin + "/counters") as r:
            return json.loads(r.read()).get("requests", {}).get("/transcribe", 0)

    def start(self, appdata=None):
        app = e2e.App(APP, self.desktop, appdata=appdata, token=e2e.signed_in_token(BINARY_DIR))
        self.apps.append(app)
        return app

    def test_a_take_in_flight_at_the_end_is_kept_for_the_next_start(self):
        kept_take_test.BINARY_DIR = BINARY_DIR
        for ending, end, status in ENDINGS:
            with self.subTest(ending=ending):
                self.apps = []
                try:
                    self.run_ending(end, status)
                finally:
                    for app in self.apps:
                        app.stop()
                    self.apps[0].close()

    def run_ending(self, end, status):
        desktop = self.desktop
        self.admin_post("/reset")
        self.admin_post("/fault", {"kind": "stall", "seconds": 60, "path": "/transcribe"})
        app = self.start()
        app.wait_for_line(r"^Ready$")
        app.wait_for_line(r"^Hotkey listener active — Win\+Ctrl$")
        app.wait_for_line(r"^Always-on audio stream ready$")
        desktop.keys("keydown", "super+ctrl")
        time.sleep(0.3)
        desktop.run("paplay", "--raw", "--rate=16000", "--format=s16le", "--channels=1",
                    "--device=vmic", str(SPEECH))
        time.sleep(0.4)
        desktop.keys("keyup", "super")
        desktop.keys("keyup", "ctrl")
        app.wait_for_line(r"^_do_transcribe: sending to server ", timeout=30)
        deadline = time.monotonic() + 20
        while self.dictations_sent() < 1 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.dictations_sent(), 1, "the request waits for its answer")
        takes = list((app.data_dir / "failed").glob("take-*.take"))
        self.assertEqual(len(takes), 1, "the take is on disk before its answer")
        self.assertEqual(takes[0].stat().st_mode & 0o777, 0o600)

        end(app.proc)
        self.assertEqual(app.proc.wait(15), status)
        self.assertTrue(takes[0].exists())
        self.admin_post("/reset")  # the next request is answered at once

        after = len(app.log_lines())
        again = self.start(appdata=app.appdata)
        again.wait_for_line(r"^Ready$", after=after)
        again.wait_for_line(r"^Always-on audio stream ready$", after=after)
        time.sleep(1.5)  # the dashboard is painted with its kept row
        x, y = self.retry_button()
        desktop.keys("mousemove", str(int(x)), str(int(y)), "click", "1")
        done = again.wait_for_line(r"^Retry of failed/(\S+): done — (\d+) words$", timeout=60,
                                   after=after)
        self.assertEqual(done.group(1), takes[0].name)
        stats = json.loads((again.data_dir / "stats.json").read_text())
        self.assertEqual(len(stats), 1)
        self.assertIn("forward", stats[0]["text"].lower())
        self.assertFalse(takes[0].exists(), "the retried take's file is gone")


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    BINARY_DIR = Path(sys.argv.pop(1))
    unittest.main(verbosity=2)
