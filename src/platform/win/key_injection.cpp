// Ctrl+V for the focused application, as four synthetic keyboard events in one SendInput call.
#include "platform/key_injection.h"

#include <windows.h>

#include <string>

#include "platform/win/wide_text.h"

namespace talvo::platform {

namespace {

INPUT key_event(WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return in;
}

}  // namespace

std::string press_ctrl_v() {
    INPUT events[] = {key_event(VK_CONTROL, false), key_event('V', false), key_event('V', true),
                      key_event(VK_CONTROL, true)};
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
