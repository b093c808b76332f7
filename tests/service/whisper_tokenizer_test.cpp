// The Whisper tokenizer against whisper-tiny's own files (the ids a reference tokenizer gives
// for the same texts), its older file form and merge order on a small fixture, and every
// language of the app's table mapped to a language token of the model.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "account/lang_options.h"
#include "support/temp_dir.h"
#include "whisper/languages.h"
#include "whisper/model_fetch.h"
#include "whisper/tokenizer.h"

namespace fs = std::filesystem;
using talvo::local::whisper::Tokenizer;

namespace {

// whisper-tiny from the model cache (scripts/fetch-models puts it there; fetched if missing).
const Tokenizer& tiny() {
    // The lambda runs once, on the first call, and its result is kept for the whole run, so the
    // tests that need the model share one loaded tokenizer. A failure is kept too: the two
    // expectations report it only in the test that came first, and nothing is tried again.
    static const std::optional<Tokenizer> tokenizer = [] {
        std::string error;
        const auto dir = talvo::local::whisper::resolve_model("openai/whisper-tiny", {}, &error);
        EXPECT_TRUE(dir) << error;
        std::optional<Tokenizer> t;
        // When the model can't be resolved, `error` still holds that message, so the check of `t`
        // below reports the real cause again.
        if (dir) t = Tokenizer::load(*dir, &error);
        EXPECT_TRUE(t) << error;
        return t;
    }();
    // A function that returns a reference can't use ASSERT, so a missing tokenizer leaves by
    // exception; going on would dereference an empty optional. Each later call throws again.
    if (!tokenizer) throw std::runtime_error("whisper-tiny's tokenizer is not available");
    return *tokenizer;
}

// Walks the text one sequence at a time: the lead byte gives the length, and the bytes after it
// must have the form 10xxxxxx. It looks at this structure, not at which code point results.
bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // E6 is 1110 0110, and shifted right by 4 it gives 14, so three bytes are expected. A
        // continuation byte such as 88 fits no row and gives 0.
        const std::size_t n = c < 0x80         ? 1
                              : (c >> 5) == 6  ? 2
                              : (c >> 4) == 14 ? 3
                              : (c >> 3) == 30 ? 4
                                               : 0;
        // A length of 0 must return here, since `i += n` would otherwise never advance. The size
        // check catches a sequence cut at the end before the inner loop reads past it.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

TEST(WhisperTokenizer, EncodesAsTheReferenceTokenizerAndDecodesBack) {
    const struct {
        const char* text;
        std::vector<int> ids;
    } cases[] = {
        {" Go forward ten meters.", {1037, 2128, 2064, 8146, 13}},
        {"Hello, world! It's the end; we'll see\u2014they've gone, I'm sure, you'd know, they're "
         "here.",
         {15947, 11, 1002, 0,   467, 311, 264, 917,  26,  321, 603, 536, 2958, 13162, 600,
          2780,  11, 286,  478, 988, 11,  291, 1116, 458, 11,  436, 434, 510,  13}},
        {" Gr\u00f6\u00dfere \u00dcbungen f\u00fcr K\u00e4se und \u00d6l, sch\u00f6n.",
         {2606, 18595, 323, 10713, 65, 5084, 2959, 40502, 405, 674, 9158, 75, 11, 13527, 13}},
        {" Zorbanthiel Quvexa met Dr. Ngozi-Obiako at 10:45 on 2026-12-29.",
         {1176, 284,  5144,  392, 1187, 2326, 303,  36852, 1131, 2491,  13, 426,  1571, 3992,  12,
          46,   5614, 18501, 412, 1266, 25,   8465, 322,   945,  10880, 12, 4762, 12,   11871, 13}},
        {"  Spaces   between\twords\n\nand lines  ",
         {220, 1738, 2116, 220, 220, 1296, 197, 13832, 198, 198, 474, 3876, 220, 220}},
        {" 3.14159 and 1,000,000 or \u0663\u0664\u0665 and \u00b2\u00b3",
         {805,  13, 7271, 5211, 24,  293, 502, 11,   1360, 11,  1360, 420,
          1447, 96, 149,  97,   149, 98,  293, 1815, 110,  126, 111}},
        {" \u6211\u4eec\u4eca\u5929\u53bb\u516c\u56ed\u6563\u6b65\u3002\u6771\u4eac\u306f\u6674"
         "\u308c\u3067\u3059",
         {8624, 9497, 12074, 6734, 13545, 3919, 255, 7017, 96, 31429, 1543, 18413, 31375, 3065,
          5094, 112, 4132, 4767}},
        {" Price: $42.50 (20% off!) -- e-mail me@example.com #tags @you",
         {25803, 25,  1848, 15628, 13,  2803, 522, 2009, 4,    766, 5700,  1350,  308, 12,
          11799, 385, 31,   3121,  335, 781,  13,  1112, 3536, 83,  12109, 10428, 5616}},
        {"'s 'S 'LL ''s don't DON'T",
         {311, 922, 50, 922, 24010, 12119, 82, 500, 380, 20403, 6, 51}},
        {" \u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac, \u0440\u0443\u0441\u0441\u043a\u0438"
         "\u0439 \u0442\u0435\u043a\u0441\u0442, \u05e2\u05d1\u05e8\u05d9\u05ea, \u0939\u093f"
         "\u0928\u094d\u0926\u0940",
         {18236, 14870, 39452, 35085, 11,    27198, 17146, 1069, 34879, 11,   7535,
          13168, 10009, 11,    37139, 33279, 35082, 27099, 3941, 99,    31881}},
        {" emoji \U0001F389\U0001F44D and \u00f1and\u00fa",
         {31595, 19034, 231, 31017, 235, 293, 34110, 474, 2481}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<int> ids = tiny().encode(c.text);
        EXPECT_EQ(ids, c.ids);
        // Decodes the ids just computed, not the listed ones, so the round trip is checked even
        // where the ids differ. Leading, trailing and repeated spaces must all come back.
        EXPECT_EQ(tiny().decode(ids), c.text);
    }
}

TEST(WhisperTokenizer, LeavesOutSpecialTokensAndNeverGivesBrokenUtf8) {
    const Tokenizer& t = tiny();
    // An unknown token records a failure and yields -1, so the rest of the test still runs; a
    // lambda that returns a value can't use ASSERT.
    const auto id = [&](const char* token) {
        const auto found = t.token_id(token);
        EXPECT_TRUE(found) << token;
        return found.value_or(-1);
    };
    for (const char* special : {"<|startoftranscript|>", "<|en|>", "<|transcribe|>",
                                "<|notimestamps|>", "<|startofprev|>", "<|endoftext|>", "<|1.00|>"})
        EXPECT_TRUE(t.is_special(id(special))) << special;
    // Vocabulary entries spell a leading space as U+0120, so `token_id` is asked for that spelling
    // and not for " the".
    EXPECT_FALSE(t.is_special(id("\u0120the")));

    // Builds a sequence as the model gives it: start, language, opening time, words, closing time,
    // end. Only the words may remain after decoding, with their leading space.
    std::vector<int> tokens{id("<|startoftranscript|>"), id("<|en|>"), id("<|0.00|>")};
    for (const int word : t.encode(" Hello there.")) tokens.push_back(word);
    tokens.push_back(id("<|2.40|>"));
    tokens.push_back(id("<|endoftext|>"));
    EXPECT_EQ(t.decode(tokens), " Hello there.");

    // U+6211 is the bytes E6 88 91; the byte E6 alone is the token "\u00e6".
    const int lead = id("\u00e6");
    // The unfinished character stands at the end of the text, before a space that can't continue
    // it, and before ids outside the vocabulary. Each time it becomes one U+FFFD (EF BF BD), and
    // the ids -5 and 999999 add nothing.
    const struct {
        std::vector<int> tokens;
        std::string text;
    } cases[] = {
        {{id("\u0120go"), lead}, " go\xEF\xBF\xBD"},
        {{lead, id("\u0120go")}, "\xEF\xBF\xBD go"},
        {{lead, -5, 999'999}, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        const std::string text = t.decode(c.tokens);
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(valid_utf8(text));
    }
}

// A small vocabulary whose merges, applied by rank, give " hello" as two tokens; applied left
// to right they would join the space with the "h" first.
TEST(WhisperTokenizer, ReadsEveryFileFormAndMergesByRank) {
    const fs::path dir = talvo::test::make_temp_dir("talvo-tokenizer-");
    ASSERT_FALSE(dir.empty());
    const std::string vocab =
        R"({"h": 0, "e": 1, "l": 2, "o": 3, "\u0120": 4, "he": 5, "ll": 6, "hell": 7,
            "hello": 8, "\u0120h": 9})";
    // The position in this list is the rank, and the lowest rank merges first.
    const char* merges[] = {"h e", "l l", "he ll", "hell o", "\u0120 h"};
    const std::string added = R"({"<|endoftext|>": 10, "<|0.00|>": 11})";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // `load` reads it.
    const auto write = [](const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    };
    // The same merges in three notations: "h e" as one text, ["h", "e"] as a pair, and a plain
    // line below a version header that is not a merge.
    std::string as_strings, as_pairs, as_lines = "#version: 0.2\n";
    for (const char* m : merges) {
        const std::string merge(m);
        const auto space = merge.find(' ');
        as_strings += (as_strings.empty() ? "\"" : ", \"") + merge + "\"";
        as_pairs += std::string(as_pairs.empty() ? "" : ", ") + "[\"" + merge.substr(0, space) +
                    "\", \"" + merge.substr(space + 1) + "\"]";
        as_lines += merge + "\n";
    }
    // `<|0.00|>` is marked as not special here, yet `is_special(11)` must hold below, so the flag
    // alone can't decide it.
    const auto tokenizer_json = [&](const std::string& merge_list) {
        return R"({"added_tokens": [{"id": 10, "content": "<|endoftext|>", "special": true},
                                   {"id": 11, "content": "<|0.00|>", "special": false}],
                  "model": {"type": "BPE", "vocab": )" +
               vocab + R"(, "merges": [)" + merge_list + "]}}";
    };
    const struct {
        const char* form;
        std::vector<std::pair<const char*, std::string>> files;
    } forms[] = {
        {"tokenizer.json, merges as texts", {{"tokenizer.json", tokenizer_json(as_strings)}}},
        {"tokenizer.json, merges as pairs", {{"tokenizer.json", tokenizer_json(as_pairs)}}},
        {"vocab.json and merges.txt",
         {{"vocab.json", vocab}, {"merges.txt", as_lines}, {"added_tokens.json", added}}},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.form);
        // Starts from an empty directory, or the tokenizer.json of the form before would still lie
        // beside vocab.json and merges.txt.
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const auto& [name, text] : form.files) write(dir / name, text);
        std::string error;
        const auto t = Tokenizer::load(dir, &error);
        ASSERT_TRUE(t) << error;
        // The space and h, e, l, l, o become "he", then "ll", "hell" and "hello". By then no lone
        // "h" is left for the last merge, so the space stays alone: 4, 8.
        EXPECT_EQ(t->encode(" hello"), (std::vector<int>{4, 8}));
        EXPECT_EQ(t->encode("hello hello"), (std::vector<int>{8, 4, 8}));
        // Ids 11 and 10 are dropped from the middle and the end; 8, 4, 8 give "hello", a space and
        // "hello".
        EXPECT_EQ(t->decode(std::vector<int>{8, 11, 4, 8, 10}), "hello hello");
        EXPECT_TRUE(t->is_special(10));
        EXPECT_TRUE(t->is_special(11));
        EXPECT_FALSE(t->is_special(8));
        EXPECT_EQ(t->token_id("<|0.00|>"), 11);
    }

    // Text that is not JSON, a negative id, a merge that is neither text nor pair, and a
    // vocab.json without its merges.txt: each must fail the load and give a message.
    for (const auto& [name, text] : std::vector<std::pair<const char*, std::string>>{
             {"tokenizer.json", "{not json"},
             {"tokenizer.json", R"({"model": {"vocab": {"a": -3}, "merges": []}})"},
             {"tokenizer.json", R"({"model": {"vocab": {"a": 0}, "merges": [7]}})"},
             {"vocab.json", R"({"a": 0})"}}) {
        SCOPED_TRACE(text);
        fs::remove_all(dir);
        fs::create_directories(dir);
        write(dir / name, text);
        std::string error;
        EXPECT_FALSE(Tokenizer::load(dir, &error));
        EXPECT_FALSE(error.empty());
    }
    fs::remove_all(dir);
}

