// The key events this program sends itself, noted by the injector before it sends them, so
// that the keyboard hook can tell them from the user's: the X server reports both alike.
//
// The notes of one send live until the hook sees that send's marker: a request that the
// injector puts behind its key events on the same connection, which the server processes (and
// the hook records) after every event those keys caused. A noted event that never comes back
// (the server drops a press of a key that is already down and a release of one that is up) is
// forgotten there, however late the hook reads, so it cannot swallow a later key of the user's.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstddef>
#include <initializer_list>

namespace talvo::platform::x11 {

// One of the program's own display connections, watched for its breaking.
struct DisplayWatch {
    const char* what;  // what broke, as the program is told: "the key hook's display connection"
    std::atomic<bool> broken{false};
};

// Keeps Xlib from ending the process when `display`'s connection breaks: `watch` is marked
// broken, the program is told (on_display_lost), and the display's calls fail from then on.
// `watch` outlives the display.
void watch_display(Display* display, DisplayWatch* watch);

struct InjectedKey {
    unsigned keycode;
    bool press;
};

// Notes `events`, sends them through XTEST on `display`, then the marker, and waits until the
// server has processed them all. The caller keeps `display` to itself meanwhile.
void send_own_keys(Display* display, std::initializer_list<InjectedKey> events);

// True when this key event is one the program sent (it is then crossed off the notes).
bool take_injected(unsigned keycode, bool press);

// The request that carries the markers, which the hook records from every client.
inline constexpr unsigned char MARKER_REQUEST = 127;  // X_NoOperation: ignored by the server
// True when this recorded request is one of this process's markers; the notes of its send and
// of every send before it are then forgotten.
bool take_marker(const unsigned char* request, std::size_t bytes);

// Sends whose marker never comes (no hook is running) are forgotten beyond this many, oldest
// first, so that the notes stay small.
inline constexpr std::size_t MAX_OPEN_SENDS = 16;

}  // namespace talvo::platform::x11
