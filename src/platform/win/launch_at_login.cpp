// Launching at log-in: a string value under the current user's Run key. The key is opened,
// never created, and every registry failure is silent.
#include "platform/launch_at_login.h"

#include <windows.h>

#include "platform/win/wide_text.h"

namespace talvo::platform {

namespace {

// The path is relative to HKEY_CURRENT_USER, so it needs no administrator rights to write.
constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Gives null when the key cannot be opened. Otherwise the caller owns the handle and must close
// it.
HKEY open_run_key(REGSAM access) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, access, &key) != ERROR_SUCCESS) return nullptr;
    return key;
}

}  // namespace

bool login_item_exists(const std::string& name) {
    HKEY key = open_run_key(KEY_QUERY_VALUE);
    if (!key) return false;
    const std::wstring value = win::to_wide(name);
    // With no buffers for type or data, the query only tells whether the value exists. An entry
    // holding another command line still counts.
    const LONG rc = RegQueryValueExW(key, value.c_str(), nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

void write_login_item(const std::string& name, const std::string& command_line) {
    HKEY key = open_run_key(KEY_SET_VALUE);
    if (!key) return;
    const std::wstring value = win::to_wide(name);
    const std::wstring data = win::to_wide(command_line);
    // The registry takes a size in bytes, and REG_SZ data includes the closing zero: 10 characters
    // give (10 + 1) * 2 = 22 bytes.
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    RegSetValueExW(key, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   bytes);
    RegCloseKey(key);
}

void delete_login_item(const std::string& name) {
    HKEY key = open_run_key(KEY_SET_VALUE);
    if (!key) return;
    const std::wstring value = win::to_wide(name);
    RegDeleteValueW(key, value.c_str());
    RegCloseKey(key);
}

}  // namespace talvo::platform
