// A JSON text read as a stream of events (start and end of objects and arrays, keys, scalars)
// in one pass over the bytes, as the JSON library's event-driven reader gives them but several
// times faster: strings are copied in runs, numbers read with std::from_chars (the same in
// every locale). It accepts exactly the texts that the library accepts: RFC 8259 with UTF-8
// checked strings, a leading byte-order mark skipped, nothing but white space after the value
// (up to a NUL byte, where the text ends).
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::json_reader {

namespace detail {

inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

// The length of the well-formed UTF-8 sequence at p (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF); 0 when there is none.
inline size_t utf8_length(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = p[0];
    auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xbf) {
        return p + i < end && p[i] >= lo && p[i] <= hi;
    };
    if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
    if (c == 0xe0) return cont(1, 0xa0) && cont(2) ? 3 : 0;
    if ((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xed) return cont(1, 0x80, 0x9f) && cont(2) ? 3 : 0;
    if (c == 0xf0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xf1 && c <= 0xf3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xf4) return cont(1, 0x80, 0x8f) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

class Reader {
  public:
    explicit Reader(std::string_view text)
        : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

    void skip_space() {
        while (p_ < end_ && is_space(static_cast<char>(*p_))) ++p_;
    }
    bool at_end() const { return p_ >= end_; }
    int peek() const { return p_ < end_ ? *p_ : -1; }
    void advance() { ++p_; }
    void skip_bom() {
        if (end_ - p_ >= 3 && p_[0] == 0xef && p_[1] == 0xbb && p_[2] == 0xbf) p_ += 3;
    }

    bool literal(std::string_view word) {
        if (static_cast<size_t>(end_ - p_) < word.size() ||
            std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    // After the opening quotation mark; leaves p_ behind the closing one.
    bool string(std::string& out) {
        out.clear();
        for (;;) {
            const unsigned char* run = p_;
            while (p_ < end_ && *p_ >= 0x20 && *p_ < 0x80 && *p_ != '"' && *p_ != '\\') ++p_;
            out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p_ - run));
            if (p_ >= end_) return false;
            const unsigned char c = *p_;
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                const size_t n = utf8_length(p_, end_);
                if (n == 0) return false;
                out.append(reinterpret_cast<const char*>(p_), n);
                p_ += n;
                continue;
            }
            if (!escape(out)) return false;
        }
    }

    // A number token; gives which kind it is through the sink's calls.
    template <class Sink>
    bool number(Sink& sink) {
        const unsigned char* start = p_;
        if (p_ < end_ && *p_ == '-') ++p_;
        if (p_ >= end_) return false;
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && is_digit(*p_)) ++p_;
        } else {
            return false;
        }
        bool integer = true;
        if (p_ < end_ && *p_ == '.') {
            integer = false;
            ++p_;
            if (!digits()) return false;
        }
        const unsigned char* mantissa_end = p_;
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digits()) return false;
        }
        const char* first = reinterpret_cast<const char*>(start);
        const char* last = reinterpret_cast<const char*>(p_);
        if (integer) {
            if (*first == '-') {
                std::int64_t v = 0;
                if (std::from_chars(first, last, v).ec == std::errc())
                    return sink.number_integer(v);
            } else {
                std::uint64_t v = 0;
                if (std::from_chars(first, last, v).ec == std::errc())
                    return sink.number_unsigned(v);
            }
            // Too large for an integer: a floating-point number, as the library reads it.
        }
        double v = 0;
        const auto [ptr, ec] = std::from_chars(first, last, v);
        if (ec == std::errc::result_out_of_range) {
            // Too small to be told from zero reads as zero; too large is an error.
            if (!below_one(start, mantissa_end, p_)) return false;
            v = *first == '-' ? -0.0 : 0.0;
        } else if (ec != std::errc() || ptr != last) {
            return false;
        }
        return sink.number_float(v, std::string());
    }

  private:
    static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

    // Whether the nonzero number [first, last) with its mantissa ending at `mantissa_end` is
    // smaller than one in size: the power of ten of its first significant digit plus its
    // exponent is negative.
    static bool below_one(const unsigned char* first, const unsigned char* mantissa_end,
                          const unsigned char* last) {
        if (*first == '-') ++first;
        std::int64_t lead = -1;  // the power of ten of the first significant digit
        std::int64_t place = 0;  // the digits before the point, then the zeros after it
        const unsigned char* p = first;
        for (; p < mantissa_end && *p != '.'; ++p) ++place;
        if (!(place == 1 && *first == '0')) {
            lead = place - 1;
        } else if (p < mantissa_end) {
            for (++p; p < mantissa_end && *p == '0'; ++p) --lead;
        }
        // The exponent, held at a bound far beyond any length a text can have.
        constexpr std::int64_t BOUND = std::int64_t{1} << 50;
        std::int64_t exponent = 0;
        bool negative = false;
        p = mantissa_end;
        if (p < last) {
            ++p;  // 'e' or 'E'
            if (*p == '+' || *p == '-') negative = *p++ == '-';
            for (; p < last; ++p) exponent = std::min(BOUND, exponent * 10 + (*p - '0'));
        }
        return lead + (negative ? -exponent : exponent) < 0;
    }

    bool digits() {
        const unsigned char* start = p_;
        while (p_ < end_ && is_digit(*p_)) ++p_;
        return p_ > start;
    }

    bool hex4(std::uint32_t& v) {
        if (end_ - p_ < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = *p_++;
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= c - '0';
            else if (c >= 'a' && c <= 'f')
                v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v |= c - 'A' + 10;
            else
                return false;
        }
        return true;
    }

    // At the backslash.
    bool escape(std::string& out) {
        ++p_;
        if (p_ >= end_) return false;
        switch (*p_++) {
            case '"':
                out.push_back('"');
                return true;
            case '\\':
                out.push_back('\\');
                return true;
            case '/':
                out.push_back('/');
                return true;
            case 'b':
                out.push_back('\b');
                return true;
            case 'f':
                out.push_back('\f');
                return true;
            case 'n':
                out.push_back('\n');
                return true;
            case 'r':
                out.push_back('\r');
                return true;
            case 't':
                out.push_back('\t');
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        std::uint32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xdc00 && cp <= 0xdfff) return false;  // a low surrogate alone
        if (cp >= 0xd800 && cp <= 0xdbff) {
            std::uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xdc00 || low > 0xdfff) return false;
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
        }
        append_utf8(out, cp);
        return true;
    }

    const unsigned char* p_;
    const unsigned char* end_;
};

}  // namespace detail

