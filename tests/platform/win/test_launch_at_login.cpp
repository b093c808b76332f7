// The Run value of the current user: written as REG_SZ with the command line unchanged,
// found whatever its type, deleted silently, and never written when the Run key is missing.
#include <windows.h>

#include <string>

#include "check.h"
#include "platform/launch_at_login.h"

using namespace talvo::platform;

namespace {

const wchar_t* const RUN = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The same name in two forms: the functions under test take the narrow one, the direct registry
// calls the wide one. They must stay equal.
const char* const NAME = "TalvoCheck";
const wchar_t* const WNAME = L"TalvoCheck";

struct Stored {
    bool found = false;
    DWORD type = 0;
    std::wstring text;
};

// Reads the registry directly, so that the checks do not depend on the functions under test. A
// missing key, a missing value or data too large for the buffer leaves found false.
Stored read_value() {
    Stored s;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return s;
    wchar_t buf[1024] = {};
    DWORD bytes = sizeof(buf) - sizeof(wchar_t);
    if (RegQueryValueExW(key, WNAME, nullptr, &s.type, reinterpret_cast<BYTE*>(buf), &bytes) ==
        ERROR_SUCCESS) {
        s.found = true;
        // The size comes back in bytes: "C:\other.exe" with its quotes is 14 characters, stored
        // with the NUL as 30 bytes, so n goes from 15 to 14.
        std::size_t n = bytes / sizeof(wchar_t);
        if (n > 0 && buf[n - 1] == L'\0') --n;  // the terminating NUL belongs to REG_SZ
        s.text.assign(buf, n);
    }
    RegCloseKey(key);
    return s;
}

void write_read_delete() {
    struct Case {
        const char* command_line;
        const wchar_t* stored;
    };
    // The narrow command lines are UTF-8 and the stored ones UTF-16: the bytes c3 ab must arrive
    // as the single unit 00eb, and the quotes must survive.
    const Case cases[] = {
        {"\"C:\\Program Files\\Talvo\\Talvo.exe\"", L"\"C:\\Program Files\\Talvo\\Talvo.exe\""},
        {"\"C:\\Users\\Zo\xc3\xab M\xc3\xbcller\\Talvo.exe\"",
         L"\"C:\\Users\\Zo\u00eb M\u00fcller\\Talvo.exe\""},
    };
    for (const Case& c : cases) {
        // A value left behind by an interrupted run would fail the next check.
        delete_login_item(NAME);
        CHECK(!login_item_exists(NAME));
        write_login_item(NAME, c.command_line);
        CHECK(login_item_exists(NAME));
        const Stored s = read_value();
        CHECK(s.found);
        CHECK_EQ(s.type, static_cast<DWORD>(REG_SZ));
        CHECK_EQ(s.text, std::wstring(c.stored));
        // Writing again replaces the data.
        write_login_item(NAME, "\"C:\\other.exe\"");
        CHECK_EQ(read_value().text, std::wstring(L"\"C:\\other.exe\""));
        delete_login_item(NAME);
        CHECK(!login_item_exists(NAME));
        CHECK(!read_value().found);
        delete_login_item(NAME);  // already gone: nothing happens
        CHECK(!login_item_exists(NAME));
    }
}

void value_of_another_type_counts() {
    HKEY key = nullptr;
    CHECK_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, RUN, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    const DWORD number = 7;
    RegSetValueExW(key, WNAME, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof(number));
    RegCloseKey(key);
    CHECK(login_item_exists(NAME));
    delete_login_item(NAME);
    CHECK(!login_item_exists(NAME));
}

// With the Run key gone, writing does not create it and everything stays silent.
void missing_run_key_is_not_created() {
    const wchar_t* const parent_path = L"Software\\Microsoft\\Windows\\CurrentVersion";
    HKEY parent = nullptr;
    // This handle on the parent serves both to delete Run and to create it again. If it cannot be
    // opened, the test returns before changing anything.
    CHECK_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, parent_path, 0, KEY_ALL_ACCESS, &parent),
             ERROR_SUCCESS);
    if (!parent) return;
    // Keep whatever the key held so that it can be put back.
    HKEY saved = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\TalvoCheckSavedRun", 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &saved, nullptr);
    // The copy must come before the delete, which takes the key's values and subkeys with it.
    RegCopyTreeW(parent, L"Run", saved);
    CHECK_EQ(RegDeleteTreeW(parent, L"Run"), ERROR_SUCCESS);

    write_login_item(NAME, "\"C:\\Talvo.exe\"");
    CHECK(!login_item_exists(NAME));
    HKEY run = nullptr;
    // This exact code tells a missing key from one that merely cannot be opened.
    CHECK(RegOpenKeyExW(HKEY_CURRENT_USER, RUN, 0, KEY_READ, &run) == ERROR_FILE_NOT_FOUND);
    if (run) RegCloseKey(run);
    delete_login_item(NAME);

    HKEY restored = nullptr;
    RegCreateKeyExW(parent, L"Run", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &restored, nullptr);
    // A null subkey copies the contents of saved itself into the new Run key. The saved copy is
    // deleted only after this.
    RegCopyTreeW(saved, nullptr, restored);
    RegCloseKey(restored);
    RegCloseKey(saved);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\TalvoCheckSavedRun");
    RegCloseKey(parent);
}

}  // namespace

// The first two tests need an existing Run key, so the one that removes it and puts it back runs
// last.
int main() {
    write_read_delete();
    value_of_another_type_counts();
    missing_run_key_is_not_created();
    return check::summary("launch at login");
}
