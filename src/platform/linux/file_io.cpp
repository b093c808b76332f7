/*
 * Reads, appends to, creates and renames files through POSIX calls. Failure shows in the return
 * value: the writers and the rename give the system's text for errno, empty on success, and the
 * reader gives nullopt. The optional flags are cleared on entry and set only when the open fails.
 * Both writers share one write loop and undo a failed write, one by truncating to the old size,
 * the other by unlinking.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace talvo::platform {

namespace {

std::string errno_text(int error) {
    return std::system_category().message(error);
}

// Writes everything, going on after short writes; gives errno, 0 on success.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write that takes no bytes would otherwise repeat forever.
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

void set_flag(bool* flag, bool value) {
    if (flag) *flag = value;
}

}  // namespace

std::string append_to_file(const std::filesystem::path& path, std::string_view bytes,
                           bool* missing_folder) {
    set_flag(missing_folder, false);
    // O_NONBLOCK: a FIFO in the file's place fails at once instead of waiting for a reader.
    constexpr int flags =
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0 && errno == ELOOP) {
        // A link stands where the file belongs: the link goes, a file of our own takes its place.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno_text(errno);
        // O_EXCL makes this fail if anything has taken the name again since the unlink.
        fd = ::open(path.c_str(), flags | O_EXCL, 0666);
    }
    if (fd < 0) {
        const int error = errno;
        // O_CREAT makes a missing file, so ENOENT points to the folder.
        set_flag(missing_folder, error == ENOENT);
        return errno_text(error);
    }
    struct stat st {};
    // Anything but a regular file is refused before a byte is written; st_size is also the length
    // to cut back to.
    int error = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
    if (!error) {
        error = write_all(fd, bytes);
        // A write cut short (a full disk, a file-size limit) leaves no part of it behind.
        if (error) [[maybe_unused]]
            const int ignored = ::ftruncate(fd, st.st_size);
    }
    ::close(fd);
    return error ? errno_text(error) : std::string();
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            // An error midway drops the bytes already read; an empty file gives an empty string.
            if (n < 0) return std::nullopt;
            return bytes;
        }
        bytes.append(buf, static_cast<size_t>(n));
    }
}

std::string write_new_file(const std::filesystem::path& path, std::string_view bytes,
                           bool* missing_folder, bool* exists, bool owner_only) {
    set_flag(missing_folder, false);
    set_flag(exists, false);
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
               owner_only ? 0600 : 0666);
    if (fd < 0) {
        const int error = errno;
        set_flag(missing_folder, error == ENOENT);
        set_flag(exists, error == EEXIST);
        return errno_text(error);
    }
    int error = write_all(fd, bytes);
    if (!error && ::fdatasync(fd) != 0) error = errno;
    // Closing can still report a failed write; EINTR is let pass because Linux has released the
    // descriptor by then.
    if (::close(fd) != 0 && !error && errno != EINTR) error = errno;
    // O_EXCL made this file new, so the unlink below cannot cost the caller an earlier one.
    if (!error) return {};
    ::unlink(path.c_str());
    return errno_text(error);
}

std::string replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return {};
    return errno_text(errno);
}

}  // namespace talvo::platform
