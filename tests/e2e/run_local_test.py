"""The first minutes of a new user: scripts/run-local without a desktop starts a private one
with a text window, scripts/dictate speaks a recording into it from another shell and prints
what was pasted, and stopping run-local says so and leaves nothing behind."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import e2e  # noqa: E402
from dictation_test import SPEECH, SPEECH_WORDS, word_error_rate  # noqa: E402

BINARY_DIR = Path(os.environ.get("TALVO_BINARY_DIR", ".")).resolve()
SCRIPTS = e2e.SOURCE_DIR / "scripts"


class RunLocal(unittest.TestCase):
    def setUp(self):
        self.home = Path(tempfile.mkdtemp(prefix="talvo-run-local-test-"))
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "PULSE_SERVER", "QT_QPA_PLATFORM")}
        self.env.update({"APPDATA": str(self.home / "appdata"),
                         "XDG_CONFIG_HOME": str(self.home / "config"),
                         "XDG_RUNTIME_DIR": str(self.home / "runtime"),
                         "TALVO_BUILD_DIR": str(BINARY_DIR), "TALVO_NO_SETUP": "1",
                         "DBUS_SESSION_BUS_ADDRESS": "disabled:"})
        self.out = open(self.home / "run-local.out", "w+")
        self.proc = subprocess.Popen(["bash", str(SCRIPTS / "run-local")], env=self.env,
                                     stdout=self.out, stderr=subprocess.STDOUT,
                                     start_new_session=True)

    def tearDown(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.out.close()
        subprocess.run(["rm", "-rf", str(self.home)], check=False)

    def output(self):
        self.out.flush()
        return (self.home / "run-local.out").read_text(errors="replace")

    def wait_for_output(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            m = re.search(pattern, self.output(), re.M)
            if m:
                return m
            self.assertIsNone(self.proc.poll(), f"run-local ended early:\n{self.output()}")
            time.sleep(0.1)
        self.fail(f"run-local never printed {pattern!r}:\n{self.output()}")

    def dictate(self, *args):
        return subprocess.run(["bash", str(SCRIPTS / "dictate"), *args], env=self.env,
                              capture_output=True, text=True, timeout=120)

    def test_dictate_into_the_private_desktop_then_stop(self):
        self.wait_for_output(r"^run-local: Ctrl\+C stops it$", 180)
        said = self.output()
        self.assertRegex(said, r"(?m)^run-local: no desktop found; started a private one on DISPLAY=:\d+$")
        self.assertRegex(said, r"(?m)^run-local: opened a text window on the private desktop")
        self.assertRegex(said, r"(?m)^    \S+/scripts/dictate <recording>")
        tmp = Path(re.search(r"\(\. (\S+)/desktop/env && paplay --device=vmic <recording>\)",
                             said).group(1))
        self.assertTrue(tmp.is_dir())
        session = BINARY_DIR / "run-local.session"
        self.assertTrue(session.is_file())

        done = self.dictate(str(SPEECH))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        m = re.fullmatch(r'dictate: pasted "(.*)"\n', done.stdout)
        self.assertIsNotNone(m, done.stdout)
        wer = word_error_rate(SPEECH_WORDS, e2e.spoken_words(m.group(1)))
        print(f"\ndictate pasted {m.group(1)!r}: word error rate {wer:.2f}")
        self.assertLessEqual(wer, 0.25)

        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(60)
        self.assertRegex(self.output(), r"(?m)^run-local: stopped$")
        self.assertFalse(tmp.exists())
        self.assertFalse(session.exists())

        # With nothing running, dictate says what to do.
        alone = self.dictate(str(SPEECH))
        self.assertEqual(alone.returncode, 1)
        self.assertIn("start scripts/run-local first", alone.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
