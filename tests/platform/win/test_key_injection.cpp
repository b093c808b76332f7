// Ctrl+V pressed for the user reaches the focused EDIT control, which pastes the clipboard's
// text, and leaves Ctrl released.
#include <windows.h>

#include <cstring>
#include <string>

#include "check.h"
#include "platform/key_injection.h"
#include "window_util.h"

using namespace talvo::platform;

namespace {

// Returns false with the clipboard untouched when it cannot be opened; once opened, it is closed
// whether or not the text was set.
bool set_clipboard_text(HWND owner, const std::wstring& text) {
    if (!OpenClipboard(owner)) return false;
    EmptyClipboard();
    // The count includes the terminating NUL that CF_UNICODETEXT needs: the 32 characters used
    // below take (32 + 1) * 2 = 66 bytes.
    const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
    bool ok = false;
    if (mem) {
        std::memcpy(GlobalLock(mem), text.c_str(), bytes);
        GlobalUnlock(mem);
        ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
        // After a successful SetClipboardData the system owns the block, so it is freed here only
        // on failure.
        if (!ok) GlobalFree(mem);
    }
    CloseClipboard();
    return ok;
}

std::wstring text_of(HWND edit) {
    wchar_t buf[256] = {};
    GetWindowTextW(edit, buf, 255);
    return buf;
}

}  // namespace

int main() {
    HWND top = check::make_window(L"talvo key injection");
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 360, 24,
                                top, nullptr, GetModuleHandleW(nullptr), nullptr);
    CHECK(top && edit);
    SetFocus(edit);
    // Injected keys go to whatever window has the focus, so nothing is sent until the edit control
    // has it.
    check::pump_until([&] { return GetForegroundWindow() == top && GetFocus() == edit; }, 5000);
    CHECK(GetForegroundWindow() == top);
    CHECK(GetFocus() == edit);

    const std::wstring text = L"Gr\u00fc\u00dfe from the dictation, line 1";
    CHECK(set_clipboard_text(top, text));

    CHECK_EQ(press_ctrl_v(), std::string());
    // The edit control belongs to this thread and pastes only while its messages are pumped, hence
    // polling rather than a single read.
    const bool pasted = check::pump_until([&] { return text_of(edit) == text; }, 10000);
    CHECK(pasted);
    CHECK_EQ(text_of(edit), text);
    CHECK((GetKeyState(VK_CONTROL) & 0x8000) == 0);
    CHECK((GetKeyState('V') & 0x8000) == 0);

    // With the user's Ctrl held, only V is pressed: Ctrl is still down afterwards.
    SetWindowTextW(edit, L"");
    INPUT ctrl{};
    ctrl.type = INPUT_KEYBOARD;
    ctrl.ki.wVk = VK_CONTROL;
    SendInput(1, &ctrl, sizeof(INPUT));
    check::pump_for(100);
    CHECK_EQ(press_ctrl_v(), std::string());
    CHECK(check::pump_until([&] { return text_of(edit) == text; }, 10000));
    // GetAsyncKeyState asks for the key's current state, whereas GetKeyState follows the messages
    // this thread has already taken.
    CHECK((GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0);
    // Injected Ctrl stays down until a matching key-up, which would otherwise affect later input
    // on the desktop.
    ctrl.ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(1, &ctrl, sizeof(INPUT));
    check::pump_for(100);
    CHECK((GetAsyncKeyState(VK_CONTROL) & 0x8000) == 0);

    DestroyWindow(top);
    return check::summary("key injection");
}
