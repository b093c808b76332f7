// What the vocabulary and corrections editors show and what they save: the stored lists as
// editor text, and the editor's text cut into lines, trimmed and turned back into the lists.
// No widgets and no files here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/corrections.h"

namespace talvo {

// The arrow between a wrong and a right text: "→" (U+2192).
inline constexpr std::string_view CORRECTION_ARROW = "\u2192";

// The text cut at every line break: LF, CR, CR LF (one break), vertical tab, form feed,
// U+001C, U+001D, U+001E, U+0085, U+2028 and U+2029. The pieces point into `text`.
std::vector<std::string_view> editor_lines(std::string_view text);

// One entry per line.
std::string vocab_editor_text(const std::vector<std::string>& entries);
// Every line, trimmed of Unicode white space, that is not empty, in order, duplicates kept.
std::vector<std::string> vocab_from_editor(std::string_view text);

// One line per rule: the wrong text, " → ", the right text.
std::string corrections_editor_text(const Corrections& rules);
// The rules of the lines that hold "→": the wrong text is what stands before the first arrow,
// the right text everything after it (further arrows included), both trimmed. A line without
// an arrow or with an empty side is dropped; a wrong text named again takes the new right
// text and keeps its first place.
Corrections corrections_from_editor(std::string_view text);

}  // namespace talvo
