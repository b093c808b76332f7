"""What the Windows end-to-end tests share: talvo.exe under Wine, in the prefix and on the X
server that scripts/test-win prepares (WINEPREFIX, DISPLAY), its data directory in the
prefix's %APPDATA%, its log, and its windows as X sees them; a private sound server whose
default input Wine's audio driver records; the build's local service; the small Windows
programs of tests/e2e/win (a text field that receives the paste, and the reading of a
protected file)."""

import getpass
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import urllib.request
from pathlib import Path

WINE = "/usr/lib/wine/wine64"
SOURCE_DIR = Path(os.environ.get("TALVO_SOURCE_DIR", Path(__file__).resolve().parents[2]))
SPEECH = Path("/usr/share/pocketsphinx/test/data/goforward.raw")
SPEECH_WORDS = "go forward ten meters".split()
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"


def prefix():
    return Path(os.environ["WINEPREFIX"])


def appdata():
    """%APPDATA% of the prefix's user (Wine sets it from the prefix, whatever the environment
    says)."""
    return prefix() / "drive_c" / "users" / getpass.getuser() / "AppData" / "Roaming"


def windows_path(path):
    """A Linux path as Wine's Z: drive shows it."""
    return "Z:" + str(path).replace("/", "\\")


def wine_env(extra=None):
    """The environment of a Windows program: the test's, without what is meant for the Linux
    programs of the tests (Qt's offscreen platform, which talvo.exe does not ship)."""
    env = dict(os.environ)
    env.pop("QT_QPA_PLATFORM", None)
    env.update(extra or {})
    return env


def windows(name):
    """The X windows whose title is `name`."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(name)}$"],
                         capture_output=True, text=True, check=False).stdout
    return [w for w in out.split() if w]


def wait_for_window(name, timeout=20.0, size=None):
    """The first visible X window titled `name` (of the given (width, height), if any)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for w in windows(name):
            try:
                if size is None or geometry(w)[2:] == tuple(size):
                    return w
            except subprocess.CalledProcessError:
                pass  # gone meanwhile
        time.sleep(0.1)
    return None


