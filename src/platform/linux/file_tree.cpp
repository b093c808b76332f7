#include "platform/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace talvo::platform {

namespace fs = std::filesystem;

namespace {

void fail(std::vector<RemovalFailure>& failures, const fs::path& path, int err) {
    failures.push_back({path, std::strerror(err)});
}

// The names inside the open folder `dfd`, read before anything is removed from it.
std::vector<std::string> names_in(int dfd, int* err) {
    std::vector<std::string> names;
    *err = 0;
    const int own = fcntl(dfd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        *err = errno;
        return names;
    }
    DIR* d = fdopendir(own);
    if (!d) {
        *err = errno;
        close(own);
        return names;
    }
    errno = 0;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
        errno = 0;
    }
    *err = errno;
    closedir(d);
    return names;
}

// Every step is relative to an open folder and never follows a link, so nothing that is
// renamed or replaced by a link meanwhile can lead the removal out of the tree.
void remove_inside(int dfd, const fs::path& shown, std::vector<RemovalFailure>& failures) {
    int err = 0;
    const std::vector<std::string> names = names_in(dfd, &err);
    if (err) fail(failures, shown, err);
    for (const std::string& name : names) {
        const fs::path path = shown / name;
        struct stat st {};
        if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) fail(failures, path, errno);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (unlinkat(dfd, name.c_str(), 0) != 0 && errno != ENOENT) fail(failures, path, errno);
            continue;
        }
        const int sub = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            // A link put in the folder's place since fstatat: removed as a link.
            if (errno == ELOOP || errno == ENOTDIR) {
                if (unlinkat(dfd, name.c_str(), 0) != 0 && errno != ENOENT)
                    fail(failures, path, errno);
            } else if (errno != ENOENT) {
                fail(failures, path, errno);
            }
            continue;
        }
        const size_t before = failures.size();
        remove_inside(sub, path, failures);
        close(sub);
        if (unlinkat(dfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT &&
            failures.size() == before)
            fail(failures, path, errno);
    }
}

}  // namespace

std::vector<RemovalFailure> remove_contents(const fs::path& dir) {
    std::vector<RemovalFailure> failures;
    // The folder is opened once, through a link in its place (a data directory moved to
    // another drive and linked back): from then on every step is relative to that folder.
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        const int err = errno;
        struct stat st {};
        if (err == ENOTDIR && lstat(dir.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            // A file in the folder's place: it goes, and the caller makes the folder again.
            if (unlink(dir.c_str()) != 0 && errno != ENOENT) fail(failures, dir, errno);
        } else if (err != ENOENT && err != ENOTDIR) {
            fail(failures, dir, err);
        }
        return failures;
    }
    remove_inside(dfd, dir, failures);
    close(dfd);
    return failures;
}

}  // namespace talvo::platform
