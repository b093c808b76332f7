"""What a screen reader meets, heard over AT-SPI as Orca would hear it: a session bus with the
accessibility registry, the app with Qt's AT-SPI bridge on, each window's controls with their
roles and names, the dashboard's buttons pressed through their accessible actions, the pill's
states and a tray message as events."""

import json
import os
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import e2e  # noqa: E402

APP = None
BINARY_DIR = Path(os.environ.get("TALVO_BINARY_DIR", "."))

# Roles of the things a user works or reads: each one shown must carry the name listed here.
CONTROL_ROLES = {"push button", "toggle button", "check box", "radio button", "combo box", "text",
                 "entry", "password text", "list", "list item", "notification", "alert"}

DASHBOARD_BAR = [("push button", "Account & Settings"), ("push button", "Minimise"),
                 ("push button", "Close")]
# What each window shows, as (role, name): every control shown is in its window's list, and
# every entry of the list is shown.
SEEN = {
    "dashboard": DASHBOARD_BAR + [
        ("push button", "Meetings"),
        ("label", "1 word dictated today"),
        ("label", "Average speed: 100 words per minute"),
        ("label", "Day streak: 1 day in a row"),
        ("list", "Recent transcriptions"),
        ("list item", "13:26: Hello there"),
    ],
    "meetings": DASHBOARD_BAR + [
        ("push button", "Back to Dashboard"),
        ("push button", "Microphone"),
        ("push button", "System Audio"),
        ("push button", "Start recording a meeting"),
        ("list", "Previous meetings"),
        ("list item", "2026-01-05 13:26: Weekly planning"),
        ("push button", "Show transcript"),
    ],
    "meeting opened": DASHBOARD_BAR + [
        ("push button", "Back to Dashboard"),
        ("push button", "Microphone"),
        ("push button", "System Audio"),
        ("push button", "Start recording a meeting"),
        ("list", "Previous meetings"),
        ("list item", "2026-01-05 13:26: Weekly planning"),
        ("push button", "Hide transcript"),
        ("text", "Transcript"),
        ("push button", "Copy Transcript"),
    ],
    "account": [
        ("combo box", "Language"),
        ("push button", "Manage Custom Vocabulary"),
        ("push button", "Manage Auto-corrections"),
        ("push button", "Sign Out"),
        ("push button", "Delete Account"),
    ],
    "confirm delete": [
        ("label", "Warning"),
        ("push button", "Keep Account"),
        ("push button", "Delete Everything"),
    ],
    "sign-in": [
        ("text", "Email address"),
        ("push button", "Send code"),
    ],
}


