#include "store/corrections.h"

#include <mutex>
#include <string_view>
#include <utility>

#include "core/paths.h"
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
    auto& members = read.value.get_ref<Json::object_t&>();
    rules.reserve(members.size());
    for (auto& [wrong, right] : members) {
        if (wrong.empty() || !right.is_string()) {
            *state = FileState::Unreadable;
            continue;
        }
        rules.emplace_back(wrong, std::move(right.get_ref<std::string&>()));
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

// A text as code points, with each one's simple case folding beside it; folded once, however
// many rules scan it.
struct FoldedText {
    std::u32string chars;
    std::u32string folded;

    void assign(std::u32string text) {
        chars = std::move(text);
        folded.resize(chars.size());
        for (size_t i = 0; i < chars.size(); ++i) folded[i] = fold_case(chars[i]);
    }
    void append(const FoldedText& from, size_t begin, size_t end) {
        chars.append(from.chars, begin, end - begin);
        folded.append(from.folded, begin, end - begin);
    }
};

// One rule over `in`, left to right, into `out`; false (and `out` untouched) when the rule
// matches nowhere.
bool apply_rule(const FoldedText& in, const std::u32string& folded_wrong, const FoldedText& right,
                FoldedText& out) {
    const std::u32string_view haystack(in.folded);
    const size_t m = folded_wrong.size();
    size_t copied = 0;
    bool changed = false;
    for (size_t at = haystack.find(folded_wrong); at != std::u32string_view::npos;
         at = haystack.find(folded_wrong, at)) {
        if (!word_boundary(in.chars, at) || !word_boundary(in.chars, at + m)) {
            ++at;
            continue;
        }
        if (!changed) {
            out.chars.clear();
            out.folded.clear();
            changed = true;
        }
        out.append(in, copied, at);
        out.append(right, 0, right.chars.size());
        at += m;
        copied = at;
    }
    if (changed) out.append(in, copied, in.chars.size());
    return changed;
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
        FoldedText current;
        current.assign(decode_utf8(text));
        FoldedText next;
        FoldedText right;
        bool changed = false;
        for (const auto& [wrong_text, right_text] : rules) {
            if (wrong_text.empty()) continue;
            FoldedText wrong;
            wrong.assign(decode_utf8(wrong_text));
            right.assign(decode_utf8(right_text));
            if (apply_rule(current, wrong.folded, right, next)) {
                std::swap(current, next);
                changed = true;
            }
        }
        return changed ? encode_utf8(current.chars) : text;
    } catch (...) {
        // Only memory can run out here; the text then goes on uncorrected.
        return text;
    }
}

}  // namespace talvo
