"""Quitting never crashes: the app is asked to end (SIGTERM, which does what Quit in the tray
menu does) while a dictation is on its way through the pipeline, or while keys rain on the
hook, 50 times. Every time it stops in order within its bound and main returns: status 0, the
stop's steps in the log, the sanitizers report nothing, and its log holds whole lines."""

import os
import random
import re
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import e2e  # noqa: E402

APP = None
BINARY_DIR = Path(os.environ.get("TALVO_BINARY_DIR", "."))
SPEECH = Path("/usr/share/pocketsphinx/test/data/goforward.raw")
ROUNDS = int(os.environ.get("TALVO_QUIT_ROUNDS", "50"))
LINE = re.compile(r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] [^\r\n]*$")
STOPPED = r"^Stopped in order: the key hook, (the meetings, )?the streams, the workers$"


class Quit(unittest.TestCase):
    def setUp(self):
        self.desktop = e2e.Desktop(pulse=True)
        subprocess.run(["bash", str(e2e.SOURCE_DIR / "scripts" / "local-service"), "start",
                        str(BINARY_DIR)], check=True, stdout=subprocess.DEVNULL)

    def tearDown(self):
        subprocess.run(["bash", str(e2e.SOURCE_DIR / "scripts" / "local-service"), "stop",
                        str(BINARY_DIR)], check=False)
        self.desktop.close()

    def dictation_in_flight(self, rng):
        self.desktop.keys("keydown", "super+ctrl")
        player = self.desktop.popen("paplay", "--raw", "--rate=16000", "--format=s16le",
                                    "--channels=1", "--device=vmic", str(SPEECH))
        time.sleep(rng.uniform(0.3, 0.8))
        self.desktop.keys("keyup", "super")
        self.desktop.keys("keyup", "ctrl")
        # Somewhere in encoding, the request, the answer, the saves or the paste.
        time.sleep(rng.uniform(0.0, 1.2))
        return [player]

    def burst_of_keys(self, rng):
        chords = " ".join(["super+ctrl", "ctrl+a", "super", "Control_L+Super_L"] * 40)
        burst = self.desktop.popen("xdotool", "key", "--delay", "2", *chords.split())
        time.sleep(rng.uniform(0.05, 0.5))
        return [burst]

    def test_quit_during_dictations_and_key_bursts_never_crashes(self):
        rng = random.Random(1234)
        for round_no in range(ROUNDS):
            app = e2e.App(APP, self.desktop)
            helpers = []
            try:
                app.wait_for_line(r"^Ready$", timeout=30)
                app.wait_for_line(r"^Hotkey listener active — Win\+Ctrl$", timeout=30)
                app.wait_for_line(r"^Always-on audio stream ready$", timeout=30)
                scene = self.dictation_in_flight if round_no % 2 == 0 else self.burst_of_keys
                helpers = scene(rng)
                app.proc.terminate()  # what Quit does: the event loop ends, then the process
                asked = time.monotonic()
                try:
                    status = app.proc.wait(15)
                except subprocess.TimeoutExpired:
                    app.proc.kill()
                    app.proc.wait()
                    self.fail(f"round {round_no}: the app did not end after Quit")
                app.stdout.flush()
                output = (app.appdata / "stdout.txt").read_text(errors="replace")
                took = time.monotonic() - asked
                self.assertEqual(status, 0, f"round {round_no}: status {status}\n{output[-4000:]}")
                log_lines = app.log_lines()
                # The stop is the last thing the program logs; no thread was left behind.
                self.assertRegex(log_lines[-1], STOPPED, f"round {round_no}: {log_lines[-5:]}")
                self.assertFalse([l for l in log_lines if "did not stop within" in l],
                                 f"round {round_no}")
                # A request in flight gives up rather than hold the stop (the sanitizers' build
                # and a loaded machine get a margin).
                self.assertLess(took, 8.0, f"round {round_no}")
                self.assertNotRegex(output, r"AddressSanitizer|runtime error|LeakSanitizer",
                                    f"round {round_no}")
                log = app.log()
                self.assertTrue(log.endswith("\r\n"), f"round {round_no}: the last line is cut")
                for line in log.split("\r\n")[:-1]:
                    if "\n" in line:  # a message may hold line breaks of its own
                        continue
                    self.assertRegex(line, LINE, f"round {round_no}")
            finally:
                for h in helpers:
                    if h.poll() is None:
                        h.kill()
                    h.wait()
                subprocess.run(["xdotool", "keyup", "super", "ctrl"], env=self.desktop.env,
                               check=False)
                app.close()


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    unittest.main(verbosity=2)
