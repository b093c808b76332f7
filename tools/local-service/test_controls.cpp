/*
 * Holds the state that tests set and read. Requests take faults from a queue and leave their
 * tallies and last form per path, all behind mutex_; the announced version and its User-Agent have
 * version_mutex_ to themselves. The TLS counters are atomics fed by an OpenSSL callback, and stay
 * at zero until install_tls_counters has been called.
 */
#include "test_controls.h"

namespace talvo::local {

namespace {

// The OpenSSL callback receives no user pointer, so it reaches its instance through this global. A
// later install_tls_counters on another instance takes over the counting, and the instance must
// outlive the handshakes.
TestControls* g_counting = nullptr;  // the instance whose TLS counters the callback feeds
int g_ex_index = -1;

// Bits kept directly in the value of the session's ex-data pointer, so nothing is allocated or
// freed. A new session reads as null, that is 0; 3 means both were counted.
constexpr uintptr_t SEEN_CONNECTION = 1;
constexpr uintptr_t SEEN_HANDSHAKE = 2;

}  // namespace

// Members left out keep the defaults of Fault: {"kind": "stall", "seconds": 2} applies once, to
// any path. `*error` is written only on failure.
std::optional<Fault> parse_fault(const nlohmann::json& j, std::string* error) {
    if (!j.is_object() || !j.contains("kind") || !j["kind"].is_string()) {
        *error = "a fault needs a \"kind\"";
        return std::nullopt;
    }
    static const std::map<std::string, FaultKind> kinds = {
        {"status", FaultKind::Status}, {"garbage", FaultKind::Garbage},
        {"stall", FaultKind::Stall},   {"reset", FaultKind::Reset},
        {"close", FaultKind::Close},   {"broken_chunked", FaultKind::BrokenChunked}};
    const auto kind = kinds.find(j["kind"].get<std::string>());
    if (kind == kinds.end()) {
        *error = "unknown fault kind";
        return std::nullopt;
    }
    Fault f;
    f.kind = kind->second;
    // get<>() throws when a member has an unsuitable JSON type; the catch turns that into an
    // ordinary refusal.
    try {
        if (j.contains("count")) f.count = j["count"].get<int>();
        if (j.contains("status")) f.status = j["status"].get<int>();
        if (j.contains("body")) f.body = j["body"].get<std::string>();
        if (j.contains("seconds")) f.seconds = j["seconds"].get<double>();
        if (j.contains("path")) f.path = j["path"].get<std::string>();
    } catch (const std::exception&) {
        *error = "a fault member has the wrong type";
        return std::nullopt;
    }
    // The ranges hold for every kind, also for members it does not use: a "reset" with status 0 is
    // refused.
    if (f.count < 1 || f.status < 100 || f.status > 599 || f.seconds < 0 || f.seconds > 600) {
        *error = "a fault member is out of range";
        return std::nullopt;
    }
    return f;
}

void TestControls::count_request(const std::string& path) {
    std::lock_guard lock(mutex_);
    ++requests_[path];
}

void TestControls::add_fault(const Fault& fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(fault);
}

// The oldest fault that fits the path wins, so faults for one path apply in the order they were
// added. One with count 2 serves two requests and then leaves the queue.
std::optional<Fault> TestControls::take_fault(const std::string& path) {
    if (!faults_enabled_) return std::nullopt;
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->path.empty() && it->path != path) continue;
        // Copied first, because erase invalidates the iterator.
        Fault f = *it;
        if (--it->count <= 0) faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

void TestControls::record_form(const std::string& path, FormRecord record) {
    std::lock_guard lock(mutex_);
    last_forms_[path] = std::move(record);
}

// "pending_faults" counts queue entries, not remaining uses: one fault with count 3 shows as 1.
// The TLS counters are read before the lock, so they may be slightly older than the rest.
nlohmann::json TestControls::snapshot() {
    nlohmann::json out;
    out["tcp_connections"] = tcp_connections_.load();
    out["tls_handshakes"] = tls_handshakes_.load();
    std::lock_guard lock(mutex_);
    // Set explicitly so that it reads {} rather than null when nothing was counted.
    out["requests"] = nlohmann::json::object();
    for (const auto& [path, n] : requests_) out["requests"][path] = n;
    out["pending_faults"] = faults_.size();
    out["last_form"] = nlohmann::json::object();
    for (const auto& [path, record] : last_forms_) {
        nlohmann::json parts = nlohmann::json::array();
        for (const auto& p : record.parts)
            parts.push_back({{"name", p.name},
                             {"filename", p.filename},
                             {"content_type", p.content_type},
                             {"size", p.size},
                             {"text", p.text}});
        out["last_form"][path] = {{"parts", parts}, {"auth", record.auth}};
    }
    return out;
}

// The announced version and its User-Agent are kept. Sessions already open keep their seen bits,
// so they are not counted again after a reset.
void TestControls::reset() {
    tcp_connections_ = 0;
    tls_handshakes_ = 0;
    std::lock_guard lock(mutex_);
    requests_.clear();
    faults_.clear();
    last_forms_.clear();
}

void TestControls::install_tls_counters(SSL_CTX* ctx) {
    g_counting = this;
    // The index is valid for the whole process, so it is reserved once and reused by later calls.
    if (g_ex_index < 0) g_ex_index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    SSL_CTX_set_info_callback(ctx, &TestControls::info_cb);
}

// One TLS session per accepted TCP connection: its first handshake start counts the
// connection, its first completed handshake counts the handshake.
void TestControls::info_cb(const SSL* ssl, int where, int) {
    if (!g_counting || g_ex_index < 0) return;
    auto* s = const_cast<SSL*>(ssl);
    auto seen = reinterpret_cast<uintptr_t>(SSL_get_ex_data(s, g_ex_index));
    // A session can report handshake starts and ends more than once, as in a renegotiation; the
    // bits limit it to one step per counter.
    if ((where & SSL_CB_HANDSHAKE_START) && !(seen & SEEN_CONNECTION)) {
        seen |= SEEN_CONNECTION;
        ++g_counting->tcp_connections_;
    }
    if ((where & SSL_CB_HANDSHAKE_DONE) && !(seen & SEEN_HANDSHAKE)) {
        seen |= SEEN_HANDSHAKE;
        ++g_counting->tls_handshakes_;
    }
    SSL_set_ex_data(s, g_ex_index, reinterpret_cast<void*>(seen));
}

// The announced version.

void TestControls::announce_version(std::optional<std::string> body) {
    std::lock_guard lock(version_mutex_);
    announced_version_ = std::move(body);
}

std::optional<std::string> TestControls::announced_version() {
    std::lock_guard lock(version_mutex_);
    return announced_version_;
}

void TestControls::record_version_request(const std::string& user_agent) {
    std::lock_guard lock(version_mutex_);
    version_user_agent_ = user_agent;
}

std::string TestControls::last_version_user_agent() {
    std::lock_guard lock(version_mutex_);
    return version_user_agent_;
}

}  // namespace talvo::local
