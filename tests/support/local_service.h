// A test fixture that runs the built talvo-local-service as a child process: on a free port,
// with a private state folder holding a copy of this build's key material (so the build's
// trust anchor, API key and token key all fit), and points the service client at it. The
// destructor stops the process by its PID and removes the folder.
//
//   talvo::test::LocalService service;          // starts it (with test controls)
//   ASSERT_TRUE(service.running()) << service.error();
//   service.inject_status(500);                 // the next request answers 500
//   EXPECT_EQ(service.tls_handshakes(), 1);
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service/endpoints.h"

namespace talvo::test {

class LocalService {
  public:
    struct Options {
        bool test_controls = true;
        // Copy this build's key material; false starts from an empty folder, so the service
        // makes a certificate authority of its own that the client does not trust.
        bool copy_keys = true;
        // With the build's authority, a server certificate for this host name instead of
        // 127.0.0.1 and localhost (empty: the build's own server certificate).
        std::string server_name;
        // Point the client's endpoints (and the analytics client) at this service.
        bool point_client = true;
        // Load the speech recogniser (English audio gets empty text without it).
        bool recognizer = true;
        // Its engine ("--engine"): the tests of the app's paths hear English with PocketSphinx,
        // whose model is always there; the recogniser's own tests choose Whisper.
        std::string engine = "pocketsphinx";
        std::vector<std::string> extra_args;
    };

    LocalService();
    explicit LocalService(Options options);
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    bool running() const { return pid_ > 0 && error_.empty(); }
    const std::string& error() const { return error_; }
    long pid() const { return pid_; }
    int port() const { return port_; }
    int admin_port() const { return admin_port_; }
    // "https://127.0.0.1:{port}"
    std::string base_url() const;
    ServiceEndpoints endpoints() const;
    const std::filesystem::path& state_dir() const { return state_dir_; }
    // The service's console output so far.
    std::string console() const;

    // Test controls (need Options::test_controls). The counters throw std::runtime_error when
    // the service cannot be asked (so a test that expects 0 never passes on a lost answer).
    nlohmann::json counters();
    bool reset_counters();
    // A fault for the next `count` requests (to `path` only, when not empty).
    bool inject(const nlohmann::json& fault);
    bool inject_status(int status, int count = 1, const std::string& body = "",
                       const std::string& path = "");
    bool inject_garbage(int count = 1, const std::string& path = "");
    bool inject_stall(double seconds, int count = 1, const std::string& path = "");
    bool inject_reset(int count = 1, const std::string& path = "");
    bool inject_close(int count = 1, const std::string& path = "");
    bool inject_broken_chunked(int count = 1, const std::string& path = "");
    long tcp_connections();
    long tls_handshakes();
    long requests(const std::string& path);
    // What the last request to `path` carried: {"parts": [{"name", "filename",
    // "content_type", "size", "text"}...], "auth": "bearer"|"api_key"|"both"|"none"|"invalid"}.
    nlohmann::json last_form(const std::string& path);

    // The newest sign-in code mailed to `email` (from the outbox file); empty when none.
    std::string last_code(const std::string& email) const;
    // The analytics events received, oldest first.
    std::vector<nlohmann::json> analytics_events() const;
    // Writes the version file the service serves.
    void set_version_file(const std::string& content) const;
    // Serves `body` as the version file (test controls); an empty body serves the file again.
    bool announce_version(const std::string& body);
    // The User-Agent of the last request for the version file.
    std::string version_user_agent();
    // The build's shared API key and analytics key, as the service knows them.
    std::string api_key() const;
    std::string analytics_key() const;

    // Stops the process now (the destructor does it otherwise).
    void stop();

    // Where the service's executable is.
    static std::string executable();
    // A loopback port that nothing listens on (for "connection refused").
    static int unused_port();

  private:
    bool start(const Options& options);
    long counter(const std::string& name);
    bool admin_request(const std::string& method, const std::string& path, const std::string& body,
                       std::string* answer);

    Options options_;
    std::filesystem::path state_dir_;
    long pid_ = -1;  // the service's process, a Linux one also when the tests run under Wine
    int port_ = 0;
    int admin_port_ = 0;
    std::string error_;
};

// A loopback listener that never accepts, with its backlog full: a connection attempt to it
// gets no answer at all, so it ends in the client's connect time-out.
class UnansweredListener {
  public:
    UnansweredListener();
    ~UnansweredListener();
    UnansweredListener(const UnansweredListener&) = delete;
    UnansweredListener& operator=(const UnansweredListener&) = delete;

    // 0 when the listener could not be set up.
    int port() const { return port_; }
    // "https://127.0.0.1:{port}"
    std::string base_url() const;

  private:
    long long listener_ = -1;
    std::vector<long long> fillers_;  // the connections that fill the backlog
    int port_ = 0;
};

}  // namespace talvo::test
