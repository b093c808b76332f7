"""Meetings as a user records them, on a private desktop with the local service behind the app:
from the microphone while a recording of speech plays into it, from system audio while the same
recording plays to the default output, with no loopback capture at all, and with the app killed
mid-meeting and started again. Start and stop are mouse clicks (xdotool) on the page's buttons,
found on the screen by their colours."""

import json
import re
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import e2e  # noqa: E402

APP = None
SPEECH = Path("/usr/share/pocketsphinx/test/data/goforward.raw")
BINARY_DIR = Path(__file__).resolve().parent
ARTIFACTS = None
SCREEN = (1280, 800)
VIOLET = (0x63, 0x66, 0xF1)
RED = (0xEF, 0x44, 0x44)


def speech_loop(path, seconds):
    """goforward.raw repeated, with half a second of silence between, for about `seconds`."""
    one = SPEECH.read_bytes() + bytes(16000)
    repeats = int(seconds * 32000 / len(one)) + 1
    path.write_bytes(one * repeats)
    return path


class Screen:
    def __init__(self, desktop):
        raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"],
                             env=desktop.env, check=True, capture_output=True).stdout
        self.px = np.frombuffer(raw, dtype=np.uint8).reshape(SCREEN[1], SCREEN[0], 3).astype(int)

    def mask(self, colour, tol=12):
        return (np.abs(self.px - np.array(colour)).max(axis=2) <= tol)


def row_runs(mask):
    """Runs of consecutive rows that hold any pixel of the mask: [(first, last), ...]."""
    rows = np.flatnonzero(mask.any(axis=1))
    runs = []
    for r in rows:
        if runs and r == runs[-1][1] + 1:
            runs[-1][1] = r
        else:
            runs.append([r, r])
    return runs


