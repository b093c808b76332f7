// Ctrl+V on an X11 desktop through the XTEST extension. Every event sent is noted first, so
// that the keyboard hook knows it for the program's own.
#include "platform/key_injection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <mutex>

#include "platform/linux/injected_keys.h"

namespace talvo::platform {

namespace {

// One connection for every paste, opened at the first: opening a display costs more than the
// four key events themselves.
struct Injector {
    std::mutex mutex;
    Display* display = nullptr;
    x11::DisplayWatch watch{"the key injection's display connection broke"};
    KeyCode ctrl = 0;
    KeyCode right_ctrl = 0;
    KeyCode v = 0;

    std::string open() {
        if (watch.broken.load()) return watch.what;
        if (display) return {};
        display = XOpenDisplay(nullptr);
        if (!display) return "cannot open the X display";
        x11::watch_display(display, &watch);
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
            close();
            return "the X server has no XTEST extension";
        }
        ctrl = XKeysymToKeycode(display, XK_Control_L);
        right_ctrl = XKeysymToKeycode(display, XK_Control_R);
        v = XKeysymToKeycode(display, XK_v);
        if (!ctrl || !v) {
            close();
            return "the keyboard has no Ctrl or V key";
        }
        return {};
    }

    // Whether the server has a Ctrl key down (the user's, held through the paste).
    bool ctrl_down() const {
        char keys[32] = {};
        XQueryKeymap(display, keys);
        auto down = [&](KeyCode k) { return k && (keys[k / 8] & (1 << (k % 8))); };
        return down(ctrl) || down(right_ctrl);
    }

    void close() {
        if (display) XCloseDisplay(display);
        display = nullptr;
    }
};

Injector& injector() {
    static auto* i = new Injector;  // used by pipeline threads until the process ends
    return *i;
}

}  // namespace

std::string press_ctrl_v() {
    Injector& inj = injector();
    std::lock_guard lock(inj.mutex);
    if (std::string error = inj.open(); !error.empty()) return error;
    // A Ctrl the user holds already makes V a Ctrl+V; pressing and releasing Ctrl as well would
    // lift the user's Ctrl in the middle of the chord.
    if (inj.ctrl_down())
        x11::send_own_keys(inj.display, {{inj.v, true}, {inj.v, false}});
    else
        x11::send_own_keys(inj.display,
                           {{inj.ctrl, true}, {inj.v, true}, {inj.v, false}, {inj.ctrl, false}});
    return {};
}

}  // namespace talvo::platform
