/*
 * Builds the two multipart uploads, sends each once through perform_request, and turns the outcome
 * into text or a described failure. Both post functions fill one request layout and differ in
 * endpoint, session and the vocabulary part. Their HttpResult then goes to check_answer, which
 * sorts it by status and hands the remaining bodies to read_answer_text. Nothing here keeps state
 * between calls, and exceptions while a request is built or a body is read become failed results.
 */
#include "service/transcription.h"

#include <nlohmann/json.hpp>

#include "service/auth.h"
#include "service/endpoints.h"
#include "service/wav.h"
#include "store/unicode_text.h"

namespace talvo {

namespace {

// The parts refer to `wav`, `language` and `vocabulary`, which must outlive the request.
HttpRequest transcription_request(const std::string& url, const std::string& wav,
                                  const std::string& language, const std::string& vocabulary,
                                  Timeouts timeouts) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeouts = timeouts;
    request.headers.push_back(_durazod_headers().line());
    request.form.push_back({"language", language, "", ""});
    // The meeting request passes an empty vocabulary, so it sends no such part.
    if (!vocabulary.empty()) request.form.push_back({"vocabulary", vocabulary, "", ""});
    request.form.push_back({"file", wav, "audio.wav", "audio/wav"});
    return request;
}

}  // namespace

TranscribeResult post_dictation(const HttpSessionPtr& session, const std::string& wav,
                                const std::string& language, const std::string& vocabulary,
                                Timeouts timeouts) {
    // Building the request allocates, so it stands inside the try; the result made in the catch
    // keeps `answered` and `connection_failure` false, which check_answer reports as no_answer.
    try {
        HttpRequest request = transcription_request(service_endpoints().server_url, wav, language,
                                                    vocabulary, timeouts);
        request.session = session;
        return perform_request(request);
    } catch (...) {
        TranscribeResult r;
        r.kind = "RequestError";
        r.error = "out of memory";
        return r;
    }
}

TranscribeResult post_dictation(const std::string& wav, const std::string& language,
                                const std::string& vocabulary, Timeouts timeouts) {
    // The temporary pointer holds the session until the request returns, even if the shared slot
    // is reset meanwhile.
    return post_dictation(_get_http_session(), wav, language, vocabulary, timeouts);
}

TranscribeResult post_meeting_chunk(std::span<const int16_t> samples, const std::string& language,
                                    Timeouts timeouts) {
    try {
        const std::string wav = wav_body(samples);  // the parts below refer to it
        return perform_request(
            transcription_request(service_endpoints().meeting_url, wav, language, "", timeouts));
    } catch (...) {
        TranscribeResult r;
        r.kind = "RequestError";
        r.error = "out of memory";
        return r;
    }
}

bool is_failure_status(long status) {
    return status >= 400 && status <= 599 && status != STATUS_SIGN_IN_REQUIRED;
}

std::string status_error(long status) {
    return "server answered " + std::to_string(status);
}

std::string trim_text(std::string_view text) {
    return std::string(trim_white_space(text));
}

AnswerText read_answer_text(std::string_view body) {
    AnswerText out;
    // Set up front so that each early return, and the catch, already carries the failure kind;
    // only the success path at the end clears it.
    out.kind = "InvalidAnswer";
    try {
        // With exceptions turned off, malformed JSON comes back as a discarded value instead of
        // being thrown.
        const auto json = nlohmann::json::parse(body, nullptr, false);
        if (json.is_discarded()) {
            out.error = "the answer is not JSON";
            return out;
        }
        if (!json.is_object()) {
            out.error = "the answer is not a JSON object";
            return out;
        }
        const auto text = json.find("text");
        // A missing member still succeeds with empty text, as for {}, while {"text": null} fails
        // because null is not a string.
        if (text != json.end()) {
            if (!text->is_string()) {
                out.error = "the answer's \"text\" is not a string";
                return out;
            }
            out.text = trim_text(text->get_ref<const std::string&>());
        }
        out.ok = true;
        out.kind.clear();
        return out;
    } catch (...) {
        out.error = "the answer could not be read";
        return out;
    }
}

std::string AnswerCheck::described() const {
    // Only no_answer gets the prefix: a status of 500 has kind "HTTPError" but reads just "server
    // answered 500".
    if (answer == Answer::no_answer && !kind.empty()) return kind + ": " + error;
    return error;
}

AnswerCheck check_answer(const HttpResult& result) {
    AnswerCheck out;
    if (!result.answered) {
        out.answer = Answer::no_answer;
        out.kind = result.kind;
        out.error = result.error;
        return out;
    }
    out.status = result.status;
    if (result.status == STATUS_SIGN_IN_REQUIRED) {
        out.answer = Answer::sign_in_required;
        out.kind = "HTTPError";
        out.error = "sign-in required";
        return out;
    }
    if (is_failure_status(result.status)) {
        out.answer = Answer::error_status;
        out.kind = "HTTPError";
        out.error = status_error(result.status);
        return out;
    }
    // Statuses outside 400 to 599 all come here, so a 302 with an HTML body, or a 204 with an
    // empty one, ends as unreadable.
    AnswerText text = read_answer_text(result.body);
    if (!text.ok) {
        out.answer = Answer::unreadable;
        out.kind = std::move(text.kind);
        out.error = std::move(text.error);
        return out;
    }
    out.answer = Answer::text;
    out.text = std::move(text.text);
    return out;
}

}  // namespace talvo
