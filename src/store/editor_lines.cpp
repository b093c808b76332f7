/*
 * Converts the vocabulary and corrections lists to editor text and back. Both directions back from
 * text go through editor_lines, which cuts without copying, so its views are valid only as long as
 * the text they point into; the lists themselves own copies. Blank or incomplete lines are dropped
 * on the way back.
 */
#include "store/editor_lines.h"

#include <unordered_map>

#include "store/unicode_text.h"

namespace talvo {

namespace {

// The length in bytes of the line break that starts at text[i], or 0 when none does.
size_t line_break_at(std::string_view text, size_t i) {
    // Plain char may be signed, and then bytes such as 0xC2 would be negative and match no case
    // below.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    switch (byte(i)) {
        case '\r':
            // Taking CR LF as one break of two bytes avoids an empty line between them.
            return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        case '\n':
        case 0x0B:
        case 0x0C:
        case 0x1C:
        case 0x1D:
        case 0x1E:
            return 1;
        case 0xC2:  // U+0085
            // The bounds are tested first, so a sequence cut off at the end of the text is
            // ordinary content.
            return i + 1 < text.size() && byte(i + 1) == 0x85 ? 2 : 0;
        case 0xE2:  // U+2028, U+2029
            return i + 2 < text.size() && byte(i + 1) == 0x80 &&
                           (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)
                       ? 3
                       : 0;
        default:
            return 0;
    }
}

}  // namespace

std::vector<std::string_view> editor_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size();) {
        if (const size_t len = line_break_at(text, i)) {
            lines.push_back(text.substr(start, i - start));
            i += len;
            start = i;
        } else {
            ++i;
        }
    }
    // The rest is added even when empty: "a\n" gives "a" and "", and empty text gives one empty
    // line.
    lines.push_back(text.substr(start));
    return lines;
}

std::string vocab_editor_text(const std::vector<std::string>& entries) {
    std::string text;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) text.push_back('\n');
        text += entries[i];
    }
    return text;
}

std::vector<std::string> vocab_from_editor(std::string_view text) {
    std::vector<std::string> entries;
    for (std::string_view line : editor_lines(text)) {
        const std::string_view entry = trim_white_space(line);
        if (!entry.empty()) entries.emplace_back(entry);
    }
    return entries;
}

std::string corrections_editor_text(const Corrections& rules) {
    std::string text;
    for (size_t i = 0; i < rules.size(); ++i) {
        if (i > 0) text.push_back('\n');
        text.append(rules[i].first).append(" ").append(CORRECTION_ARROW).append(" ");
        text.append(rules[i].second);
    }
    return text;
}

Corrections corrections_from_editor(std::string_view text) {
    Corrections rules;
    std::unordered_map<std::string_view, size_t> place;  // wrong text -> index in `rules`
    for (std::string_view line : editor_lines(text)) {
        // Positions are in bytes and the arrow takes three: in "teh → the" it starts at 4, so the
        // right side is cut from 7 and then trimmed.
        const size_t arrow = line.find(CORRECTION_ARROW);
        if (arrow == std::string_view::npos) continue;
        const std::string_view wrong = trim_white_space(line.substr(0, arrow));
        const std::string_view right =
            trim_white_space(line.substr(arrow + CORRECTION_ARROW.size()));
        if (wrong.empty() || right.empty()) continue;
        // The keys point into `text`, which outlives the map.
        const auto [it, added] = place.try_emplace(wrong, rules.size());
        // The lines "a → b", "c → d", "a → e" give (a, e), (c, d): the third finds index 0 in the
        // map and replaces only the right text.
        if (added)
            rules.emplace_back(wrong, right);
        else
            rules[it->second].second = right;
    }
    return rules;
}

}  // namespace talvo
