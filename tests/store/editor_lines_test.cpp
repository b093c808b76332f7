// The editors' line rules: where lines break, what trimming removes, how a rule line is read,
// and what the stored lists look like as editor text.
#include <gtest/gtest.h>

#include "store/editor_lines.h"

namespace talvo {
namespace {

using Lines = std::vector<std::string>;

Lines lines_of(std::string_view text) {
    Lines out;
    for (std::string_view line : editor_lines(text)) out.emplace_back(line);
    return out;
}

TEST(EditorLines, EveryLineBreakCutsOnce) {
    struct Case {
        const char* name;
        std::string text;
        Lines lines;
    };
    const Case cases[] = {
        {"LF", "a\nb", {"a", "b"}},
        {"CR", "a\rb", {"a", "b"}},
        {"CR LF is one break", "a\r\nb", {"a", "b"}},
        {"LF CR is two", "a\n\rb", {"a", "", "b"}},
        {"vertical tab", "a\vb", {"a", "b"}},
        {"form feed", "a\fb", {"a", "b"}},
        {"file separator",
         "a\x1c"
         "b",
         {"a", "b"}},
        {"group separator",
         "a\x1d"
         "b",
         {"a", "b"}},
        {"record separator",
         "a\x1e"
         "b",
         {"a", "b"}},
        {"next line", "a\u0085b", {"a", "b"}},
        {"line separator", "a\u2028b", {"a", "b"}},
        {"paragraph separator", "a\u2029b", {"a", "b"}},
        {"unit separator is text",
         "a\x1f"
         "b",
         {"a\x1f"
          "b"}},
        {"tab is text", "a\tb", {"a\tb"}},
        {"U+2027 is text", "a\u2027b", {"a\u2027b"}},
        {"a lone C2 byte is text",
         "a\xc2"
         "b",
         {"a\xc2"
          "b"}},
        {"a cut U+2028 is text", "a\xe2\x80", {"a\xe2\x80"}},
        {"trailing break", "a\n", {"a", ""}},
        {"empty", "", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lines_of(c.text), c.lines);
    }
}

TEST(EditorLines, VocabularyKeepsTrimmedNonEmptyLinesInOrder) {
    EXPECT_EQ(vocab_from_editor(" name \n\nname"), (Lines{"name", "name"}));
    // Unicode white space at both ends goes, inner white space stays.
    EXPECT_EQ(vocab_from_editor("\u00a0\u3000Anna  Lindqvist\u2003\t\r\n \u202f \u2029Qt 6"),
              (Lines{"Anna  Lindqvist", "Qt 6"}));
    EXPECT_EQ(vocab_from_editor(" \n\t\n\u00a0"), Lines{});
    // Text that is not UTF-8 is kept as it is.
    EXPECT_EQ(vocab_from_editor(" \xff\xfe "), Lines{"\xff\xfe"});
}

TEST(EditorLines, RuleLines) {
    struct Case {
        const char* text;
        Corrections rules;
    };
    const Case cases[] = {
        {"teh → the", {{"teh", "the"}}},
        {"teh→the", {{"teh", "the"}}},
        {"  gonna   →   going to  ", {{"gonna", "going to"}}},
        // Only the Unicode arrow separates; an ASCII arrow is no rule.
        {"a -> b", {}},
        {"a => b", {}},
        {"a → b → c", {{"a", "b → c"}}},
        {"x →", {}},
        {"→ y", {}},
        {" \u00a0→\u00a0 ", {}},
        {"no arrow", {}},
        // The same wrong text again: the first place, the last right text.
        {"a → 1\nb → 2\na → 3", {{"a", "3"}, {"b", "2"}}},
        // Letter case makes another wrong text.
        {"teh → the\nTeh → THE", {{"teh", "the"}, {"Teh", "THE"}}},
        {"$1 → &\r\nback\\slash → \\n", {{"$1", "&"}, {"back\\slash", "\\n"}}},
        {"a → b\u2028c → d\vx\fe → f", {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(corrections_from_editor(c.text), c.rules);
    }
}

TEST(EditorLines, StoredListsAsEditorTextReadBackUnchanged) {
    const Lines entries = {"Kubernetes", "Anna Lindqvist", "naïve", "dup", "dup"};
    EXPECT_EQ(vocab_editor_text(entries), "Kubernetes\nAnna Lindqvist\nnaïve\ndup\ndup");
    EXPECT_EQ(vocab_from_editor(vocab_editor_text(entries)), entries);
    EXPECT_EQ(vocab_editor_text({}), "");

    const Corrections rules = {{"teh", "the"}, {"acctually", "actually"}, {"a", "b → c"}};
    EXPECT_EQ(corrections_editor_text(rules), "teh → the\nacctually → actually\na → b → c");
    EXPECT_EQ(corrections_from_editor(corrections_editor_text(rules)), rules);
    EXPECT_EQ(corrections_editor_text({}), "");
}

}  // namespace
}  // namespace talvo
