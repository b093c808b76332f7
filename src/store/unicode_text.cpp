/*
 * Converts between UTF-8 and code points and classifies characters. Invalid bytes are carried
 * along instead of dropped: decode_utf8 stores each as RAW_BYTE_BASE plus its value and
 * encode_utf8 turns it back, which relies on that base lying above the real code points. Decoding
 * and trimming both step through utf8_at and treat its zero result as one invalid byte. The word
 * and case functions answer ASCII directly and ask Qt for the rest.
 */
#include "store/unicode_text.h"

#include <QChar>

namespace talvo {

namespace {

bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

}  // namespace

// Gives the length in bytes of the character at i, or 0 with *cp untouched when the bytes there
// are not valid UTF-8. The caller must ensure i < text.size().
size_t utf8_at(std::string_view text, size_t i, char32_t* cp) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    size_t len = 0;
    char32_t v = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        // 0xC0 and 0xC1 are left out and keep len 0: they could only begin an overlong form of an
        // ASCII character.
        len = 2;
        v = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        v = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        v = b0 & 0x07;
        min = 0x10000;
    }
    if (len == 0 || i + len > text.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if (!is_continuation(b)) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        v = (v << 6) | (b & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 gives 0, below 0x800), surrogates, and values past the last
    // code point (F4 90 80 80 gives 0x110000).
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return len;
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        const size_t len = utf8_at(text, i, &cp);
        if (len > 0) {
            out.push_back(cp);
            i += len;
        } else {
            out.push_back(RAW_BYTE_BASE + static_cast<unsigned char>(text[i]));
            // Moving on by a single byte lets a valid character right after the bad one still be
            // decoded.
            ++i;
        }
    }
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The result is a view into `text`, so it must not outlive it. One forward pass finds both ends: "
// a b " gives begin 1 and end 4, hence "a b". Invalid bytes count as text and are kept.
std::string_view trim_white_space(std::string_view text) {
    size_t begin = 0;
    size_t end = 0;  // one past the last character that is not white space
    bool leading = true;
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        size_t len = utf8_at(text, i, &cp);
        const bool space = len > 0 && is_white_space(cp);
        if (len == 0) len = 1;
        if (!space) {
            if (leading) begin = i;
            leading = false;
            end = i + len;
        }
        i += len;
    }
    return leading ? std::string_view() : text.substr(begin, end - begin);
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        // Must be tested first, or a carried raw byte would be encoded as a four-byte character.
        if (c >= RAW_BYTE_BASE) {
            out.push_back(static_cast<char>(c - RAW_BYTE_BASE));
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // U+00E9 becomes C3 A9: its upper bits give 3 and its low six bits 0x29.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool is_word_char(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    }
    // Carried raw bytes end here and are not word characters.
    if (c > 0x10FFFF) return false;
    // Combining marks fall to the default, so an accent stored as its own code point is not a word
    // character, while a superscript two is.
    switch (QChar::category(c)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other:
            return true;
        default:
            return false;
    }
}

char32_t fold_case(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    if (c > 0x10FFFF) return c;
    // Folds one code point to one, so the text keeps its number of characters.
    return QChar::toCaseFolded(c);
}

}  // namespace talvo
