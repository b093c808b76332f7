// The writing style, byte for byte: the record files against golden files, and the escaping
// rules one value at a time.
#include <gtest/gtest.h>

#include "store/corrections.h"
#include "store/json_style.h"
#include "store/record_files.h"
#include "store/vocabulary.h"
#include "store_fixture.h"

namespace talvo::testing {
namespace {

// Compares the exact bytes that the store writes with golden files kept beside the tests, and with
// short expected texts written in place. The fixture tests go through the real save calls, so they
// cover the whole file as it lies on disk; the others call dump_json directly and touch no data
// file. A change of indentation, line ending, number form or escape therefore fails here even when
// the JSON still means the same.
const fs::path GOLDEN = TALVO_STORE_GOLDEN;

std::string golden(const char* name) {
    return read_bytes(GOLDEN / name);
}

class JsonStyleTest : public StoreTest {};

TEST_F(JsonStyleTest, UsageWithForeignKeyMatchesGolden) {
    // Begins with a key that set_usage is not asked to change, so the comparison covers the old
    // and the new member together.
    write_bytes(file(USAGE_FILE), R"({"theme": "dark"})");
    set_usage("licence_email", "anna@example.com");
    EXPECT_EQ(read_bytes(file(USAGE_FILE)), golden("usage_foreign_key.json"));
}

TEST_F(JsonStyleTest, StatsEscapesAndFractionsMatchGolden) {
    Json first = Json::object();
    first["time"] = "09:05";
    first["date"] = "2025-03-14";
    // Mixes characters of several UTF-8 lengths with quotes, a backslash, a plain slash and
    // control characters. The space after each hex escape ends it.
    first["text"] = "caf\u00e9 \u2615 \U0001F600 a/b \"q\" \\ tab\tend\nline \x7f \x01 \b\f\r";
    first["words"] = 9;
    first["duration_s"] = 12.0;
    Json second = Json::object();
    second["time"] = "09:06";
    second["date"] = "2025-03-14";
    second["text"] = "";
    second["words"] = 0;
    second["duration_s"] = 3.2;
    append_transcription(first);
    append_transcription(second);
    EXPECT_EQ(read_bytes(file(STATS_FILE)), golden("stats_escapes.json"));
}

TEST_F(JsonStyleTest, MeetingWithIntegerDurationMatchesGolden) {
    Json meeting = Json::object();
    meeting["date"] = "2025-03-14";
    meeting["time"] = "09:30";
    // An integer here and 12.0 in the record above: the style writes 12 and 12.0, so the number's
    // type shows in the file.
    meeting["duration_s"] = 12;
    meeting["words"] = 4;
    meeting["transcript"] = "first chunk\nsecond chunk";
    append_meeting(meeting);
    EXPECT_EQ(read_bytes(file(MEETINGS_FILE)), golden("meetings_two_chunks.json"));
}

TEST_F(JsonStyleTest, VocabularyAndCorrectionsMatchGolden) {
    std::string error;
    ASSERT_TRUE(save_vocab({"Kubernetes", "Zo\u00eb", "name"}, &error)) << error;
    EXPECT_EQ(read_bytes(file(VOCAB_FILE)), golden("vocabulary.json"));
    // In the last pair the replacement ends in a backslash and the letter n, two characters and
    // not a line break, so the backslash itself has to be escaped.
    ASSERT_TRUE(
        save_corrections({{"teh", "the"}, {"na\u00efve", "naive"}, {"x", "$1 & \\n"}}, &error))
        << error;
    EXPECT_EQ(read_bytes(file(CORRECTIONS_FILE)), golden("corrections.json"));
}

TEST(JsonStyle, EmptyContainersAndNullMatchGolden) {
    Json value = Json::object();
    value["licence_email"] = nullptr;
    value["tags"] = Json::array();
    value["extra"] = Json::object();
    // Empty containers are also placed inside other containers, where indentation could otherwise
    // creep in.
    value["nested"] = Json::array({Json::array(), Json{{"deep", Json::object()}}});
    EXPECT_EQ(dump_json(value), golden("empty_values.json"));
}

TEST(JsonStyle, ScalarsAndEscapes) {
    struct Case {
        Json value;
        std::string expected;
    };
    // A character beyond 16 bits becomes two escapes: U+1F600 less 0x10000 is 0xF600, whose upper
    // ten bits give d83d and lower ten de00. DEL is escaped as well, while a slash stays as it is.
    const Case cases[] = {
        {Json::object(), "{}"},
        {Json::array(), "[]"},
        {12, "12"},
        {12.0, "12.0"},
        {3.2, "3.2"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-7, "-7"},
        {nullptr, "null"},
        {"caf\u00e9", R"("caf\u00e9")"},
        {"\U0001F600", R"("\ud83d\ude00")"},
        {"\u00ff\u0100\uffff", R"("\u00ff\u0100\uffff")"},
        {"~\x7f", R"("~\u007f")"},
        {"\x1f\x01", R"("\u001f\u0001")"},
        {"a\nb\r\t\b\f", R"("a\nb\r\t\b\f")"},
        {"\"\\/", R"("\"\\/")"},
        // Bytes that are not UTF-8 become U+FFFD rather than failing the save.
        {std::string("ok\xff"), R"("ok\ufffd")"},
    };
    for (const Case& c : cases) EXPECT_EQ(dump_json(c.value), c.expected) << c.expected;
}

TEST(JsonStyle, LineBreaksInsideStringsStayEscapes) {
    const std::string out = dump_json(Json{{"t", "one\ntwo\r\nthree"}});
    // Real CR LF bytes stand only between the lines of the layout; the breaks in the value come
    // out as backslash escapes.
    EXPECT_EQ(out, "{\r\n  \"t\": \"one\\ntwo\\r\\nthree\"\r\n}");
}

}  // namespace
}  // namespace talvo::testing
