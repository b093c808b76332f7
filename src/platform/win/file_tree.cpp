#include "platform/file_tree.h"

#include <windows.h>

#include "platform/win/wide_text.h"

namespace talvo::platform {

namespace fs = std::filesystem;

namespace {

void fail(std::vector<RemovalFailure>& failures, const fs::path& path, DWORD code) {
    failures.push_back({path, win::error_text(code)});
}

// Removes one entry that is not a folder to descend into: a file, or a link or junction as
// itself. A read-only attribute alone does not keep it.
bool remove_entry(const std::wstring& path, DWORD attributes, DWORD* code) {
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const auto once = [&] {
        return folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    };
    if (once()) return true;
    *code = GetLastError();
    if (*code == ERROR_FILE_NOT_FOUND || *code == ERROR_PATH_NOT_FOUND) return true;
    if (*code == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) &&
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        if (once()) return true;
        *code = GetLastError();
    }
    return false;
}

void remove_inside(const std::wstring& dir, std::vector<RemovalFailure>& failures) {
    struct Entry {
        std::wstring name;
        DWORD attributes;
    };
    std::vector<Entry> entries;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &found,
                                FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
            fail(failures, fs::path(dir), code);
        return;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") entries.push_back({name, found.dwFileAttributes});
    } while (FindNextFileW(h, &found));
    FindClose(h);

    for (const Entry& e : entries) {
        const std::wstring path = dir + L"\\" + e.name;
        DWORD code = 0;
        // A reparse point (symbolic link, junction, mount point) is removed as itself.
        const bool descend = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                             !(e.attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (!descend) {
            if (!remove_entry(path, e.attributes, &code)) fail(failures, fs::path(path), code);
            continue;
        }
        // Looked at again just before descending, so that a folder replaced by a junction
        // meanwhile is not followed.
        const DWORD now = GetFileAttributesW(path.c_str());
        if (now == INVALID_FILE_ATTRIBUTES) continue;
        if (!(now & FILE_ATTRIBUTE_DIRECTORY) || (now & FILE_ATTRIBUTE_REPARSE_POINT)) {
            if (!remove_entry(path, now, &code)) fail(failures, fs::path(path), code);
            continue;
        }
        const size_t before = failures.size();
        remove_inside(path, failures);
        if (!remove_entry(path, now, &code) && failures.size() == before)
            fail(failures, fs::path(path), code);
    }
}

}  // namespace

std::vector<RemovalFailure> remove_contents(const fs::path& dir) {
    std::vector<RemovalFailure> failures;
    std::wstring path = dir.wstring();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failures;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // A file in the folder's place: it goes, and the caller makes the folder again.
        DWORD code = 0;
        if (!remove_entry(path, attributes, &code)) fail(failures, dir, code);
        return failures;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // The folder is a link or junction to a folder elsewhere (a data directory moved to
        // another drive): it is resolved once, and what lies inside its target goes.
        HANDLE h =
            CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
                fail(failures, dir, code);
            return failures;
        }
        std::wstring target(32768, L'\0');
        const DWORD n =
            GetFinalPathNameByHandleW(h, target.data(), static_cast<DWORD>(target.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        const DWORD code = n == 0 || n >= target.size() ? GetLastError() : 0;
        CloseHandle(h);
        if (n == 0 || n >= target.size()) {
            fail(failures, dir, code ? code : ERROR_BUFFER_OVERFLOW);
            return failures;
        }
        target.resize(n);
        path = target;
    }
    remove_inside(path, failures);
    return failures;
}

}  // namespace talvo::platform
