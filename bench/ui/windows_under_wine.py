"""The measures of bench/ui/windows-under-wine, which prepares the X server, the sound server
and Wine (DISPLAY, PULSE_SERVER, WINEPREFIX) and runs this.

Idle CPU: each program alone on the sound server, signed in, its dashboard shown; the CPU time
of its process from 10 s after start-up over the given seconds (for talvo.exe, and beside it
what Wine's own processes of the prefix used meanwhile: the wineserver, explorer.exe and the
services).

Key-up to text: each program signed in, the local service told to answer every dictation at
once with the same text, the focused field of another program noting when its text changed
(bench/dictation/timed_field.py on Linux, tests/e2e/win/text_field.exe --timed under Wine).
Super+Ctrl go down through XTest, and after a second Super goes up; the time from that key-up
to the text in the field, minus the service's own time (its console) and the paste's fixed
80 ms wait, is the program's own. The first dictation of each, which opens the connection, is
not counted.

Usage: windows_under_wine.py LINUX_BUILD WINDOWS_BUILD TMP DICTATIONS IDLE_SECONDS"""

import ctypes
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from types import SimpleNamespace

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import e2e  # noqa: E402
import win  # noqa: E402

TEXT = "the words of a dictation"
ANSWER = '{"text": "%s"}' % TEXT
PASTE_WAIT_MS = 80.0
HOLD_S = 1.0
SETTLE_S = 10
HZ = os.sysconf("SC_CLK_TCK")
DONE = r"^_do_transcribe: done — paste took ([\d.]+)s, total ([\d.]+)s$"


class XKeys:
    """Key events through XTest, each one through the server before the call returns."""

    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.d = self.x.XOpenDisplay(None)
        self.super, self.ctrl = (self.x.XKeysymToKeycode(self.d, self.x.XStringToKeysym(n))
                                 for n in (b"Super_L", b"Control_L"))

    def send(self, code, down):
        """Gives (CLOCK_MONOTONIC, CLOCK_REALTIME) in ns once the server has the event."""
        self.xtst.XTestFakeKeyEvent(self.d, code, 1 if down else 0, 0)
        self.x.XSync(self.d, 0)
        return time.monotonic_ns(), time.time_ns()

    def close(self):
        self.x.XCloseDisplay(self.d)


def median(v):
    v = sorted(v)
    n = len(v)
    return (v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2) if v else float("nan")


def row(name, values, unit="ms"):
    print(f"  {name:<52} {median(values):8.1f} {unit}  (best {min(values):.1f}, "
          f"worst {max(values):.1f})")


def ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def thread_ticks(pid):
    out = {}
    for t in Path(f"/proc/{pid}/task").iterdir():
        try:
            name = (t / "comm").read_text().strip()
            out[t.name] = (name, ticks(f"{pid}/task/{t.name}"))
        except (FileNotFoundError, ProcessLookupError):
            pass
    return out


def prefix_processes(exclude):
    """The processes that run in this Wine prefix (the wineserver and Wine's own programs),
    but not `exclude`."""
    found = []
    prefix = os.environ["WINEPREFIX"].encode()
    for p in Path("/proc").iterdir():
        if not p.name.isdigit() or int(p.name) == exclude:
            continue
        try:
            env = (p / "environ").read_bytes().split(b"\0")
            if b"WINEPREFIX=" + prefix in env and "/wine" in os.readlink(p / "exe"):
                found.append((int(p.name), (p / "comm").read_text().strip()))
        except (FileNotFoundError, PermissionError, ProcessLookupError):
            pass
    return found


def start_linux(build, appdata):
    env = dict(os.environ)
    env.pop("QT_QPA_PLATFORM", None)
    env["XDG_CONFIG_HOME"] = str(Path(appdata) / "config")
    return e2e.App(Path(build) / "bin" / "talvo", SimpleNamespace(env=env), appdata=appdata,
                   token=e2e.signed_in_token(build))


def start_windows(build):
    return win.WinApp(Path(build) / "bin" / "talvo.exe", token=e2e.signed_in_token(build))


