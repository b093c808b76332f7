/*
 * Translates text to token ids and back by way of a byte alphabet in which each byte is written as
 * one printable character, so merges and vocabulary entries are plain string lookups.
 * Tokenizer::load fills the tables that the other methods only read. Encoding cuts the text into
 * words, spells each word in the alphabet and joins neighbouring symbols by merge rank before
 * looking up ids. Decoding maps the characters back to bytes, joins the bytes of the given tokens
 * and only then checks them as UTF-8.
 */
#include "tokenizer.h"

#include <QChar>
#include <array>
#include <climits>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace talvo::local::whisper {
namespace {

using json = nlohmann::json;

// One UTF-8 character at the start of `s`: its code point and length, or, for bytes that do
// not form a whole character, `valid` false and the length of the longest valid beginning
// (at least 1), which is what a lossy reading replaces by one U+FFFD.
struct Utf8Char {
    char32_t code = 0;
    // Starts at 1 so that a byte which cannot begin a character still moves the calling loops
    // forward.
    std::size_t length = 1;
    bool valid = false;
};

// `s` must not be empty, because its first byte is read unchecked; the callers loop only while
// text is left.
Utf8Char next_utf8(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t need = 0;
    char32_t code = 0;
    // Narrowed below for four lead bytes: E0 and F0 would otherwise admit overlong forms, ED the
    // surrogates, and F4 code points above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {};
    }
    for (std::size_t i = 1; i <= need; ++i) {
        // The text ends inside the character: E2 82 alone gives length 2 and `valid` false, so
        // both bytes are replaced together.
        if (i >= s.size()) return {0, i, false};
        const unsigned char b = byte(i);
        const unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
        // The offending byte is not counted, as it may begin the next character: in E2 41 the
        // length is 1 and the 41 is read next as "A".
        if (b < lo || b > hi) return {0, i, false};
        // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
        code = (code << 6) | (b & 0x3F);
    }
    return {code, need + 1, true};
}

// The inverse of next_utf8 for a valid code point; nothing here rejects surrogates or values above
// U+10FFFF. For example 0x120 becomes C4 A0.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The byte-level alphabet: every byte stands for a printable character, the printable ASCII
// and Latin-1 bytes for themselves and the rest for U+0100 onwards, in order.
struct ByteAlphabet {
    std::array<std::string, 256> text;  // byte -> its character as UTF-8
    std::array<char32_t, 256> code{};   // byte -> its character
    ByteAlphabet() {
        char32_t extra = 256;
        for (int b = 0; b < 256; ++b) {
            // Leaves out 68 bytes: 0 to 32, 127 to 160, and 173. The space is among them, so no
            // symbol spelled in this alphabet contains one and a space can separate the two halves
            // of a merge key.
            const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174;
            // `extra` advances only for the bytes left out, so the space, byte 32, becomes 256 +
            // 32 = U+0120 and the newline, byte 10, becomes U+010A.
            code[b] = printable ? static_cast<char32_t>(b) : extra++;
            append_utf8(text[b], code[b]);
        }
    }
    // The byte a character stands for, or -1.
    int byte_of(char32_t c) const {
        // Holds only for bytes that stand for themselves; a literal space fails here, since
        // code[32] is U+0120, and ends as -1.
        if (c < 256 && code[c] == c) return static_cast<int>(c);
        // The 68 replaced bytes occupy U+0100 to U+0143, so a character beyond them is refused
        // without a search.
        if (c >= 256 && c < 256 + 68) {
            for (int b = 0; b < 256; ++b)
                if (code[b] == c) return b;
        }
        return -1;
    }
};

// Built on the first call and shared afterwards; the language makes the initialization of a local
// static safe across threads.
const ByteAlphabet& alphabet() {
    static const ByteAlphabet table;
    return table;
}

enum class Kind { letter, number, space, other };

Kind kind_of(const Utf8Char& c) {
    // Stray bytes count as symbols, so they join a neighbouring run of punctuation and no input
    // byte is lost.
    if (!c.valid) return Kind::other;
    // Must come before the category switch: tabs and newlines are control characters by category
    // and would otherwise end as `other`.
    if (QChar::isSpace(c.code)) return Kind::space;
    switch (QChar::category(c.code)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
            return Kind::letter;
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other:
            return Kind::number;
        default:
            return Kind::other;
    }
}

