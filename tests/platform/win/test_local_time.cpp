// The local offset from UTC as a number, in zones east and west of Greenwich and with half
// and three-quarter hours; the C runtime's own strftime("%z") gives a zone's name instead.
#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "check.h"
#include "platform/local_time.h"

using namespace talvo::platform;

int main() {
    const std::time_t winter = 1767272405;  // 2026-01-01 13:00:05 UTC
    struct Case {
        const char* tz;  // the C runtime's form: name, hours west of UTC, summer name
        long expected;
    } cases[] = {
        {"UTC0", 0},
        {"NPT-5:45", 5 * 3600 + 45 * 60},
        {"NST3:30", -(3 * 3600 + 30 * 60)},
        {"CET-1CEST", 3600},
    };
    for (const Case& c : cases) {
        _putenv_s("TZ", c.tz);
        _tzset();
        CHECK_EQ(utc_offset_seconds(winter), c.expected);
        char zone[64] = {};
        std::tm local{};
        localtime_s(&local, &winter);
        std::strftime(zone, sizeof zone, "%z", &local);
        std::printf("TZ=%s: offset %ld s, strftime %%z gives \"%s\"\n", c.tz,
                    utc_offset_seconds(winter), zone);
    }
    return check::summary("local time");
}