def ready(app):
    app.wait_for_line(r"^Ready$", 60)
    app.wait_for_line(r"^Always-on audio stream ready$", 30)
    app.wait_for_line(r"^Hotkey listener active — Win\+Ctrl$", 30)
    time.sleep(1.0)


def idle_cpu(name, app, seconds, wine=False):
    ready(app)
    time.sleep(SETTLE_S)
    pid = app.proc.pid
    others = prefix_processes(pid) if wine else []
    t0, th0 = ticks(pid), thread_ticks(pid)
    o0 = {p: ticks(p) for p, _ in others}
    time.sleep(seconds)
    t1, th1 = ticks(pid), thread_ticks(pid)
    percent = (t1 - t0) / HZ / seconds * 100
    print(f"{name}: {percent:.3f} % of one core over {seconds} s ({t1 - t0} ticks), "
          f"{len(th1)} threads")
    for tid, (comm, n) in sorted(th1.items(), key=lambda kv: -(kv[1][1] - th0.get(kv[0], ("", 0))[1])):
        spent = n - th0.get(tid, ("", 0))[1]
        if spent:
            print(f"    thread {comm:<20} {spent} ticks")
    if wine:
        driver = sum(n - th0.get(tid, ("", 0))[1] for tid, (comm, n) in th1.items()
                     if comm.startswith("winepulse"))
        print(f"  of it, Wine's audio driver's threads (winepulse): "
              f"{driver / HZ / seconds * 100:.3f} %; the rest: "
              f"{(t1 - t0 - driver) / HZ / seconds * 100:.3f} %")
        spent = []
        for p, comm in others:
            try:
                spent.append((comm, ticks(p) - o0[p]))
            except (FileNotFoundError, ProcessLookupError):
                pass
        total = sum(n for _, n in spent)
        print(f"  Wine's own processes of the prefix meanwhile: {total / HZ / seconds * 100:.3f} % "
              "(" + ", ".join(f"{c} {n}" for c, n in sorted(spent, key=lambda s: -s[1]) if n) + ")")
        return percent, total / HZ / seconds * 100
    return percent, 0.0


def field_lines(path):
    try:
        text = path.read_text(encoding="utf-8")
    except FileNotFoundError:
        return []
    return [(int(l.split(" ", 1)[0]), l.split(" ", 1)[1]) for l in text.splitlines() if " " in l]


def key_up_to_text(name, app, service, field_out, clock, focus, n):
    """`clock` 0: the field notes CLOCK_MONOTONIC, 1: CLOCK_REALTIME."""
    ready(app)
    console_before = len(re.findall(r"POST /transcribe 200 in ", service.console()))
    keys = XKeys()
    ends = []
    for d in range(n + 1):
        focus()
        service.post("/fault", {"kind": "status", "status": 200, "count": 1, "body": ANSWER,
                                "path": "/transcribe"})
        keys.send(keys.super, True)
        keys.send(keys.ctrl, True)
        time.sleep(HOLD_S)
        up = keys.send(keys.super, False)
        keys.send(keys.ctrl, False)
        try:
            win.wait_for("the text in the field", lambda: len(field_lines(field_out)) > d, 20)
        except AssertionError:
            raise AssertionError(f"{name}: nothing was pasted; its log:\n{app.log()}")
        lines = field_lines(field_out)
        if lines[d][1] != TEXT:
            raise AssertionError(f"{name}: the field got {lines[d][1]!r}")
        win.wait_for("the pipeline's end",
                     lambda: sum(1 for l in app.log_lines() if re.search(DONE, l)) > d, 20)
        ends.append((lines[d][0] - up[clock]) / 1e6)
        time.sleep(0.3)
    keys.close()
    served = [float(s) * 1000 for s in re.findall(r"POST /transcribe 200 in ([\d.]+)",
                                                  service.console())[console_before:]]
    def logged(pattern, group=1):
        return [float(m.group(group)) * 1000
                for m in (re.search(pattern, l) for l in app.log_lines()) if m][1:]
    paste, total = logged(DONE, 1), logged(DONE, 2)
    wav = logged(r"^_do_transcribe: WAV encoded — \d+ bytes in ([\d.]+)s$")
    answered = logged(r"^_do_transcribe: server responded 200 in ([\d.]+)s$")
    ends, served = ends[1:], served[1:n + 1]
    own = [e - s - PASTE_WAIT_MS for e, s in zip(ends, served)]
    request = [a - s for a, s in zip(answered, served)]
    print(f"{name}, {n} dictations of {HOLD_S:.0f} s (median):")
    row("key-up to the text in the field", ends)
    row("the service's own time (subtracted)", served)
    row("the program's own time (minus service, 80 ms)", own)
    row("the pipeline thread, minus service and 80 ms (log)",
        [t - s - PASTE_WAIT_MS for t, s in zip(total, served)])
    row("outside the pipeline: hook to start, keys to text", [e - t for e, t in zip(ends, total)])
    print("  its stages (log, ms resolution):")
    row("WAV body", wav)
    row("request beyond the service's time", request)
    row("answer to paste: counts, history, dashboard", [t - w - a - p for t, w, a, p in
                                                         zip(total, wav, answered, paste)])
    row("the paste, minus its 80 ms wait", [p - PASTE_WAIT_MS for p in paste])
    return median(own)


