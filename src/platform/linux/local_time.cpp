/*
 * Reads tm_gmtoff from localtime_r, giving 0 if the conversion fails.
 */
#include "platform/local_time.h"

namespace talvo::platform {

long utc_offset_seconds(std::time_t t) {
    std::tm local{};
    if (!localtime_r(&t, &local)) return 0;
    return local.tm_gmtoff;
}

}  // namespace talvo::platform
