// The corrections engine: whole words, simple case folding, literal texts, rules in order.
#include <gtest/gtest.h>

#include "store/corrections.h"

namespace talvo::testing {
namespace {

// One row of the table. The order of `rules` is part of the case, since each rule works on the
// text the earlier ones left.
struct Case {
    const char* what;
    Corrections rules;
    std::string input;
    std::string expected;
};

// With a to b before b to c, the second rule sees the b just written and the result is c; the
// other way round, b to c finds nothing and the result stays b. Within one rule the scan goes on
// after the inserted text, so "a" to "a a" ends. A match needs a change between word and non-word
// character at both its ends. "etc." ends in a non-word character, so "etc.x" matches and "etc. "
// does not. Folding maps one character to one, which is why two S never equal a sharp s.
const Case CASES[] = {
    {"whole words in any case", {{"cat", "dog"}}, "Cat, cat. CAT!", "dog, dog. dog!"},
    {"not inside words",
     {{"cat", "dog"}},
     "cats concatenate cat_1 cat1 _cat 1cat",
     "cats concatenate cat_1 cat1 _cat 1cat"},
    {"at both ends of the text", {{"cat", "dog"}}, "cat", "dog"},
    {"rules in order", {{"a", "b"}, {"b", "c"}}, "a", "c"},
    {"rules in the other order", {{"b", "c"}, {"a", "b"}}, "a", "b"},
    {"the first rule takes both words", {{"teh", "the"}, {"Teh", "THE"}}, "Teh teh", "the the"},
    {"inserted text is not scanned again", {{"a", "a a"}}, "a b a", "a a b a a"},
    {"occurrences do not overlap", {{"aa aa", "x"}}, "aa aa aa aa", "x x"},
    {"a trailing full stop needs a word character after it",
     {{"etc.", "and so on"}},
     "etc. etc.x etc.",
     "etc. and so onx etc."},
    {"a leading number sign needs a word character before it",
     {{"#tag", "T"}},
     "#tag a#tag",
     "#tag aT"},
    {"letters beyond ASCII fold",
     {{"na\u00efve", "naive"}},
     "NA\u00cfVE na\u00efve",
     "naive naive"},
    {"sharp s matches one character only",
     {{"stra\u00dfe", "road"}},
     "STRASSE Stra\u00dfe STRA\u1e9eE",
     "STRASSE road road"},
    {"Greek final sigma folds", {{"\u03bf\u03c2", "x"}}, "\u039f\u03a3 \u03bf\u03c3", "x x"},
    {"superscript and fraction are word characters",
     {{"x", "y"}},
     "x\u00b2 \u00bdx x",
     "x\u00b2 \u00bdx y"},
    {"a combining mark is not a word character", {{"e", "E"}}, "e\u0301 e", "E\u0301 E"},
    {"letters of other scripts are word characters",
     {{"\u732b", "cat"}},
     "\u732b \u5c0f\u732b",
     "cat \u5c0f\u732b"},
    {"a character above U+FFFF is one character",
     {{"a\U0001F600b", "X"}},
     "a\U0001F600b A\U0001F600B",
     "X X"},
    {"a symbol above U+FFFF is not a word character",
     {{"x", "y"}},
     "\U0001F600x\U0001F600",
     "\U0001F600y\U0001F600"},
    {"letters above U+FFFF fold", {{"\U00010428", "d"}}, "\U00010400", "d"},
    {"a letter above U+FFFF is a word character", {{"x", "y"}}, "\U0001D400x x", "\U0001D400x y"},
    {"dollar, ampersand and backslash are inserted unchanged",
     {{"usd", "$1 & \\1 \\n \\"}},
     "usd",
     "$1 & \\1 \\n \\"},
    {"the wrong text is literal",
     {{"a.c", "X"}, {"(b)", "Y"}},
     "abc a.c (b) x(b)y",
     "abc X (b) xYy"},
    {"an empty wrong text is ignored", {{"", "x"}, {"a", "b"}}, "a", "b"},
    {"an empty right text removes the word", {{"um", ""}}, "um, well um", ", well "},
    {"bytes that are not UTF-8 pass through", {{"a", "b"}}, "a \xff\xfe a\xc3", "b \xff\xfe b\xc3"},
    {"no rules", {}, "Cat", "Cat"},
    {"empty text", {{"a", "b"}}, "", ""},
};

TEST(ApplyCorrections, Table) {
    // A failed row doesn't stop the loop, so one run reports each wrong row by its `what` text. A
    // new row needs no other change, but its text should be distinct enough to find.
    for (const Case& c : CASES)
        EXPECT_EQ(apply_corrections(c.input, c.rules), c.expected) << c.what;
}

}  // namespace
}  // namespace talvo::testing
