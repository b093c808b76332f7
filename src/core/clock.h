// The program's one source of wall-clock time, so that date-dependent logic can be tested.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace talvo {

using WallTime = std::chrono::system_clock::time_point;

// The current wall-clock time (or the time set for tests).
WallTime now_wall();
// Seconds since the epoch, with a fraction, from now_wall().
double now_wall_seconds();
// Tests fix the clock with a function; an empty function restores the system clock.
void set_wall_clock_for_tests(std::function<WallTime()> clock);

// `t` in local time by strftime's `format`.
std::string format_local_time(WallTime t, const char* format);
// Today's local date as "%Y-%m-%d".
std::string today_str();
// "20250314T091502.123Z", in UTC to the millisecond: names made of it sort in time order.
std::string utc_stamp(WallTime t);
// The local date as "%Y-%m-%d" `days` days before `date` ("%Y-%m-%d"); empty when not a date.
std::string previous_day(const std::string& date, int days = 1);

}  // namespace talvo
