"""Dictation with talvo.exe under Wine, as a Windows user makes one: an EDIT field of another
Windows program has the focus, Super+Ctrl is held while a human speech recording plays into
the microphone (a private PulseAudio, recorded through Wine's audio driver by the program's
WASAPI capture), and letting go of Super pastes its words into the field. The overlay pill is
on the screen while recording; the record lands in %APPDATA%\\Talvo\\stats.json; the request
carried the sign-in token. A Ctrl held across two presses of Super gives two dictations: the
program's own Ctrl+V keys, which the keyboard hook sees too, are told from the user's.

Runs in the Wine prefix and on the X server that scripts/test-win prepares (WINEPREFIX,
DISPLAY), with the windows-mingw build's local service (TALVO_BINARY_DIR).
Usage: win_dictation_test.py TALVO.exe [--artifacts=DIR]"""

import json
import os
import re
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import e2e  # noqa: E402
import win  # noqa: E402
from dictation_test import word_error_rate  # noqa: E402

APP = None
ARTIFACTS = None
BINARY_DIR = Path(os.environ.get("TALVO_BINARY_DIR", "."))
DONE = r"^_do_transcribe: done — paste took [\d.]+s, total [\d.]+s$"
STAGES = [r"^_do_transcribe: start — [1-9]\d* chunks, rec [\d.]+s$",
          r"^_do_transcribe: WAV encoded — \d+ bytes in [\d.]+s$",
          r"^_do_transcribe: sending to server \(https://127\.0\.0\.1:\d+/transcribe\)$",
          r"^_do_transcribe: server responded 200 in [\d.]+s$",
          r"^_do_transcribe: pasting (\d+) words$",
          DONE]
VIOLET = (0x63, 0x66, 0xF1)
OVERLAY_RIGHT_MARGIN = 16


class Dictation(unittest.TestCase):
    def setUp(self):
        self.sound = win.SoundServer()
        self.service = win.LocalService(BINARY_DIR)
        self.app = win.WinApp(APP, token=e2e.signed_in_token(BINARY_DIR), env=self.sound.env)
        self.field = None
        self.app.wait_until_ready()
        self.field = win.TextField()

    def tearDown(self):
        if self.field:
            self.field.close()
        self.app.close()
        self.service.close()
        self.sound.close()

    def records(self):
        return json.loads((self.app.data_dir / "stats.json").read_text())

    def field_holds(self, text, timeout=5):
        try:
            win.wait_for(f"the field to hold {text!r}", lambda: self.field.text() == text, timeout)
        except AssertionError:
            self.assertEqual(self.field.text(), text)

    def overlay_on_screen(self):
        """The pill while recording: top right of the screen, its violet dot drawn."""
        pill = win.wait_for_window("Talvo overlay", 5)
        self.assertTrue(pill, "no overlay pill on the screen while recording")
        x, y, width, height = win.geometry(pill)
        self.assertEqual(x + width, win.screen_size()[0] - OVERLAY_RIGHT_MARGIN)
        self.assertLess(y, 60)
        px = win.pixels()[y:y + height, x:x + width]
        self.assertTrue(win.colour_mask(px, VIOLET, 30).any(), "the pill is not drawn")

    def test_spoken_words_land_in_the_windows_field(self):
        app = self.app
        self.field.focus()
        win.keys("keydown", "super+ctrl")
        time.sleep(0.3)
        self.overlay_on_screen()
        self.sound.play(win.SPEECH)
        time.sleep(0.4)
        win.keys("keyup", "super")
        win.keys("keyup", "ctrl")

        app.wait_for_line(DONE, timeout=60)
        lines = app.log_lines()
        at = 0
        for stage in STAGES:
            found = next((i for i in range(at, len(lines)) if re.search(stage, lines[i])), None)
            self.assertIsNotNone(found, f"no line {stage!r} in order; the log:\n{app.log()}")
            at = found + 1
        pasted_words = int(next(m.group(1) for m in (re.search(STAGES[4], l) for l in lines) if m))

        records = self.records()
        self.assertEqual(len(records), 1)
        record = records[0]
        self.assertEqual(list(record), ["time", "date", "text", "words", "duration_s"])
        self.assertEqual(record["words"], pasted_words)
        # Pasted with a space after it, for the next dictation; the history keeps the text.
        self.field_holds(record["text"] + " ")
        wer = word_error_rate(win.SPEECH_WORDS, e2e.spoken_words(record["text"]))
        print(f"\npasted {record['text']!r} for {' '.join(win.SPEECH_WORDS)!r}: "
              f"word error rate {wer:.2f}")
        self.assertLessEqual(wer, 0.25)
        self.assertEqual(self.service.counters()["last_form"]["/transcribe"]["auth"], "bearer")
        win.wait_for("the pill to go", lambda: not win.windows("Talvo overlay"), 5)

        if ARTIFACTS:
            time.sleep(1.0)  # the dashboard's refresh
            dashboard = win.wait_for_window("Talvo", 5, (460, 720))
            win.screenshot(ARTIFACTS / "windows-dashboard.png", dashboard)

    def test_a_held_ctrl_across_two_presses_of_super_gives_two_dictations(self):
        app = self.app
        self.field.focus()
        win.keys("keydown", "ctrl")
        for n in (1, 2):
            win.keys("keydown", "super")
            time.sleep(0.3)
            self.sound.play(win.SPEECH)
            time.sleep(0.4)
            win.keys("keyup", "super")
            # The paste presses only V while the user holds Ctrl; the Ctrl stays held.
            app.wait_for_line(DONE, timeout=60, count=n)
        win.keys("keyup", "ctrl")

        self.assertEqual(app.count_lines(r"^_do_transcribe: start — [1-9]"), 2, app.log())
        records = self.records()
        self.assertEqual(len(records), 2)
        # One space between them: the second does not stick to the first.
        self.field_holds(records[0]["text"] + " " + records[1]["text"] + " ")
        for record in records:
            self.assertIn("forward", e2e.spoken_words(record["text"]))


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    if len(sys.argv) > 1 and sys.argv[1].startswith("--artifacts="):
        ARTIFACTS = Path(sys.argv.pop(1).split("=", 1)[1])
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
    unittest.main(verbosity=2)
