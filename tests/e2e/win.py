"""What the Windows end-to-end tests share: talvo.exe under Wine, in the prefix and on the X
server that scripts/test-win prepares (WINEPREFIX, DISPLAY), its data directory in the
prefix's %APPDATA%, its log, and its windows as X sees them."""

import getpass
import os
import re
import shutil
import subprocess
import time
from pathlib import Path

WINE = "/usr/lib/wine/wine64"


def prefix():
    return Path(os.environ["WINEPREFIX"])


def appdata():
    """%APPDATA% of the prefix's user (Wine sets it from the prefix, whatever the environment
    says)."""
    return prefix() / "drive_c" / "users" / getpass.getuser() / "AppData" / "Roaming"


def windows(name):
    """The X windows whose title is `name`."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(name)}$"],
                         capture_output=True, text=True, check=False).stdout
    return [w for w in out.split() if w]


def wait_for_window(name, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = windows(name)
        if found:
            return found[0]
        time.sleep(0.1)
    return None


def geometry(window):
    """(x, y, width, height) of an X window on the screen."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                         capture_output=True, text=True, check=True).stdout
    v = dict(l.split("=", 1) for l in out.split() if "=" in l)
    return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])


def screenshot(path):
    subprocess.run(["import", "-window", "root", str(path)], check=False)


class WinApp:
    """talvo.exe under Wine. With fresh=True its data directory is emptied first."""

    def __init__(self, exe, fresh=True):
        self.data_dir = appdata() / "Talvo"
        if fresh:
            shutil.rmtree(self.data_dir, ignore_errors=True)
        self.log_file = self.data_dir / "talvo.log"
        self.out_path = Path(os.environ.get("TMPDIR", "/tmp")) / f"talvo-wine-{os.getpid()}.txt"
        self.out = open(self.out_path, "wb")
        self.proc = subprocess.Popen([WINE, str(exe)], stdin=subprocess.DEVNULL, stdout=self.out,
                                     stderr=subprocess.STDOUT)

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

    def wait_for_line(self, pattern, timeout=30.0):
        deadline = time.monotonic() + timeout
        rx = re.compile(pattern)
        while time.monotonic() < deadline:
            for line in self.log_lines():
                m = rx.search(line)
                if m:
                    return m
            if self.proc.poll() is not None:
                raise AssertionError(f"talvo.exe ended with {self.proc.returncode}: {self.output()}"
                                     f"\nlog:\n{self.log()}")
            time.sleep(0.1)
        raise AssertionError(f"no log line matching {pattern!r}; the log holds:\n{self.log()}")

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
                    _, _, width, height = geometry(w)
                    if width < 400 and height < 300:  # the menu, not the dashboard
                        return w
                time.sleep(0.1)
        raise AssertionError("the tray menu did not open")

    def quit_from_tray(self):
        """Quit in the tray menu: its last entry."""
        x, y, width, height = geometry(self.open_tray_menu())
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + width // 3),
                        str(y + height - 14)], check=True)
        time.sleep(0.3)
        subprocess.run(["xdotool", "click", "1"], check=True)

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


