// The key events this program sends itself, noted by the injector before it sends them, so
// that the keyboard hook can tell them from the user's: the X server reports both alike.
#pragma once

#include <initializer_list>

namespace talvo::platform::x11 {

struct InjectedKey {
    unsigned keycode;
    bool press;
};

// Notes the events about to be sent, in order. A noted event that never comes back is
// forgotten after INJECTED_KEY_TTL_MS, so it cannot swallow a later key of the user's.
void note_injected(std::initializer_list<InjectedKey> events);
// True when this event is one the program sent (it is then crossed off the notes).
bool take_injected(unsigned keycode, bool press);

inline constexpr long INJECTED_KEY_TTL_MS = 1000;

}  // namespace talvo::platform::x11
