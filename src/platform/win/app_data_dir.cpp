// Where the program is, and the roaming application-data folder that APPDATA names.
#include "platform/app_data_dir.h"

#include <windows.h>

#include <string>

namespace talvo::platform {

namespace fs = std::filesystem;

std::optional<fs::path> app_data_root() {
    std::wstring value(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD n =
            GetEnvironmentVariableW(L"APPDATA", value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return std::nullopt;  // unset or empty
        if (n < value.size()) {
            value.resize(n);
            return fs::path(value);
        }
        value.resize(n);  // n is the size needed, with the terminating NUL
    }
    return std::nullopt;
}

fs::path executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return fs::path(buf);
        }
        buf.resize(buf.size() * 2);  // truncated
    }
    return {};
}

}  // namespace talvo::platform
