"""Push-to-talk capture as a user meets it: the app starts, the microphone stream opens, the
hook is installed, and holding Super+Ctrl records until Super is let go."""

import os
import re
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import e2e  # noqa: E402

APP = None
BINARY_DIR = Path(os.environ.get("TALVO_BINARY_DIR", "."))


class CaptureWithMicrophone(unittest.TestCase):
    def test_hold_records_blocks_for_the_length_of_the_hold(self):
        with e2e.Desktop(pulse=True) as desktop:
            app = e2e.App(APP, desktop, token=e2e.signed_in_token(BINARY_DIR))
            try:
                first = app.wait_for_line(r".")
                self.assertRegex(first.string, r"^Talvo v2\.4\.0 starting — \w+$")
                app.wait_for_line(r"^Always-on audio stream ready$")
                app.wait_for_line(r"^Hotkey listener active — Win\+Ctrl$")
                app.wait_for_line(r"^Ready$")
                wav = e2e.speech_wav(Path(tempfile.mkdtemp()) / "speech.wav")
                player = desktop.popen("paplay", "--device=vmic", str(wav))
                held = e2e.hold_chord(desktop, 2.0)
                player.wait(10)
                m = app.wait_for_line(r"^_do_transcribe: start — (\d+) chunks, rec ([\d.]+)s$")
                chunks, rec = int(m.group(1)), float(m.group(2))
                self.assertGreater(chunks, 0)
                self.assertLess(abs(rec - held), 0.3, f"held {held:.2f}s, logged {rec}s")
                # The take holds as much sound as the hold lasted (16 kHz, 16-bit mono).
                m = app.wait_for_line(r"^_do_transcribe: WAV encoded — (\d+) bytes")
                sound = (int(m.group(1)) - 44) / 32000
                self.assertLess(abs(sound - held), 0.3, f"held {held:.2f}s, {sound:.2f}s of sound")
                lines = app.log_lines()
                self.assertLess(lines.index("Ready"), len(lines))
                self.assertEqual(sum(l.startswith("_do_transcribe: start") for l in lines), 1)
            finally:
                app.close()


class CaptureWithoutSoundServer(unittest.TestCase):
    def test_stream_error_is_logged_and_the_chord_gives_an_empty_recording(self):
        with e2e.Desktop(pulse=False) as desktop:
            app = e2e.App(APP, desktop, token=e2e.signed_in_token(BINARY_DIR))
            try:
                m = app.wait_for_line(r"^Audio stream error: (.+)$")
                # The reason in words, not the text of a device index taken for an error number.
                self.assertTrue(m.group(1).strip())
                self.assertNotEqual(m.group(1), "Invalid error code")
                app.wait_for_line(r"^Hotkey listener active — Win\+Ctrl$")
                app.wait_for_line(r"^Ready$")
                e2e.hold_chord(desktop, 0.5)
                app.wait_for_line(r"^_do_transcribe: start — 0 chunks, rec [\d.]+s$")
                time.sleep(0.5)
                self.assertIsNone(app.proc.poll(), "the app is still running")
            finally:
                app.close()


class DataDirectoryCannotBeMade(unittest.TestCase):
    def test_start_ends_with_a_message_and_a_failure_status(self):
        import subprocess
        with tempfile.TemporaryDirectory() as tmp:
            blocker = Path(tmp) / "not-a-folder"
            blocker.write_text("x")
            env = {"PATH": "/usr/bin:/bin", "APPDATA": str(blocker), "QT_QPA_PLATFORM": "offscreen",
                   "DBUS_SESSION_BUS_ADDRESS": "disabled:"}
            proc = subprocess.run([APP], env=env, capture_output=True, timeout=30)
            self.assertNotEqual(proc.returncode, 0)
            self.assertIn(b"cannot create the data directory", proc.stderr)
            self.assertIn(str(blocker).encode(), proc.stderr)


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    unittest.main(verbosity=2)