// The text split as the byte-level pre-tokenizer splits it: the contractions 's 't 're 've 'm
// 'll 'd, then ` ?\p{L}+`, ` ?\p{N}+`, ` ?[^\s\p{L}\p{N}]+`, `\s+(?!\S)` and `\s+`, the first
// alternative that matches at each place.
std::vector<std::string_view> split_words(std::string_view text) {
    struct Char {
        std::size_t at;
        std::size_t length;
        Kind kind;
    };
    // The text is classified once up front, so the rules below can look ahead by character index
    // instead of by byte.
    std::vector<Char> chars;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = next_utf8(text.substr(at));
        chars.push_back({at, c.length, kind_of(c)});
        at += c.length;
    }
    std::vector<std::string_view> words;
    const std::size_t n = chars.size();
    // Takes character indexes with `to` exclusive, and turns them into a view of the caller's
    // text; the views are valid only as long as that text is.
    auto piece = [&](std::size_t from, std::size_t to) {
        const std::size_t end = to < n ? chars[to].at : text.size();
        words.push_back(text.substr(chars[from].at, end - chars[from].at));
    };
    // A place past the end reads as white space, which lets the rules look ahead without a bounds
    // check.
    auto kind = [&](std::size_t i) { return i < n ? chars[i].kind : Kind::space; };
    auto is = [&](std::size_t i, char c) {
        return i < n && chars[i].length == 1 && text[chars[i].at] == c;
    };
    std::size_t i = 0;
    while (i < n) {
        // Tried only where a word would start, and only in lower case: "don't" gives "don" and
        // "'t", while in "'S" the apostrophe and the letter become separate words.
        if (is(i, '\'')) {
            std::size_t len = 0;
            if (is(i + 1, 's') || is(i + 1, 't') || is(i + 1, 'm') || is(i + 1, 'd'))
                len = 2;
            else if ((is(i + 1, 'r') && is(i + 2, 'e')) || (is(i + 1, 'v') && is(i + 2, 'e')) ||
                     (is(i + 1, 'l') && is(i + 2, 'l')))
                len = 3;
            if (len > 0) {
                piece(i, i + len);
                i += len;
                continue;
            }
        }
        const std::size_t start = i;
        // One plain space is taken into the word after it, so "a b" gives "a" and " b". A tab or
        // newline is not, and a space followed by more white space is left to the run below.
        const std::size_t body = is(i, ' ') && i + 1 < n && kind(i + 1) != Kind::space ? i + 1 : i;
        const Kind k = kind(body);
        if (k != Kind::space) {
            // The word runs on while the class stays the same: " ab12" gives " ab" and "12".
            std::size_t j = body + 1;
            while (j < n && kind(j) == k) ++j;
            piece(start, j);
            i = j;
            continue;
        }
        // A run of white space: all of it at the end of the text, otherwise all but its last
        // character (which then opens the next word), or the one character of a run of one.
        std::size_t j = i;
        while (j < n && kind(j) == Kind::space) ++j;
        // In "a", three spaces, "b" the run is 3 long, so two spaces become a word and the third
        // opens " b". A single newline before "b" stands alone; without that case `to` would equal
        // `i` and the loop would not advance.
        const std::size_t to = j == n || j - i == 1 ? j : j - 1;
        piece(i, to);
        i = to;
    }
    return words;
}

bool read_file(const std::filesystem::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return static_cast<bool>(in) || in.eof();
}

// On failure `*error` is set if a pointer was given, so load can return at once without adding a
// message.
std::optional<json> read_json(const std::filesystem::path& path, std::string* error) {
    std::string text;
    if (!read_file(path, text)) {
        if (error) *error = "cannot read " + path.string();
        return std::nullopt;
    }
    // With exceptions turned off, bad JSON comes back as a discarded value, which is tested next.
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        if (error) *error = path.string() + " is not valid JSON";
        return std::nullopt;
    }
    return value;
}

}  // namespace

