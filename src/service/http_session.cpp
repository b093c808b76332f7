#include "service/http_session.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <utility>

namespace talvo {

namespace {

std::atomic<uint64_t> g_next_serial{1};

// Guards the two fields below.
std::mutex _http_session_lock;
HttpSessionPtr _http_session;
double _http_session_last_use = 0.0;

std::mutex g_clock_mutex;
std::function<double()> g_test_clock;

}  // namespace

HttpSession::HttpSession() : serial_(g_next_serial.fetch_add(1)) {
    static_assert(CURL_LOCK_DATA_LAST <= 16, "one lock per kind of shared data");
    share_ = curl_share_init();
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HttpSession::lock_cb);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HttpSession::unlock_cb);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

HttpSession::~HttpSession() {
    // Every easy handle that used the share has been cleaned up by now (each request holds the
    // session for as long as its handle lives), so this closes the pooled connections.
    if (share_) curl_share_cleanup(share_);
}

void HttpSession::lock_cb(void*, int data, int, void* self) {
    auto* session = static_cast<HttpSession*>(self);
    if (data >= 0 && data < static_cast<int>(session->locks_.size()))
        session->locks_[static_cast<size_t>(data)].lock();
}

void HttpSession::unlock_cb(void*, int data, void* self) {
    auto* session = static_cast<HttpSession*>(self);
    if (data >= 0 && data < static_cast<int>(session->locks_.size()))
        session->locks_[static_cast<size_t>(data)].unlock();
}

double monotonic_seconds() {
    {
        std::lock_guard lock(g_clock_mutex);
        if (g_test_clock) return g_test_clock();
    }
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void set_monotonic_clock_for_tests(std::function<double()> clock) {
    std::lock_guard lock(g_clock_mutex);
    g_test_clock = std::move(clock);
}

HttpSessionPtr _get_http_session() {
    const double now = monotonic_seconds();
    HttpSessionPtr stale;  // released after the lock, so a last hold never closes under it
    HttpSessionPtr out;
    {
        std::lock_guard lock(_http_session_lock);
        if (_http_session && now - _http_session_last_use > SESSION_TTL)
            stale = std::exchange(_http_session, nullptr);
        if (!_http_session) {
            try {
                _http_session = std::make_shared<HttpSession>();
            } catch (...) {
                // Out of memory: the request goes on a connection of its own.
            }
        }
        _http_session_last_use = now;
        out = _http_session;
    }
    return out;
}

void _reset_http_session() {
    HttpSessionPtr dropped;
    {
        std::lock_guard lock(_http_session_lock);
        dropped = std::exchange(_http_session, nullptr);
    }
}

}  // namespace talvo