TEST(WhisperLanguages, EveryLanguageOfTheAppIsALanguageOfTheModel) {
    for (const auto& option : talvo::LANG_OPTIONS) {
        SCOPED_TRACE(std::string(option.code));
        const auto language = talvo::local::whisper::whisper_language(option.code);
        // The optional is dereferenced next, so a language without a mapping ends the test here;
        // the trace names its code.
        ASSERT_TRUE(language);
        const auto token = tiny().token_id("<|" + *language + "|>");
        ASSERT_TRUE(token);
        EXPECT_TRUE(tiny().is_special(*token));
    }
    // The region is dropped, and "nb" becomes "no", the code used in the model's token.
    const struct {
        const char* code;
        const char* language;
    } regional[] = {{"en-GB", "en"}, {"fr-CA", "fr"}, {"es-419", "es"},
                    {"pt-BR", "pt"}, {"nb", "no"},    {"zh-TW", "zh"}};
    for (const auto& c : regional)
        EXPECT_EQ(talvo::local::whisper::whisper_language(c.code), c.language) << c.code;
    // Codes must match as written: "en-GB" is known, while "EN-GB", the bare "en" and "de-DE" give
    // no language. Cutting off the region of any code would wrongly accept the last one.
    for (const char* other : {"", "en", "EN-GB", "xx", "de-DE", "klingon"})
        EXPECT_FALSE(talvo::local::whisper::whisper_language(other)) << other;
}

}  // namespace
