/*
 * Converts text in two passes: the first call measures the result, the second fills a string of
 * that size. Lengths are passed explicitly, so the input needs no closing zero and the result
 * counts none. Empty input, input longer than INT_MAX and a failed measurement give an empty
 * string, which callers cannot tell apart.
 */
#include "platform/win/wide_text.h"

#include <climits>

namespace talvo::platform::win {

std::wstring to_wide(std::string_view utf8) {
    if (utf8.empty() || utf8.size() > INT_MAX) return {};
    const int in_len = static_cast<int>(utf8.size());
    // Without MB_ERR_INVALID_CHARS, malformed UTF-8 does not make the call fail.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in_len, nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in_len, out.data(), n);
    return out;
}

std::string to_utf8(std::wstring_view wide) {
    if (wide.empty() || wide.size() > INT_MAX) return {};
    const int in_len = static_cast<int>(wide.size());
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), in_len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), in_len, out.data(), n, nullptr, nullptr);
    return out;
}

std::string error_text(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD n =
        FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text = (n > 0 && buf) ? std::wstring(buf, n) : std::wstring();
    // The system allocated this buffer, so it is freed with LocalFree once copied.
    if (buf) LocalFree(buf);
    // "Access is denied.\r\n" becomes "Access is denied", and the result "Access is denied (error
    // 5)".
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    const std::string number = "error " + std::to_string(code);
    return text.empty() ? number : to_utf8(text) + " (" + number + ")";
}

}  // namespace talvo::platform::win
