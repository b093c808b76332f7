"""The Windows installer and the installed program, under Wine, as a user meets them: the
installer's pages are Talvo's own (its images, no placeholder licence, no components page, the
Finish page starting the plain path of talvo.exe); it puts Talvo in Program Files with a
Start-menu entry and the third-party licence texts, and its uninstall entry in the 64-bit
registry view; the installed program, started
on a fresh data directory, logs that it started and is ready and shows the sign-in window; Quit
in the tray menu ends it with a whole log; the uninstaller removes the program, its Run value
and its registry keys, in either view.

Runs in the Wine prefix and on the X server that scripts/test-win prepares (WINEPREFIX,
DISPLAY). Usage: win_start_test.py INSTALLER.exe [SCREENSHOT.png]"""

import re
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
UNINSTALL_KEY = r"Microsoft\Windows\CurrentVersion\Uninstall\Talvo"


def key_exists(key):
    """Whether the registry key exists, asked by a 64-bit program (which sees the 32-bit view
    under Wow6432Node)."""
    out = subprocess.run([win.WINE, "reg", "query", key], capture_output=True, text=True,
                         check=False)
    return out.returncode == 0


def talvo_keys():
    """The keys of Talvo's installation that exist, in either view."""
    keys = [rf"HKLM\Software\{UNINSTALL_KEY}", rf"HKLM\Software\Wow6432Node\{UNINSTALL_KEY}",
            r"HKLM\Software\Talvo", r"HKLM\Software\Wow6432Node\Talvo"]
    return [k for k in keys if key_exists(k)]


def run_value():
    out = subprocess.run([win.WINE, "reg", "query", RUN_KEY, "/v", "Talvo"], capture_output=True,
                         text=True, check=False)
    return out.returncode == 0 and "Talvo" in out.stdout


class WindowsInstaller(unittest.TestCase):
    def test_the_installers_pages(self):
        # The script CPack made the installer from, beside the installer.
        nsi = Path(INSTALLER).parent / "_CPack_Packages" / "win64" / "NSIS" / "project.nsi"
        script = nsi.read_text(encoding="latin-1")
        pages = re.findall(r"^\s*!insertmacro (MUI_(?:UN)?PAGE_\w+)", script, re.M)
        self.assertEqual(pages, ["MUI_PAGE_WELCOME", "MUI_PAGE_DIRECTORY", "MUI_PAGE_STARTMENU",
                                 "MUI_PAGE_INSTFILES", "MUI_PAGE_FINISH", "MUI_UNPAGE_CONFIRM",
                                 "MUI_UNPAGE_INSTFILES"])
        images = dict(re.findall(r'^\s*!define (MUI_\w*BITMAP) "([^"]*)"', script, re.M))
        for define, name in [("MUI_WELCOMEFINISHPAGE_BITMAP", "side.bmp"),
                             ("MUI_UNWELCOMEFINISHPAGE_BITMAP", "side.bmp"),
                             ("MUI_HEADERIMAGE_BITMAP", "header.bmp")]:
            self.assertTrue(images.get(define, "").endswith(name), f"{define}: {images}")
        self.assertIn('!define MUI_FINISHPAGE_RUN "$INSTDIR\\talvo.exe"', script)
        self.assertNotIn("\\.\\", script, "a path with a \\.\\ in it")
        for function in ["Function .onInit", "Function un.onInit"]:
            body = script.split(function + "\n", 1)[1]
            self.assertEqual(body.split("\n", 1)[0].strip(), "SetRegView 64", function)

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
        notices = folder / "licenses"
        for name in ["THIRD-PARTY-NOTICES.txt", "Qt.txt", "LGPL-3.txt", "GPL-3.txt", "OpenSSL.txt",
                     "Apache-2.0.txt", "curl.txt", "GCC-runtime.txt", "mingw-w64-runtime.txt"]:
            self.assertTrue((notices / name).is_file(), f"licenses\\{name} is not installed")
        self.assertEqual(talvo_keys(), [rf"HKLM\Software\{UNINSTALL_KEY}", r"HKLM\Software\Talvo"],
                         "the installation is not written in the 64-bit registry view alone")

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
        self.assertEqual(talvo_keys(), [], "the uninstaller left registry keys")


if __name__ == "__main__":
    INSTALLER = sys.argv.pop(1)
    if len(sys.argv) > 1 and sys.argv[1].endswith(".png"):
        SHOT = sys.argv.pop(1)
    unittest.main(verbosity=2)
