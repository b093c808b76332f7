/*
 * Turns the usage record and the dictation history into the dashboard's numbers, list rows and
 * spoken sentences. dashboard_figures gathers the numbers and rows in one pass over its arguments,
 * while the text functions take finished numbers and are called when the window shows them.
 * Records are read through the small helpers at the top, which put a default in place of a missing
 * or mistyped member, so one odd record does not spoil the rest. No state is kept between calls,
 * which lets the window run the gathering on a worker thread.
 */
#include "ui/dashboard_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <set>

namespace talvo {

namespace {

using Json = nlohmann::ordered_json;

// The pointer leads into the record itself, so it must not outlive the record or a change to it.
const Json* member(const Json& record, const char* key) {
    if (!record.is_object()) return nullptr;
    auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
}

// A number member as a double; anything else is 0.
double number_or_zero(const Json& record, const char* key) {
    const Json* v = member(record, key);
    return v && v->is_number() ? v->get<double>() : 0.0;
}

// The integer part of a finite double, clamped to the range of long long.
long long whole(double x) {
    if (!std::isfinite(x)) return 0;
    // Just under 2^63 (about 9.223e18), because casting a double outside the range of long long is
    // undefined.
    constexpr double top = 9.2e18;
    if (x >= top) return std::numeric_limits<long long>::max();
    if (x <= -top) return std::numeric_limits<long long>::min();
    return static_cast<long long>(x);
}

long long integer_or_zero(const Json& record, const char* key) {
    const Json* v = member(record, key);
    if (!v || !v->is_number()) return 0;
    // Tested first: the library counts unsigned numbers as integers too, and one above the long
    // long maximum would turn negative in the plain conversion below.
    if (v->is_number_unsigned()) {
        auto u = v->get<unsigned long long>();
        return u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                   ? std::numeric_limits<long long>::max()
                   : static_cast<long long>(u);
    }
    if (v->is_number_integer()) return v->get<long long>();
    return whole(v->get<double>());
}

std::string text_or(const Json& record, const char* key, const char* fallback) {
    const Json* v = member(record, key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
}

}  // namespace

long long words_today_of(const Json& usage, const std::string& today) {
    // A missing date reads as "", which would match an empty `today`; the second test keeps that
    // from counting.
    if (text_or(usage, "words_today_date", "") != today || today.empty()) return 0;
    return integer_or_zero(usage, "words_today");
}

std::optional<long long> average_wpm(const Json& history) {
    if (!history.is_array() || history.empty()) return std::nullopt;
    double words = 0.0;
    double seconds = 0.0;
    for (const Json& record : history) {
        words += number_or_zero(record, "words");
        seconds += number_or_zero(record, "duration_s");
    }
    // Written as a negation so that a NaN sum also ends here. Otherwise 100 words in 61 seconds
    // give 98.36, cut to 98.
    if (!(seconds > 0.0)) return 0;
    return whole(words / (seconds / 60.0));
}

int day_streak(const Json& history, const std::string& today) {
    if (!history.is_array()) return 0;
    // Several records of one day collapse into one entry, and text order is date order for dates
    // like "2026-01-05".
    std::set<std::string, std::greater<>> dates;  // latest first, compared as text
    for (const Json& record : history) {
        std::string date = text_or(record, "date", "");
        if (!date.empty()) dates.insert(std::move(date));
    }
    int streak = 0;
    std::string day = today;
    for (const std::string& date : dates) {
        // With today 2026-01-05 and records on the 5th, 4th and 2nd, the 2nd is met where the 3rd
        // is expected, so the streak is 2. No record today, or a date later than today, gives 0.
        if (day.empty() || date != day) break;
        ++streak;
        day = previous_day(day);
    }
    return streak;
}

std::string wpm_text(long long wpm) {
    return wpm == 0 ? "—" : std::to_string(wpm);
}

namespace {
// "1 word", "0 words", "1,234 words".
std::string counted(long long n, const char* one, const char* many) {
    // Only exactly 1 takes the singular; 0 and negative numbers take the plural.
    return group_thousands(n) + " " + (n == 1 ? one : many);
}
}  // namespace

std::string counted_words(long long words) {
    return counted(words, "word", "words");
}

std::string words_today_sentence(long long words) {
    return counted(words, "word", "words") + " dictated today";
}

std::string wpm_sentence(long long wpm) {
    return wpm == 0 ? "Average speed: none yet"
                    : "Average speed: " + counted(wpm, "word", "words") + " per minute";
}

std::string streak_sentence(long long days) {
    return "Day streak: " + counted(days, "day", "days") + " in a row";
}

std::string row_sentence(const std::string& time, const std::string& text) {
    return text.empty() ? time : time + ": " + text;
}

RowFields row_fields(const Json& record) {
    // The values follow the order in which RowFields declares its members; reordering either side
    // alone would swap time, text and date.
    return {text_or(record, "time", "?"), integer_or_zero(record, "words"),
            text_or(record, "text", ""), text_or(record, "date", "")};
}

// Leaves `kept` empty: the caller fills it from the kept takes.
DashboardFigures dashboard_figures(const Json& usage, const Json& history,
                                   const std::string& today) {
    DashboardFigures figures;
    figures.words_today = words_today_of(usage, today);
    figures.wpm = average_wpm(history);
    figures.streak = day_streak(history, today);
    if (history.is_array()) {
        const std::size_t n = history.size();
        const std::size_t shown = std::min<std::size_t>(n, TX_LIST_ROWS);
        figures.rows.reserve(shown);
        // `shown` never exceeds n, so the unsigned start cannot wrap: 120 records give indexes 70
        // to 119.
        for (std::size_t i = n - shown; i < n; ++i) figures.rows.push_back(row_fields(history[i]));
    }
    return figures;
}

std::string english_date(WallTime t) {
    // Starts with Sunday because %w numbers it 0; months count from 1, hence the minus one below.
    static constexpr const char* WEEKDAYS[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
    static constexpr const char* MONTHS[] = {"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};
    // The numeric conversions of strftime do not depend on the locale.
    const std::string numbers = format_local_time(t, "%w %d %m %Y");
    int weekday = 0, day = 0, month = 0, year = 0;
    // Guards the two table lookups; a time that does not format into four numbers in range gives
    // an empty text.
    if (std::sscanf(numbers.c_str(), "%d %d %d %d", &weekday, &day, &month, &year) != 4 ||
        weekday < 0 || weekday > 6 || month < 1 || month > 12)
        return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d", WEEKDAYS[weekday], day, MONTHS[month - 1],
                  year);
    return buf;
}

}  // namespace talvo
