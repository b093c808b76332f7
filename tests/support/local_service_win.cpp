// The local-service fixture's process and sockets in the Windows tests, which run under Wine.
// The service is a Linux program: it is started through the Linux shell, which Wine runs when a
// Windows program starts it, and the shell writes the service's process ID to a file. Files
// are shared through Wine's Z: drive, which is the Linux root folder.
#include <windows.h>
#include <winsock2.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/local_service.h"
#include "support/local_service_process.h"
#include "support/temp_dir.h"

namespace talvo::test {

namespace fs = std::filesystem;

namespace {

// One argument in single quotes for the Linux shell.
std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command line on the Linux side and waits until it has handed over (the shell's
// own end cannot be waited for under Wine, so it reports through a file).
bool run_shell(const std::string& script, const fs::path& done) {
    std::error_code ec;
    fs::remove(done, ec);
    const std::string full = script + "; echo done > " + shell_quoted(service_path(done));
    // The Windows command line as Wine splits it: the script is one argument in double quotes
    // (it holds none itself).
    std::wstring cmd = L"Z:\\bin\\sh -c \"";
    for (char c : full) cmd += static_cast<wchar_t>(static_cast<unsigned char>(c));
    cmd += L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(done, ec)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool process_exists(long pid) {
    std::error_code ec;
    std::ifstream stat(host_path("/proc/" + std::to_string(pid) + "/stat"));
    std::string line;
    if (!std::getline(stat, line)) return false;
    // A process that has ended but is not yet reaped is a zombie ("Z" after the name).
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

struct Winsock {
    Winsock() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};
void need_winsock() {
    static Winsock winsock;
}

}  // namespace

fs::path make_state_dir() {
    return make_temp_dir("talvo-local-service-", host_path("/tmp"));
}

fs::path host_path(const std::string& linux_path) {
    std::string p = "Z:" + linux_path;
    for (char& c : p)
        if (c == '/') c = '\\';
    return fs::path(p);
}

std::string service_path(const fs::path& path) {
    std::string p = path.string();
    if (p.size() >= 2 && (p[0] == 'Z' || p[0] == 'z') && p[1] == ':') p = p.substr(2);
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

long spawn_service(const std::vector<std::string>& args, const fs::path& console,
                   const std::string&) {
    const fs::path pid_file = console.parent_path() / "service.pid";
    std::string script = "exec";
    for (const std::string& a : args) script += " " + shell_quoted(a);
    script = "(" + script + ") </dev/null >>" + shell_quoted(service_path(console)) +
             " 2>&1 & echo $! > " + shell_quoted(service_path(pid_file));
    if (!run_shell(script, console.parent_path() / "service.started")) return -1;
    std::ifstream in(pid_file);
    long pid = -1;
    in >> pid;
    return pid > 0 ? pid : -1;
}

bool service_ended(long pid) {
    return !process_exists(pid);
}

void stop_service(long pid) {
    const fs::path done = host_path("/tmp") / ("talvo-stop-" + std::to_string(pid));
    run_shell("kill -TERM " + std::to_string(pid), done);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (process_exists(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (process_exists(pid)) run_shell("kill -KILL " + std::to_string(pid), done);
    std::error_code ec;
    fs::remove(done, ec);
}

int LocalService::unused_port() {
    need_winsock();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    int port = 0;
    if (s != INVALID_SOCKET && ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (s != INVALID_SOCKET) ::closesocket(s);  // bound but never listening
    return port;
}

UnansweredListener::UnansweredListener() {
    need_winsock();
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
    listener_ = listener == INVALID_SOCKET ? -1 : static_cast<long long>(listener);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (listener == INVALID_SOCKET ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 0) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    // Connections that nobody accepts, until one is left unanswered: from then on the queue is
    // full and every new attempt's SYN is dropped.
    for (int i = 0; i < 16; ++i) {
        const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s == INVALID_SOCKET) return;
        fillers_.push_back(static_cast<long long>(s));
        u_long nonblocking = 1;
        ioctlsocket(s, FIONBIO, &nonblocking);
        if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) continue;
        if (WSAGetLastError() != WSAEWOULDBLOCK) return;
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(s, &writable);
        timeval wait{0, 300 * 1000};
        if (::select(0, nullptr, &writable, nullptr, &wait) == 0) {  // the backlog is full
            port_ = ntohs(addr.sin_port);
            return;
        }
    }
}

UnansweredListener::~UnansweredListener() {
    for (long long s : fillers_) ::closesocket(static_cast<SOCKET>(s));
    if (listener_ >= 0) ::closesocket(static_cast<SOCKET>(listener_));
}

}  // namespace talvo::test
