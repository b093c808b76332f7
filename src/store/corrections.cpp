#include "store/corrections.h"

#include <mutex>

#include "app/paths.h"
#include "store/file_locks.h"
#include "store/json_file.h"
#include "store/unicode_text.h"

namespace talvo {

namespace {

// The usable rules, and whether the file holds something they leave out (then a save sets
// the file aside first).
Corrections read_rules(FileState* state) {
    JsonRead read = read_json_file(data_file(CORRECTIONS_FILE), JsonKind::Object);
    *state = read.state;
    Corrections rules;
    if (read.state != FileState::Ok) return rules;
    for (const auto& [wrong, right] : read.value.items()) {
        if (wrong.empty() || !right.is_string()) {
            *state = FileState::Unreadable;
            continue;
        }
        rules.emplace_back(wrong, right.get<std::string>());
    }
    return rules;
}

// Whether position `at` of `text` lies between a word character and a character that is not
// one; the ends of the text count as neighbours that are not word characters.
bool word_boundary(const std::u32string& text, size_t at) {
    const bool before = at > 0 && is_word_char(text[at - 1]);
    const bool after = at < text.size() && is_word_char(text[at]);
    return before != after;
}

// One rule over `text`, left to right, into `out`.
void apply_rule(const std::u32string& text, const std::u32string& folded_wrong,
                const std::u32string& right, std::u32string& out) {
    out.clear();
    out.reserve(text.size() + text.size() / 4);
    const size_t n = text.size();
    const size_t m = folded_wrong.size();
    size_t i = 0;
    while (i < n) {
        bool hit = i + m <= n && fold_case(text[i]) == folded_wrong[0];
        for (size_t k = 1; hit && k < m; ++k) hit = fold_case(text[i + k]) == folded_wrong[k];
        if (hit && word_boundary(text, i) && word_boundary(text, i + m)) {
            out += right;
            i += m;
        } else {
            out.push_back(text[i++]);
        }
    }
}

}  // namespace

Corrections load_corrections() {
    try {
        std::lock_guard lock(corrections_lock());
        FileState state;
        return read_rules(&state);
    } catch (...) {
        return {};
    }
}

bool save_corrections(const Corrections& rules, std::string* error) {
    try {
        if (!ensure_data_dir(error)) return false;
        std::lock_guard lock(corrections_lock());
        FileState state;
        read_rules(&state);
        Json object = Json::object();
        for (const auto& [wrong, right] : rules) object[wrong] = right;
        return save_json_file(data_file(CORRECTIONS_FILE), object, state, error);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

std::string apply_corrections(const std::string& text, const Corrections& rules) {
    try {
        std::u32string current = decode_utf8(text);
        std::u32string next;
        for (const auto& [wrong, right] : rules) {
            if (wrong.empty()) continue;
            std::u32string folded = decode_utf8(wrong);
            for (char32_t& c : folded) c = fold_case(c);
            apply_rule(current, folded, decode_utf8(right), next);
            current.swap(next);
        }
        return encode_utf8(current);
    } catch (...) {
        // Only memory can run out here; the text then goes on uncorrected.
        return text;
    }
}

}  // namespace talvo
