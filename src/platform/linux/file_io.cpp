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
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0 && errno == ELOOP) {
        // A link stands where the file belongs: the link goes, a file of our own takes its place.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno_text(errno);
        fd = ::open(path.c_str(), flags | O_EXCL, 0600);
    }
    if (fd < 0) {
        const int error = errno;
        set_flag(missing_folder, error == ENOENT);
        return errno_text(error);
    }
    struct stat st {};
    int error = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
    // The open's mode is narrowed by the umask only; a file someone else may read is closed to
    // them before another line goes in.
    if (!error && (st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) error = errno;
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
                           bool* missing_folder, bool* exists) {
    set_flag(missing_folder, false);
    set_flag(exists, false);
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        const int error = errno;
        set_flag(missing_folder, error == ENOENT);
        set_flag(exists, error == EEXIST);
        return errno_text(error);
    }
    int error = write_all(fd, bytes);
    if (!error && ::fdatasync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error && errno != EINTR) error = errno;
    if (!error) return {};
    ::unlink(path.c_str());
    return errno_text(error);
}

std::string make_private_dir(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return ec.message();
    // The mode given to mkdir is narrowed by the umask, never widened past it: the folder's
    // mode is set afterwards. A link in the folder's place (a data directory moved to another
    // drive) is followed: its target is the user's folder.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno_text(errno);
    if (!S_ISDIR(st.st_mode)) return errno_text(ENOTDIR);
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return errno_text(errno);
    // Files written before (by an older program, under a wider umask) are narrowed too; a link
    // among them is left alone, and so is its target.
    std::error_code list_ec;
    for (std::filesystem::directory_iterator it(path, list_ec), end; !list_ec && it != end;
         it.increment(list_ec)) {
        const int fd =
            ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat file_st {};
        if (::fstat(fd, &file_st) == 0 && S_ISREG(file_st.st_mode) && (file_st.st_mode & 077))
            [[maybe_unused]]
            const int ignored = ::fchmod(fd, file_st.st_mode & 0700);
        ::close(fd);
    }
    return {};
}

std::string replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return {};
    return errno_text(errno);
}

}  // namespace talvo::platform
