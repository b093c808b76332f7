// A tiny self-checking harness for the Windows programs that run under Wine, where no test
// framework is available: CHECK and CHECK_EQ print the failing place and count failures, and
// check_summary() prints one result line and gives the process exit status.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

namespace check {

inline int& failures() {
    static int n = 0;
    return n;
}

inline void fail(const char* file, int line, const std::string& what) {
    ++failures();
    std::fprintf(stderr, "%s:%d: FAILED: %s\n", file, line, what.c_str());
    std::fflush(stderr);
}

inline std::string show(const std::wstring& w) {
    std::string out;
    for (wchar_t c : w) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[16];
            std::snprintf(buf, sizeof(buf), "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out;
}

template <typename T>
std::string show(const T& v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

// What the program is doing now, for the message when it hangs.
inline const char*& current_stage() {
    static const char* stage = "starting";
    return stage;
}

inline void stage(const char* what) {
    current_stage() = what;
    std::fprintf(stderr, "-- %s\n", what);
    std::fflush(stderr);
}

// A program that has not ended after `ms` milliseconds says where it hangs and ends with a
// failure, before the runner's time-out kills it without a word.
inline void end_if_hung_after(DWORD ms) {
    CreateThread(
        nullptr, 0,
        [](LPVOID arg) -> DWORD {
            Sleep(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(arg)));
            std::fprintf(stderr, "FAILED: still in \"%s\" after %lu ms\n", current_stage(),
                         static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(arg)));
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
            return 0;
        },
        reinterpret_cast<LPVOID>(static_cast<UINT_PTR>(ms)), 0, nullptr);
}

inline int summary(const char* name) {
    if (failures() == 0) {
        std::printf("%s: passed\n", name);
    } else {
        std::printf("%s: FAILED (%d)\n", name, failures());
    }
    std::fflush(stdout);
    return failures() == 0 ? 0 : 1;
}

// Runs the window messages of this thread for `ms` milliseconds or until `done()` holds.
template <typename Done>
bool pump_until(Done done, DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= end) return false;
        MsgWaitForMultipleObjects(
            0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 20)), QS_ALLINPUT);
    }
}

inline void pump_for(DWORD ms) {
    pump_until([] { return false; }, ms);
}

}  // namespace check

#define CHECK(cond)                                          \
    do {                                                     \
        if (!(cond)) check::fail(__FILE__, __LINE__, #cond); \
    } while (0)

#define CHECK_EQ(actual, expected)                                                               \
    do {                                                                                         \
        const auto& check_a_ = (actual);                                                         \
        const auto& check_e_ = (expected);                                                       \
        if (!(check_a_ == check_e_))                                                             \
            check::fail(__FILE__, __LINE__,                                                      \
                        std::string(#actual " == " #expected ": got ") + check::show(check_a_) + \
                            ", expected " + check::show(check_e_));                              \
    } while (0)
