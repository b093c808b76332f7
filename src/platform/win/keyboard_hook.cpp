// The global keyboard hook: a low-level keyboard hook installed on the calling thread, whose
// message loop delivers every key event of the desktop to the handlers. It only observes:
// every event is passed on to the next hook and so reaches the focused application. Events
// that the program injected itself are passed on but not reported.
#include "platform/keyboard_hook.h"

#include <windows.h>

#include <exception>
#include <string>
#include <vector>

#include "platform/win/injected_keys.h"
#include "platform/win/wide_text.h"

namespace talvo::platform {

namespace {

struct HookState {
    const KeyHandlers* handlers = nullptr;
    std::string failure;  // set when a handler failed; the loop then ends
};

// How often the hook's thread looks for a stop.
constexpr UINT STOP_CHECK_MS = 100;

// The hook procedure runs on the thread that installed the hook, inside its message loop.
thread_local HookState* t_state = nullptr;

// Windows has no generic Windows-key code, so KEY_WIN never comes from here.
Key key_from_vk(DWORD vk) {
    switch (vk) {
        case VK_LWIN:
            return KEY_LWIN;
        case VK_RWIN:
            return KEY_RWIN;
        case VK_CONTROL:
            return KEY_CTRL;
        case VK_LCONTROL:
            return KEY_LCTRL;
        case VK_RCONTROL:
            return KEY_RCTRL;
        default:
            return KEY_OTHER_BASE + static_cast<Key>(vk);
    }
}

void deliver(HookState& state, WPARAM message, DWORD vk) {
    const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
    if (!down && !up) return;
    const auto& handler = down ? state.handlers->on_press : state.handlers->on_release;
    if (!handler) return;
    try {
        handler(key_from_vk(vk));
    } catch (const std::exception& e) {
        state.failure = std::string("key handler failed: ") + e.what();
    } catch (...) {
        state.failure = "key handler failed";
    }
    if (!state.failure.empty()) PostQuitMessage(0);
}

LRESULT CALLBACK low_level_keyboard_proc(int code, WPARAM message, LPARAM data) {
    HookState* state = t_state;
    if (code == HC_ACTION && state && state->failure.empty()) {
        const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
        // The paste's own keys are not the user's: a synthetic Ctrl release must not take the
        // Ctrl that the user still holds out of the pressed keys.
        if (!win::is_own_injected_key(*event)) deliver(*state, message, event->vkCode);
    }
    return CallNextHookEx(nullptr, code, message, data);
}

bool vk_down(int vk) {
    return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

std::string last_error(const char* what) {
    return std::string(what) + ": " + win::error_text(GetLastError());
}

}  // namespace

std::string run_keyboard_hook(const KeyHandlers& handlers, std::stop_token stop) {
    HookState state;
    state.handlers = &handlers;

    // Make sure the thread has a message queue before the hook's events come to it.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);

    t_state = &state;
    HHOOK hook =
        SetWindowsHookExW(WH_KEYBOARD_LL, low_level_keyboard_proc, GetModuleHandleW(nullptr), 0);
    if (!hook) {
        std::string error = last_error("cannot install the keyboard hook");
        t_state = nullptr;
        return error;
    }

    // A stop, when one can come, is looked for on a timer of this thread. A stop callback
    // that posts WM_QUIT would end the loop at once, but the C++ library of this toolchain
    // (libstdc++ 12 for Windows, which has no futex) waits for a callback running on another
    // thread with a wake-up that can be lost, and the end of the hook would then hang for good.
    const UINT_PTR stop_timer =
        stop.stop_possible() ? SetTimer(nullptr, 0, STOP_CHECK_MS, nullptr) : 0;
    std::string loop_error;
    if (stop.stop_possible() && stop_timer == 0)
        loop_error = last_error("cannot set the keyboard hook's stop timer");
    if (loop_error.empty() && handlers.on_ready) {
        try {
            handlers.on_ready();
        } catch (const std::exception& e) {
            state.failure = std::string("ready handler failed: ") + e.what();
        } catch (...) {
            state.failure = "ready handler failed";
        }
    }
    while (loop_error.empty() && state.failure.empty() && !stop.stop_requested()) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) break;  // WM_QUIT: a handler's failure
        if (got == -1) {
            loop_error = last_error("keyboard hook message loop failed");
            break;
        }
        DispatchMessageW(&msg);
    }
    if (stop_timer != 0) KillTimer(nullptr, stop_timer);

    UnhookWindowsHookEx(hook);
    t_state = nullptr;
    if (!state.failure.empty()) return state.failure;
    if (!loop_error.empty()) return loop_error;
    if (stop.stop_requested()) return {};
    return "the keyboard hook ended without being stopped";
}

// The system's asynchronous key state, which the low-level hook's events feed: a key reads as
// down from the moment the hooks have passed its press on.
std::vector<Key> keys_reported_up(const std::vector<Key>& keys) {
    std::vector<Key> up;
    for (Key key : keys) {
        bool down = false;
        switch (key) {
            case KEY_WIN:
                down = vk_down(VK_LWIN) || vk_down(VK_RWIN);
                break;
            case KEY_LWIN:
                down = vk_down(VK_LWIN);
                break;
            case KEY_RWIN:
                down = vk_down(VK_RWIN);
                break;
            case KEY_CTRL:
                down = vk_down(VK_CONTROL);
                break;
            case KEY_LCTRL:
                down = vk_down(VK_LCONTROL);
                break;
            case KEY_RCTRL:
                down = vk_down(VK_RCONTROL);
                break;
            default:
                // A key the hook never reports has no state to go by.
                if (key < KEY_OTHER_BASE || key - KEY_OTHER_BASE > 0xff) continue;
                down = vk_down(static_cast<int>(key - KEY_OTHER_BASE));
        }
        if (!down) up.push_back(key);
    }
    return up;
}

// The hook and the key injection need no display connection here.
void on_display_lost(void (*)(const char*)) {}

}  // namespace talvo::platform
