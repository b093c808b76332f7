// Reading an answer's text and telling failing statuses.
#include <gtest/gtest.h>

#include "service/transcription.h"

namespace talvo {
namespace {

// A missing "text" key counts as an empty answer and is accepted, while a present one of another
// type is refused: {} passes with "", {"text": null} fails. A body that is not a JSON object, or
// does not parse at all, fails too.
TEST(AnswerText, FollowsTheTextRule) {
    struct Case {
        std::string body;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {R"({"text": "Hello world"})", true, "Hello world"},
        {R"({"text": "  two words \r\n"})", true, "two words"},
        {R"({"text": "\u00a0\u3000x y\u2003\t"})", true, "x y"},
        {R"({"text": ""})", true, ""},
        {R"({"text": "   "})", true, ""},
        {R"({})", true, ""},
        {R"({"other": 1})", true, ""},
        {R"({"text": "caf\u00e9 \ud83d\ude00"})", true, "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {R"({"text": null})", false, ""},
        {R"({"text": 5})", false, ""},
        {R"({"text": ["a"]})", false, ""},
        {R"(["text"])", false, ""},
        {R"("text")", false, ""},
        {"<html>busy</html>", false, ""},
        {"", false, ""},
        {R"({"text": "cut)", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const AnswerText a = read_answer_text(c.body);
        EXPECT_EQ(a.ok, c.ok);
        // The text column of a refused row is only a filler and is not compared; such a row must
        // give a kind and some message instead.
        if (c.ok) {
            EXPECT_EQ(a.text, c.text);
        } else {
            EXPECT_EQ(a.kind, "InvalidAnswer");
            EXPECT_FALSE(a.error.empty());
        }
    }
}

TEST(AnswerText, TrimKeepsInnerSpacesAndBytesThatAreNotUtf8) {
    EXPECT_EQ(trim_text(" a  b "), "a  b");
    // Neither ff nor fe can occur in UTF-8, yet both count as text, which makes the spaces beside
    // them inner ones.
    EXPECT_EQ(trim_text("\xff x \xfe"), "\xff x \xfe");
    // c2 is also the first byte of the no-break space (c2 a0), so a lead byte alone must not be
    // taken for a space.
    EXPECT_EQ(trim_text(" \xc2"), "\xc2");                 // a cut sequence is text, not space
    EXPECT_EQ(trim_text("\xe2\x80\x8b"), "\xe2\x80\x8b");  // zero-width space is no white space
}

TEST(AnswerStatus, FailuresAre400To599Except401) {
    // The rows stand on both sides of each bound, 399 and 400, 599 and 600, with 401 as the one
    // exception between them.
    const std::pair<long, bool> cases[] = {{200, false}, {204, false}, {301, false}, {399, false},
                                           {400, true},  {401, false}, {403, true},  {404, true},
                                           {429, true},  {500, true},  {599, true},  {600, false}};
    for (const auto& [status, failure] : cases)
        EXPECT_EQ(is_failure_status(status), failure) << status;
}

// Every request's outcome goes through one check; what each caller does follows from it.
TEST(AnswerCheck, TellsEachOutcomeApart) {
    struct Case {
        const char* name;
        HttpResult result;
        Answer answer;
        std::string text;
        std::string described;
    };
    auto answered = [](long status, std::string body) {
        HttpResult r;
        r.answered = true;
        r.status = status;
        r.body = std::move(body);
        return r;
    };
    HttpResult refused;
    refused.connection_failure = true;
    refused.kind = "ConnectionError";
    refused.error = "connection refused";
    // The 401 and 500 rows carry a readable text that must not come through: the status decides
    // before the body is read. Likewise 400 with an empty body is an error status, not an
    // unreadable answer.
    const Case cases[] = {
        {"no answer", refused, Answer::no_answer, "", "ConnectionError: connection refused"},
        {"401", answered(401, R"({"text": "hidden"})"), Answer::sign_in_required, "",
         "sign-in required"},
        {"500", answered(500, R"({"text": "hidden"})"), Answer::error_status, "",
         "server answered 500"},
        {"400", answered(400, ""), Answer::error_status, "", "server answered 400"},
        {"unreadable body", answered(200, "<html>busy</html>"), Answer::unreadable, "",
         "the answer is not JSON"},
        {"text not a string", answered(200, R"({"text": 1})"), Answer::unreadable, "",
         "the answer's \"text\" is not a string"},
        {"good", answered(200, R"({"text": "  two words "})"), Answer::text, "two words", ""},
        {"good, no text", answered(200, "{}"), Answer::text, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AnswerCheck check = check_answer(c.result);
        EXPECT_EQ(check.answer, c.answer);
        // An empty text still counts as ok, as the last row shows.
        EXPECT_EQ(check.ok(), c.answer == Answer::text);
        EXPECT_EQ(check.text, c.text);
        EXPECT_EQ(check.described(), c.described);
        // Without an answer the status must be 0.
        EXPECT_EQ(check.status, c.result.answered ? c.result.status : 0);
    }
}

}  // namespace
}  // namespace talvo
