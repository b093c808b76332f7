// The store's JSON parse gives what the JSON library's own parse gives, in linear time: a
// repeated key takes the later value and keeps its first place, in small objects and in large
// ones alike; anything that is not one whole JSON value of the asked kind is no value.
#include <gtest/gtest.h>

#include "store/json_file.h"

namespace talvo::testing {
namespace {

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
        ASSERT_TRUE(ours.has_value());
        const Json theirs = Json::parse(text);
        EXPECT_EQ(*ours, theirs);
        EXPECT_EQ(ours->dump(), theirs.dump()) << "member order or number types differ";
    }
}

TEST(JsonParseTest, RepeatedKeyTakesTheLaterValueInTheFirstPlace) {
    for (int n : {4, 7, 8, 9, 1000}) {
        SCOPED_TRACE(n);
        const std::optional<Json> value = parse_json(object_with_repeats(n, 3), JsonKind::Object);
        ASSERT_TRUE(value.has_value());
        ASSERT_EQ(value->size(), static_cast<size_t>(n));
        const std::vector<std::string> keys = keys_of(*value);
        for (int i = 0; i < n; ++i) EXPECT_EQ(keys[i], "k" + std::to_string(i));
        for (int i = 0; i < 3; ++i) EXPECT_EQ((*value)["k" + std::to_string(i)], "again");
        EXPECT_EQ((*value)["k3"], n > 3 ? Json(3) : Json("again"));
    }
}

TEST(JsonParseTest, AnythingButOneValueOfTheKindIsNone) {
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
        EXPECT_EQ(parse_json(c.text, c.kind).has_value(), c.ok);
    }
}

}  // namespace
}  // namespace talvo::testing
