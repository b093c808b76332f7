"""A dictation as a user makes one: the local service behind the app, a virtual microphone
playing a human speech recording, a text field of another program with the keyboard focus.
Holding Super+Ctrl while the recording plays and letting go of Super pastes its words."""

import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import e2e  # noqa: E402

APP = None
SPEECH = Path("/usr/share/pocketsphinx/test/data/goforward.raw")
SPEECH_WORDS = "go forward ten meters".split()
BINARY_DIR = Path(os.environ.get("TALVO_BINARY_DIR", "."))
ARTIFACTS = BINARY_DIR / "e2e-artifacts"


def word_error_rate(reference, hypothesis):
    """Levenshtein distance over words, divided by the reference's length."""
    d = list(range(len(hypothesis) + 1))
    for i, r in enumerate(reference, 1):
        prev, d[0] = d[0], i
        for j, h in enumerate(hypothesis, 1):
            prev, d[j] = d[j], min(d[j] + 1, d[j - 1] + 1, prev + (r != h))
    return d[len(hypothesis)] / len(reference)


class Dictation(unittest.TestCase):
    def setUp(self):
        self.desktop = e2e.Desktop(pulse=True)
        subprocess.run(["bash", str(e2e.SOURCE_DIR / "scripts" / "local-service"), "start",
                        str(BINARY_DIR)], check=True, stdout=subprocess.DEVNULL)
        self.app = e2e.App(APP, self.desktop, token=e2e.signed_in_token(BINARY_DIR))
        self.field = None

    def tearDown(self):
        if self.field:
            self.field.kill()
            self.field.wait()
        self.app.close(keep=False)
        subprocess.run(["bash", str(e2e.SOURCE_DIR / "scripts" / "local-service"), "stop",
                        str(BINARY_DIR)], check=False)
        self.desktop.close()

    def test_spoken_words_land_in_the_focused_text_field(self):
        app, desktop = self.app, self.desktop
        app.wait_for_line(r"^Always-on audio stream ready$")
        app.wait_for_line(r"^Hotkey listener active — Win\+Ctrl$")
        app.wait_for_line(r"^Ready$")

        out = Path(tempfile.mkdtemp()) / "field.txt"
        self.field = desktop.popen("/usr/bin/python3", str(Path(__file__).parent / "text_field.py"),
                                   str(out))
        deadline = time.monotonic() + 15
        while not Path(str(out) + ".ready").exists():
            self.assertLess(time.monotonic(), deadline, "the text field did not come up")
            time.sleep(0.05)
        time.sleep(0.3)

        desktop.keys("keydown", "super+ctrl")
        time.sleep(0.3)
        desktop.run("paplay", "--raw", "--rate=16000", "--format=s16le", "--channels=1",
                    "--device=vmic", str(SPEECH))
        time.sleep(0.4)
        desktop.keys("keyup", "super")
        desktop.keys("keyup", "ctrl")

        done = app.wait_for_line(r"^_do_transcribe: done — paste took [\d.]+s, total [\d.]+s$",
                                 timeout=60)
        self.assertTrue(done)
        lines = app.log_lines()
        stages = [r"^_do_transcribe: start — [1-9]\d* chunks, rec [\d.]+s$",
                  r"^_do_transcribe: WAV encoded — \d+ bytes in [\d.]+s$",
                  r"^_do_transcribe: sending to server \(https://127\.0\.0\.1:\d+/transcribe\)$",
                  r"^_do_transcribe: server responded 200 in [\d.]+s$",
                  r"^_do_transcribe: pasting (\d+) words$",
                  r"^_do_transcribe: done — "]
        at = 0
        for stage in stages:
            found = next((i for i in range(at, len(lines)) if re.search(stage, lines[i])), None)
            self.assertIsNotNone(found, f"no line {stage!r} in order; the log:\n{app.log()}")
            at = found + 1
        pasted_words = int(next(re.search(stages[4], l).group(1) for l in lines
                                if re.search(stages[4], l)))

        stats = json.loads((app.data_dir / "stats.json").read_text())
        self.assertEqual(len(stats), 1)
        record = stats[0]
        self.assertEqual(list(record), ["time", "date", "text", "words", "duration_s"])
        self.assertEqual(record["words"], pasted_words)
        usage = json.loads((app.data_dir / "usage.json").read_text())
        self.assertEqual(usage["words_today"], pasted_words)
        self.assertEqual(app.wide_modes(), [], "what the user said is readable by others")

        deadline = time.monotonic() + 5
        # Pasted with a space after it, for the next dictation; the history keeps the text.
        while (out.read_text(encoding="utf-8") != record["text"] + " " and
               time.monotonic() < deadline):
            time.sleep(0.05)
        pasted = out.read_text(encoding="utf-8")
        self.assertEqual(pasted, record["text"] + " ")
        clip = desktop.run("xclip", "-selection", "clipboard", "-o", capture_output=True).stdout
        self.assertEqual(clip.decode("utf-8"), record["text"] + " ")

        wer = word_error_rate(SPEECH_WORDS, e2e.spoken_words(pasted))
        print(f"\npasted {pasted!r} for {' '.join(SPEECH_WORDS)!r}: word error rate {wer:.2f}")
        self.assertLessEqual(wer, 0.25)

        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        desktop.screenshot(ARTIFACTS / "dictation.png")

    def test_numbers_are_written_the_same_in_a_german_locale(self):
        # A locale whose numbers have a decimal comma, as a German user's desktop has.
        self.app.close()
        german = {"LANG": "de_DE.UTF-8", "LC_ALL": "de_DE.UTF-8"}
        self.app = app = e2e.App(APP, self.desktop, extra_env=german)
        app.wait_for_line(r"^Always-on audio stream ready$")
        app.wait_for_line(r"^Hotkey listener active — Win\+Ctrl$")
        app.wait_for_line(r"^Ready$")
        self.desktop.keys("keydown", "super+ctrl")
        time.sleep(0.3)
        self.desktop.run("paplay", "--raw", "--rate=16000", "--format=s16le", "--channels=1",
                         "--device=vmic", str(SPEECH))
        time.sleep(0.4)
        self.desktop.keys("keyup", "super")
        self.desktop.keys("keyup", "ctrl")
        app.wait_for_line(r"^_do_transcribe: (done|paste failed)", timeout=60)
        numbers = {
            r"^_do_transcribe: start — \d+ chunks, rec (\S+)s$": r"\d+\.\d",
            r"^_do_transcribe: WAV encoded — \d+ bytes in (\S+)s$": r"\d+\.\d{3}",
            r"^_do_transcribe: server responded 200 in (\S+)s$": r"\d+\.\d{3}",
            r"^_do_transcribe: done — paste took (\S+)s, total \S+s$": r"\d+\.\d{3}",
            r"^_do_transcribe: done — paste took \S+s, total (\S+)s$": r"\d+\.\d{3}",
        }
        lines = app.log_lines()
        for line_rx, number_rx in numbers.items():
            found = [re.search(line_rx, l).group(1) for l in lines if re.search(line_rx, l)]
            self.assertEqual(len(found), 1, f"{line_rx!r} in the log:\n{app.log()}")
            self.assertRegex(found[0], f"^{number_rx}$", line_rx)
        stats_text = (app.data_dir / "stats.json").read_bytes().decode("ascii")
        self.assertRegex(stats_text, r'"duration_s": \d+\.\d\r\n')
        usage = json.loads((app.data_dir / "usage.json").read_text())
        self.assertIsInstance(usage["words_today"], int)


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    unittest.main(verbosity=2)
