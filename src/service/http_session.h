// The shared keep-alive HTTP session that dictations use, so that a dictation does not pay
// for a new TLS connection each time.
//
// A session keeps a pool of idle libcurl easy handles, each with the live connection it used
// last. A request borrows a handle (the most recently returned idle one, or a new one when
// none is idle), so no two threads ever use one handle or one connection at once, and gives
// it back when done. Overlapping requests therefore each get a connection of their own, and
// later requests reuse those. Only TLS sessions and resolved names are shared between the
// handles, through a libcurl share object with locks (libcurl supports sharing these across
// threads; it does not support sharing the connection cache, which is why the connections
// stay with their handles).
//
// Sessions are held by shared ownership: a borrowed handle holds its session, so a session
// that was closed and dropped from the shared slot lives on until its last request ends.
// Closing drops the idle pool at once (its connections close); a handle given back to a
// closed session is cleaned up instead of pooled.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

typedef void CURL;
typedef void CURLSH;

namespace talvo {

class HttpSession;

// One easy handle lent for one request. Gives the handle back to its session when it goes
// out of scope (or cleans it up, when it has no session). Move-only.
class EasyHandle {
  public:
    EasyHandle() = default;
    ~EasyHandle();
    EasyHandle(EasyHandle&& other) noexcept;
    EasyHandle& operator=(EasyHandle&& other) noexcept;
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;

    // A handle of its own, for a request on a connection of its own; empty when out of memory.
    static EasyHandle standalone();

    CURL* get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

  private:
    friend class HttpSession;
    EasyHandle(std::shared_ptr<HttpSession> owner, CURL* handle)
        : owner_(std::move(owner)), handle_(handle) {}
    void release();

    std::shared_ptr<HttpSession> owner_;
    CURL* handle_ = nullptr;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    // Idle handles kept at most; one given back beyond that is cleaned up.
    static constexpr size_t MAX_IDLE = 8;

    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // A handle for one request: an idle one with its live connection, or a new one. Empty
    // when out of memory. The session must be held by a shared_ptr.
    EasyHandle borrow();
    // Drops the idle pool, closing its connections; requests under way finish on their own
    // handles, which are cleaned up when they come back. Safe from any thread.
    void close();

    // The share object (TLS sessions and resolved names); null when it could not be made, in
    // which case requests still work, each handle without the shared caches.
    CURLSH* share() const { return share_; }
    // A number unique to this session within the process (for tests).
    uint64_t serial() const { return serial_; }
    // Idle handles in the pool now (for tests).
    size_t idle_count();
    bool closed();

  private:
    friend class EasyHandle;
    void give_back(CURL* handle);

    CURLSH* share_ = nullptr;
    uint64_t serial_ = 0;
    std::array<std::mutex, 16> share_locks_;  // one per kind of shared data

    std::mutex pool_lock_;  // guards the two fields below
    std::vector<CURL*> idle_;
    bool closed_ = false;
};

using HttpSessionPtr = std::shared_ptr<HttpSession>;

// Idle time in seconds, counted from the last hand-out, after which the session is replaced.
inline constexpr double SESSION_TTL = 60.0;

// The shared session, created when there is none and replaced when more than SESSION_TTL
// seconds have passed since it was last handed out. Safe from any thread. Null only when
// memory runs out; a request given a null session goes on a connection of its own.
HttpSessionPtr _get_http_session();
// Closes the shared session and drops it, so that the next hand-out creates a new one.
// Requests under way on it finish on their own hold. The last hand-out time is kept.
void _reset_http_session();

// The monotonic clock the idle rule reads, in seconds.
double monotonic_seconds();
// Tests move time with a function; an empty function restores the steady clock.
void set_monotonic_clock_for_tests(std::function<double()> clock);

}  // namespace talvo
