// Any bytes as the text the Whisper tokenizer encodes (a request's vocabulary) and as token ids
// it decodes (what the model wrote): the vocabulary holds every byte's character and a few
// merges, so valid UTF-8 comes back unchanged from its tokens, and any ids decode to valid UTF-8.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "whisper/tokenizer.h"

namespace {

using talvo::fuzz::require;
using talvo::local::whisper::Tokenizer;

// Two bytes are the longest form written, which holds up to U+07FF. The callers stay below that:
// 68 bytes are not printable, so the highest character passed in is 256 + 67 = U+0143.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
        const unsigned char c = b(0);
        std::size_t n = 0;
        // These bounds narrow only the second byte: after E0 a value under A0 would be overlong,
        // after ED one over 9F a surrogate, after F0 one under 90 overlong, and after F4 one over
        // 8F above U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80)
            n = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            n = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // Must come before the loop below, which would otherwise read past the end of a sequence
        // that is cut short.
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (b(k) < l || b(k) > h) return false;
        }
        i += n;
    }
    return true;
}

// Every byte as its byte-level character (ids 0-255, in the alphabet's order), some merges of
// English and German letters, and two added tokens.
const Tokenizer& tokenizer() {
    // Built on the first input and kept for the whole run, so the file is written and loaded once
    // per process.
    static const Tokenizer t = [] {
        std::vector<char32_t> chars;
        char32_t extra = 256;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174;
            // The space, byte 32, is the 33rd byte without a printable form and becomes 256 + 32 =
            // U+0120, in UTF-8 C4 A0, the spelling used in the merges below.
            chars.push_back(printable ? static_cast<char32_t>(b) : extra++);
        }
        std::string vocab = "{";
        for (int b = 0; b < 256; ++b) {
            std::string c;
            append_utf8(c, chars[static_cast<std::size_t>(b)]);
            // No other character needs a JSON escape, since the control bytes were moved to 256
            // and up.
            if (c == "\"" || c == "\\") c = "\\" + c;
            vocab += (b ? ", \"" : "\"") + c + "\": " + std::to_string(b);
        }
        // A pair may use the result of an earlier one, as "in" + "g" does, so the order matters.
        const char* merges[][2] = {
            {"t", "h"}, {"\xC4\xA0", "th"}, {"e", "r"}, {"\xC3\x83", "\xC2\xBC"},
            {"i", "n"}, {"in", "g"},        {"'", "s"}};
        std::string merge_list;
        int id = 256;
        for (const auto& m : merges) {
            vocab += ", \"" + std::string(m[0]) + m[1] + "\": " + std::to_string(id++);
            merge_list +=
                (merge_list.empty() ? "\"" : ", \"") + std::string(m[0]) + " " + m[1] + "\"";
        }
        vocab += "}";
        const std::string json =
            R"({"added_tokens": [{"id": 300, "content": "<|endoftext|>"}, {"id": 301, "content": "<|0.00|>"}],)"
            R"( "model": {"vocab": )" +
            vocab + R"(, "merges": [)" + merge_list + "]}}";
        const auto dir = std::filesystem::temp_directory_path() / "talvo-fuzz-tokenizer";
        std::filesystem::create_directories(dir);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is loaded.
        std::ofstream(dir / "tokenizer.json", std::ios::binary) << json;
        std::string error;
        auto loaded = Tokenizer::load(dir, &error);
        if (!loaded) talvo::fuzz::fail(error.c_str());
        return *loaded;
    }();
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Tokenizer& t = tokenizer();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<int> ids = t.encode(text);
    // The 7 is the number of merges and must change with them. The added tokens, 300 and 301, lie
    // outside the range, so text that spells one out must still encode as ordinary characters.
    for (const int id : ids)
        require(id >= 0 && id < 256 + 7, "encode gave an id outside the vocabulary");
    const std::string back = t.decode(ids);
    require(valid_utf8(back), "decode gave invalid UTF-8");
    if (valid_utf8(text)) require(back == text, "valid UTF-8 did not come back from its tokens");

    std::vector<int> any(size / 2);
    // Low byte first and signed: 2C 01 gives 300, an added token, and FF FF gives -1, so unknown
    // and negative ids are tried too. An odd last byte is left out.
    for (std::size_t i = 0; i < any.size(); ++i)
        any[i] = static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8);
    require(valid_utf8(t.decode(any)), "decode of any ids gave invalid UTF-8");
    return 0;
}
