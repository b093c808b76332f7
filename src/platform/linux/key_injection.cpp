// Ctrl+V on an X11 desktop through the XTEST extension.
#include "platform/key_injection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace talvo::platform {

std::string press_ctrl_v() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return "cannot open the X display";
    std::string error;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
    KeyCode v = XKeysymToKeycode(display, XK_v);
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        error = "the X server has no XTEST extension";
    } else if (!ctrl || !v) {
        error = "the keyboard has no Ctrl or V key";
    } else {
        XTestFakeKeyEvent(display, ctrl, True, CurrentTime);
        XTestFakeKeyEvent(display, v, True, CurrentTime);
        XTestFakeKeyEvent(display, v, False, CurrentTime);
        XTestFakeKeyEvent(display, ctrl, False, CurrentTime);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return error;
}

}  // namespace talvo::platform
