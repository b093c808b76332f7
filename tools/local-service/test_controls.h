// Test controls: failures to inject into the next requests, and counters of TCP connections,
// TLS handshakes and requests per endpoint, with what the last transcription requests carried.
// Counting is always on; faults are only taken when the service runs with --test-controls.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace talvo::local {

enum class FaultKind { Status, Garbage, Stall, Reset, Close, BrokenChunked };

struct Fault {
    FaultKind kind = FaultKind::Status;
    int status = 500;    // Status: the status to answer
    std::string body;    // Status: the body (a JSON "detail" when empty)
    double seconds = 0;  // Stall: how long to send nothing before answering normally
    std::string path;    // only requests to this path; empty: any endpoint of the service
    int count = 1;       // how many requests it applies to
};

// Parses {"kind": "status"|"garbage"|"stall"|"reset"|"close"|"broken_chunked", "count",
// "status", "body", "seconds", "path"}.
std::optional<Fault> parse_fault(const nlohmann::json& j, std::string* error);

struct FormPartInfo {
    std::string name;
    std::string filename;
    std::string content_type;
    size_t size = 0;
    std::string text;  // the value of a text part (no file name); empty for files
};

struct FormRecord {
    std::vector<FormPartInfo> parts;  // in the order they came
    std::string auth;                 // "bearer", "api_key", "both", "none" or "invalid"
};

class TestControls {
  public:
    explicit TestControls(bool faults_enabled) : faults_enabled_(faults_enabled) {}

    bool faults_enabled() const { return faults_enabled_; }

    void count_request(const std::string& path);
    void add_fault(const Fault& fault);
    // The fault for this request, if one is pending for its path; consumes one use.
    std::optional<Fault> take_fault(const std::string& path);
    void record_form(const std::string& path, FormRecord record);

    nlohmann::json snapshot();
    void reset();

    // Counts connections and handshakes of every TLS session made from this context.
    void install_tls_counters(SSL_CTX* ctx);

  private:
    static void info_cb(const SSL* ssl, int where, int ret);

    const bool faults_enabled_;
    std::atomic<long> tcp_connections_{0};
    std::atomic<long> tls_handshakes_{0};
    std::mutex mutex_;
    std::map<std::string, long> requests_;
    std::deque<Fault> faults_;
    std::map<std::string, FormRecord> last_forms_;

    // The announced version: what the version file's address serves.
  public:
    // Serves `body` as the version file from now on; nothing: the file on disk again.
    void announce_version(std::optional<std::string> body);
    std::optional<std::string> announced_version();
    // The User-Agent of the last request for the version file.
    void record_version_request(const std::string& user_agent);
    std::string last_version_user_agent();

  private:
    std::mutex version_mutex_;
    std::optional<std::string> announced_version_;
    std::string version_user_agent_;
};

}  // namespace talvo::local
