// Desktop-window-manager touches. The shell-scaling and window-manager libraries are loaded
// at run time from the system folder, so a system without them (or without an attribute)
// simply gets no effect.
#include "platform/window_effects.h"

#include <windows.h>

namespace talvo::platform {

namespace {

struct Margins {  // the layout of the window manager's MARGINS
    int left, right, top, bottom;
};

using SetDpiAwarenessFn = HRESULT(WINAPI*)(int);
using SetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
using ExtendFrameFn = HRESULT(WINAPI*)(HWND, const Margins*);

constexpr int PROCESS_SYSTEM_DPI_AWARE_VALUE = 1;
constexpr DWORD USE_IMMERSIVE_DARK_MODE = 20;
constexpr DWORD BORDER_COLOR = 34;
constexpr DWORD VIOLET_BORDER = 15820387;  // COLORREF 0x00F16663: #6366F1

template <typename Fn>
Fn system_function(const wchar_t* library, const char* name) {
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return nullptr;
    FARPROC proc = GetProcAddress(module, name);
    // The module stays loaded for the life of the process.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

struct WindowManager {
    SetWindowAttributeFn set_attribute;
    ExtendFrameFn extend_frame;
};

const WindowManager& window_manager() {
    static const WindowManager wm{
        system_function<SetWindowAttributeFn>(L"dwmapi.dll", "DwmSetWindowAttribute"),
        system_function<ExtendFrameFn>(L"dwmapi.dll", "DwmExtendFrameIntoClientArea")};
    return wm;
}

}  // namespace

void make_dpi_aware() {
    const auto set_awareness =
        system_function<SetDpiAwarenessFn>(L"shcore.dll", "SetProcessDpiAwareness");
    if (set_awareness) set_awareness(PROCESS_SYSTEM_DPI_AWARE_VALUE);
}

void dark_title_bar(void* native_window) {
    const auto hwnd = static_cast<HWND>(native_window);
    const auto set_attribute = window_manager().set_attribute;
    if (!hwnd || !set_attribute) return;
    const DWORD dark = 1;
    set_attribute(hwnd, USE_IMMERSIVE_DARK_MODE, &dark, sizeof(dark));
    const DWORD border = VIOLET_BORDER;
    set_attribute(hwnd, BORDER_COLOR, &border, sizeof(border));
}

void extend_frame(void* native_window) {
    const auto hwnd = static_cast<HWND>(native_window);
    const auto extend = window_manager().extend_frame;
    if (!hwnd || !extend) return;
    // A window without a parent gives a null handle here, and the call then does nothing.
    const Margins margins{0, 0, 0, 1};
    extend(GetParent(hwnd), &margins);
}

}  // namespace talvo::platform
