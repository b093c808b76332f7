/*
 * Current-time queries go through now_wall, which uses a replacement function if one is set and
 * the system clock otherwise. The rest turns time points into local or UTC text and does date
 * arithmetic on "%Y-%m-%d" strings. The replacement is shared state behind a mutex.
 */
#include "core/clock.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

namespace talvo {

namespace {
std::mutex g_clock_mutex;
std::shared_ptr<std::function<WallTime()>> g_clock;

std::tm local_tm(std::time_t t) {
    std::tm tm{};
#if defined(_WIN32)
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return tm;
}
}  // namespace

WallTime now_wall() {
    std::shared_ptr<std::function<WallTime()>> clock;
    {
        std::lock_guard lock(g_clock_mutex);
        // Copying the pointer lets the function run outside the lock: it may itself use this
        // clock, and it stays alive if replaced meanwhile.
        clock = g_clock;
    }
    return clock ? (*clock)() : std::chrono::system_clock::now();
}

double now_wall_seconds() {
    return std::chrono::duration<double>(now_wall().time_since_epoch()).count();
}

void set_wall_clock_for_tests(std::function<WallTime()> clock) {
    std::lock_guard lock(g_clock_mutex);
    g_clock = clock ? std::make_shared<std::function<WallTime()>>(std::move(clock)) : nullptr;
}

std::string format_local_time(WallTime t, const char* format) {
    std::tm tm = local_tm(std::chrono::system_clock::to_time_t(t));
    char buf[128];
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    // strftime returns 0 when the result does not fit the buffer, which gives an empty string.
    return std::string(buf, n);
}

std::string today_str() {
    return format_local_time(now_wall(), "%Y-%m-%d");
}

std::string previous_day(const std::string& date, int days) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // The extra %c detects trailing text: exactly 3 conversions means the date ended after the
    // day.
    if (date.size() != 10 || std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3)
        return {};
    // Calendar arithmetic on the civil date itself, free of time zones and summer time.
    using namespace std::chrono;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
    // Rejects well-formed but impossible dates such as "2025-02-30".
    if (!ymd.ok()) return {};
    // Going through a day count handles month ends and leap years: one day before "2024-03-01" is
    // "2024-02-29".
    year_month_day prev{sys_days{ymd} - std::chrono::days{days}};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(prev.year()),
                  static_cast<unsigned>(prev.month()), static_cast<unsigned>(prev.day()));
    return buf;
}

std::string utc_stamp(WallTime t) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(t);
    // floor rounds down even before 1970, so the time of day is never negative: 1 ms before the
    // epoch gives "19691231T235959.999Z".
    const auto day = floor<days>(ms);
    const year_month_day ymd{day};
    const hh_mm_ss hms{ms - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02d.%03dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()),
                  static_cast<int>(hms.subseconds().count()));
    return buf;
}

}  // namespace talvo
