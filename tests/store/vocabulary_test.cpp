// The vocabulary's request form, and reading and saving both rule files.
#include <gtest/gtest.h>

#include "store/corrections.h"
#include "store/vocabulary.h"
#include "store_fixture.h"

namespace talvo::testing {
namespace {

class RuleFilesTest : public StoreTest {};

TEST_F(RuleFilesTest, VocabularyRequestForm) {
    struct Case {
        const char* content;  // nullptr: no file
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, ""},
        {R"(["Kubernetes", "Anna Lindqvist"])", "Kubernetes,Anna Lindqvist"},
        {R"(["a,b", "", "c"])", "a,b,,c"},
        {R"(["dup", "dup"])", "dup,dup"},
        {"[]", ""},
        {R"(["word", 3])", ""},
        {R"(["word", null])", ""},
        {R"({"word": "x"})", ""},
        {"\"word\"", ""},
        {"[\"word\"", ""},
        {"\xef\xbb\xbf[\"bom\"]", "bom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(none)");
        fs::remove(file(VOCAB_FILE));
        if (c.content) write_bytes(file(VOCAB_FILE), c.content);
        EXPECT_EQ(load_vocab(), c.expected);
    }
}

TEST_F(RuleFilesTest, CorrectionsFromFile) {
    struct Case {
        const char* content;  // nullptr: no file
        Corrections expected;
    };
    const Case cases[] = {
        {nullptr, {}},
        {R"({"teh": "the", "acctually": "actually"})", {{"teh", "the"}, {"acctually", "actually"}}},
        // A wrong text named twice: the later value, in the first place.
        {R"({"a": "1", "b": "2", "a": "3"})", {{"a", "3"}, {"b", "2"}}},
        // What the editor never writes is left out without failing.
        {R"({"": "x", "n": 1, "z": null, "arr": ["y"], "o": {}, "ok": "fine", "empty": ""})",
         {{"ok", "fine"}, {"empty", ""}}},
        {R"(["teh", "the"])", {}},
        {"{\"teh\": ", {}},
        {"null", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(none)");
        fs::remove(file(CORRECTIONS_FILE));
        if (c.content) write_bytes(file(CORRECTIONS_FILE), c.content);
        EXPECT_EQ(load_corrections(), c.expected);
    }
}

TEST_F(RuleFilesTest, SavesRecreateTheDataDirectoryAndKeepWhatLoadsLeftOut) {
    fs::remove_all(data_dir_);
    std::string error;
    ASSERT_TRUE(save_vocab({"name", "name"}, &error)) << error;
    EXPECT_EQ(load_vocab(), "name,name");

    // A later wrong text replaces the right text and keeps the first place.
    ASSERT_TRUE(save_corrections({{"a", "1"}, {"b", "2"}, {"a", "3"}}, &error)) << error;
    EXPECT_EQ(load_corrections(), (Corrections{{"a", "3"}, {"b", "2"}}));

    // Entries that the loaders could not use are kept beside the new file.
    const std::string hand_made = R"({"n": 1, "ok": "fine"})";
    write_bytes(file(CORRECTIONS_FILE), hand_made);
    ASSERT_TRUE(save_corrections({{"ok", "fine"}}, &error)) << error;
    auto aside = files_starting(data_dir_, "corrections.json.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_bytes(aside[0]), hand_made);

    write_bytes(file(VOCAB_FILE), R"(["x", 2])");
    ASSERT_TRUE(save_vocab({"x"}, &error)) << error;
    aside = files_starting(data_dir_, "vocabulary.json.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_bytes(aside[0]), R"(["x", 2])");

    // A file that loaded whole is simply replaced.
    ASSERT_TRUE(save_vocab({"y"}, &error)) << error;
    EXPECT_EQ(files_starting(data_dir_, "vocabulary.json.unreadable-").size(), 1u);
}

}  // namespace
}  // namespace talvo::testing
