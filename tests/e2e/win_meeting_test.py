"""Meetings with talvo.exe under Wine, recorded as a Windows user records them: from the
microphone while more than 25 s of speech (a human speech recording, again and again) play into
it through Wine's audio driver and the program's WASAPI capture, and with system audio chosen,
which Wine's audio driver cannot capture (it refuses loopback capture): the notice says so and
the meeting records from the microphone instead. The page's buttons are clicked with the mouse
(xdotool), found on the screen by their colours.

Runs in the Wine prefix and on the X server that scripts/test-win prepares (WINEPREFIX,
DISPLAY), with the windows-mingw build's local service (TALVO_BINARY_DIR).
Usage: win_meeting_test.py TALVO.exe [--artifacts=DIR]"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import e2e  # noqa: E402
import win  # noqa: E402

APP = None
ARTIFACTS = None
BINARY_DIR = Path(os.environ.get("TALVO_BINARY_DIR", "."))
DASHBOARD_SIZE = (460, 720)
VIOLET = (0x63, 0x66, 0xF1)
RED = (0xEF, 0x44, 0x44)
STREAM_READY = r"^Always-on audio stream ready$"
MIC_MEETING_S = 32  # goforward.raw ten times over: 28 s of the speech recording, 5 s of pauses


class Meetings(unittest.TestCase):
    def setUp(self):
        self.sound = win.SoundServer()
        self.service = win.LocalService(BINARY_DIR)
        self.tmp = Path(tempfile.mkdtemp(prefix="talvo-meeting-"))
        self.app = win.WinApp(APP, token=e2e.signed_in_token(BINARY_DIR), env=self.sound.env)
        self.app.wait_until_ready()
        self.dashboard = win.wait_for_window("Talvo", 30, DASHBOARD_SIZE)
        self.assertTrue(self.dashboard, "no dashboard on the screen")
        time.sleep(1.0)  # its first paint

    def tearDown(self):
        self.app.close()
        self.service.close()
        self.sound.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def window_pixels(self):
        """The dashboard's pixels and its place on the screen."""
        x, y, width, height = win.geometry(self.dashboard)
        return win.pixels()[y:y + height, x:x + width], x, y

    def open_meetings_page(self):
        # The Meetings pill: the right-most violet in the dashboard's header.
        px, x0, y0 = self.window_pixels()
        violet = win.colour_mask(px, VIOLET)
        violet[:40] = False
        violet[120:] = False
        ys, xs = np.nonzero(violet)
        self.assertTrue(len(xs), "no Meetings pill on the screen")
        near = xs > xs.max() - 30
        win.click(x0 + xs.max() - 25, y0 + ys[near].mean())

    def source_and_start_buttons(self):
        """The selected source button (filled violet: left, right, middle row) and the middle
        of the start button (violet outline), on the screen."""
        px, x0, y0 = self.window_pixels()
        violet = win.colour_mask(px, VIOLET)
        violet[:120] = False
        runs = win.row_runs(violet)
        self.assertGreaterEqual(len(runs), 2, f"violet rows: {runs}")
        (s0, s1), (b0, b1) = runs[0], runs[1]
        src_xs = np.nonzero(violet[s0:s1 + 1])[1]
        start_xs = np.nonzero(violet[b0:b1 + 1])[1]
        return ((x0 + src_xs.min(), x0 + src_xs.max(), y0 + (s0 + s1) / 2),
                (x0 + (start_xs.min() + start_xs.max()) / 2, y0 + (b0 + b1) / 2))

    def start_meeting(self, system=False):
        (left, right, sy), start = self.source_and_start_buttons()
        if system:
            # The system-audio button stands right of the microphone button.
            win.click(right + 50, sy)
            (left, right, sy), start = self.source_and_start_buttons()
            x, _, width, _ = win.geometry(self.dashboard)
            self.assertGreater(left, x + width / 2 - 20, "the system-audio source is not selected")
        win.click(*start)

    def stop_meeting(self):
        px, x0, y0 = self.window_pixels()
        ys, xs = np.nonzero(win.colour_mask(px, RED))
        self.assertTrue(len(xs), "no stop button on the screen")
        win.click(x0 + xs.mean(), y0 + ys.mean())

    def saved_meeting(self, timeout=90):
        path = self.app.data_dir / "meetings.json"
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if path.exists():
                records = json.loads(path.read_text())
                if records:
                    return records
            time.sleep(0.2)
        self.fail(f"no meeting saved; the log:\n{self.app.log()}")

    def play_in_background(self, seconds):
        speech = win.speech_loop(self.tmp / "speech.raw", seconds)
        return subprocess.Popen(["paplay", "--raw", "--rate=16000", "--format=s16le",
                                 "--channels=1", "--device=vmic", str(speech)],
                                env={**os.environ, **self.sound.env})

    def test_meeting_from_the_microphone(self):
        app = self.app
        self.open_meetings_page()
        self.start_meeting()
        time.sleep(0.5)
        player = self.play_in_background(MIC_MEETING_S)
        # The first chunk's text in the live transcript, 10 s in.
        win.wait_for("the first chunk", lambda: self.service.requests("/meeting/transcribe") >= 1,
                     30)
        if ARTIFACTS:
            time.sleep(2.0)
            win.screenshot(ARTIFACTS / "windows-meetings.png", self.dashboard)
        self.assertEqual(player.wait(MIC_MEETING_S + 30), 0)
        time.sleep(0.5)
        self.stop_meeting()

        records = self.saved_meeting()
        self.assertEqual(len(records), 1)
        record = records[0]
        self.assertGreaterEqual(record["duration_s"], 30)
        self.assertEqual(record["words"], len(record["transcript"].split()))
        words = e2e.spoken_words(record["transcript"])
        # Ten times "go forward ten meters", in three chunks or more. The recogniser writes a
        # sentence said again right after itself only once (it cannot tell it from its own
        # looping), so each chunk is sure of one.
        self.assertGreaterEqual(words.count("forward"), 3, record["transcript"])
        self.assertGreaterEqual(self.service.requests("/meeting/transcribe"), 2)
        self.assertNotIn("Meeting mic stream:", app.log())

        # The meeting shared the dictation stream, which was never opened again, and records.
        time.sleep(1)
        self.assertEqual(app.count_lines(STREAM_READY), 1)
        win.keys("windowfocus", "--sync", self.dashboard)
        win.hold_chord(self.sound, win.SPEECH)
        app.wait_for_line(r"^_do_transcribe: start — [1-9]\d* chunks", timeout=20)
        app.wait_for_line(r"^_do_transcribe: server responded 200 in ", timeout=60)

    def test_system_audio_falls_back_to_the_microphone_with_a_notice(self):
        app = self.app
        self.open_meetings_page()
        self.start_meeting(system=True)
        failure = app.wait_for_line(r"^Loopback stream error: (.+)$", timeout=10).group(1)
        print(f"\nWine's audio driver: {failure}")
        self.assertRegex(failure, r"^IAudioClient::\w+ failed \(0x[0-9a-f]{8}\)$")
        time.sleep(0.5)
        self.assertEqual(self.play_in_background(12).wait(60), 0)
        time.sleep(0.5)
        self.stop_meeting()

        transcript = self.saved_meeting()[0]["transcript"]
        lines = transcript.split("\n")
        self.assertEqual(lines[0], f"[System audio unavailable — switched to mic: {failure}]")
        self.assertIn("forward", " ".join(lines[1:]).lower().split(), transcript)
        self.assertNotIn("Fallback mic stream:", app.log())
        # The dictation stream was not taken over: it was opened once, at start-up.
        self.assertEqual(app.count_lines(STREAM_READY), 1)
        # After the stop the microphone is the selected source.
        (left, right, _), _ = self.source_and_start_buttons()
        x, _, width, _ = win.geometry(self.dashboard)
        self.assertLess(right, x + width / 2 + 20)


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    if len(sys.argv) > 1 and sys.argv[1].startswith("--artifacts="):
        ARTIFACTS = Path(sys.argv.pop(1).split("=", 1)[1])
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
    unittest.main(verbosity=2)
