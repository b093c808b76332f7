#include "platform/file_io.h"

#include <windows.h>

#include <system_error>

#include "platform/win/wide_text.h"

namespace talvo::platform {

namespace {

void set_flag(bool* flag, bool value) {
    if (flag) *flag = value;
}

bool missing_folder_error(DWORD error) {
    return error == ERROR_PATH_NOT_FOUND;
}

// Writes everything; gives the Win32 error, 0 on success.
DWORD write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return GetLastError();
        if (written == 0) return ERROR_WRITE_FAULT;
        bytes.remove_prefix(written);
    }
    return 0;
}

// Opens for appending without following a reparse point (a symbolic link or a junction).
HANDLE open_for_append(const std::wstring& path, DWORD disposition) {
    return CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool is_reparse_point(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(file, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

std::string append_to_file(const std::filesystem::path& path, std::string_view bytes,
                           bool* missing_folder) {
    set_flag(missing_folder, false);
    const std::wstring wide = path.wstring();
    HANDLE file = open_for_append(wide, OPEN_ALWAYS);
    if (file != INVALID_HANDLE_VALUE && is_reparse_point(file)) {
        // A link stands where the file belongs: the link goes, a file of our own takes its place.
        CloseHandle(file);
        if (!DeleteFileW(wide.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
            return win::error_text(GetLastError());
        file = open_for_append(wide, CREATE_NEW);
    }
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        set_flag(missing_folder, missing_folder_error(error));
        return win::error_text(error);
    }
    const DWORD error = write_all(file, bytes);
    CloseHandle(file);
    return error ? win::error_text(error) : std::string();
}

std::string write_new_file(const std::filesystem::path& path, std::string_view bytes,
                           bool* missing_folder, bool* exists) {
    set_flag(missing_folder, false);
    set_flag(exists, false);
    const std::wstring wide = path.wstring();
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        set_flag(missing_folder, missing_folder_error(error));
        set_flag(exists, error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
        return win::error_text(error);
    }
    DWORD error = write_all(file, bytes);
    if (!error && !FlushFileBuffers(file)) error = GetLastError();
    CloseHandle(file);
    if (!error) return {};
    DeleteFileW(wide.c_str());
    return win::error_text(error);
}

std::string make_private_dir(const std::filesystem::path& path) {
    // The data directory lies in the user's own profile, whose access list already keeps it
    // from other users; the folder is only created.
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return ec.message();
    if (!std::filesystem::is_directory(path, ec)) return ec ? ec.message() : "not a directory";
    return {};
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    // Shared for deleting too, so that a save can rename its new file over this one meanwhile.
    HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string bytes;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, buf, sizeof buf, &n, nullptr)) {
            CloseHandle(file);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buf, n);
    }
    CloseHandle(file);
    return bytes;
}

std::string replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // A reader elsewhere (another program, a virus scanner) may hold the target open for a
    // moment without letting it be replaced: the rename is tried again for up to a second.
    DWORD error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (MoveFileExW(from.wstring().c_str(), to.wstring().c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION &&
            error != ERROR_LOCK_VIOLATION)
            break;
        Sleep(10);
    }
    return win::error_text(error);
}

}  // namespace talvo::platform
