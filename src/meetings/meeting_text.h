// The texts that the Meetings page shows: the clock, word counts, a card's title and length.
#pragma once

#include <string>
#include <string_view>

namespace talvo {

// Runs of characters between white space.
long long count_meeting_words(std::string_view text);
// "1,234 words" (and "1 words").
std::string words_text(long long words);
// The running clock "{mm}:{ss}", at least two digits each: 59 -> 00:59, 6000 -> 100:00.
std::string clock_text(long long seconds);
// A card's length: "45s", "1m 00s", "60m 00s".
std::string length_text(long long seconds);
// A card's title: the transcript's first line, trimmed, cut to 38 code points and "…";
// "Untitled meeting" when that line is empty.
std::string meeting_title(std::string_view transcript);
// "{date}  {time}", trimmed at both ends.
std::string date_line(std::string_view date, std::string_view time);

}  // namespace talvo
