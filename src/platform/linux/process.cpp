#include "platform/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace talvo::platform {

namespace {

int g_termination_write = -1;

void on_termination_signal(int) {
    const int saved = errno;
    // Async-signal-safe; a full pipe already holds a request.
    [[maybe_unused]] const ssize_t n = ::write(g_termination_write, "q", 1);
    errno = saved;
}

int make_termination_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    g_termination_write = fds[1];
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
    return fds[0];
}

}  // namespace

void ignore_file_size_signal() {
    ::signal(SIGXFSZ, SIG_IGN);
}

int termination_request_fd() {
    static const int fd = make_termination_pipe();
    return fd;
}

void keep_clipboard_after_exit() {
    // The X clipboard lives only as long as its owner; nothing to render.
}

namespace {

struct Range {
    unsigned long start = 0, end = 0;
};

// The read-only file mappings of the process that hold nothing but pages of their file: the
// code and constant data of the program and its libraries, and read-only mapped files such as
// fonts. A mapping with any private page (relocated data made read-only after loading, a page
// written before its protection changed) is left out whole.
std::vector<Range> file_only_mappings() {
    std::vector<Range> ranges;
    FILE* smaps = std::fopen("/proc/self/smaps", "re");
    if (!smaps) return ranges;
    char line[4096];
    Range current;
    bool candidate = false;
    while (std::fgets(line, sizeof line, smaps)) {
        unsigned long start = 0, end = 0;
        char perms[8] = {};
        int path_at = 0;
        if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &start, &end, perms, &path_at) == 3 &&
            path_at > 0) {
            // A mapping's first line: "start-end perms offset device inode path".
            candidate = perms[1] == '-' && perms[3] == 'p' && line[path_at] == '/';
            current = {start, end};
            continue;
        }
        unsigned long kb = 0;
        if (candidate && std::sscanf(line, "Anonymous: %lu kB", &kb) == 1) {
            if (kb == 0) ranges.push_back(current);
            candidate = false;
        }
    }
    std::fclose(smaps);
    return ranges;
}

}  // namespace

void trim_working_set() {
    malloc_trim(0);
    // Dropping a page of a private file mapping that holds only file pages loses nothing: the
    // next access maps the same page again from the file cache. The process never unmaps a
    // library, so a range read here still holds the same mapping when it is dropped.
    for (const Range& r : file_only_mappings())
        ::madvise(reinterpret_cast<void*>(r.start), r.end - r.start, MADV_DONTNEED);
}

}  // namespace talvo::platform
