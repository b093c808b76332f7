"""What the end-to-end tests share: a private desktop (Xvfb, PulseAudio with a virtual
microphone), the built app started as a user would start it, and its log."""

import base64
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import time
from pathlib import Path


# Numbers as the recogniser may write them in figures, for comparing with what was said.
_NUMBER_WORDS = {str(n): w for n, w in enumerate(
    "zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
    "fifteen sixteen seventeen eighteen nineteen twenty".split())}


def spoken_words(text):
    """The words of a transcribed text as they were said: lower case, without punctuation,
    numbers up to twenty as words ("Go forward 10 meters." -> go forward ten meters)."""
    return [_NUMBER_WORDS.get(w, w) for w in re.findall(r"[\w']+", text.lower())]


SOURCE_DIR = Path(os.environ.get("TALVO_SOURCE_DIR", Path(__file__).resolve().parents[2]))
DESKTOP_ENV = SOURCE_DIR / "scripts" / "desktop-env"


class Desktop:
    """Xvfb, and with pulse=True a PulseAudio whose default input is the monitor of the sink
    "vmic", with a low-latency client playing silence into it: an idle null sink delivers its
    first packet to a new recorder about 2 s late, which a microphone does not."""

    def __init__(self, pulse=True, tray=False):
        self.dir = Path(tempfile.mkdtemp(prefix="talvo-e2e-"))
        args = ["bash", str(DESKTOP_ENV), "start", str(self.dir)]
        if pulse:
            args += ["--pulse", "--keepalive"]
        if tray:
            args.append("--tray")
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        self.env = dict(os.environ)
        for line in (self.dir / "env").read_text().splitlines():
            if line.startswith("export ") and "=" in line:
                key, value = line[len("export "):].split("=", 1)
                self.env[key] = value
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"
        self.env.pop("QT_QPA_PLATFORM", None)

    def run(self, *args, **kw):
        return subprocess.run(list(args), env=self.env, check=True, **kw)

    def popen(self, *args, **kw):
        return subprocess.Popen(list(args), env=self.env, **kw)

    def keys(self, *xdotool_args):
        self.run("xdotool", *xdotool_args)

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", str(path)], env=self.env, check=False)

    def close(self):
        subprocess.run(["bash", str(DESKTOP_ENV), "stop", str(self.dir)], check=False)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def local_service_state(binary_dir):
    """The build's local-service folder: its key material, outbox and ready file."""
    return Path(binary_dir) / "local-service"


def signed_in_token(binary_dir, email="e2e@example.com", lifetime_s=3600):
    """A sign-in token the build accepts: RS256, signed with the local service's key."""
    def b64(data):
        return base64.urlsafe_b64encode(data).rstrip(b"=").decode()
    now = int(time.time())
    signing_input = (b64(json.dumps({"alg": "RS256", "typ": "JWT"}).encode()) + "." +
                     b64(json.dumps({"sub": email, "email": email, "iat": now,
                                     "exp": now + lifetime_s}).encode()))
    key = local_service_state(binary_dir) / "jwt_private.pem"
    signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", str(key)],
                               input=signing_input.encode(), capture_output=True,
                               check=True).stdout
    return signing_input + "." + b64(signature)


def sign_in_code(binary_dir, email, after_lines=0):
    """The newest code the local service mailed to `email`, from its outbox; None when none
    has come after the first `after_lines` lines."""
    try:
        lines = (local_service_state(binary_dir) / "outbox.txt").read_text().splitlines()
    except FileNotFoundError:
        return None
    codes = [l.split()[2] for l in lines[after_lines:] if len(l.split()) == 3 and l.split()[1] == email]
    return codes[-1] if codes else None


class App:
    """The talvo executable with its data directory in a temporary APPDATA. With a `token`,
    the user starts signed in (the token file holds it as plain text, which is accepted)."""

    def __init__(self, exe, desktop, appdata=None, extra_env=None, token=None):
        self.appdata = Path(appdata or tempfile.mkdtemp(prefix="talvo-appdata-"))
        self.data_dir = self.appdata / "Talvo"
        self.log_file = self.data_dir / "talvo.log"
        if token:
            self.data_dir.mkdir(parents=True, exist_ok=True)
            (self.data_dir / "licence.jwt").write_text(token)
        env = dict(desktop.env)
        env["APPDATA"] = str(self.appdata)
        env.update(extra_env or {})
        self.stdout = open(self.appdata / "stdout.txt", "wb")
        # The usual umask of a desktop session: the app's own files are private nonetheless.
        self.proc = subprocess.Popen([str(exe)], env=env, stdout=self.stdout,
                                     stderr=subprocess.STDOUT, umask=0o022)

    def wide_modes(self):
        """Every entry of the data directory that others may read: a folder not 0700, a file
        not 0600 (with its mode)."""
        wide = []
        for path in [self.data_dir, *self.data_dir.rglob("*")]:
            mode = path.lstat().st_mode
            want = 0o700 if stat.S_ISDIR(mode) else 0o600
            if not stat.S_ISLNK(mode) and stat.S_IMODE(mode) != want:
                wide.append(f"{path.relative_to(self.appdata)} {stat.S_IMODE(mode):04o}")
        return wide

    def log(self):
        try:
            return self.log_file.read_bytes().decode("utf-8")
        except FileNotFoundError:
            return ""

    def log_lines(self):
        return [re.sub(r"^\[[^\]]*\] ", "", l) for l in self.log().split("\r\n") if l]

    def wait_for_line(self, pattern, timeout=20.0, after=0):
        """The first log message that matches `pattern` (a regex), waiting for it; with `after`,
        only among the messages after the first `after` ones (an earlier run's, say)."""
        deadline = time.monotonic() + timeout
        rx = re.compile(pattern)
        while time.monotonic() < deadline:
            for line in self.log_lines()[after:]:
                m = rx.search(line)
                if m:
                    return m
            if self.proc.poll() is not None:
                raise AssertionError(f"the app ended with {self.proc.returncode}: "
                                     f"{(self.appdata / 'stdout.txt').read_text(errors='replace')[-3000:]}")
            time.sleep(0.05)
        raise AssertionError(f"no log line matching {pattern!r}; the log holds:\n{self.log()}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stdout.close()

    def close(self, keep=False):
        self.stop()
        if not keep:
            shutil.rmtree(self.appdata, ignore_errors=True)


def speech_wav(path, text="the quick brown fox jumps over the lazy dog"):
    """A spoken recording made with espeak-ng (words recognised badly; only for sound)."""
    subprocess.run(["espeak-ng", "-w", str(path), "-s", "150", text], check=True)
    return path


def hold_chord(desktop, seconds):
    """Holds Super+Ctrl for about `seconds`, then lets go of Super, then Ctrl. Gives the time
    between the key-down and the Super key-up as measured here."""
    t0 = time.monotonic()
    desktop.keys("keydown", "super+ctrl")
    time.sleep(max(0.0, seconds - (time.monotonic() - t0)))
    t1 = time.monotonic()
    desktop.keys("keyup", "super")
    t2 = time.monotonic()
    desktop.keys("keyup", "ctrl")
    # The key-down reached the server during the first command and the key-up during the
    # second; the midpoints of the two commands bound the hold best.
    return (t1 + t2) / 2 - t0
