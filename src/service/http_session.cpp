#include "service/http_session.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <utility>

namespace talvo {

namespace {

using ShareLocks = std::array<std::mutex, 16>;
static_assert(CURL_LOCK_DATA_LAST <= 16, "one lock per kind of shared data");

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
    auto& all = *static_cast<ShareLocks*>(locks);
    if (const auto i = static_cast<size_t>(data); i < all.size()) all[i].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* locks) {
    auto& all = *static_cast<ShareLocks*>(locks);
    if (const auto i = static_cast<size_t>(data); i < all.size()) all[i].unlock();
}

void cleanup_all(std::vector<CURL*>& handles) {
    for (CURL* h : handles) curl_easy_cleanup(h);
    handles.clear();
}

std::atomic<uint64_t> g_next_serial{1};

// Guards the two fields below.
std::mutex _http_session_lock;
HttpSessionPtr _http_session;
double _http_session_last_use = 0.0;

std::mutex g_clock_mutex;
std::function<double()> g_test_clock;

}  // namespace

EasyHandle::~EasyHandle() {
    release();
}

EasyHandle::EasyHandle(EasyHandle&& other) noexcept
    : owner_(std::move(other.owner_)), handle_(std::exchange(other.handle_, nullptr)) {}

EasyHandle& EasyHandle::operator=(EasyHandle&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = std::move(other.owner_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

EasyHandle EasyHandle::standalone() {
    return EasyHandle(nullptr, curl_easy_init());
}

void EasyHandle::release() {
    if (handle_) {
        if (owner_)
            owner_->give_back(handle_);
        else
            curl_easy_cleanup(handle_);
        handle_ = nullptr;
    }
    owner_.reset();  // the last hold of a dropped session ends it here
}

HttpSession::HttpSession() : serial_(g_next_serial.fetch_add(1)) {
    share_ = curl_share_init();
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, &share_locks_);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

HttpSession::~HttpSession() {
    // Every borrowed handle holds the session, so all of them are back by now; the handles go
    // before the share they are attached to.
    cleanup_all(idle_);
    if (share_) curl_share_cleanup(share_);
}

EasyHandle HttpSession::borrow() {
    std::shared_ptr<HttpSession> self = weak_from_this().lock();
    if (!self) return EasyHandle::standalone();
    CURL* h = nullptr;
    {
        std::lock_guard lock(pool_lock_);
        if (!idle_.empty()) {
            h = idle_.back();  // the most recently used connection is the likeliest alive
            idle_.pop_back();
        }
    }
    if (!h) {
        h = curl_easy_init();
        if (!h) return {};
        if (share_) curl_easy_setopt(h, CURLOPT_SHARE, share_);
    }
    return EasyHandle(std::move(self), h);
}

void HttpSession::give_back(CURL* handle) {
    // Back to its defaults, so that nothing in the pool points at the finished request's
    // buffers; the live connection, the share and the caches stay.
    curl_easy_reset(handle);
    {
        std::lock_guard lock(pool_lock_);
        if (!closed_ && idle_.size() < MAX_IDLE) {
            try {
                idle_.push_back(handle);
                return;
            } catch (...) {
                // Out of memory: the handle is cleaned up below.
            }
        }
    }
    curl_easy_cleanup(handle);
}

void HttpSession::close() {
    std::vector<CURL*> dropped;
    {
        std::lock_guard lock(pool_lock_);
        closed_ = true;
        dropped.swap(idle_);
    }
    cleanup_all(dropped);  // closes their connections, outside the lock
}

size_t HttpSession::idle_count() {
    std::lock_guard lock(pool_lock_);
    return idle_.size();
}

bool HttpSession::closed() {
    std::lock_guard lock(pool_lock_);
    return closed_;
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
    HttpSessionPtr stale;  // closed after the lock: closing touches connections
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
    if (stale) stale->close();
    return out;
}

void _reset_http_session() {
    HttpSessionPtr dropped;
    {
        std::lock_guard lock(_http_session_lock);
        dropped = std::exchange(_http_session, nullptr);
    }
    if (dropped) dropped->close();
}

}  // namespace talvo
