// The texts of the Meetings page and of the history cards, and the order of a meeting's texts.
#include <gtest/gtest.h>

#include "meetings/meeting.h"
#include "meetings/meeting_text.h"

namespace talvo {
namespace {

// Minutes never roll over into hours, so 6000 seconds reads "100:00" and "100m 00s". Seconds are
// padded to two digits after a minutes part, but "5s" stands unpadded. A negative count reads as
// zero.
TEST(MeetingText, ClockAndLengths) {
    struct Case {
        long long seconds;
        const char* clock;
        const char* length;
    };
    const Case cases[] = {
        {0, "00:00", "0s"},         {5, "00:05", "5s"},           {59, "00:59", "59s"},
        {60, "01:00", "1m 00s"},    {61, "01:01", "1m 01s"},      {75, "01:15", "1m 15s"},
        {3600, "60:00", "60m 00s"}, {6000, "100:00", "100m 00s"}, {-3, "00:00", "0s"},
    };
    for (const Case& c : cases) {
        // The streamed seconds name the failing row, since an EXPECT lets the loop go on.
        EXPECT_EQ(clock_text(c.seconds), c.clock) << c.seconds;
        EXPECT_EQ(length_text(c.seconds), c.length) << c.seconds;
    }
}

// There is no singular form: one word is expected as "1 words".
TEST(MeetingText, WordsAreGroupedByThousands) {
    EXPECT_EQ(words_text(0), "0 words");
    EXPECT_EQ(words_text(1), "1 words");
    EXPECT_EQ(words_text(999), "999 words");
    EXPECT_EQ(words_text(1000), "1,000 words");
    EXPECT_EQ(words_text(1234), "1,234 words");
    EXPECT_EQ(words_text(1234567), "1,234,567 words");
}

TEST(MeetingText, WordsAreRunsBetweenWhiteSpace) {
    EXPECT_EQ(count_meeting_words(""), 0);
    EXPECT_EQ(count_meeting_words("  \n\t "), 0);
    EXPECT_EQ(count_meeting_words("two words"), 2);
    // In UTF-8 both separators are multi-byte, so a byte-wise check for ASCII spaces would find
    // one word here, not three.
    EXPECT_EQ(count_meeting_words(" a\u00a0b\u3000c "), 3);  // Unicode spaces separate
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(MeetingText, TitleIsTheTrimmedFirstLineCutAt38CodePoints) {
    const std::string s38(38, 'x');
    struct Case {
        std::string transcript;
        std::string title;
    };
    // Trimming comes before the cut, so the three leading spaces do not use up any of the 38. A
    // blank first line gives the fallback title, not the second line.
    const Case cases[] = {
        {s38, s38},
        {s38 + "y", s38 + "\u2026"},
        {"   " + s38 + "  \nsecond line", s38},
        {"", "Untitled meeting"},
        {"   \nthe text below an empty first line", "Untitled meeting"},
        // Code points, not bytes: 39 two-byte letters.
        {repeat("\u00e9", 39), repeat("\u00e9", 38) + "\u2026"},
        {"[System audio unavailable — switched to mic: No WASAPI loopback device found]",
         "[System audio unavailable — switched t\u2026"},
    };
    for (const Case& c : cases) EXPECT_EQ(meeting_title(c.transcript), c.title) << c.transcript;
}

// The two-space separator appears only when both parts are present.
TEST(MeetingText, DateLine) {
    EXPECT_EQ(date_line("2026-01-05", "12:00"), "2026-01-05  12:00");
    EXPECT_EQ(date_line("2026-01-05", ""), "2026-01-05");
    EXPECT_EQ(date_line("", "12:00"), "12:00");
    EXPECT_EQ(date_line("", ""), "");
}

TEST(MeetingText, TheFallbackNoticeCountsItsWords) {
    // The dash between two spaces is a word of its own.
    EXPECT_EQ(count_meeting_words(
                  "[System audio unavailable — switched to mic: No WASAPI loopback device found]"),
              12);
}

// Order follows the number passed with each text, not the order of the calls.
TEST(MeetingTexts, ASlowChunkTakesItsOwnPlace) {
    Meeting m;
    m.add_text(2, "second chunk");
    m.add_text(3, "third chunk");
    m.add_text(1, "first chunk");  // overtaken by the two after it
    // Number 0 sorts ahead of chunk 1, so the notice leads although it is added last.
    m.add_text(0, "[notice]");
    EXPECT_EQ(m.transcript(), "[notice]\nfirst chunk\nsecond chunk\nthird chunk");
    EXPECT_EQ(Meeting().transcript(), "");
}

}  // namespace
}  // namespace talvo
