// The update check: once per run, the website's version file is read and a newer version is
// announced in a tray balloon (through the dashboard's show_update_banner). Nothing is
// downloaded.
#pragma once

#include <string>
#include <vector>

#include "service/http_request.h"

namespace talvo {

// 10 s to connect and 10 s for each wait for data.
inline constexpr Timeouts UPDATE_TIMEOUTS{10.0, 10.0};

// The version text cut at every "." with each piece read as a decimal whole number (an
// optional sign and surrounding white space allowed); (0) when any piece is not one.
std::vector<long long> _vtuple(const std::string& version);
// Whether `remote` is a newer version than `own`: the tuples compared from the left, a tuple
// that begins the other being the smaller.
bool is_newer_version(const std::string& remote, const std::string& own);

// What a version file says: the remote version text (every leading lower-case "v" removed,
// "0.0.0" when there is none) and the installer address (empty unless it is non-empty text);
// or, when `ok` is false, why it cannot be read.
struct VersionFile {
    bool ok = false;
    std::string remote;
    std::string installer_url;
    std::string error;
};
VersionFile read_version_file(const std::string& body);

// Reads the version file and announces a newer version; every failure is one log line
// "Update check: {error}". Runs on a worker thread; never throws.
void check_for_update();

}  // namespace talvo
