#include "app/update_check.h"

#include <cctype>
#include <climits>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/gui_thread.h"
#include "core/handles.h"
#include "core/log.h"
#include "core/version.h"
#include "service/endpoints.h"

namespace talvo {

namespace {

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// One piece of a version: white space, an optional sign, decimal digits, white space. A
// number too large for the tuple saturates, so it still compares as very large.
std::optional<long long> whole_number(const std::string& piece) {
    size_t i = 0;
    size_t end = piece.size();
    while (i < end && is_space(piece[i])) ++i;
    while (end > i && is_space(piece[end - 1])) --end;
    bool negative = false;
    if (i < end && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
    if (i == end) return std::nullopt;
    long long value = 0;
    for (; i < end; ++i) {
        if (piece[i] < '0' || piece[i] > '9') return std::nullopt;
        const int digit = piece[i] - '0';
        value = value > (LLONG_MAX - digit) / 10 ? LLONG_MAX : value * 10 + digit;
    }
    return negative ? -value : value;
}

// The failure of one step, for the log line.
struct CheckFailed {
    std::string error;
};

nlohmann::json read_version_file() {
    HttpRequest request;
    request.method = "GET";
    request.url = service_endpoints().update_url;
    request.headers = {std::string("User-Agent: Talvo/") + VERSION};
    request.timeouts = UPDATE_TIMEOUTS;
    const HttpResult r = perform_request(request);
    if (!r.answered) throw CheckFailed{r.kind + ": " + r.error};
    if (r.status >= 400 && r.status <= 599)
        throw CheckFailed{"the server answered " + std::to_string(r.status)};
    nlohmann::json file = nlohmann::json::parse(r.body, nullptr, false);
    if (file.is_discarded()) throw CheckFailed{"the version file is not JSON"};
    if (!file.is_object()) throw CheckFailed{"the version file is not a JSON object"};
    return file;
}

}  // namespace

std::vector<long long> _vtuple(const std::string& version) {
    std::vector<long long> out;
    size_t start = 0;
    for (;;) {
        const size_t dot = version.find('.', start);
        const auto n = whole_number(version.substr(start, dot - start));
        if (!n) return {0};
        out.push_back(*n);
        if (dot == std::string::npos) return out;
        start = dot + 1;
    }
}

bool is_newer_version(const std::string& remote, const std::string& own) {
    return _vtuple(own) < _vtuple(remote);
}

void check_for_update() {
    try {
        const nlohmann::json file = read_version_file();
        std::string remote = "0.0.0";
        if (file.contains("version")) {
            if (!file["version"].is_string()) throw CheckFailed{"\"version\" is not text"};
            remote = file["version"].get<std::string>();
        }
        remote.erase(0, remote.find_first_not_of('v'));  // every leading lower-case "v"
        if (!is_newer_version(remote, VERSION)) return;
        log("Update available: " + remote);
        std::string installer;
        if (file.contains("installer_url") && file["installer_url"].is_string())
            installer = file["installer_url"].get<std::string>();
        if (installer.empty() || !_dash) return;
        run_on_gui([remote, installer] {
            if (_dash) _dash->show_update_banner(remote, installer);
        });
    } catch (const CheckFailed& failed) {
        log("Update check: " + failed.error);
    } catch (const std::exception& e) {
        log(std::string("Update check: ") + e.what());
    } catch (...) {
        log("Update check: unknown failure");
    }
}

}  // namespace talvo
