// Text as code points for the corrections engine. UTF-8 is decoded strictly; a byte that is
// not part of a valid sequence becomes a code of its own above the Unicode range, which is
// neither a letter nor a number and is encoded back as the same byte, so that text passes
// through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace talvo {

inline constexpr char32_t RAW_BYTE_BASE = 0x110000;

std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);

// A letter (Lu, Ll, Lt, Lm, Lo), a character with a numeric value (Nd, Nl, No) or the
// underscore.
bool is_word_char(char32_t c);
// Unicode simple case folding: one character to one character.
char32_t fold_case(char32_t c);

}  // namespace talvo