def wait_for(what, done, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = done()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def geometry(window):
    """(x, y, width, height) of an X window on the screen."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                         capture_output=True, text=True, check=True).stdout
    v = dict(l.split("=", 1) for l in out.split() if "=" in l)
    return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])


def screen_size():
    out = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True,
                         check=True).stdout.split()
    return int(out[0]), int(out[1])


def screenshot(path, window=None):
    """The screen, or the part of it that `window` covers, as a small PNG."""
    args = ["import", "-window", "root"]
    if window:
        x, y, w, h = geometry(window)
        args += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
    subprocess.run(args + ["-strip", "-define", "png:compression-level=9", str(path)],
                   check=False)


def pixels():
    """The screen as rows of (r, g, b) (numpy array of height x width x 3)."""
    import numpy as np
    width, height = screen_size()
    raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], check=True,
                         capture_output=True).stdout
    return np.frombuffer(raw, dtype=np.uint8).reshape(height, width, 3).astype(int)


def colour_mask(px, colour, tol=12):
    import numpy as np
    return np.abs(px - np.array(colour)).max(axis=2) <= tol


def row_runs(mask):
    """Runs of consecutive rows that hold any pixel of the mask: [[first, last], ...]."""
    import numpy as np
    runs = []
    for r in np.flatnonzero(mask.any(axis=1)):
        if runs and r == runs[-1][1] + 1:
            runs[-1][1] = r
        else:
            runs.append([r, r])
    return runs


def click(x, y, settle=0.6):
    subprocess.run(["xdotool", "mousemove", "--sync", str(int(x)), str(int(y))], check=True)
    time.sleep(0.2)
    subprocess.run(["xdotool", "click", "1"], check=True)
    time.sleep(settle)


def keys(*xdotool_args):
    subprocess.run(["xdotool", *xdotool_args], check=True)


def run_value():
    """The Run value "Talvo" of the current user, or None when there is none."""
    out = subprocess.run([WINE, "reg", "query", RUN_KEY, "/v", "Talvo"], capture_output=True,
                         text=True, check=False, env=wine_env())
    if out.returncode != 0:
        return None
    m = re.search(r"Talvo\s+REG_SZ\s+(.*)", out.stdout)
    return m.group(1).strip() if m else ""


def speech_loop(path, seconds):
    """goforward.raw repeated, with half a second of silence between, for about `seconds`."""
    one = SPEECH.read_bytes() + bytes(16000)
    path.write_bytes(one * (int(seconds * 32000 / len(one)) + 1))
    return path


class SoundServer:
    """A private PulseAudio whose default input is the monitor of the sink "vmic", with a
    low-latency client playing silence into it (an idle null sink delivers its first packet
    about 2 s late). Wine's audio driver takes PULSE_SERVER from the program's environment; the
    X server stays the one that scripts/test-win prepared."""

    def __init__(self, keepalive=True):
        self.dir = Path(tempfile.mkdtemp(prefix="talvo-sound-"))
        args = ["bash", str(SOURCE_DIR / "scripts" / "desktop-env"), "start", str(self.dir),
                "--pulse"]
        if keepalive:
            args.append("--keepalive")
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        exported = dict(line[len("export "):].split("=", 1)
                        for line in (self.dir / "env").read_text().splitlines()
                        if line.startswith("export ") and "=" in line)
        self.env = {"PULSE_SERVER": exported["PULSE_SERVER"]}

    def play(self, raw, device="vmic"):
        """Plays 16 kHz 16-bit mono samples into the microphone; returns when they are out."""
        subprocess.run(["paplay", "--raw", "--rate=16000", "--format=s16le", "--channels=1",
                        f"--device={device}", str(raw)], env={**os.environ, **self.env},
                       check=True)

    def close(self):
        subprocess.run(["bash", str(SOURCE_DIR / "scripts" / "desktop-env"), "stop", str(self.dir)],
                       check=False, stdout=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)


class LocalService:
    """The build's local service (scripts/local-service; for a Windows build, the Linux service
    that the build names) on the build's port, with its test controls."""

    def __init__(self, build_dir, test_controls=True):
        self.build = Path(build_dir)
        self.state = self.build / "local-service"
        args = ["bash", str(SOURCE_DIR / "scripts" / "local-service"), "start", str(self.build)]
        if test_controls:
            args.append("--test-controls")
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        ready = json.loads((self.state / "ready.json").read_text())
        self.admin = f"http://127.0.0.1:{ready['admin_port']}"
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        if test_controls:
            self.post("/reset")

    def post(self, path, body=None):
        data = json.dumps(body).encode() if body is not None else b""
        with self.opener.open(urllib.request.Request(self.admin + path, data=data,
                                                     method="POST"), timeout=5) as answer:
            return json.loads(answer.read())

    def counters(self):
        with self.opener.open(self.admin + "/counters", timeout=5) as answer:
            return json.loads(answer.read())

    def requests(self, path):
        return self.counters().get("requests", {}).get(path, 0)

    def outbox_lines(self):
        try:
            return len((self.state / "outbox.txt").read_text().splitlines())
        except FileNotFoundError:
            return 0

    def console(self):
        try:
            return (self.state / "local-service.log").read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def close(self):
        subprocess.run(["bash", str(SOURCE_DIR / "scripts" / "local-service"), "stop",
                        str(self.build)], check=False, stdout=subprocess.DEVNULL)


def tool(name):
    """A Windows program of tests/e2e/win, as the build made it."""
    return Path(os.environ["TALVO_BINARY_DIR"]) / "bin" / f"{name}.exe"


class TextField:
    """tests/e2e/win/text_field.exe: a Windows EDIT field of another program that holds the
    keyboard focus and writes what it holds to a file."""

    def __init__(self, timed=False):
        self.dir = Path(tempfile.mkdtemp(prefix="talvo-field-"))
        self.out = self.dir / "field.txt"
        args = [WINE, str(tool("text_field")), windows_path(self.out)]
        if timed:
            args.append("--timed")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, env=wine_env())
        ready = Path(str(self.out) + ".ready")
        wait_for("the text field", lambda: ready.exists() or self.proc.poll() is not None, 30)
        if self.proc.poll() is not None:
            raise AssertionError(f"text_field.exe ended with {self.proc.returncode}")
        self.window = wait_for_window("target", 10)
        self.focus()

    def focus(self):
        """Gives the field's window the X focus: Wine passes the X server's keys to the
        low-level keyboard hook only while one of its windows has it."""
        keys("windowfocus", "--sync", self.window)
        time.sleep(0.3)

    def text(self):
        return self.out.read_bytes().decode("utf-8")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def unprotect(path):
    """The bytes that `path` holds protected for the current user (DPAPI), or None when it is
    no such blob."""
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "plain"
        done = subprocess.run([WINE, str(tool("unprotect")), windows_path(path), windows_path(out)],
                              stdin=subprocess.DEVNULL, capture_output=True, env=wine_env(),
                              timeout=60)
        return out.read_bytes() if done.returncode == 0 and out.exists() else None