// Gathers vocabulary, added tokens and merges into lists first, whichever file layout is found,
// then checks the ids and builds the tables in one place.
std::optional<Tokenizer> Tokenizer::load(const std::filesystem::path& dir, std::string* error) {
    Tokenizer t;
    std::vector<std::pair<std::string, int>> vocab;
    std::vector<std::pair<std::string, int>> added;
    std::vector<std::pair<std::string, std::string>> merges;
    std::error_code ec;
    const auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::nullopt;
    };
    // When this file exists it decides the outcome: a damaged one is an error, not a reason to try
    // vocab.json. The `ec` form reports trouble as "not there" instead of throwing.
    if (std::filesystem::exists(dir / "tokenizer.json", ec)) {
        const auto doc = read_json(dir / "tokenizer.json", error);
        if (!doc) return std::nullopt;
        // Points into `doc`, so it is good only inside this block; the strings needed later are
        // copied into the lists.
        const json* model = doc->is_object() && doc->contains("model") ? &(*doc)["model"] : nullptr;
        if (!model || !model->is_object() || !model->contains("vocab") ||
            !(*model)["vocab"].is_object() || !model->contains("merges") ||
            !(*model)["merges"].is_array())
            return fail("tokenizer.json holds no BPE vocabulary and merges");
        for (const auto& [text, id] : (*model)["vocab"].items())
            if (id.is_number_integer()) vocab.emplace_back(text, id.get<int>());
        // A merge may be one string, "a b", or a pair, ["a", "b"]; both end as the same two
        // halves. A bad entry fails the load instead of being skipped, and a merge's place in the
        // list is its rank.
        for (const auto& merge : (*model)["merges"]) {
            if (merge.is_string()) {
                const std::string m = merge.get<std::string>();
                const auto space = m.find(' ');
                if (space == std::string::npos) return fail("tokenizer.json has a bad merge");
                merges.emplace_back(m.substr(0, space), m.substr(space + 1));
            } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() &&
                       merge[1].is_string()) {
                merges.emplace_back(merge[0].get<std::string>(), merge[1].get<std::string>());
            } else {
                return fail("tokenizer.json has a bad merge");
            }
        }
        if (doc->contains("added_tokens") && (*doc)["added_tokens"].is_array())
            for (const auto& token : (*doc)["added_tokens"])
                if (token.is_object() && token.contains("content") &&
                    token["content"].is_string() && token.contains("id") &&
                    token["id"].is_number_integer())
                    added.emplace_back(token["content"].get<std::string>(), token["id"].get<int>());
    } else {
        const auto doc = read_json(dir / "vocab.json", error);
        if (!doc) return std::nullopt;
        if (!doc->is_object()) return fail("vocab.json is not a table of tokens");
        for (const auto& [text, id] : doc->items())
            if (id.is_number_integer()) vocab.emplace_back(text, id.get<int>());
        std::ifstream in(dir / "merges.txt", std::ios::binary);
        if (!in) return fail("cannot read " + (dir / "merges.txt").string());
        std::string line;
        while (std::getline(in, line)) {
            // The file is opened in binary mode, so a Windows line end leaves a carriage return
            // that would become part of the right half.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Only the "#version" heading is skipped, not every line starting with "#", since "#"
            // can itself be the left half of a merge.
            if (line.empty() || line.rfind("#version", 0) == 0) continue;
            const auto space = line.find(' ');
            if (space == std::string::npos) return fail("merges.txt has a bad line");
            merges.emplace_back(line.substr(0, space), line.substr(space + 1));
        }
        // Optional: without it the tokenizer has no special tokens, but a file that exists and
        // cannot be parsed fails the load.
        if (std::filesystem::exists(dir / "added_tokens.json", ec)) {
            const auto extra = read_json(dir / "added_tokens.json", error);
            if (!extra) return std::nullopt;
            if (extra->is_object())
                for (const auto& [text, id] : extra->items())
                    if (id.is_number_integer()) added.emplace_back(text, id.get<int>());
        }
    }
    if (vocab.empty()) return fail("the tokenizer's vocabulary is empty");
    // Ids index tables, so keep them to a sane range.
    constexpr int max_id = 1 << 22;
    int top = -1;
    for (const auto* list : {&vocab, &added})
        for (const auto& [text, id] : *list) {
            // Checked before any table is sized or indexed; it also bounds the memory one large id
            // could claim.
            if (id < 0 || id >= max_id) return fail("the tokenizer has a token id out of range");
            top = std::max(top, id);
        }
    // Sized by the largest id, not by the number of tokens: ids 0 and 5 alone give six entries, of
    // which 1 to 4 stay empty.
    t.tokens_.resize(static_cast<std::size_t>(top) + 1);
    t.special_.assign(t.tokens_.size(), false);
    for (const auto& [text, id] : vocab) {
        t.ids_[text] = id;
        t.tokens_[static_cast<std::size_t>(id)] = text;
    }
    // Runs after the vocabulary so that an added token wins when both lists use the same id or the
    // same text.
    for (const auto& [text, id] : added) {
        t.ids_[text] = id;
        t.tokens_[static_cast<std::size_t>(id)] = text;
        t.special_[static_cast<std::size_t>(id)] = true;
    }
    // The key has the form bpe() looks up, halves joined by a space. emplace keeps the first
    // entry, so a repeated merge retains its lower, stronger rank.
    for (std::size_t rank = 0; rank < merges.size(); ++rank)
        t.merge_rank_.emplace(merges[rank].first + ' ' + merges[rank].second,
                              static_cast<int>(rank));
    return t;
}

