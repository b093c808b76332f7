// The store's JSON parse gives what the JSON library's own parse gives, in linear time: a
// repeated key takes the later value and keeps its first place, in small objects and in large
// ones alike; anything that is not one whole JSON value of the asked kind is no value.
#include <gtest/gtest.h>

#include <random>

#include "store/json_file.h"

namespace talvo::testing {
namespace {

// Runs parse_json beside the JSON library's own parse and takes the library's answer as the
// expected one, for chosen texts and for randomly damaged ones. Both the verdict and the value are
// compared, and the dumped text too, since equality alone can hide a difference. The last two
// tests check the store's own rules directly: where a repeated key ends up, which kind of value
// the caller asked for, and how deep nesting may go.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// An object of n members "k0".."k{n-1}", then the first `repeats` keys again with new values.
std::string object_with_repeats(int n, int repeats) {
    std::string text = "{";
    for (int i = 0; i < n; ++i)
        text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
    for (int i = 0; i < repeats; ++i) text += "\"k" + std::to_string(i) + "\": \"again\",";
    // The closing brace overwrites the last comma, so n must be at least 1. For n = 2 and one
    // repeat the text is {"k0": 0,"k1": 1,"k0": "again"}.
    text.back() = '}';
    return text;
}

TEST(JsonParseTest, SameValuesAsTheLibrarysParse) {
    const std::string cases[] = {
        R"({})",
        R"([])",
        R"({"a": null, "b": true, "c": false, "d": -12, "e": 18446744073709551615, "f": 1.5e3})",
        R"({"z": 1, "a": {"y": [1, {"x": []}], "b": {}}, "m": "caf\u00e9 \ud83d\ude00"})",
        R"([{"time": "10:00", "words": 3, "duration_s": 12.0}, [], "x", 0])",
        "\xef\xbb\xbf{\"bom\": 1}",
        object_with_repeats(3, 2),
        object_with_repeats(200, 50),
        R"({"outer": {"k": 1, "k": 2}, "outer": {"j": 3}})",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 80));
        const std::optional<Json> ours = parse_json(text, JsonKind::Any);
        // Stops here when nothing was parsed, because the lines below read the value through the
        // optional.
        ASSERT_TRUE(ours.has_value());
        const Json theirs = Json::parse(text);
        EXPECT_EQ(*ours, theirs);
        // The library counts 12 and 12.0 as equal; their dumps differ, so this catches an integer
        // that was read as a fraction.
        EXPECT_EQ(ours->dump(), theirs.dump()) << "member order or number types differ";
    }
}

// Whether the library accepts the text, and the store's parse agrees on it and on the value.
void expect_same_as_library(const std::string& text) {
    // With exceptions turned off, a text that the library refuses comes back as a discarded value,
    // which serves as its "no".
    const Json theirs = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    const std::optional<Json> ours = parse_json(text, JsonKind::Any);
    // The verdicts must match before any values are compared. When both refuse the text there is
    // nothing further to check.
    ASSERT_EQ(ours.has_value(), !theirs.is_discarded());
    if (ours) {
        EXPECT_EQ(*ours, theirs);
        EXPECT_EQ(ours->dump(), theirs.dump());
    }
}

TEST(JsonParseTest, AcceptsAndRejectsWhatTheLibraryDoes) {
    // The list carries no expected results; the library decides each one. It holds integers on and
    // just past the 64-bit limits, broken surrogate pairs and malformed UTF-8. The exponent alone
    // does not settle a number's size: 0.01e310 is 1e308 and fits a double, while 1e400 does not.
    const std::string cases[] = {
        "0",
        "-0",
        "-",
        "01",
        "+1",
        "1.",
        ".5",
        "1.5",
        "1e5",
        "1E+2",
        "0.1e-2",
        "1e",
        "1e+",
        "-9223372036854775808",
        "-9223372036854775809",
        "18446744073709551615",
        "18446744073709551616",
        "1e400",
        "-1e400",
        "1e-400",
        "0.0000001e-330",
        "0.5e494",
        "-0.5e494",
        "0.000e999",
        "12.5e-999",
        "0.01e310",
        "10e-325",
        "1e99999999999999999999999",
        "1e-99999999999999999999999",
        "123456789.987654321",
        "true",
        "false",
        "null",
        "tru",
        "nul",
        "nulll",
        "True",
        " \t\r\n 1 \n",
        "1 2",
        "\f1",
        "\"\\u0000\"",
        "\"\\ud83d\\ude00\"",
        "\"\\ud83d\"",
        "\"\\ude00\"",
        "\"\\ud83dx\"",
        "\"\\u12\"",
        "\"\\u00E9\\/\\b\\f\\n\\r\\t\"",
        "\"\\x\"",
        "\"a\tb\"",
        "\"a\x01\"",
        "\"\xc3\xa9\"",
        "\"\xc0\xaf\"",
        "\"\xe0\x80\xaf\"",
        "\"\xed\xa0\x80\"",
        "\"\xef\xbf\xbf\"",
        "\"\xf4\x8f\xbf\xbf\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xf8\x88\x80\x80\x80\"",
        "\"\xe2\x82\"",
        "\"unterminated",
        "[1,]",
        "[,1]",
        "[1 2]",
        "[]]",
        "[[]",
        "{\"a\":}",
        "{\"a\" 1}",
        "{,}",
        "{\"a\":1,}",
        "{1:2}",
        "{\"a\":1 \"b\":2}",
        "{\"a\":[{\"b\":null}],\"c\":{}}",
        "\xef\xbb\xbf[]",
        "\xef\xbb[]",
        "[1]\xef\xbb\xbf",
        "",
        "   ",
        "/* */ 1",
        "[1] // x",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        expect_same_as_library(text);
    }
    // A NUL byte ends the text for the library: padding after the value, or a cut.
    for (const std::string& text : {std::string("[1]\0\0\0", 6), std::string("12\0x", 4),
                                   std::string("[1,\0 2]", 7), std::string("\"a\0\"", 4)}) {
        // The lengths are passed explicitly because a string built from the bare literal would
        // stop at its first NUL; [1] with three NULs after it is six bytes.
        SCOPED_TRACE(text);
        expect_same_as_library(text);
    }
}

