// The analytics event's time stamp carries the local offset from UTC as digits, whatever the
// zone (and however the C runtime would name it).
#include "core/analytics.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

namespace talvo {
namespace {

TEST(AnalyticsTest, TimeStampCarriesTheOffsetAsDigits) {
    const char* old_tz = std::getenv("TZ");
    const std::string saved = old_tz ? old_tz : "";
    using std::chrono::seconds;
    const WallTime winter{seconds(1767272405)};  // 2026-01-01 13:00:05 UTC
    const WallTime summer{seconds(1782910805)};  // 2026-07-01 13:00:05 UTC
    struct Case {
        const char* tz;
        WallTime t;
        const char* expected;
    } cases[] = {
        {"UTC", winter, "2026-01-01T13:00:05+0000"},
        {"Europe/Berlin", winter, "2026-01-01T14:00:05+0100"},
        {"Europe/Berlin", summer, "2026-07-01T15:00:05+0200"},
        {"America/St_Johns", winter, "2026-01-01T09:30:05-0330"},
        {"Asia/Kathmandu", summer, "2026-07-01T18:45:05+0545"},
    };
    for (const Case& c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        EXPECT_EQ(analytics_timestamp(c.t), c.expected) << c.tz;
    }
    if (old_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace talvo
