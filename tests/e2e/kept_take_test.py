"""A dictation that fails is kept and can be transcribed later, as a user meets it: the local
service is down while the user dictates, the take shows on the dashboard, the service comes
up, a click on the row's Retry puts the text on the clipboard and in the history. The row and
its button are found on the screen by their colours."""

import json
import subprocess
import sys
import time
import unittest
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import e2e  # noqa: E402

APP = None
BINARY_DIR = None
SPEECH = Path("/usr/share/pocketsphinx/test/data/goforward.raw")
SCREEN = (1280, 800)
AMBER = (0xF5, 0x9E, 0x0B)  # a kept row's strip and time
TEXT = (0xE5, 0xE5, 0xE5)   # the row's status and its buttons' words


def screen(desktop):
    raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=desktop.env,
                         check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype=np.uint8).reshape(SCREEN[1], SCREEN[0], 3).astype(int)


def mask(px, colour, tol):
    return np.abs(px - np.array(colour)).max(axis=2) <= tol


def local_service(command):
    subprocess.run(["bash", str(e2e.SOURCE_DIR / "scripts" / "local-service"), command,
                    str(BINARY_DIR)], check=command == "start", stdout=subprocess.DEVNULL)


class KeptTake(unittest.TestCase):
    def setUp(self):
        self.desktop = e2e.Desktop(pulse=True)
        local_service("stop")
        self.app = e2e.App(APP, self.desktop, token=e2e.signed_in_token(BINARY_DIR))

    def tearDown(self):
        self.app.close()
        local_service("stop")
        self.desktop.close()

    def retry_button(self):
        """The middle of the Retry button of the top kept row."""
        px = screen(self.desktop)
        strip = mask(px, AMBER, 16)
        strip[:150] = False
        ys, xs = np.nonzero(strip)
        self.assertTrue(len(xs), "no kept row on the screen")
        left = xs.min()
        rows = ys[xs < left + 3]
        top, bottom = rows.min(), rows.max()
        # The two buttons are the words at the row's right end: Retry, then Discard.
        words = mask(px[top:bottom + 1, left + 250:left + 440], TEXT, 60)
        cols = np.flatnonzero(words.any(axis=0))
        self.assertTrue(len(cols), "no buttons in the kept row")
        groups = np.split(cols, np.flatnonzero(np.diff(cols) > 8) + 1)
        self.assertGreaterEqual(len(groups), 2, f"the row's words: {groups}")
        retry = groups[-2]
        return left + 250 + (retry.min() + retry.max()) / 2, (top + bottom) / 2

    def test_a_take_kept_while_the_service_is_down_is_retried_into_the_clipboard(self):
        app, desktop = self.app, self.desktop
        app.wait_for_line(r"^Always-on audio stream ready$")
        app.wait_for_line(r"^Hotkey listener active — Win\+Ctrl$")
        app.wait_for_line(r"^Ready$")

        desktop.keys("keydown", "super+ctrl")
        time.sleep(0.3)
        desktop.run("paplay", "--raw", "--rate=16000", "--format=s16le", "--channels=1",
                    "--device=vmic", str(SPEECH))
        time.sleep(0.4)
        desktop.keys("keyup", "super")
        desktop.keys("keyup", "ctrl")
        kept = app.wait_for_line(r"^_do_transcribe: take kept as failed/(take-\S+\.take)$",
                                 timeout=60)
        take = app.data_dir / "failed" / kept.group(1)
        self.assertTrue(take.exists())
        self.assertEqual(take.stat().st_mode & 0o777, 0o600)
        self.assertFalse((app.data_dir / "stats.json").exists())

        local_service("start")
        time.sleep(1.0)  # the row is painted
        x, y = self.retry_button()
        desktop.keys("mousemove", str(int(x)), str(int(y)), "click", "1")
        done = app.wait_for_line(r"^Retry of failed/\S+: done — (\d+) words$", timeout=60)

        stats = json.loads((app.data_dir / "stats.json").read_text())
        self.assertEqual(len(stats), 1)
        self.assertEqual(stats[0]["words"], int(done.group(1)))
        self.assertIn("forward", stats[0]["text"].lower())
        deadline = time.monotonic() + 5
        clip = b""
        while time.monotonic() < deadline:
            clip = desktop.run("xclip", "-selection", "clipboard", "-o",
                               capture_output=True).stdout
            if clip.decode("utf-8") == stats[0]["text"]:
                break
            time.sleep(0.1)
        self.assertEqual(clip.decode("utf-8"), stats[0]["text"])
        self.assertFalse(take.exists(), "the retried take's file is gone")
        self.assertFalse(any("pasting" in l for l in app.log_lines()), "nothing was pasted")


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    BINARY_DIR = Path(sys.argv.pop(1))
    unittest.main(verbosity=2)
