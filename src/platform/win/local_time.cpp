#include "platform/local_time.h"

namespace talvo::platform {

long utc_offset_seconds(std::time_t t) {
    // The C runtime has no tm_gmtoff, and its strftime("%z") gives the zone's name: the local
    // calendar time read back as if it were UTC differs from `t` by the offset.
    std::tm local{};
    if (localtime_s(&local, &t) != 0) return 0;
    const std::time_t as_utc = _mkgmtime(&local);
    if (as_utc == static_cast<std::time_t>(-1)) return 0;
    return static_cast<long>(as_utc - t);
}

}  // namespace talvo::platform
