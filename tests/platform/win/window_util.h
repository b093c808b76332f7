// A plain top-level window for the checks that need one to hold the focus.
#pragma once

#include <windows.h>

namespace check {

// Registers one window class on first use, then creates a visible window and asks Windows for the
// foreground, the activation and the keyboard focus. The caller owns the returned handle, which is
// null when creation fails.
inline HWND make_window(const wchar_t* title, int x = 100, int y = 100) {
    static bool registered = false;
    const wchar_t* const cls = L"TalvoCheckWindow";
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = cls;
        // A class background may be a system colour index plus one, so no brush has to be created
        // or freed.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        RegisterClassW(&wc);
        registered = true;
    }
    HWND hwnd = CreateWindowExW(0, cls, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y, 400, 300,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (hwnd) {
        ShowWindow(hwnd, SW_SHOWNORMAL);
        UpdateWindow(hwnd);
        SetForegroundWindow(hwnd);
        SetActiveWindow(hwnd);
        SetFocus(hwnd);
    }
    return hwnd;
}

}  // namespace check