class WinApp:
    """talvo.exe under Wine. With fresh=True its data directory is emptied first; with a
    `token` the user starts signed in (the token file holds it as plain text, which is
    accepted and then read as it is)."""

    def __init__(self, exe, fresh=True, token=None, env=None):
        self.exe = Path(exe)
        self.data_dir = appdata() / "Talvo"
        if fresh:
            shutil.rmtree(self.data_dir, ignore_errors=True)
        if token:
            self.data_dir.mkdir(parents=True, exist_ok=True)
            (self.data_dir / "licence.jwt").write_text(token)
        self.log_file = self.data_dir / "talvo.log"
        fd, out_path = tempfile.mkstemp(prefix="talvo-wine-", suffix=".txt")
        self.out_path = Path(out_path)
        self.out = os.fdopen(fd, "wb")
        self.proc = subprocess.Popen([WINE, str(exe)], stdin=subprocess.DEVNULL, stdout=self.out,
                                     stderr=subprocess.STDOUT, env=wine_env(env))

    def output(self):
        self.out.flush()
        return self.out_path.read_text(errors="replace")[-3000:]

    def log(self):
        try:
            return self.log_file.read_bytes().decode("utf-8")
        except FileNotFoundError:
            return ""

    def log_lines(self):
        return [re.sub(r"^\[[^\]]*\] ", "", l) for l in self.log().split("\r\n") if l]

    def count_lines(self, pattern):
        rx = re.compile(pattern)
        return sum(1 for l in self.log_lines() if rx.search(l))

    def wait_for_line(self, pattern, timeout=30.0, count=1):
        """The `count`-th log message that matches `pattern` (a regex), waiting for it."""
        deadline = time.monotonic() + timeout
        rx = re.compile(pattern)
        while time.monotonic() < deadline:
            found = [m for m in (rx.search(l) for l in self.log_lines()) if m]
            if len(found) >= count:
                return found[count - 1]
            if self.proc.poll() is not None:
                raise AssertionError(f"talvo.exe ended with {self.proc.returncode}: {self.output()}"
                                     f"\nlog:\n{self.log()}")
            time.sleep(0.1)
        raise AssertionError(f"no log line matching {pattern!r}; the log holds:\n{self.log()}"
                             f"\nits output:\n{self.output()}")

    def wait_until_ready(self):
        self.wait_for_line(r"^Ready$", timeout=60)
        self.wait_for_line(r"^Always-on audio stream ready$", timeout=30)
        self.wait_for_line(r"^Hotkey listener active — Win\+Ctrl$", timeout=30)

    def tray_icon(self, timeout=30.0):
        """The middle of the program's icon in Wine's tray strip ("Wine System Tray", which Wine
        shows when the desktop has no tray host of its own; the program's icon is its first)."""
        tray = wait_for_window("Wine System Tray", timeout)
        if not tray:
            return None
        x, y, _, height = geometry(tray)
        return x + height // 2, y + height // 2

    def open_tray_menu(self):
        """Right-click on the tray icon; gives the menu's X window."""
        icon = self.tray_icon()
        if not icon:
            raise AssertionError("Wine's tray is not on the screen")
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            subprocess.run(["xdotool", "mousemove", "--sync", str(icon[0]), str(icon[1])], check=True)
            time.sleep(0.3)
            subprocess.run(["xdotool", "mousedown", "3"], check=True)
            time.sleep(0.15)
            subprocess.run(["xdotool", "mouseup", "3"], check=True)
            menu_deadline = time.monotonic() + 3
            while time.monotonic() < menu_deadline:
                for w in windows("Talvo"):
                    try:
                        _, _, width, height = geometry(w)
                    except subprocess.CalledProcessError:
                        continue
                    if width < 400 and height < 300:  # the menu, not the dashboard
                        return w
                time.sleep(0.1)
        raise AssertionError("the tray menu did not open")

    def choose_in_tray_menu(self, entry):
        """Clicks one of the menu's three entries: 0 "Open Talvo", 1 "Launch at startup",
        2 "Quit" (separators between them; each a third of the menu's height)."""
        x, y, width, height = geometry(self.open_tray_menu())
        rows = {0: y + 14, 1: y + height // 2, 2: y + height - 14}
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + width // 3), str(rows[entry])],
                       check=True)
        time.sleep(0.3)
        subprocess.run(["xdotool", "click", "1"], check=True)
        time.sleep(0.5)

    def quit_from_tray(self):
        """Quit in the tray menu: its last entry."""
        self.choose_in_tray_menu(2)

    def wait(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"talvo.exe did not end: {self.output()}")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        self.out_path.unlink(missing_ok=True)


def hold_chord(sound, raw, lead=0.3, tail=0.4, release_ctrl=True):
    """Holds Super+Ctrl while `raw` plays into the microphone, then lets go of Super (and of
    Ctrl, unless release_ctrl is False)."""
    keys("keydown", "super+ctrl")
    time.sleep(lead)
    sound.play(raw)
    time.sleep(tail)
    keys("keyup", "super")
    if release_ctrl:
        keys("keyup", "ctrl")
