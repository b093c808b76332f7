// Ctrl+V for the focused application, as synthetic keyboard events in one SendInput call, each
// marked as the program's own for the keyboard hook.
#include "platform/key_injection.h"

#include <windows.h>

#include <string>

#include "platform/win/injected_keys.h"
#include "platform/win/wide_text.h"

namespace talvo::platform {

namespace {

INPUT key_event(WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    in.ki.dwExtraInfo = win::INJECTED_KEY_MARK;
    return in;
}

}  // namespace

std::string press_ctrl_v() {
    INPUT events[] = {key_event(VK_CONTROL, false), key_event('V', false), key_event('V', true),
                      key_event(VK_CONTROL, true)};
    // A Ctrl the user holds already makes V a Ctrl+V; a synthetic Ctrl release would lift it.
    if (GetAsyncKeyState(VK_CONTROL) & 0x8000) {
        INPUT v_only[] = {events[1], events[2]};
        const UINT sent = SendInput(2, v_only, sizeof(INPUT));
        if (sent == 2) return {};
        const std::string reason = win::error_text(GetLastError());
        if (sent == 1) SendInput(1, v_only + 1, sizeof(INPUT));
        return "SendInput inserted " + std::to_string(sent) + " of 2 key events: " + reason;
    }
    constexpr UINT count = sizeof(events) / sizeof(events[0]);
    const UINT sent = SendInput(count, events, sizeof(INPUT));
    if (sent == count) return {};
    const std::string reason = win::error_text(GetLastError());
    // Never leave a key held down when only the first events went through.
    if (sent > 0) {
        const UINT first_release = sent < 2 ? 3 : sent;
        SendInput(count - first_release, events + first_release, sizeof(INPUT));
    }
    return "SendInput inserted " + std::to_string(sent) + " of " + std::to_string(count) +
           " key events: " + reason;
}

}  // namespace talvo::platform
