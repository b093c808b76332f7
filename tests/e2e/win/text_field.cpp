// A Windows program with one EDIT field that holds the keyboard focus and writes what the field
// holds to a file whenever it changes: the target of a paste in the tests under Wine.
//
//   text_field OUT           OUT holds the field's text (UTF-8), written again on each change
//   text_field OUT --timed   each change appends "<ns since 1970 (system clock)> <text>" as a
//                            line to OUT, then the field is emptied for the next paste
//
// OUT.ready is written once the field has the focus. The window is titled "target".
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr UINT_PTR KEEP_FOCUS_TIMER = 1;
constexpr UINT CLEAR_FIELD = WM_APP + 1;

std::wstring g_out;
bool g_timed = false;
bool g_ready = false;
HWND g_edit = nullptr;

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
    return s;
}

std::wstring field_text() {
    const int n = GetWindowTextLengthW(g_edit);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(g_edit, text.data(), n + 1)));
    return text;
}

void write_file(const std::wstring& path, const std::string& bytes, bool append) {
    HANDLE f = CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(f);
}

// Nanoseconds since 1970 on the system clock, which is the Linux CLOCK_REALTIME under Wine.
long long now_ns() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    constexpr unsigned long long EPOCH_DIFF_100NS = 116444736000000000ULL;
    return static_cast<long long>((t.QuadPart - EPOCH_DIFF_100NS) * 100ULL);
}

void text_changed(HWND top) {
    const std::wstring text = field_text();
    if (!g_timed) {
        write_file(g_out, utf8(text), false);
        return;
    }
    if (text.empty()) return;
    const std::string line = std::to_string(now_ns()) + " " + utf8(text) + "\n";
    write_file(g_out, line, true);
    PostMessageW(top, CLEAR_FIELD, 0, 0);
}

void keep_focus(HWND top) {
    if (GetForegroundWindow() != top) SetForegroundWindow(top);
    if (GetFocus() != g_edit) SetFocus(g_edit);
    if (!g_ready && GetForegroundWindow() == top && GetFocus() == g_edit) {
        g_ready = true;
        write_file(g_out + L".ready", "ready", false);
    }
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_COMMAND:
            if (reinterpret_cast<HWND>(lparam) == g_edit && HIWORD(wparam) == EN_CHANGE)
                text_changed(hwnd);
            return 0;
        case WM_TIMER:
            if (wparam == KEEP_FOCUS_TIMER) keep_focus(hwnd);
            return 0;
        case CLEAR_FIELD:
            SetWindowTextW(g_edit, L"");
            return 0;
        case WM_SIZE:
            if (g_edit) MoveWindow(g_edit, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: text_field OUT [--timed]\n");
        return 2;
    }
    g_out = argv[1];
    g_timed = argc > 2 && std::wstring(argv[2]) == L"--timed";
    if (!g_timed) write_file(g_out, "", false);

    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TalvoTestTextField";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassW(&wc);
    // Left of the dashboard and below the screen's middle, clear of the program's windows.
    HWND top = CreateWindowExW(0, wc.lpszClassName, L"target", WS_OVERLAPPEDWINDOW, 20, 560, 380,
                               60, nullptr, nullptr, wc.hInstance, nullptr);
    if (!top) return 1;
    g_edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 380, 60,
                             top, nullptr, wc.hInstance, nullptr);
    if (!g_edit) return 1;
    SendMessageW(g_edit, EM_SETLIMITTEXT, 0, 0);  // no limit beyond the control's own
    ShowWindow(top, SW_SHOWNORMAL);
    UpdateWindow(top);
    keep_focus(top);
    SetTimer(top, KEEP_FOCUS_TIMER, 50, nullptr);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
