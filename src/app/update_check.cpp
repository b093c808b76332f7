/*
 * A worker thread fetches the version file, turns its JSON into a VersionFile and compares its
 * version with the built-in one as tuples of numbers. A larger remote version is logged, and if an
 * installer address came with it, the dashboard is asked on the GUI thread to show the banner.
 * Failures travel as a thrown CheckFailed or in VersionFile::error, and check_for_update turns
 * both into a log line.
 */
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
    // The cast matters because std::isspace is undefined for negative values, which a plain char
    // can hold for non-ASCII bytes.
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
    // Reached for an empty or blank piece and for a lone sign, so "1..2" and "1.+" are both
    // rejected.
    if (i == end) return std::nullopt;
    long long value = 0;
    for (; i < end; ++i) {
        if (piece[i] < '0' || piece[i] > '9') return std::nullopt;
        const int digit = piece[i] - '0';
        // The limit is tested before multiplying, so the signed arithmetic never overflows. Once
        // saturated, the value stays at LLONG_MAX through the remaining digits, which are still
        // checked.
        value = value > (LLONG_MAX - digit) / 10 ? LLONG_MAX : value * 10 + digit;
    }
    return negative ? -value : value;
}

// The failure of one step, for the log line.
struct CheckFailed {
    std::string error;
};

// The version file's body, fetched with the program's User-Agent.
std::string fetch_version_file() {
    HttpRequest request;
    request.method = "GET";
    request.url = service_endpoints().update_url;
    request.headers = {std::string("User-Agent: Talvo/") + VERSION};
    request.timeouts = UPDATE_TIMEOUTS;
    HttpResult r = perform_request(request);
    if (!r.answered) throw CheckFailed{r.kind + ": " + r.error};
    if (r.status >= 400 && r.status <= 599)
        throw CheckFailed{"the server answered " + std::to_string(r.status)};
    return std::move(r.body);
}

}  // namespace

std::vector<long long> _vtuple(const std::string& version) {
    std::vector<long long> out;
    size_t start = 0;
    for (;;) {
        const size_t dot = version.find('.', start);
        // For the last piece `dot` is npos, and substr cuts the huge count down to the end of the
        // text.
        const auto n = whole_number(version.substr(start, dot - start));
        if (!n) return {0};
        out.push_back(*n);
        if (dot == std::string::npos) return out;
        start = dot + 1;
    }
}

bool is_newer_version(const std::string& remote, const std::string& own) {
    // Numbers are compared, not text: (1, 9) is less than (1, 10), and (1, 2) is less than (1, 2,
    // 0).
    return _vtuple(own) < _vtuple(remote);
}

VersionFile read_version_file(const std::string& body) {
    VersionFile out;
    // With exceptions turned off, bad JSON comes back as a discarded value, tested next.
    const nlohmann::json file = nlohmann::json::parse(body, nullptr, false);
    if (file.is_discarded()) {
        out.error = "the version file is not JSON";
        return out;
    }
    if (!file.is_object()) {
        out.error = "the version file is not a JSON object";
        return out;
    }
    out.remote = "0.0.0";
    if (const auto it = file.find("version"); it != file.end()) {
        if (!it->is_string()) {
            out.error = "\"version\" is not text";
            return out;
        }
        out.remote = it->get<std::string>();
    }
    out.remote.erase(0, out.remote.find_first_not_of('v'));  // every leading lower-case "v"
    // An address that is not text is left empty without failing the file; the new version is then
    // logged but not announced.
    if (const auto it = file.find("installer_url"); it != file.end() && it->is_string())
        out.installer_url = it->get<std::string>();
    out.ok = true;
    return out;
}

void check_for_update() {
    try {
        const VersionFile file = read_version_file(fetch_version_file());
        if (!file.ok) throw CheckFailed{file.error};
        if (!is_newer_version(file.remote, VERSION)) return;
        log("Update available: " + file.remote);
        if (file.installer_url.empty() || !_dash) return;
        run_on_gui([remote = file.remote, installer = file.installer_url] {
            // Tested again because this runs later, on the GUI thread, when the dashboard may have
            // gone.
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
