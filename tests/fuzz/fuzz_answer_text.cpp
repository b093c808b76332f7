// Any bytes as the body of a transcription answer: either the answer's text, which is the
// body's "text" less the white space at its ends, or a failure with its kind and description.
// And trimming any bytes gives a piece of them that is already trimmed and that white space
// added at either end does not change.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "service/transcription.h"

namespace {

using talvo::fuzz::require;

// The Unicode white space characters.
bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// The code point starting at `i` of valid UTF-8 text, and its length in `*len`.
char32_t code_point_at(std::string_view s, size_t i, size_t* len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    *len = b0 < 0x80 ? 1 : b0 < 0xe0 ? 2 : b0 < 0xf0 ? 3 : 4;
    char32_t v = *len == 1 ? b0 : b0 & (0x7f >> *len);
    for (size_t k = 1; k < *len; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    return v;
}

// The length of the white space at the start of valid UTF-8 text.
size_t leading_white(std::string_view s) {
    size_t i = 0, len = 0;
    while (i < s.size() && is_white(code_point_at(s, i, &len))) i += len;
    return i;
}

bool all_white(std::string_view s) {
    return leading_white(s) == s.size();
}

// True when the last code point of valid UTF-8 text is white space.
bool ends_white(std::string_view s) {
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    size_t len = 0;
    return is_white(code_point_at(s, start, &len));
}

void check_answer(std::string_view body) {
    const talvo::AnswerText answer = talvo::read_answer_text(body);
    const auto json = nlohmann::json::parse(body, nullptr, false);
    const bool object = !json.is_discarded() && json.is_object();
    const bool has_text = object && json.contains("text");
    require(answer.ok == (object && (!has_text || json["text"].is_string())),
            "ok exactly when the body is an object whose text, if any, is a string");
    if (!answer.ok) {
        require(!answer.kind.empty() && !answer.error.empty(), "a failure has kind and error");
        require(answer.text.empty(), "a failure has no text");
        return;
    }
    require(answer.kind.empty() && answer.error.empty(), "success has no kind or error");
    // The parser keeps only valid UTF-8, so the text's ends can be read as code points.
    const std::string full = has_text ? json["text"].get<std::string>() : "";
    if (answer.text.empty()) {
        require(all_white(full), "an empty text comes from white space alone");
        return;
    }
    size_t first = 0;
    require(!is_white(code_point_at(answer.text, 0, &first)), "no white space at the start");
    require(!ends_white(answer.text), "no white space at the end");
    const size_t lead = leading_white(full);
    require(full.compare(lead, answer.text.size(), answer.text) == 0,
            "the text is the body's text after its leading white space");
    require(all_white(std::string_view(full).substr(lead + answer.text.size())),
            "only white space follows the text");
}

// Any bytes, UTF-8 or not.
void check_trim(std::string_view bytes) {
    const std::string trimmed = talvo::trim_text(bytes);
    require(bytes.find(trimmed) != std::string_view::npos, "trimming gives a piece of the text");
    require(talvo::trim_text(trimmed) == trimmed, "trimmed text stays as it is");
    // Whole characters of white space around it: NEL, tab, ideographic space, line separator.
    const std::string padded = "\u0085\t\u3000" + std::string(bytes) + "\t\u2028 ";
    require(talvo::trim_text(padded) == trimmed, "white space around the text is removed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_answer(bytes);
    check_trim(bytes);
    return 0;
}
