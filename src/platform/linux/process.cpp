#include "platform/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>
#include <initializer_list>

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

void return_free_heap() {
    malloc_trim(0);
}

}  // namespace talvo::platform