def main():
    linux, windows, tmp, n, idle = (Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3]),
                                    int(sys.argv[4]), int(sys.argv[5]))
    print(f"Linux: {linux / 'bin' / 'talvo'}; Windows: {windows / 'bin' / 'talvo.exe'} under "
          f"{subprocess.run([win.WINE, '--version'], capture_output=True, text=True).stdout.strip()}")

    # Idle, each program alone on the sound server.
    appdata = Path(tempfile.mkdtemp(prefix="talvo-appdata-", dir=tmp))
    app = start_linux(linux, appdata)
    try:
        linux_idle, _ = idle_cpu("Linux talvo, idle", app, idle)
    finally:
        app.close()
    app = start_windows(windows)
    try:
        win_idle, wine_idle = idle_cpu("talvo.exe under Wine, idle", app, idle, wine=True)
    finally:
        app.close()
    print(f"idle CPU, talvo.exe against the Linux program: {win_idle:.3f} % against "
          f"{linux_idle:.3f} % (x{win_idle / linux_idle:.1f}); with Wine's own processes "
          f"{win_idle + wine_idle:.3f} %\n")

    # Key-up to text, with a low-latency client playing silence into the microphone, so that
    # the null sink delivers from the first block on.
    keepalive = subprocess.Popen(["pacat", "--latency-msec=20", "-d", "vmic", "/dev/zero"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        linux_own, windows_own = both_key_up_to_text(linux, windows, tmp, n)
    finally:
        keepalive.kill()
        keepalive.wait()
    print(f"the program's own time, talvo.exe under Wine against the Linux program: "
          f"{windows_own:.1f} ms against {linux_own:.1f} ms (x{windows_own / linux_own:.2f})")


def both_key_up_to_text(linux, windows, tmp, n):
    service = win.LocalService(linux)
    appdata = Path(tempfile.mkdtemp(prefix="talvo-appdata-", dir=tmp))
    field_out = tmp / "linux-field.txt"
    field = subprocess.Popen(["/usr/bin/python3", str(ROOT / "bench" / "dictation" / "timed_field.py"),
                              str(field_out)])
    app = start_linux(linux, appdata)
    try:
        win.wait_for("the Tk field", lambda: Path(str(field_out) + ".ready").exists(), 15)
        linux_own = key_up_to_text("Linux talvo into a Tk field", app, service, field_out, 0,
                                   lambda: None, n)
    finally:
        app.close()
        field.kill()
        field.wait()
        service.close()

    service = win.LocalService(windows)
    app = start_windows(windows)
    field = None
    try:
        ready(app)
        field = win.TextField(timed=True)
        windows_own = key_up_to_text("talvo.exe under Wine into a Windows EDIT field", app,
                                     service, field.out, 1, field.focus, n)
    finally:
        if field:
            field.close()
        app.close()
        service.close()
    return linux_own, windows_own


if __name__ == "__main__":
    main()
