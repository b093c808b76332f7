// Global keyboard observation: every key down (auto-repeats included) and every key up in the
// whole desktop session, seen but never swallowed.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace talvo::platform {

// A key as the hook reports it. The Windows and Ctrl keys come as the fixed codes below,
// whatever the platform calls them; every other key is KEY_OTHER_BASE plus the platform's code.
using Key = std::uint32_t;

inline constexpr Key KEY_WIN = 1;    // generic Windows-key code
inline constexpr Key KEY_LWIN = 2;   // left Windows key (X11: Super_L)
inline constexpr Key KEY_RWIN = 3;   // right Windows key (X11: Super_R)
inline constexpr Key KEY_CTRL = 4;   // generic Ctrl code
inline constexpr Key KEY_LCTRL = 5;  // left Ctrl (X11: Control_L)
inline constexpr Key KEY_RCTRL = 6;  // right Ctrl (X11: Control_R)
inline constexpr Key KEY_OTHER_BASE = 0x100;

struct KeyHandlers {
    std::function<void(Key)> on_press;    // key down, auto-repeats included
    std::function<void(Key)> on_release;  // key up
    std::function<void()> on_ready;       // the hook is installed and sees keys from now on
};

// Installs the hook and delivers events on the calling thread until `stop` is requested or the
// hook fails. The handlers run on the calling thread and must return quickly.
// Returns an empty text when it ended because of `stop`, otherwise the failure's description.
std::string run_keyboard_hook(const KeyHandlers& handlers, std::stop_token stop);

// Of `keys`, those that the system's own record of the keyboard has up at this moment: the
// hook's events can miss a release (a key let go during a switch of virtual terminals, a hook
// that fell behind), the system's record cannot. Empty when the system cannot tell (no display
// to ask), so that the events are then all there is to go by. Any thread.
// While a hook handler runs for an event, the key of that event may still read as it was
// before it (Windows updates its record only after the low-level hooks have seen the event).
std::vector<Key> keys_reported_up(const std::vector<Key>& keys);

// What the program does when a display connection of the hook, of the key state or of the key
// injection breaks (X11: each has its own exit handler, so that Xlib does not end the process
// with exit() under live threads). `lost` runs once per connection on the thread that met the
// break, given what broke; then that thread's calls on the connection fail and the hook ends
// with that text. Windows has no such connection; nothing is installed. Call it before the
// hook starts.
void on_display_lost(void (*lost)(const char* what));

}  // namespace talvo::platform
