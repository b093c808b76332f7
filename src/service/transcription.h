// The two transcription requests and the reading of their answers.
//
// Each request function makes exactly one attempt and never throws. Its outcome is an
// HttpResult (service/http_request.h):
//
//   answered == true    the server answered; `status` is the HTTP status, `body` the body.
//                       The caller decides: 401 means sign-in is required (see
//                       _prompt_sign_in in service/sign_in_prompt.h); any other status from 400
//                       to 599 is a failure (is_failure_status, status_error); otherwise the
//                       text is read_answer_text(body).
//   answered == false   no answer; `connection_failure` tells a connection that could not be
//                       made or broke down (refused, reset or closed by the server, name
//                       resolution, TLS handshake, proxy, connect time-out, broken chunked
//                       body) from every other failure (a read time-out among them); `kind`
//                       and `error` are the short name and the description for the log line
//                       "Transcribe error after {seconds}s: {kind}: {error}".
//
// The authentication header is computed afresh inside every attempt (_durazod_headers).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "service/http_request.h"
#include "service/http_session.h"

namespace talvo {

using TranscribeResult = HttpResult;

// 5 s to connect and 20 s for each wait for data.
inline constexpr Timeouts DICTATION_TIMEOUTS{5.0, 20.0};
// 60 s to connect and 60 s for each wait for data.
inline constexpr Timeouts MEETING_TIMEOUTS{60.0, 60.0};

// The dictation request: POST to the dictation endpoint over `session` with the parts
// "language", "vocabulary" (only when not empty) and "file" (audio.wav, audio/wav), in this
// order. `wav` is the WAV body (service/wav.h).
TranscribeResult post_dictation(const HttpSessionPtr& session, const std::string& wav,
                                const std::string& language, const std::string& vocabulary,
                                Timeouts timeouts = DICTATION_TIMEOUTS);
// The same over the shared session of _get_http_session.
TranscribeResult post_dictation(const std::string& wav, const std::string& language,
                                const std::string& vocabulary,
                                Timeouts timeouts = DICTATION_TIMEOUTS);

// The meeting-chunk request: builds the WAV body of the chunk's samples and POSTs it with the
// parts "language" and "file" to the meeting endpoint, on a connection of its own.
TranscribeResult post_meeting_chunk(std::span<const int16_t> samples, const std::string& language,
                                    Timeouts timeouts = MEETING_TIMEOUTS);

inline constexpr long STATUS_SIGN_IN_REQUIRED = 401;
// Any status from 400 to 599 other than 401.
bool is_failure_status(long status);
// The description of a failing status for the log, e.g. "server answered 500".
std::string status_error(long status);

// The text of an answer body: its member "text" (empty when missing) with the white space at
// both ends removed. `ok` is false, with `kind` "InvalidAnswer" and `error` set, when the body
// is not a JSON object or its "text" is not a string.
struct AnswerText {
    bool ok = false;
    std::string text;
    std::string kind;
    std::string error;
};
AnswerText read_answer_text(std::string_view body);

// What one attempt's outcome comes to, in the order the checks run: no answer at all, 401
// (sign-in required), a failing status, a body whose text cannot be read, or the text.
enum class Answer { no_answer, sign_in_required, error_status, unreadable, text };
struct AnswerCheck {
    Answer answer = Answer::no_answer;
    std::string text;   // Answer::text: the trimmed text (may be empty)
    long status = 0;    // the HTTP status when the server answered
    std::string kind;   // otherwise: the failure's short name for the log
    std::string error;  // and its description
    bool ok() const { return answer == Answer::text; }
    // "{kind}: {error}" for no answer, otherwise the description alone.
    std::string described() const;
};
AnswerCheck check_answer(const HttpResult& result);

// Removes white space (ASCII and Unicode) from both ends of UTF-8 text.
std::string trim_text(std::string_view text);

}  // namespace talvo
