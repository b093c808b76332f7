// Time as text for the service's files.
#pragma once

#include <ctime>
#include <string>

namespace talvo::local {

// "%Y-%m-%dT%H:%M:%S" in local time.
inline std::string local_time_text(double seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

}  // namespace talvo::local