class ScreenReader(unittest.TestCase):
    def setUp(self):
        self.desktop = e2e.Desktop(pulse=True, tray=True)
        self.addCleanup(self.desktop.close)
        # A session bus of the test's own: the accessibility bus and its registry are started
        # on it as a desktop session starts them.
        out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                              "--print-pid=1"], env=self.desktop.env, capture_output=True,
                             text=True, check=True).stdout.split()
        bus, bus_pid = out[0], int(out[1])
        self.addCleanup(self.end_bus, bus, bus_pid)
        self.desktop.env.update(DBUS_SESSION_BUS_ADDRESS=bus, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        os.environ.update(DBUS_SESSION_BUS_ADDRESS=bus, DISPLAY=self.desktop.env["DISPLAY"])

        today = time.strftime("%Y-%m-%d")
        self.appdata = Path(self.desktop.dir) / "appdata"
        data = self.appdata / "Talvo"
        data.mkdir(parents=True)
        (data / "usage.json").write_text(json.dumps(
            {"words_today": 1, "words_today_date": today, "licence_email": "sam@example.com"}))
        (data / "stats.json").write_text(json.dumps([
            {"time": "13:26", "date": today, "text": "Hello there", "words": 2,
             "duration_s": 1.2}]))
        (data / "meetings.json").write_text(json.dumps([
            {"date": "2026-01-05", "time": "13:26", "duration_s": 75, "words": 3,
             "transcript": "Weekly planning\nsecond line"}]))
        self.app = e2e.App(APP, self.desktop, appdata=self.appdata,
                           token=e2e.signed_in_token(BINARY_DIR))
        self.addCleanup(self.app.close)

        import pyatspi  # after the bus is known: it connects on import
        from gi.repository import GLib
        self.atspi, self.context = pyatspi, GLib.MainContext.default()
        self.events = []
        self.atspi.Registry.registerEventListener(self.heard, "object:state-changed:showing",
                                                  "object:property-change:accessible-name")
        self.addCleanup(self.atspi.Registry.deregisterEventListener, self.heard,
                        "object:state-changed:showing",
                        "object:property-change:accessible-name")
        self.app.wait_for_line(r"^Ready$")

    @staticmethod
    def end_bus(bus, pid):
        try:
            os.kill(pid, 15)
        except ProcessLookupError:
            pass

    def heard(self, event):
        try:
            self.events.append((event.type, event.source.getRoleName(), event.source.name,
                                event.detail1))
        except Exception as e:  # an object that went while its event was on the way
            self.events.append((event.type, "ERR", str(e), event.detail1))

    def pump(self, seconds=0.0):
        end = time.monotonic() + seconds
        while True:
            while self.context.iteration(False):
                pass
            if time.monotonic() >= end:
                return
            time.sleep(0.02)

    def wait(self, what, probe, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.pump()
            found = probe()
            if found:
                return found
            time.sleep(0.05)
        self.fail(f"no {what} within {timeout} s")

    def app_object(self):
        desktop = self.atspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            child = desktop.getChildAtIndex(i)
            if child is not None and child.name == "Talvo":
                return child
        return None

    def window(self, title):
        """The shown top-level window of the app with this name."""
        def probe():
            app = self.app_object()
            for i in range(app.childCount if app else 0):
                w = app.getChildAtIndex(i)
                if w is not None and w.name == title and self.showing(w):
                    return w
            return None
        return self.wait(f"window {title!r}", probe)

    def showing(self, obj):
        return obj.getState().contains(self.atspi.STATE_SHOWING)

    def spoken_name(self, obj):
        """The name a screen reader says: a drop-down list's is its label's (on Linux its own
        name is the choice shown)."""
        if obj.getRoleName() == "combo box":
            for relation in obj.getRelationSet():
                if relation.getRelationType() == self.atspi.RELATION_LABELLED_BY:
                    return relation.getTarget(0).name
        return obj.name

    def shown_pairs(self, root):
        """(role, name) of every shown object under `root`, a combo box's list not opened."""
        pairs, stack = [], [root]
        while stack:
            obj = stack.pop()
            for i in range(obj.childCount):
                child = obj.getChildAtIndex(i)
                if child is None or not self.showing(child):
                    continue
                role = child.getRoleName()
                pairs.append((role, self.spoken_name(child)))
                if role != "combo box":
                    stack.append(child)
        return pairs

    def check_window(self, key, root):
        """The window's controls as the table lists them, waiting for late changes."""
        want = SEEN[key]
        def probe():
            pairs = self.shown_pairs(root)
            controls = {p for p in pairs if p[0] in CONTROL_ROLES}
            return (set(want) <= set(pairs) and controls <= set(want), pairs)
        deadline = time.monotonic() + 10
        while True:
            ok, pairs = probe()
            if ok:
                return
            if time.monotonic() > deadline:
                controls = sorted({p for p in pairs if p[0] in CONTROL_ROLES})
                self.fail(f"{key}: missing {sorted(set(want) - set(pairs))}, "
                          f"not in the table {sorted(set(controls) - set(want))}")
            self.pump(0.1)

    def find(self, root, role, name):
        def probe():
            stack = [root]
            while stack:
                obj = stack.pop()
                for i in range(obj.childCount):
                    child = obj.getChildAtIndex(i)
                    if child is None:
                        continue
                    if child.getRoleName() == role and child.name == name and self.showing(child):
                        return child
                    stack.append(child)
            return None
        return self.wait(f"{role} {name!r}", probe)

    def press(self, root, name, role="push button"):
        """The press action of the control, as a screen reader's user gives it."""
        control = self.find(root, role, name)
        action = control.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        self.assertIn("Press", names, f"{name!r} has no press action")
        action.doAction(names.index("Press"))

    def hear(self, what, match, timeout=15.0):
        try:
            return self.wait(what, lambda: next((e for e in self.events if match(e)), None),
                             timeout)
        except AssertionError:
            self.fail(f"{what} not heard; heard {self.events}")

    def test_a_screen_reader_names_every_control_and_hears_the_pill_and_the_tray(self):
        dash = self.window("Talvo")
        self.check_window("dashboard", dash)

        self.press(dash, "Meetings")
        self.check_window("meetings", dash)
        self.press(dash, "Show transcript")
        self.check_window("meeting opened", dash)
        self.press(dash, "Back to Dashboard")
        self.check_window("dashboard", dash)

        # The pill appears as a notification saying "Recording…", then says "Transcribing…";
        # the next dictation's pill says "Recording…" again as it appears.
        self.app.wait_for_line(r"^Hotkey listener active — Win\+Ctrl$")
        for take in ("first", "second"):
            self.events.clear()
            self.desktop.keys("keydown", "super+ctrl")
            self.hear(f"the {take} pill shown", lambda e: e == (
                "object:state-changed:showing", "notification", "Recording…", 1))
            self.desktop.keys("keyup", "super")
            self.desktop.keys("keyup", "ctrl")
            self.hear(f"the {take} pill's new state", lambda e: e[:3] == (
                "object:property-change:accessible-name", "notification", "Transcribing…"))
            # Without the service the take is kept and the pill goes.
            self.hear(f"the {take} pill hidden", lambda e: e[0] == "object:state-changed:showing"
                      and e[1] == "notification" and e[3] == 0)

        # Close hides the dashboard to the tray, whose message is read as an alert.
        self.events.clear()
        self.press(dash, "Close")
        self.wait("the dashboard hidden", lambda: not self.showing(dash))
        self.hear("the tray message", lambda e: e[0] == "object:state-changed:showing" and
                  e[1] == "alert" and e[3] == 1 and
                  e[2] == "Talvo. " + "Running in background. Win+Ctrl to dictate.")

        # Starting Talvo again shows the running copy's dashboard.
        subprocess.run([str(APP)], env=dict(self.desktop.env, APPDATA=str(self.appdata)),
                       capture_output=True, timeout=30, check=True)
        dash = self.window("Talvo")

        self.press(dash, "Account & Settings")
        account = self.window("Account & Settings")
        self.check_window("account", account)
        self.press(account, "Delete Account")
        confirm = self.window("Delete Account")
        self.check_window("confirm delete", confirm)
        self.press(confirm, "Keep Account")
        self.wait("the confirmation closed", lambda: not self.showing(confirm))

        self.press(account, "Sign Out")
        self.check_window("sign-in", self.window("Talvo — Sign In"))


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    unittest.main(verbosity=2)