TEST(JsonParseTest, AgreesWithTheLibraryOnDamagedFiles) {
    // Record files with random bytes changed, cut or repeated: both parses take or refuse the
    // same texts and give the same values.
    const std::string base =
        "{\r\n  \"licence_email\": null,\r\n  \"language_code\": \"de-DE\",\r\n  \"words_today\": "
        "1234,\r\n  \"words_today_date\": \"2025-03-14\",\r\n  \"list\": [1.5, -2, 3e2, true, "
        "false, "
        "{\"caf\\u00e9\": \"\\ud83d\\ude00 \xc3\xa9\"}]\r\n}";
    // Structural characters, pieces of numbers and words, and bytes that break UTF-8 when they
    // land alone.
    const std::string alphabet = "{}[],:\"\\ -+.0123456789eEtrufalsn\r\n\xc3\xa9\xff\xed\xa0u";
    // The fixed seed repeats the same edits on every run, so a failing round can be reproduced.
    std::mt19937 rng(20250314);
    for (int round = 0; round < 3000; ++round) {
        std::string text = base;
        const int edits = 1 + static_cast<int>(rng() % 3);
        // An empty text has no position to pick, and the remainder by a size of zero would be
        // undefined.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = rng() % text.size();
            switch (rng() % 3) {
                case 0:
                    text[at] = alphabet[rng() % alphabet.size()];
                    break;
                case 1:
                    // Removes one to four bytes; a count that runs past the end is cut off there.
                    text.erase(at, 1 + rng() % 4);
                    break;
                case 2:
                    // Copies one to six bytes from anywhere in the text, which can double a comma
                    // or a quote, or split a character.
                    text.insert(at, text.substr(rng() % text.size(), 1 + rng() % 6));
                    break;
            }
        }
        SCOPED_TRACE(text);
        expect_same_as_library(text);
        // A failed ASSERT in the helper returns only from the helper, so the loop has to look for
        // the failure itself and stop at the first damaged text that differs.
        if (::testing::Test::HasFailure()) break;
    }
}

TEST(JsonParseTest, RepeatedKeyTakesTheLaterValueInTheFirstPlace) {
    for (int n : {4, 7, 8, 9, 1000}) {
        SCOPED_TRACE(n);
        const std::optional<Json> value = parse_json(object_with_repeats(n, 3), JsonKind::Object);
        ASSERT_TRUE(value.has_value());
        // Repeats add no members: for n = 1000 the text lists 1003, and 1000 remain.
        ASSERT_EQ(value->size(), static_cast<size_t>(n));
        const std::vector<std::string> keys = keys_of(*value);
        // k0 to k2 were written again at the end but must still stand first.
        for (int i = 0; i < n; ++i) EXPECT_EQ(keys[i], "k" + std::to_string(i));
        for (int i = 0; i < 3; ++i) EXPECT_EQ((*value)["k" + std::to_string(i)], "again");
        // The three repeats cover k0 to k2, so k3 is the first key to keep its original number.
        EXPECT_EQ((*value)["k3"], n > 3 ? Json(3) : Json("again"));
    }
}

TEST(JsonParseTest, AnythingButOneValueOfTheKindIsNone) {
    // The limit itself is allowed: exactly MAX_JSON_DEPTH open brackets parse, and one more is
    // refused, also when the array sits inside an object.
    const std::string deep =
        std::string(MAX_JSON_DEPTH + 1, '[') + std::string(MAX_JSON_DEPTH + 1, ']');
    const std::string deepest = std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']');
    struct Case {
        std::string text;
        JsonKind kind;
        bool ok;
    } cases[] = {
        {"", JsonKind::Any, false},
        {"{} {}", JsonKind::Any, false},
        {"{\"a\": 1,}", JsonKind::Any, false},
        {"{\"a\" 1}", JsonKind::Any, false},
        {"[1, 2", JsonKind::Any, false},
        {"[\"\xff\"]", JsonKind::Any, false},
        {"[]", JsonKind::Object, false},
        {"{}", JsonKind::Array, false},
        {"\"text\"", JsonKind::Any, true},
        {"12", JsonKind::Object, false},
        {deepest, JsonKind::Array, true},
        {deep, JsonKind::Array, false},
        {"{\"a\": " + deep + "}", JsonKind::Object, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        // A complete value of another kind is refused like a broken one: [] fails where an object
        // is asked for, and 12 passes only under Any.
        EXPECT_EQ(parse_json(c.text, c.kind).has_value(), c.ok);
    }
}

}  // namespace
}  // namespace talvo::testing
