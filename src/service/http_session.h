// The shared keep-alive HTTP session that dictations use, so that a dictation does not pay
// for a new TLS connection each time. A session owns a libcurl share object that holds the
// connection cache, the TLS session cache and the DNS cache; every request made over it
// attaches its own easy handle to that share. Sessions are held by shared ownership: a thread
// that was handed a session keeps it alive for its request even after the session has been
// dropped from the shared slot, and the connections are closed when the last holder lets go.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

typedef void CURLSH;

namespace talvo {

class HttpSession {
  public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // The share object to attach easy handles to; null when it could not be made, in which
    // case requests still work, each on a connection of its own.
    CURLSH* share() const { return share_; }
    // A number unique to this session within the process (for tests).
    uint64_t serial() const { return serial_; }

  private:
    static void lock_cb(void* handle, int data, int access, void* self);
    static void unlock_cb(void* handle, int data, void* self);

    CURLSH* share_ = nullptr;
    uint64_t serial_ = 0;
    std::array<std::mutex, 16> locks_;  // one per kind of shared data
};

using HttpSessionPtr = std::shared_ptr<HttpSession>;

// Idle time in seconds, counted from the last hand-out, after which the session is replaced.
inline constexpr double SESSION_TTL = 60.0;

// The shared session, created when there is none and replaced when more than SESSION_TTL
// seconds have passed since it was last handed out. Safe from any thread. Null only when
// memory runs out; a request given a null session goes on a connection of its own.
HttpSessionPtr _get_http_session();
// Drops the shared session so that the next hand-out creates a new one. Requests under way
// on it finish on their own hold. The last hand-out time is kept.
void _reset_http_session();

// The monotonic clock the idle rule reads, in seconds.
double monotonic_seconds();
// Tests move time with a function; an empty function restores the steady clock.
void set_monotonic_clock_for_tests(std::function<double()> clock);

}  // namespace talvo
