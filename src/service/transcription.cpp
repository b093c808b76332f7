#include "service/transcription.h"

#include <nlohmann/json.hpp>

#include "service/auth.h"
#include "service/endpoints.h"
#include "service/wav.h"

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
    if (!vocabulary.empty()) request.form.push_back({"vocabulary", vocabulary, "", ""});
    request.form.push_back({"file", wav, "audio.wav", "audio/wav"});
    return request;
}

// Decodes one UTF-8 code point at `i`; returns its length, or 0 when the bytes are not UTF-8.
size_t utf8_at(std::string_view s, size_t i, char32_t* cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    size_t len = b0 < 0x80           ? 1
                 : (b0 >> 5) == 0x6  ? 2
                 : (b0 >> 4) == 0xe  ? 3
                 : (b0 >> 3) == 0x1e ? 4
                                     : 0;
    if (len == 0 || i + len > s.size()) return 0;
    char32_t v = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b >> 6) != 0x2) return 0;
        v = (v << 6) | (b & 0x3f);
    }
    *cp = v;
    return len;
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

}  // namespace

TranscribeResult post_dictation(const HttpSessionPtr& session, const std::string& wav,
                                const std::string& language, const std::string& vocabulary,
                                Timeouts timeouts) {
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
    // Leading white space.
    size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp = 0;
        const size_t len = utf8_at(text, begin, &cp);
        if (len == 0 || !is_space(cp)) break;
        begin += len;
    }
    // Trailing white space: walk forward, remembering where the last non-space ended.
    size_t end = begin;
    size_t i = begin;
    while (i < text.size()) {
        char32_t cp = 0;
        size_t len = utf8_at(text, i, &cp);
        if (len == 0) {
            len = 1;  // a byte that is not UTF-8 counts as text
            end = i + 1;
        } else if (!is_space(cp)) {
            end = i + len;
        }
        i += len;
    }
    return std::string(text.substr(begin, end - begin));
}

AnswerText read_answer_text(std::string_view body) {
    AnswerText out;
    out.kind = "InvalidAnswer";
    try {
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

}  // namespace talvo
