// The keyboard hook on an X11 desktop: the RECORD extension reports every key event that the
// server processes, for every client, without grabbing anything. The events this program sends
// itself (the paste's keys) are left out: the hook records the injector's markers beside the
// key events to know when a noted key will not come. The thread sleeps until the server has
// something to say or a stop is asked for.
#include "platform/keyboard_hook.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>

#include "platform/linux/injected_keys.h"

namespace talvo::platform {

namespace {

// How long a release waits for the press that would make it an auto-repeat: the server sends
// the two together, so this is a margin for their being read apart.
constexpr long REPEAT_GRACE_US = 5000;

std::atomic<void (*)(const char*)> g_display_lost{nullptr};

// Xlib calls this first when a connection breaks, then the display's exit handler: for the
// program's own displays that one returns, and their calls fail from then on.
int on_xlib_io_error(Display*) {
    return 0;
}

void on_display_broken(Display*, void* data) {
    auto* watch = static_cast<x11::DisplayWatch*>(data);
    if (watch->broken.exchange(true)) return;
    if (auto* lost = g_display_lost.load()) lost(watch->what);
}

struct PendingRelease {
    unsigned keycode;
    unsigned long time;
};

struct HookState {
    x11::DisplayWatch control_watch{"the key hook's display connection broke"};
    x11::DisplayWatch data_watch{"the key hook's display connection broke"};
    Display* control = nullptr;
    const KeyHandlers* handlers = nullptr;
    // The server's auto-repeat comes as a release and a press of the same key with the same
    // time stamp; the release is held back until the next event shows whether it was one.
    std::optional<PendingRelease> pending;
    std::string error;
};

Key map_keycode(Display* display, unsigned keycode) {
    KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
    switch (sym) {
        case XK_Super_L:
            return KEY_LWIN;
        case XK_Super_R:
            return KEY_RWIN;
        case XK_Control_L:
            return KEY_LCTRL;
        case XK_Control_R:
            return KEY_RCTRL;
        default:
            return KEY_OTHER_BASE + keycode;
    }
}

void deliver(HookState& st, bool press, unsigned keycode) {
    if (!st.error.empty()) return;
    try {
        Key key = map_keycode(st.control, keycode);
        if (press) {
            if (st.handlers->on_press) st.handlers->on_press(key);
        } else if (st.handlers->on_release) {
            st.handlers->on_release(key);
        }
    } catch (const std::exception& e) {
        st.error = e.what();
    } catch (...) {
        st.error = "a key handler failed";
    }
}

void flush_pending(HookState& st) {
    if (!st.pending) return;
    unsigned keycode = st.pending->keycode;
    st.pending.reset();
    deliver(st, false, keycode);
}

void on_record(XPointer closure, XRecordInterceptData* data) {
    auto& st = *reinterpret_cast<HookState*>(closure);
    if (data->category == XRecordFromClient) {
        // Only the paste's markers are recorded from the clients.
        x11::take_marker(data->data, std::size_t{data->data_len} * 4);
    } else if (data->category == XRecordFromServer && data->data_len * 4 >= sizeof(xEvent)) {
        const auto* event = reinterpret_cast<const xEvent*>(data->data);
        int type = event->u.u.type & 0x7f;
        unsigned keycode = event->u.u.detail;
        unsigned long time = event->u.keyButtonPointer.time;
        if ((type == KeyPress || type == KeyRelease) &&
            x11::take_injected(keycode, type == KeyPress)) {
            // The program's own key: the user's keys are what the handlers hear about.
        } else if (type == KeyPress) {
            if (st.pending && st.pending->keycode == keycode && st.pending->time == time) {
                st.pending.reset();  // an auto-repeat: the press alone is reported
            } else {
                flush_pending(st);
            }
            deliver(st, true, keycode);
        } else if (type == KeyRelease) {
            flush_pending(st);
            st.pending = PendingRelease{keycode, time};
        }
    }
    XRecordFreeData(data);
}

// The key-state queries' own connection, opened at the first query: the hook's two
// connections belong to the hook's thread.
struct KeyStateDisplay {
    std::mutex mutex;
    Display* display = nullptr;
    x11::DisplayWatch watch{"the key state's display connection broke"};
};

KeyStateDisplay& key_state_display() {
    static auto* k = new KeyStateDisplay;  // used by the hook thread until the process ends
    return *k;
}

bool held(const std::vector<Key>& down, Key key) {
    auto has = [&](Key k) { return std::find(down.begin(), down.end(), k) != down.end(); };
    if (key == KEY_WIN) return has(KEY_LWIN) || has(KEY_RWIN);
    if (key == KEY_CTRL) return has(KEY_LCTRL) || has(KEY_RCTRL);
    return has(key);
}

}  // namespace

void x11::watch_display(Display* display, DisplayWatch* watch) {
    XSetIOErrorExitHandler(display, on_display_broken, watch);
}

std::vector<Key> keys_reported_up(const std::vector<Key>& keys) {
    std::vector<Key> down;
    {
        KeyStateDisplay& k = key_state_display();
        std::lock_guard lock(k.mutex);
        if (!k.display) {
            k.display = XOpenDisplay(nullptr);
            if (k.display) x11::watch_display(k.display, &k.watch);
        }
        if (!k.display || k.watch.broken.load()) return {};
        char map[32] = {};
        XQueryKeymap(k.display, map);
        for (unsigned code = 8; code < 256; ++code)
            if (map[code / 8] & (1 << (code % 8))) down.push_back(map_keycode(k.display, code));
    }
    std::vector<Key> up;
    for (Key key : keys)
        if (!held(down, key)) up.push_back(key);
    return up;
}

std::string run_keyboard_hook(const KeyHandlers& handlers, std::stop_token stop) {
    HookState st;
    st.handlers = &handlers;
    st.control = XOpenDisplay(nullptr);
    if (!st.control) return "cannot open the X display";
    x11::watch_display(st.control, &st.control_watch);
    Display* data = XOpenDisplay(nullptr);
    if (!data) {
        XCloseDisplay(st.control);
        return "cannot open the X display";
    }
    x11::watch_display(data, &st.data_watch);
    auto broken = [&st] { return st.control_watch.broken.load() || st.data_watch.broken.load(); };
    std::string result;
    int major = 0, minor = 0;
    XRecordContext context = 0;
    XRecordRange* range = nullptr;
    if (!XRecordQueryVersion(st.control, &major, &minor)) {
        result = "the X server has no RECORD extension";
    } else if (!(range = XRecordAllocRange())) {
        result = "cannot allocate a RECORD range";
    } else {
        range->device_events.first = KeyPress;
        range->device_events.last = KeyRelease;
        range->core_requests.first = x11::MARKER_REQUEST;
        range->core_requests.last = x11::MARKER_REQUEST;
        XRecordClientSpec clients = XRecordAllClients;
        context = XRecordCreateContext(st.control, 0, &clients, 1, &range, 1);
        XSync(st.control, False);
        if (!context) {
            result = "cannot create a RECORD context";
        } else if (!XRecordEnableContextAsync(data, context, on_record,
                                              reinterpret_cast<XPointer>(&st))) {
            result = "cannot enable the RECORD context";
        }
    }
    if (result.empty()) {
        // The context is live once the server has answered the enable request.
        XRecordProcessReplies(data);
        if (handlers.on_ready) handlers.on_ready();
        const int fd = ConnectionNumber(data);
        // A stop wakes the thread through this descriptor; nothing else does but the server.
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) result = "cannot make the hook's wake-up descriptor";
        const auto wake_up = [wake] {
            const std::uint64_t one = 1;
            if (wake >= 0) [[maybe_unused]]
                ssize_t n = write(wake, &one, sizeof one);
        };
        std::optional<std::stop_callback<decltype(wake_up)>> on_stop;
        on_stop.emplace(stop, wake_up);
        while (result.empty() && !stop.stop_requested() && st.error.empty()) {
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(fd, &fds);
            FD_SET(wake, &fds);
            timeval grace{0, REPEAT_GRACE_US};
            int n = select(std::max(fd, wake) + 1, &fds, nullptr, nullptr,
                           st.pending ? &grace : nullptr);
            if (n < 0 && errno != EINTR) {
                result = "the X connection failed";
                break;
            }
            XRecordProcessReplies(data);
            if (broken()) {
                result = st.data_watch.what;
                break;
            }
            // Nothing came within the grace: the release was the user's own.
            if (n == 0) flush_pending(st);
        }
        // The stop's call, when it runs on another thread, has ended before the descriptor
        // it writes to is closed (and its number free for another file).
        on_stop.reset();
        if (wake >= 0) close(wake);
        if (result.empty()) result = st.error;
        if (!broken()) {
            XRecordDisableContext(st.control, context);
            XSync(st.control, False);
        }
    }
    if (context && !broken()) XRecordFreeContext(st.control, context);
    if (range) XFree(range);
    XCloseDisplay(data);
    XCloseDisplay(st.control);
    return result;
}

void on_display_lost(void (*lost)(const char* what)) {
    g_display_lost.store(lost);
    XSetIOErrorHandler(on_xlib_io_error);
}

}  // namespace talvo::platform
