/*
 * Asks the X server about focus and windows, and runs a window manager as a child process. Each
 * query opens its own connection to the display and closes it before returning, so nothing is
 * shared between calls. Starting the window manager polls the root window for its announcement
 * while watching for an early exit. A PID it gives should end up in stop_process, which also reaps
 * the child.
 */
#include "support/x_focus.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace talvo::test {

unsigned long x_focus_window() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    XCloseDisplay(display);
    // Not always a real window: the server may report None (0) or PointerRoot (1).
    return focus;
}

namespace {
// _NET_WM_NAME (UTF-8), else WM_NAME.
std::string window_name(Display* display, Window window) {
    std::string name;
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 4096 bytes of the name are read. A window without
    // the property still gives Success, with type None.
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &items,
                           &after, &data) == Success &&
        data) {
        if (type == utf8 && format == 8) name.assign(reinterpret_cast<char*>(data), items);
        XFree(data);
    }
    if (!name.empty()) return name;
    char* fetched = nullptr;
    if (XFetchName(display, window, &fetched) && fetched) name = fetched;
    if (fetched) XFree(fetched);
    return name;
}

// Counts the window itself and everything below it. A window that does not match is still
// searched, so one nested in a window manager's frame is found.
int count_mapped(Display* display, Window window, const std::string& name, int width, int height) {
    int count = 0;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state != IsUnmapped &&
        attributes.width == width && attributes.height == height) {
        if (window_name(display, window) == name) ++count;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; ++i)
            count += count_mapped(display, children[i], name, width, height);
        if (children) XFree(children);
    }
    return count;
}

// Whether a window manager has announced itself on the root window.
bool wm_running() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    // True means the atom is not created: None tells that no client has used the name on this
    // server.
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    bool running = false;
    if (check != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                               &type, &format, &items, &after, &data) == Success) {
            running = type == XA_WINDOW && items == 1;
            if (data) XFree(data);
        }
    }
    XCloseDisplay(display);
    return running;
}
}  // namespace

int x_mapped_windows(const std::string& name, int width, int height) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    const int count = count_mapped(display, DefaultRootWindow(display), name, width, height);
    XCloseDisplay(display);
    return count;
}

pid_t start_window_manager(const std::string& home) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit skips the exit handlers copied from the parent,
        // which then sees an early end and gives -1.
        _exit(127);
    }
    // Up to 200 rounds of 25 ms, about 5 s.
    for (int i = 0; i < 200; ++i) {
        if (wm_running()) return pid;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    stop_process(pid);
    return -1;
}

void stop_process(pid_t pid) {
    // A failed start's -1 may be passed in; kill would take -1 as every process it may signal, and
    // 0 as the caller's group.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // After about 2 s (100 times 20 ms). SIGKILL cannot be ignored, so the wait may block.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace talvo::test
