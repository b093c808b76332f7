// startup_probe <runs> <program> [arguments...]
// Starts the program <runs> times on the X server of $DISPLAY, each time with a fresh
// temporary APPDATA, and times process start to the mapping of its 460 x 720 window titled
// "Talvo". Prints each time and the median, in milliseconds. With TALVO_PROBE_TOKEN naming a
// token file, each start finds it as its stored sign-in.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool is_dashboard(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    if (attributes.width != 460 || attributes.height != 720) return false;
    char* name = nullptr;
    bool match = XFetchName(display, window, &name) && name && std::strcmp(name, "Talvo") == 0;
    if (name) XFree(name);
    return match;
}

int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}

// Milliseconds from fork to the window's MapNotify; negative when it did not come in 10 s.
double one_run(Display* display, char** argv) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "talvo-probe-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return -1;
    // A signed-in user's start: the token file named by TALVO_PROBE_TOKEN, when set.
    if (const char* token = std::getenv("TALVO_PROBE_TOKEN")) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(tmpl) / "Talvo", ec);
        std::filesystem::copy_file(token, std::filesystem::path(tmpl) / "Talvo" / "licence.jwt",
                                   ec);
    }
    XSync(display, True);  // drop anything left from the last run
    const Clock::time_point start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("APPDATA", tmpl.c_str(), 1);
        // The program's own output (audio library noise) stays out of the figures.
        if (int devnull = open("/dev/null", O_WRONLY); devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execv(argv[0], argv);
        _exit(127);
    }
    double ms = -1;
    const int fd = ConnectionNumber(display);
    while (Clock::now() - start < std::chrono::seconds(10)) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && is_dashboard(display, event.xmap.window)) {
                ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                break;
            }
        }
        if (ms >= 0) break;
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        timeval tv{0, 10000};
        select(fd + 1, &fds, nullptr, nullptr, &tv);
    }
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_probe <runs> <program> [arguments...]\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup_probe: no X display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double ms = one_run(display, argv + 2);
        if (ms < 0) {
            std::fprintf(stderr, "startup_probe: run %d: no window within 10 s\n", i + 1);
            return 1;
        }
        std::printf("run %d: %.1f ms\n", i + 1, ms);
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("median %.1f ms (min %.1f, max %.1f) over %d runs\n", times[times.size() / 2],
                times.front(), times.back(), runs);
    XCloseDisplay(display);
    return 0;
}