// Reads `text` and reports it to `sink`, which has the event functions of the JSON library's
// SAX interface (null, boolean, number_integer, number_unsigned, number_float, string,
// start_object, key, end_object, start_array, end_array), each giving false to stop. True
// when the whole text was one JSON value and the sink took every event.
template <class Sink>
bool read(std::string_view text, Sink& sink) {
    // A NUL byte ends the text, as it ends it for the JSON library's reader: a file padded with
    // NUL bytes after its value reads as it did before.
    text = text.substr(0, text.find('\0'));
    detail::Reader r(text);
    r.skip_bom();
    std::vector<char> open;  // '{' or '[' for every container being read
    std::string s;
    enum class Next { Value, ValueOrEnd, Key, KeyOrEnd, CommaOrEnd } next = Next::Value;
    for (;;) {
        r.skip_space();
        const int c = r.peek();
        if (c < 0) return false;
        switch (next) {
            case Next::ValueOrEnd:
                if (c == ']') {
                    r.advance();
                    open.pop_back();
                    if (!sink.end_array()) return false;
                    break;
                }
                [[fallthrough]];
            case Next::Value:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    if (!r.number(sink)) return false;
                    break;
                }
                r.advance();
                if (c == '{') {
                    open.push_back('{');
                    if (!sink.start_object(static_cast<size_t>(-1))) return false;
                    next = Next::KeyOrEnd;
                    continue;
                }
                if (c == '[') {
                    open.push_back('[');
                    if (!sink.start_array(static_cast<size_t>(-1))) return false;
                    next = Next::ValueOrEnd;
                    continue;
                }
                if (c == '"') {
                    if (!r.string(s) || !sink.string(s)) return false;
                } else if (c == 't') {
                    if (!r.literal("rue") || !sink.boolean(true)) return false;
                } else if (c == 'f') {
                    if (!r.literal("alse") || !sink.boolean(false)) return false;
                } else if (c == 'n') {
                    if (!r.literal("ull") || !sink.null()) return false;
                } else {
                    return false;
                }
                break;
            case Next::KeyOrEnd:
                if (c == '}') {
                    r.advance();
                    open.pop_back();
                    if (!sink.end_object()) return false;
                    break;
                }
                [[fallthrough]];
            case Next::Key:
                if (c != '"') return false;
                r.advance();
                if (!r.string(s) || !sink.key(s)) return false;
                r.skip_space();
                if (r.peek() != ':') return false;
                r.advance();
                next = Next::Value;
                continue;
            case Next::CommaOrEnd:
                r.advance();
                if (c == ',') {
                    next = open.back() == '{' ? Next::Key : Next::Value;
                    continue;
                }
                if (c != (open.back() == '{' ? '}' : ']')) return false;
                open.pop_back();
                if (!(c == '}' ? sink.end_object() : sink.end_array())) return false;
                break;
        }
        // A value is complete.
        if (open.empty()) {
            r.skip_space();
            return r.at_end();
        }
        next = Next::CommaOrEnd;
    }
}

}  // namespace talvo::json_reader