class Meetings(unittest.TestCase):
    def setUp(self):
        self.desktop = e2e.Desktop(pulse=True)
        subprocess.run(["bash", str(e2e.SOURCE_DIR / "scripts" / "local-service"), "start",
                        str(BINARY_DIR), "--test-controls"], check=True,
                       stdout=subprocess.DEVNULL)
        ready = json.loads((BINARY_DIR / "local-service" / "ready.json").read_text())
        self.admin = f"http://127.0.0.1:{ready['admin_port']}"
        urllib.request.urlopen(urllib.request.Request(self.admin + "/reset", method="POST"))
        self.app = None
        self.tmp = Path(tempfile.mkdtemp())

    def tearDown(self):
        if self.app:
            self.app.close()
        subprocess.run(["bash", str(e2e.SOURCE_DIR / "scripts" / "local-service"), "stop",
                        str(BINARY_DIR)], check=False, stdout=subprocess.DEVNULL)
        self.desktop.close()

    def chunk_requests(self):
        with urllib.request.urlopen(self.admin + "/counters") as r:
            return json.loads(r.read()).get("requests", {}).get("/meeting/transcribe", 0)

    def start_app(self):
        self.app = e2e.App(APP, self.desktop, token=e2e.signed_in_token(BINARY_DIR))
        self.app.wait_for_line(r"^Ready$")
        self.app.wait_for_line(r"^Always-on audio stream ready$")
        time.sleep(1.0)  # the dashboard is painted

    def stream_opens(self):
        return sum(l == "Always-on audio stream ready" for l in self.app.log_lines())

    def click(self, x, y):
        self.desktop.keys("mousemove", str(int(x)), str(int(y)), "click", "1")
        time.sleep(0.6)

    def open_meetings_page(self):
        # The Meetings pill: the right-most violet in the dashboard's header.
        violet = Screen(self.desktop).mask(VIOLET)
        violet[:60] = False
        violet[200:] = False
        ys, xs = np.nonzero(violet)
        self.assertTrue(len(xs), "no Meetings pill on the screen")
        right = xs.max()
        near = xs > right - 30
        self.click(right - 25, ys[near].mean())

    def source_and_start_buttons(self):
        """The selected source button (filled violet) and the start button (violet outline)."""
        violet = Screen(self.desktop).mask(VIOLET)
        violet[:160] = False
        runs = row_runs(violet)
        self.assertGreaterEqual(len(runs), 2, f"violet rows: {runs}")
        (s0, s1), (b0, b1) = runs[0], runs[1]
        src_xs = np.nonzero(violet[s0:s1 + 1])[1]
        start_xs = np.nonzero(violet[b0:b1 + 1])[1]
        return (src_xs.min(), src_xs.max(), (s0 + s1) / 2), ((start_xs.min() + start_xs.max()) / 2,
                                                            (b0 + b1) / 2)

    def start_meeting(self, system=False, before_start=None):
        (left, right, sy), start = self.source_and_start_buttons()
        if system:
            # The system-audio button stands right of the microphone button.
            self.click(right + 50, sy)
            (left, right, sy), start = self.source_and_start_buttons()
            self.assertGreater(left, SCREEN[0] / 2 - 20, "the system-audio source is not selected")
        if before_start:
            before_start()
        self.click(*start)

    def stop_meeting(self):
        red = Screen(self.desktop).mask(RED)
        ys, xs = np.nonzero(red)
        self.assertTrue(len(xs), "no stop button on the screen")
        self.click(xs.mean(), ys.mean())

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

    def play(self, device, seconds):
        speech = speech_loop(self.tmp / "speech.raw", seconds)
        self.desktop.run("paplay", "--raw", "--rate=16000", "--format=s16le", "--channels=1",
                         f"--device={device}", str(speech))

    def check_words(self, record):
        words = e2e.spoken_words(record["transcript"])
        self.assertIn("forward", words, record)
        self.assertEqual(record["words"], len(record["transcript"].split()))

    def test_meeting_from_the_microphone(self):
        self.start_app()
        self.open_meetings_page()
        self.start_meeting()
        time.sleep(0.5)
        self.play("vmic", 25)
        if ARTIFACTS:
            time.sleep(0.5)
            self.desktop.screenshot(ARTIFACTS / "meeting-recording.png")
        self.stop_meeting()
        records = self.saved_meeting()
        self.assertEqual(len(records), 1)
        self.assertGreaterEqual(records[0]["duration_s"], 24)
        self.check_words(records[0])
        self.assertGreaterEqual(self.chunk_requests(), 2)
        # The meeting shared push-to-talk's stream: it was opened once, at start-up, and is
        # not opened again once the meeting is over.
        time.sleep(1)
        self.assertEqual(self.stream_opens(), 1)
        self.assertNotIn("Meeting mic stream:", self.app.log())
        self.assertEqual(self.app.wide_modes(), [], "what the user said is readable by others")

    def test_meeting_from_system_audio(self):
        # What the computer plays goes to the "speakers"; the microphone hears nothing.
        self.desktop.run("pactl", "load-module", "module-null-sink", "sink_name=speakers",
                         stdout=subprocess.DEVNULL)
        self.desktop.run("pactl", "set-default-sink", "speakers")
        self.start_app()
        self.open_meetings_page()
        self.start_meeting(system=True)
        time.sleep(0.5)
        self.play("speakers", 22)
        self.stop_meeting()
        records = self.saved_meeting()
        self.check_words(records[0])
        self.assertGreaterEqual(self.chunk_requests(), 2)
        log = self.app.log()
        self.assertNotIn("Loopback stream error", log)
        self.assertNotIn("Silence renderer:", log)
        # Push-to-talk kept its stream: it was opened once, at start-up.
        self.assertEqual(self.stream_opens(), 1)

    def test_without_a_loopback_capture_the_microphone_records(self):
        self.start_app()
        # The only output device goes away once the page has found it and system audio is
        # chosen, just before the start: the sound server has no default output, so there is
        # nothing to capture from, and the microphone is a pipe source.
        fifo = self.tmp / "mic.fifo"
        self.desktop.run("pactl", "load-module", "module-pipe-source", "source_name=pipemic",
                         f"file={fifo}", "format=s16le", "rate=16000", "channels=1",
                         stdout=subprocess.DEVNULL)
        self.desktop.run("pactl", "set-default-source", "pipemic")
        writer = subprocess.Popen(["/usr/bin/python3", "-c", """
import sys, time
data = open(sys.argv[1], 'rb').read()
out = open(sys.argv[2], 'wb', buffering=0)
t0 = time.monotonic()
for i in range(0, len(data), 3200):
    out.write(data[i:i + 3200])
    time.sleep(max(0, t0 + (i + 3200) / 32000 - time.monotonic()))
""", str(speech_loop(self.tmp / "speech.raw", 14)), str(fifo)])
        self.open_meetings_page()
        self.start_meeting(system=True, before_start=lambda: self.desktop.run(
            "bash", "-c", "pactl unload-module module-null-sink"))
        writer.wait(40)
        self.stop_meeting()
        records = self.saved_meeting()
        transcript = records[0]["transcript"]
        # On Linux the notice names what the sound server lacks.
        reason = "No monitor of the default output device found"
        notice = f"[System audio unavailable — switched to mic: {reason}]"
        self.assertEqual(transcript.split("\n")[0], notice)
        self.assertIn("forward", e2e.spoken_words(transcript))
        self.assertIn(f"Loopback stream error: {reason}", self.app.log())
        # After the stop the microphone is the selected source.
        (left, right, sy), _ = self.source_and_start_buttons()
        self.assertLess(right, SCREEN[0] / 2 + 20)

    def journal(self):
        """The recording meeting's journal, or None while there is none."""
        for path in self.app.data_dir.glob("meeting-*-journal.json"):
            try:
                return path.name, json.loads(path.read_text())
            except (OSError, ValueError):
                pass
        return None

    def test_a_meeting_whose_app_is_killed_is_saved_at_the_next_start(self):
        self.start_app()
        self.open_meetings_page()
        self.start_meeting()
        time.sleep(0.5)
        player = self.desktop.popen("paplay", "--raw", "--rate=16000", "--format=s16le",
                                    "--channels=1", "--device=vmic",
                                    str(speech_loop(self.tmp / "speech.raw", 40)))
        try:
            # Two chunks' texts are in the journal.
            deadline = time.monotonic() + 60
            found = None
            while time.monotonic() < deadline:
                found = self.journal()
                if found and len(found[1]["transcript"].split("\n")) >= 2:
                    break
                time.sleep(0.2)
            else:
                self.fail(f"no journal of two chunks: {found}; the log:\n{self.app.log()}")
            self.app.proc.kill()
            self.app.proc.wait()
        finally:
            player.kill()
            player.wait()
        self.app.stdout.close()
        name, journal = found
        texts = journal["transcript"].split("\n")[:2]
        self.assertFalse((self.app.data_dir / "meetings.json").exists())

        self.app = e2e.App(APP, self.desktop, appdata=self.app.appdata,
                           token=e2e.signed_in_token(BINARY_DIR))
        self.app.wait_for_line(rf"^Meeting recovered: {re.escape(name)}$")
        records = self.saved_meeting(timeout=5)
        self.assertEqual(len(records), 1)
        # Its texts, the two chunks' first, and what it had counted of its words and seconds.
        self.assertEqual(records[0]["transcript"].split("\n")[:2], texts)
        self.check_words(records[0])
        self.assertGreaterEqual(records[0]["duration_s"], journal["duration_s"])
        self.assertGreaterEqual(records[0]["duration_s"], 20)
        self.assertEqual(list(self.app.data_dir.glob("meeting-*-journal.json")), [])
        self.assertNotIn("forward", self.app.log().lower())

    def kill_display(self):
        pid = int((self.desktop.dir / "xvfb.pid").read_text())
        subprocess.run(["kill", "-KILL", str(pid)], check=False)

    def ended_without_a_signal(self, timeout=30):
        try:
            status = self.app.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail(f"the app still runs without its display; the log:\n{self.app.log()}")
        self.app.stdout.flush()
        output = (self.app.appdata / "stdout.txt").read_text(errors="replace")
        self.assertEqual(status, 0, f"ended with {status}\n{output[-3000:]}")
        self.assertNotRegex(output, r"AddressSanitizer|runtime error|Timers cannot be stopped")
        lines = self.app.log_lines()
        self.assertRegex(lines[-1], r"^Display connection lost \(.+\) — Talvo quits$")
        # It stopped in order, every thread joined, before it ended.
        self.assertRegex(lines[-2], r"^Stopped in order: the key hook, (the meetings, )?the "
                                    r"streams, the workers$")
        return status

    def test_the_display_going_away_saves_the_recording_meeting(self):
        self.start_app()
        self.open_meetings_page()
        self.start_meeting()
        time.sleep(0.5)
        self.play("vmic", 12)
        self.kill_display()
        self.ended_without_a_signal()
        records = self.saved_meeting(timeout=1)
        self.assertEqual(len(records), 1)
        self.assertGreaterEqual(records[0]["duration_s"], 11)
        self.check_words(records[0])

    def test_the_display_going_away_ends_the_app_without_a_meeting(self):
        self.start_app()
        self.kill_display()
        self.ended_without_a_signal()
        self.assertFalse((self.app.data_dir / "meetings.json").exists())


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    BINARY_DIR = Path(sys.argv.pop(1))
    if len(sys.argv) > 1 and sys.argv[1].startswith("--artifacts="):
        ARTIFACTS = Path(sys.argv.pop(1).split("=", 1)[1])
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
    unittest.main(verbosity=2)
