#include "meetings/meeting_text.h"

#include <cstdio>

#include "core/number_text.h"
#include "store/unicode_text.h"

namespace talvo {

namespace {
constexpr std::size_t TITLE_MAX = 38;

std::string two_digits(long long n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02lld", n);
    return buf;
}
}  // namespace

// A word counts at its first character, where in_word is still false, so empty or blank text gives
// 0.
long long count_meeting_words(std::string_view text) {
    long long words = 0;
    bool in_word = false;
    for (char32_t c : decode_utf8(text)) {
        const bool space = is_white_space(c);
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

std::string words_text(long long words) {
    return group_thousands(words < 0 ? 0 : words) + " words";
}

std::string clock_text(long long seconds) {
    if (seconds < 0) seconds = 0;
    return two_digits(seconds / 60) + ":" + two_digits(seconds % 60);
}

std::string length_text(long long seconds) {
    if (seconds < 0) seconds = 0;
    const long long m = seconds / 60, s = seconds % 60;
    if (m == 0) return std::to_string(s) + "s";
    return std::to_string(m) + "m " + two_digits(s) + "s";
}

std::string meeting_title(std::string_view transcript) {
    const std::string_view first = transcript.substr(0, transcript.find('\n'));
    const std::u32string line = decode_utf8(trim_white_space(first));
    if (line.empty()) return "Untitled meeting";
    // 38 code points pass whole; 39 lose the last and gain the ellipsis.
    if (line.size() <= TITLE_MAX) return encode_utf8(line);
    return encode_utf8(std::u32string_view(line).substr(0, TITLE_MAX)) + "\u2026";
}

std::string date_line(std::string_view date, std::string_view time) {
    // With date or time empty, the trim removes the two joining spaces.
    const std::string joined = std::string(date) + "  " + std::string(time);
    return std::string(trim_white_space(joined));
}

}  // namespace talvo
