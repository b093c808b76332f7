// The dashboard's three statistics, worked out from the usage record and the dictation
// history as the store gives them. Values of the wrong type count as missing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/number_text.h"
#include "store/kept_takes.h"

namespace talvo {

// words_today when words_today_date is exactly `today`, else 0.
long long words_today_of(const nlohmann::ordered_json& usage, const std::string& today);

// The average dictation speed in whole words per minute; nothing for an empty history, and 0
// when the seconds add up to 0 or less.
std::optional<long long> average_wpm(const nlohmann::ordered_json& history);

// How many days in a row, counting back from `today`, have at least one record.
int day_streak(const nlohmann::ordered_json& history, const std::string& today);

// What the speed card shows: the speed, or "—" for 0.
std::string wpm_text(long long wpm);

// The three figures as a screen reader says them, each a sentence with its noun agreeing with
// the number: "1 word dictated today", "1,234 words dictated today"; "Average speed: 99 words
// per minute", or "Average speed: none yet" while the card shows "—"; "Day streak: 3 days in a
// row".
std::string counted_words(long long words);
std::string words_today_sentence(long long words);
std::string wpm_sentence(long long wpm);
std::string streak_sentence(long long days);

// What a screen reader says for a row of the list: its time and its text, "13:26: Hello".
std::string row_sentence(const std::string& time, const std::string& text);

// One history record's members for a row of the list, with the readers' defaults.
struct RowFields {
    std::string time;
    long long words = 0;
    std::string text;
    // "2026-01-05", for the row's tool tip; empty when missing.
    std::string date;
    bool operator==(const RowFields&) const = default;
};
RowFields row_fields(const nlohmann::ordered_json& record);

// How many of the newest records the list shows.
inline constexpr int TX_LIST_ROWS = 50;

// Everything a refresh shows, worked out away from the window from the two records.
struct DashboardFigures {
    long long words_today = 0;
    // Nothing for an empty history: the speed card keeps what it shows.
    std::optional<long long> wpm;
    int streak = 0;
    // The newest TX_LIST_ROWS records' rows, oldest first.
    std::vector<RowFields> rows;
    // The kept takes of failed dictations, oldest first.
    std::vector<KeptTake> kept;
};
DashboardFigures dashboard_figures(const nlohmann::ordered_json& usage,
                                   const nlohmann::ordered_json& history, const std::string& today);

// "Monday, 05 January 2026": the local date with English names, whatever the locale.
std::string english_date(WallTime t);

}  // namespace talvo
