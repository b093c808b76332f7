"""The Windows installer and the installed program, under Wine, as a user meets them: the
installer puts Talvo in Program Files with a Start-menu entry; the installed program, started
on a fresh data directory, logs that it started and is ready and shows the sign-in window; Quit
in the tray menu ends it with a whole log; the uninstaller removes the program and its Run
value.

Runs in the Wine prefix and on the X server that scripts/test-win prepares (WINEPREFIX,
DISPLAY). Usage: win_start_test.py INSTALLER.exe [SCREENSHOT.png]"""

import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import win  # noqa: E402

INSTALLER = None
SHOT = None
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"


def run_value():
    out = subprocess.run([win.WINE, "reg", "query", RUN_KEY, "/v", "Talvo"], capture_output=True,
                         text=True, check=False)
    return out.returncode == 0 and "Talvo" in out.stdout


class WindowsInstaller(unittest.TestCase):
    def test_install_start_quit_and_uninstall(self):
        folder = win.prefix() / "drive_c" / "Program Files" / "Talvo"
        subprocess.run([win.WINE.replace("wine64", "wine"), str(INSTALLER), "/S"], check=True,
                       timeout=120)
        self.assertTrue((folder / "talvo.exe").is_file(), "not installed in Program Files\\Talvo")
        for name in ["Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "platforms/qwindows.dll",
                     "libcurl-4.dll", "libssl-3-x64.dll", "libcrypto-3-x64.dll",
                     "libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll",
                     "icon.png", "wordmark-transparent.png", "Uninstall.exe"]:
            self.assertTrue((folder / name).is_file(), f"{name} is not installed")
        start_menu = win.prefix() / "drive_c" / "ProgramData" / "Microsoft" / "Windows" / \
            "Start Menu" / "Programs" / "Talvo" / "Talvo.lnk"
        self.assertTrue(start_menu.is_file(), "no Start-menu entry")

        app = win.WinApp(folder / "talvo.exe", fresh=True)
        try:
            app.wait_for_line(r"^Talvo v2\.4\.0 starting — Qt$", timeout=60)
            app.wait_for_line(r"^Ready$", timeout=60)
            self.assertTrue(win.wait_for_window("Talvo — Sign In", timeout=30),
                            "no sign-in window on the screen")
            if SHOT:
                time.sleep(1)  # the window's first paint
                win.screenshot(SHOT)
            app.quit_from_tray()
            self.assertEqual(app.wait(30), 0, app.output())
            log = app.log()
            self.assertTrue(log.endswith("\r\n"), "the log's last line is cut: " + log[-300:])
            for line in log.split("\r\n")[:-1]:
                self.assertRegex(line, r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ")
        finally:
            app.close()

        # Launching at log-in was switched on; the uninstaller switches it off with the rest.
        subprocess.run([win.WINE, "reg", "add", RUN_KEY, "/v", "Talvo", "/t", "REG_SZ", "/d",
                        '"C:\\Program Files\\Talvo\\talvo.exe"', "/f"], check=True,
                       capture_output=True)
        self.assertTrue(run_value())
        subprocess.run([win.WINE.replace("wine64", "wine"), str(folder / "Uninstall.exe"), "/S"],
                       check=True, timeout=120)
        deadline = time.monotonic() + 60  # the uninstaller goes on from a copy of itself
        while (folder / "talvo.exe").exists() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertFalse((folder / "talvo.exe").exists(), "the uninstaller left talvo.exe")
        self.assertFalse(run_value(), "the uninstaller left the Run value")


if __name__ == "__main__":
    INSTALLER = sys.argv.pop(1)
    if len(sys.argv) > 1 and sys.argv[1].endswith(".png"):
        SHOT = sys.argv.pop(1)
    unittest.main(verbosity=2)
