#include "support/local_service.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/analytics.h"
#include "support/local_service_process.h"
#include "talvo/build_settings.h"

namespace talvo::test {

namespace fs = std::filesystem;

namespace {

// When keys are copied, a missing file among these fails the start. The two names beginning with
// "server." are left out if another server name is asked for.
const char* KEY_FILES[] = {"ca.pem",          "ca.key",         "server.pem", "server.key",
                           "jwt_private.pem", "jwt_public.pem", "api_key",    "analytics_key"};

// A file that cannot be opened reads as an empty string. Callers build on this: no outbox means no
// code, and no analytics file means no events.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// libcurl may deliver one answer in several pieces, so each is appended. Returning any number
// other than the bytes received would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

}  // namespace

LocalService::LocalService() : LocalService(Options{}) {}

LocalService::LocalService(Options options) : options_(std::move(options)) {
    if (!start(options_) && error_.empty()) error_ = "the local service did not start";
}

// The process goes first, because it works in the folder that is removed last. The client is reset
// even if the start failed before pointing it anywhere. Removal errors land in ec and are dropped,
// as a destructor must not throw.
LocalService::~LocalService() {
    stop();
    if (options_.point_client) {
        reset_service_endpoints_for_tests();
        setup_analytics("", "");
    }
    std::error_code ec;
    if (!state_dir_.empty()) fs::remove_all(state_dir_, ec);
}

std::string LocalService::executable() {
    return TALVO_LOCAL_SERVICE_EXE;
}

bool LocalService::start(const Options& options) {
    state_dir_ = make_state_dir();
    if (state_dir_.empty()) {
        error_ = "cannot make a state folder";
        return false;
    }
    if (options.copy_keys) {
        const fs::path source = host_path(settings::LOCAL_SERVICE_STATE_DIR);
        for (const std::string name : KEY_FILES) {
            // The service makes a server certificate for another name itself.
            if (!options.server_name.empty() && name.rfind("server.", 0) == 0) continue;
            std::error_code ec;
            fs::copy_file(source / name, state_dir_ / name, ec);
            if (ec) {
                error_ = "cannot copy " + (source / name).string() + ": " + ec.message();
                return false;
            }
        }
    }

    const fs::path ready = state_dir_ / "ready.json";
    std::vector<std::string> args = {executable(),       "--state-dir", service_path(state_dir_),
                                     "--port",           "0",           "--ready-file",
                                     service_path(ready)};
    if (options.test_controls) args.push_back("--test-controls");
    if (!options.recognizer) args.push_back("--no-recognizer");
    if (options.recognizer && !options.engine.empty()) {
        args.push_back("--engine");
        args.push_back(options.engine);
    }
    if (!options.server_name.empty()) {
        args.push_back("--server-name");
        args.push_back(options.server_name);
    }
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    pid_ = spawn_service(args, state_dir_ / "console.log", TALVO_LOCAL_SERVICE_TSAN_SUPP);
    if (pid_ <= 0) {
        error_ = "cannot start " + executable();
        return false;
    }

    // Ready once it has written its ports (it writes them after binding, so connections made
    // from then on are accepted).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (service_ended(pid_)) {
            pid_ = -1;
            error_ = "the local service ended at start: " + console();
            return false;
        }
        std::error_code ec;
        if (fs::exists(ready, ec)) {
            const auto j = nlohmann::json::parse(read_file(ready), nullptr, false);
            if (j.is_object() && j.contains("port")) {
                port_ = j["port"].get<int>();
                admin_port_ = j.value("admin_port", 0);
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (port_ <= 0) {
        error_ = "the local service did not get ready: " + console();
        return false;
    }
    if (options.point_client) {
        set_service_endpoints_for_tests(endpoints());
        setup_analytics(analytics_key(), base_url());
    }
    return true;
}

// A second call does nothing, so a test may stop the service early and leave the rest to the
// destructor. The folder stays until then, so the console, outbox and events can still be read.
void LocalService::stop() {
    if (pid_ <= 0) return;
    stop_service(pid_);
    pid_ = -1;
}

std::string LocalService::base_url() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

ServiceEndpoints LocalService::endpoints() const {
    const std::string base = base_url();
    // The addresses are matched to the fields by position, so their order must follow
    // ServiceEndpoints.
    return {base + "/transcribe", base + "/meeting/transcribe", base + "/api/v1",
            base + "/vesk-durazod/version.json"};
}

std::string LocalService::console() const {
    return read_file(state_dir_ / "console.log");
}

// True only when the transfer completed with status 200. Any method other than "POST" goes out as
// a GET and its body is ignored. After a failed transfer, answer still receives whatever arrived,
// so callers must look at the result first.
bool LocalService::admin_request(const std::string& method, const std::string& path,
                                 const std::string& body, std::string* answer) {
    if (admin_port_ <= 0) return false;
    CURL* h = curl_easy_init();
    if (!h) return false;
    const std::string url = "http://127.0.0.1:" + std::to_string(admin_port_) + path;
    std::string out;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Keeps a proxy set in the environment from being used for this loopback address.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
    if (method == "POST") {
        // libcurl does not copy the body, so it must outlive the transfer. The explicit size lets
        // an empty body, as in reset_counters(), go out as a POST of zero bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    const CURLcode rc = curl_easy_perform(h);
    // Stays 0 when no response came, which fails the check for 200.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    if (answer) *answer = out;
    return rc == CURLE_OK && status == 200;
}

nlohmann::json LocalService::counters() {
    std::string answer;
    if (!admin_request("GET", "/counters", "", &answer))
        throw std::runtime_error("cannot ask the local service for its counters" +
                                 std::string(admin_port_ > 0 ? "" : " (no test controls)"));
    auto j = nlohmann::json::parse(answer, nullptr, false);
    // Guarantees callers an object under "requests", which requests() then uses without checking.
    if (!j.is_object() || !j.contains("requests") || !j["requests"].is_object())
        throw std::runtime_error("the local service's counters cannot be read: " + answer);
    return j;
}

bool LocalService::reset_counters() {
    return admin_request("POST", "/reset", "", nullptr);
}

bool LocalService::inject(const nlohmann::json& fault) {
    return admin_request("POST", "/fault", fault.dump(), nullptr);
}

bool LocalService::inject_status(int status, int count, const std::string& body,
                                 const std::string& path) {
    // nlohmann::json makes an object of this list because each inner item is a pair starting with
    // a string. One item of another shape would turn the whole into an array.
    return inject(
        {{"kind", "status"}, {"status", status}, {"count", count}, {"body", body}, {"path", path}});
}
bool LocalService::inject_garbage(int count, const std::string& path) {
    return inject({{"kind", "garbage"}, {"count", count}, {"path", path}});
}
bool LocalService::inject_stall(double seconds, int count, const std::string& path) {
    return inject({{"kind", "stall"}, {"seconds", seconds}, {"count", count}, {"path", path}});
}
bool LocalService::inject_reset(int count, const std::string& path) {
    return inject({{"kind", "reset"}, {"count", count}, {"path", path}});
}
bool LocalService::inject_close(int count, const std::string& path) {
    return inject({{"kind", "close"}, {"count", count}, {"path", path}});
}
bool LocalService::inject_broken_chunked(int count, const std::string& path) {
    return inject({{"kind", "broken_chunked"}, {"count", count}, {"path", path}});
}

long LocalService::counter(const std::string& name) {
    const auto c = counters();
    // A missing or non-integer counter throws instead of reading as 0, so a misspelt name cannot
    // satisfy a test that expects 0.
    if (!c.contains(name) || !c[name].is_number_integer())
        throw std::runtime_error("the local service has no counter " + name);
    return c[name].get<long>();
}

long LocalService::tcp_connections() {
    return counter("tcp_connections");
}
long LocalService::tls_handshakes() {
    return counter("tls_handshakes");
}

long LocalService::requests(const std::string& path) {
    const auto c = counters();
    return c["requests"].value(path, 0L);  // none counted yet
}

nlohmann::json LocalService::last_form(const std::string& path) {
    const auto c = counters();
    // Indexing a const JSON object with an absent key is undefined, hence both checks first. A
    // path with no recorded form gives a JSON null.
    if (!c.contains("last_form") || !c["last_form"].contains(path)) return nullptr;
    return c["last_form"][path];
}

std::string LocalService::last_code(const std::string& email) const {
    std::istringstream in(read_file(state_dir_ / "outbox.txt"));
    std::string line, code;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string when, who, what;
        if (fields >> when >> who >> what && who == email) code = what;
    }
    return code;
}

std::vector<nlohmann::json> LocalService::analytics_events() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_file(state_dir_ / "analytics.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        // Skips a line that does not parse, such as one the service is still writing, and keeps
        // the others in file order.
        if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
}

void LocalService::set_version_file(const std::string& content) const {
    // The temporary stream closes at the end of this statement, so the content has been handed to
    // the file before the call returns.
    std::ofstream(state_dir_ / "version.json", std::ios::binary | std::ios::trunc) << content;
}

bool LocalService::announce_version(const std::string& body) {
    return admin_request("POST", "/version", body, nullptr);
}

// Unlike the counters this does not throw: a failed request, an unreadable answer and a missing
// user agent all give an empty string.
std::string LocalService::version_user_agent() {
    std::string answer;
    if (!admin_request("GET", "/version", "", &answer)) return {};
    const auto j = nlohmann::json::parse(answer, nullptr, false);
    return j.is_object() && j.contains("user_agent") && j["user_agent"].is_string()
               ? j["user_agent"].get<std::string>()
               : std::string();
}

// Reads the file on each call and drops trailing line ends and spaces, which would otherwise
// become part of the key. Without a file the key is empty.
std::string LocalService::api_key() const {
    return trimmed(read_file(state_dir_ / "api_key"));
}
std::string LocalService::analytics_key() const {
    return trimmed(read_file(state_dir_ / "analytics_key"));
}

// If the listener could not be set up, this ends in ":0", so check port() before using it.
std::string UnansweredListener::base_url() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

}  // namespace talvo::test
