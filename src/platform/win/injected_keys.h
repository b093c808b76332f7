// The mark that the program's own synthetic key events carry, so that the keyboard hook can
// tell them from the user's and from other programs' synthetic keys.
#pragma once

#include <windows.h>

namespace talvo::platform::win {

inline constexpr ULONG_PTR INJECTED_KEY_MARK = 0x54616c76;  // "Talv"

// Whether the low-level hook's event is one the program sent itself.
inline bool is_own_injected_key(const KBDLLHOOKSTRUCT& event) {
    return (event.flags & LLKHF_INJECTED) && event.dwExtraInfo == INJECTED_KEY_MARK;
}

}  // namespace talvo::platform::win
