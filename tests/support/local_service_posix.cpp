// The local-service fixture's process and sockets on Linux: the service is a child process.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "support/local_service.h"
#include "support/local_service_process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace talvo::test {

std::filesystem::path make_state_dir() {
    return make_temp_dir("talvo-local-service-", "/tmp");
}

std::filesystem::path host_path(const std::string& linux_path) {
    return linux_path;
}

std::string service_path(const std::filesystem::path& path) {
    return path.string();
}

long spawn_service(const std::vector<std::string>& args, const std::filesystem::path& console,
                   const std::string& tsan_suppressions) {
    std::vector<std::string> arg_strings = args;
    std::vector<char*> argv;
    for (auto& a : arg_strings) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string console_path = console.string();
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, console_path.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Under ThreadSanitizer the service reads its own suppressions (the libraries it serves
    // with are not instrumented); its own code stays checked.
    std::vector<std::string> env_strings;
    bool have_tsan = false;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("TSAN_OPTIONS=", 0) == 0) {
            entry += ":suppressions=" + tsan_suppressions;
            have_tsan = true;
        }
        env_strings.push_back(std::move(entry));
    }
    if (!have_tsan) env_strings.push_back("TSAN_OPTIONS=suppressions=" + tsan_suppressions);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    // A session of its own, as the service has when it is started for the user: its meeting
    // decoders' low priority then weighs against its own dictation decoders only, not against
    // the tests that run beside it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

bool service_ended(long pid) {
    int status = 0;
    return waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == pid;
}

void stop_service(long pid) {
    const auto p = static_cast<pid_t>(pid);
    ::kill(p, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(p, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(p, SIGKILL);
            waitpid(p, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int LocalService::unused_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (s >= 0) ::close(s);  // bound but never listening: nothing accepts there
    return port;
}

UnansweredListener::UnansweredListener() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    listener_ = listener;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 0) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    // Connections that nobody accepts, until one is left unanswered: from then on the queue is
    // full and every new attempt's SYN is dropped.
    for (int i = 0; i < 16; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (s < 0) return;
        fillers_.push_back(s);
        if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) continue;
        if (errno != EINPROGRESS) return;
        pollfd p{s, POLLOUT, 0};
        if (::poll(&p, 1, 300) == 0) {  // no answer: the backlog is full
            port_ = ntohs(addr.sin_port);
            return;
        }
    }
}

UnansweredListener::~UnansweredListener() {
    for (long long s : fillers_) ::close(static_cast<int>(s));
    if (listener_ >= 0) ::close(static_cast<int>(listener_));
}

}  // namespace talvo::test
