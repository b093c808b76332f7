// The local time zone, as a number.
#pragma once

#include <ctime>

namespace talvo::platform {

// How far the local time at `t` is ahead of UTC, in seconds (summer time included; negative
// west of Greenwich).
long utc_offset_seconds(std::time_t t);

}  // namespace talvo::platform
