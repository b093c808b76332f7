// The corrections engine on any text and any rules, against a plain character-by-character
// reading of the rule. The input is split at NUL bytes into the text and then wrong, right,
// wrong, right, ...
#include <string>

#include "fuzz_support.h"
#include "store/corrections.h"
#include "store/unicode_text.h"

namespace {

using namespace talvo;

bool boundary(const std::u32string& t, size_t at) {
    const bool before = at > 0 && is_word_char(t[at - 1]);
    const bool after = at < t.size() && is_word_char(t[at]);
    return before != after;
}

// Each rule in turn: at every position, an occurrence that starts and ends at a word boundary
// is replaced and the scan goes on behind it; otherwise the character is kept.
std::string reference(const std::string& text, const Corrections& rules) {
    std::u32string cur = decode_utf8(text);
    for (const auto& [wrong_text, right_text] : rules) {
        const std::u32string wrong = decode_utf8(wrong_text);
        const std::u32string right = decode_utf8(right_text);
        if (wrong.empty()) continue;
        std::u32string out;
        size_t i = 0;
        while (i < cur.size()) {
            bool hit = i + wrong.size() <= cur.size();
            for (size_t k = 0; hit && k < wrong.size(); ++k)
                hit = fold_case(cur[i + k]) == fold_case(wrong[k]);
            if (hit && boundary(cur, i) && boundary(cur, i + wrong.size())) {
                out += right;
                i += wrong.size();
            } else {
                out.push_back(cur[i++]);
            }
        }
        cur = out;
    }
    return encode_utf8(cur);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = input.find('\0', start)) != std::string::npos; start = at + 1)
        parts.push_back(input.substr(start, at - start));
    parts.push_back(input.substr(start));
    Corrections rules;
    for (size_t i = 1; i + 1 < parts.size(); i += 2) rules.emplace_back(parts[i], parts[i + 1]);
    const std::string out = apply_corrections(parts[0], rules);
    fuzz::require(out == reference(parts[0], rules), "engine agrees with the plain reading");
    // Bytes that are not UTF-8 pass through: with no rules the text comes back as it was.
    fuzz::require(apply_corrections(parts[0], {}) == parts[0], "no rules leave the text alone");
    return 0;
}
