// The per-user data folder follows APPDATA (any length, any characters), and nothing is
// given when APPDATA is unset or empty; the executable's own path is found.
#include <windows.h>

#include <string>

#include "check.h"
#include "platform/app_data_dir.h"

using namespace talvo::platform;
namespace fs = std::filesystem;

namespace {

void follows_appdata() {
    const std::wstring long_dir = L"C:\\data\\" + std::wstring(300, L'x');
    const std::wstring cases[] = {L"C:\\Users\\Zo\u00eb\\AppData\\Roaming", L"D:\\with space",
                                  long_dir};
    for (const std::wstring& dir : cases) {
        SetEnvironmentVariableW(L"APPDATA", dir.c_str());
        const auto root = app_data_root();
        CHECK(root.has_value());
        if (root) CHECK_EQ(root->wstring(), dir);
    }
    SetEnvironmentVariableW(L"APPDATA", L"");
    CHECK(!app_data_root().has_value());
    SetEnvironmentVariableW(L"APPDATA", nullptr);
    CHECK(!app_data_root().has_value());
}

void own_path() {
    const fs::path exe = executable_path();
    CHECK(exe.is_absolute());
    CHECK_EQ(exe.filename().wstring(), std::wstring(L"test_win_app_data_dir.exe"));
    CHECK(fs::exists(exe));
}

}  // namespace

int main() {
    follows_appdata();
    own_path();
    return check::summary("app data dir");
}
