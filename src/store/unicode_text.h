// Text as code points: the one UTF-8 decoder and the one definition of white space of the
// program. UTF-8 is decoded strictly; a byte that is not part of a valid sequence becomes a code
// of its own above the Unicode range, which is neither a letter, a number nor white space and is
// encoded back as the same byte, so that text passes through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace talvo {

inline constexpr char32_t RAW_BYTE_BASE = 0x110000;

// The length of the valid UTF-8 sequence at text[i] and its code point in *cp, or 0 when the
// bytes there are not one (cut, overlong, a surrogate, beyond U+10FFFF).
size_t utf8_at(std::string_view text, size_t i, char32_t* cp);
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);

// A letter (Lu, Ll, Lt, Lm, Lo), a character with a numeric value (Nd, Nl, No) or the
// underscore.
bool is_word_char(char32_t c);
// The Unicode White_Space property.
bool is_white_space(char32_t c);
// The text without the white space at both ends; bytes that are not UTF-8 count as text.
std::string_view trim_white_space(std::string_view text);
// Unicode simple case folding: one character to one character.
char32_t fold_case(char32_t c);

}  // namespace talvo
