// Text conversions between the program's UTF-8 and the UTF-16 of the Win32 API, and the
// system's description of an error code.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace talvo::platform::win {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);
// The system's message for a Win32 error code, one line, as UTF-8 ("error 5" when unknown).
std::string error_text(DWORD code);

}  // namespace talvo::platform::win
