// Removing what the data folder holds: files, read-only files and folders, nested folders, and
// links and junctions as themselves (what they point to stays); a file another program holds
// open stays and is reported while the rest goes.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "check.h"
#include "platform/file_tree.h"

using namespace talvo::platform;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& p, const char* text) {
    std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::wstring> names_in(const fs::path& dir) {
    std::vector<std::wstring> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().wstring());
    std::sort(out.begin(), out.end());
    return out;
}

// A junction (mount point) at `at` to the folder `target`, made as the system's mklink /J does.
bool make_junction(const fs::path& at, const fs::path& target) {
    if (!CreateDirectoryW(at.c_str(), nullptr)) return false;
    HANDLE h = CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const std::wstring substitute = L"\\??\\" + target.wstring();
    const std::wstring print = target.wstring();
    const size_t path_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<BYTE> buffer(8 + 8 + path_bytes);
    auto u16 = [&](size_t at_byte, size_t value) {
        buffer[at_byte] = static_cast<BYTE>(value & 0xff);
        buffer[at_byte + 1] = static_cast<BYTE>(value >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, 4);
    u16(4, 8 + path_bytes);                              // ReparseDataLength
    u16(8, 0);                                           // SubstituteNameOffset
    u16(10, substitute.size() * sizeof(wchar_t));        // SubstituteNameLength
    u16(12, (substitute.size() + 1) * sizeof(wchar_t));  // PrintNameOffset
    u16(14, print.size() * sizeof(wchar_t));             // PrintNameLength
    std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * 2);
    std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * 2, print.c_str(),
                (print.size() + 1) * 2);
    DWORD returned = 0;
    const BOOL ok =
        DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (!ok) {
        RemoveDirectoryW(at.c_str());
        SetLastError(code);
    }
    return ok != 0;
}

}  // namespace

int main() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const fs::path root = fs::path(temp) / L"talvo-file-tree-check";
    std::error_code ec;
    fs::remove_all(root, ec);
    const fs::path data = root / L"Talvo";
    const fs::path outside = root / L"outside";
    fs::create_directories(data / L"nested" / L"deeper");
    fs::create_directories(outside / L"folder");
    write(outside / L"precious.txt", "keep me");
    write(outside / L"folder" / L"inner.txt", "keep me too");

    write(data / L"usage.json", "{}");
    write(data / L"talvo.log", "log");
    write(data / L"nested" / L"deeper" / L"notes.txt", "x");
    write(data / L"read-only.json", "{}");
    SetFileAttributesW((data / L"read-only.json").c_str(), FILE_ATTRIBUTE_READONLY);
    fs::create_directories(data / L"read-only folder");
    write(data / L"read-only folder" / L"inside.txt", "x");
    SetFileAttributesW((data / L"read-only folder").c_str(), FILE_ATTRIBUTE_READONLY);

    // Windows makes both kinds of link into the outside folder, both reparse points, which the
    // removal never follows. Wine 8 makes neither (junctions: ERROR_NOT_SUPPORTED; symbolic
    // links: reported as made, but nothing is there), so there only the rest is checked.
    const bool junction = make_junction(data / L"junction", outside) &&
                          fs::exists(data / L"junction" / L"precious.txt");
    const bool dir_link = CreateSymbolicLinkW((data / L"dir-link").c_str(), outside.c_str(),
                                              SYMBOLIC_LINK_FLAG_DIRECTORY |
                                                  SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
                          fs::exists(data / L"dir-link" / L"precious.txt");
    if (!junction || !dir_link)
        std::printf("note: made here: junction %s, directory link %s\n", junction ? "yes" : "no",
                    dir_link ? "yes" : "no");

    // Held open by "another program" that does not share deletion.
    write(data / L"held.json", "held");
    HANDLE held = CreateFileW((data / L"held.json").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    CHECK(held != INVALID_HANDLE_VALUE);

    const std::vector<RemovalFailure> failures = remove_contents(data);
    CloseHandle(held);

    CHECK_EQ(failures.size(), size_t{1});
    if (!failures.empty()) {
        CHECK_EQ(failures[0].path.filename().wstring(), std::wstring(L"held.json"));
        CHECK(!failures[0].error.empty());
    }
    CHECK(fs::is_directory(data));
    CHECK(names_in(data) == std::vector<std::wstring>{L"held.json"});
    CHECK(names_in(outside) == (std::vector<std::wstring>{L"folder", L"precious.txt"}));
    CHECK(fs::exists(outside / L"folder" / L"inner.txt"));

    // A missing folder holds nothing.
    CHECK(remove_contents(root / L"missing").empty());

    // A data folder moved to another drive and linked back by a junction: what the moved folder
    // holds goes, the junction stays (where junctions can be made: not under Wine 8).
    const fs::path moved = root / L"other-drive" / L"Talvo";
    fs::create_directories(moved / L"nested");
    write(moved / L"licence.jwt", "token");
    write(moved / L"nested" / L"notes.txt", "x");
    const fs::path linked = root / L"Linked Talvo";
    if (make_junction(linked, moved)) {
        CHECK(remove_contents(linked).empty());
        CHECK(fs::is_directory(linked));
        CHECK(names_in(moved).empty());
    } else {
        std::printf("note: made here: no junction for a moved data folder\n");
    }

    fs::remove_all(root, ec);
    return check::summary("file_tree");
}
