// The one definition of white space: the answer's trimming, the word count and the token file
// all go by it.
#include <gtest/gtest.h>

#include "store/unicode_text.h"

namespace talvo {
namespace {

TEST(WhiteSpace, IsTheUnicodeWhiteSpaceProperty) {
    for (char32_t c :
         std::initializer_list<char32_t>{0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680,
                                         0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
        EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    // The information separators, the zero-width space and the byte-order mark are not.
    for (char32_t c :
         std::initializer_list<char32_t>{0x00, 0x08, 0x0E, 0x1C, 0x1D, 0x1E, 0x1F, 0x200B, 0x2060,
                                         0xFEFF, 0x41, RAW_BYTE_BASE + 0x20})
        EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(WhiteSpace, TrimKeepsEverythingThatIsNotWhiteSpace) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  a  b  ", "a  b"},
        {"\u3000\u00a0word\u2029", "word"},
        {"\x1c"
         "a"
         "\x1f",
         "\x1c"
         "a"
         "\x1f"},
        {"\xff x \xfe", "\xff x \xfe"},  // bytes that are not UTF-8 are text
        {" \xc2", "\xc2"},               // so is a cut sequence
        {"\xe2\x80\xa8", ""},            // U+2028 alone
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Utf8, DecoderRejectsWhatIsNotUtf8AndKeepsItsBytes) {
    const struct {
        std::string_view in;
        std::u32string out;
    } cases[] = {
        {"a\u00e9\u20ac\U0001F600", U"a\u00e9\u20ac\U0001F600"},
        {"\xc0\xaf", {RAW_BYTE_BASE + 0xC0, RAW_BYTE_BASE + 0xAF}},  // overlong
        {"\xed\xa0\x80", {RAW_BYTE_BASE + 0xED, RAW_BYTE_BASE + 0xA0, RAW_BYTE_BASE + 0x80}},
        {"\xf4\x90\x80\x80",
         {RAW_BYTE_BASE + 0xF4, RAW_BYTE_BASE + 0x90, RAW_BYTE_BASE + 0x80,
          RAW_BYTE_BASE + 0x80}},                                    // past U+10FFFF
        {"\xe2\x82", {RAW_BYTE_BASE + 0xE2, RAW_BYTE_BASE + 0x82}},  // cut
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8(c.in), c.out) << c.in;
        EXPECT_EQ(encode_utf8(decode_utf8(c.in)), c.in);
    }
}

}  // namespace
}  // namespace talvo