// Starts from one symbol per byte and joins the best-ranked neighbouring pair until no pair is
// known. With "l o" at rank 0 and "lo w" at rank 1, "low" goes from l, o, w to lo, w to low. Each
// round removes at least one symbol, so the loop ends.
std::vector<int> Tokenizer::bpe(std::string_view piece) const {
    const ByteAlphabet& abc = alphabet();
    std::vector<std::string> parts;
    parts.reserve(piece.size());
    for (const char ch : piece) parts.push_back(abc.text[static_cast<unsigned char>(ch)]);
    std::string key;
    while (parts.size() > 1) {
        // INT_MAX means that no neighbouring pair has a merge.
        int best = INT_MAX;
        std::size_t best_at = 0;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            key.assign(parts[i]).append(1, ' ').append(parts[i + 1]);
            const auto found = merge_rank_.find(key);
            if (found != merge_rank_.end() && found->second < best) {
                best = found->second;
                best_at = i;
            }
        }
        if (best == INT_MAX) break;
        const std::string left = parts[best_at], right = parts[best_at + 1];
        std::vector<std::string> merged;
        merged.reserve(parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // Joins each occurrence of the pair in one pass from left to right without overlap: a,
            // a, a with the merge "a a" becomes aa, a.
            if (i + 1 < parts.size() && parts[i] == left && parts[i + 1] == right) {
                merged.push_back(left + right);
                ++i;
            } else {
                merged.push_back(std::move(parts[i]));
            }
        }
        parts = std::move(merged);
    }
    std::vector<int> ids;
    ids.reserve(parts.size());
    for (const std::string& part : parts) {
        const auto found = ids_.find(part);
        if (found != ids_.end()) {
            ids.push_back(found->second);
            continue;
        }
        // A vocabulary without this merge result: fall back to its single bytes.
        std::size_t at = 0;
        // The part is spelled in the alphabet, so each character here is one original byte. A byte
        // whose character has no id is left out of the result.
        while (at < part.size()) {
            const Utf8Char c = next_utf8(std::string_view(part).substr(at));
            std::string one(part.substr(at, c.length));
            const auto single = ids_.find(one);
            if (single != ids_.end()) ids.push_back(single->second);
            at += c.length;
        }
    }
    return ids;
}

// Merges never reach across a word boundary, because each word goes through bpe() alone. Empty
// text gives an empty list.
std::vector<int> Tokenizer::encode(std::string_view text) const {
    std::vector<int> ids;
    for (const std::string_view word : split_words(text)) {
        const std::vector<int> part = bpe(word);
        ids.insert(ids.end(), part.begin(), part.end());
    }
    return ids;
}

std::string Tokenizer::decode(std::span<const int> tokens) const {
    const ByteAlphabet& abc = alphabet();
    // Bytes are collected over all tokens before being read as UTF-8, since one character may be
    // split between tokens: C3 from one and A9 from the next form a single "é".
    std::string bytes;
    for (const int id : tokens) {
        if (id < 0 || id >= size() || special_[static_cast<std::size_t>(id)]) continue;
        const std::string& token = tokens_[static_cast<std::size_t>(id)];
        for (std::size_t at = 0; at < token.size();) {
            const Utf8Char c = next_utf8(std::string_view(token).substr(at));
            // A character outside the alphabet gives -1 and is copied as it stands, so added text
            // that is not in byte spelling survives.
            const int b = c.valid ? abc.byte_of(c.code) : -1;
            if (b >= 0)
                bytes += static_cast<char>(b);
            else
                bytes.append(token, at, c.length);
            at += c.length;
        }
    }
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Char c = next_utf8(std::string_view(bytes).substr(at));
        // Each broken stretch gives one replacement: E2 82 41 becomes U+FFFD followed by "A".
        if (c.valid)
            text.append(bytes, at, c.length);
        else
            text += "\xEF\xBF\xBD";
        at += c.length;
    }
    return text;
}

// Matches the stored spelling, so a word with a leading space must be given with U+0120 in its
// place.
std::optional<int> Tokenizer::token_id(std::string_view token) const {
    const auto found = ids_.find(std::string(token));
    if (found == ids_.end()) return std::nullopt;
    return found->second;
}

bool Tokenizer::is_special(int id) const {
    return id >= 0 && id < size() && special_[static_cast<std::size_t>(id)];
}

}  // namespace talvo::local::whisper
