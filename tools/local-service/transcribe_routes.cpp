// POST /transcribe and /meeting/transcribe: multipart form in ("language", optional
// "vocabulary", "file"), {"text": ...} out.
#include <httplib.h>

#include <chrono>
#include <cstdio>

#include "context.h"
#include "tokens.h"
#include "wav_input.h"

namespace talvo::local {

namespace {

// One form part as it arrives. The size and text in info stay empty until the whole body has been
// read, because content may come in several chunks.
struct Part {
    FormPartInfo info;
    std::string content;
};

}  // namespace

// One valid credential is enough for *ok. The returned label only describes what was sent: with
// both headers present it is "both" even if neither is valid, so access has to be decided by *ok.
std::string check_auth(Context& ctx, const httplib::Request& req, bool* ok) {
    bool bearer_ok = false, key_ok = false;
    const bool has_bearer = req.has_header("Authorization");
    const bool has_key = req.has_header("X-Api-Key");
    if (has_bearer) {
        const std::string value = req.get_header_value("Authorization");
        // rfind from position 0 is a prefix test, and it is case-sensitive; the 7 below is the
        // length of "Bearer ".
        if (value.rfind("Bearer ", 0) == 0)
            bearer_ok = token_accepted(std::string_view(value).substr(7), ctx.keys.jwt_public.get(),
                                       wall_seconds());
    }
    // With no API key configured the header is never accepted, not even when it is empty too.
    if (has_key)
        key_ok = !ctx.keys.api_key.empty() && req.get_header_value("X-Api-Key") == ctx.keys.api_key;
    *ok = bearer_ok || key_ok;
    if (has_bearer && has_key) return "both";
    if (has_bearer) return bearer_ok ? "bearer" : "invalid";
    if (has_key) return key_ok ? "api_key" : "invalid";
    return "none";
}

namespace {

// The service's own time for one request, from its headers to its answer (the body's upload,
// a test fault and the recogniser included), in the header "X-Service-Seconds" of every
// answer and in the console's line of the request.
class ServiceTime {
  public:
    explicit ServiceTime(httplib::Response& res) : res_(res) {}
    // Setting the header in the destructor covers every return of handle, early ones included. The
    // response has to outlive this object.
    ~ServiceTime() {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.6f", seconds);
        res_.set_header("X-Service-Seconds", buf);
    }

  private:
    httplib::Response& res_;
    std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
};

// Reads the whole body first, then applies a test fault, reports read errors, records the form,
// and only then checks access and content. Each refusal answers and returns, so the recogniser
// sees only authorised requests with a readable WAV file.
void handle(Context& ctx, const httplib::Request& req, httplib::Response& res,
            const httplib::ContentReader& reader) {
    ServiceTime service_time(res);
    std::vector<Part> parts;
    bool read_ok;
    if (req.is_multipart_form_data()) {
        read_ok = reader(
            [&](const httplib::MultipartFormData& header) {
                // A header callback opens a new part; the content callback then appends to the
                // newest one until the next header comes.
                parts.push_back({{header.name, header.filename, header.content_type, 0, ""}, ""});
                return true;
            },
            [&](const char* data, size_t n) {
                if (parts.empty()) return false;
                parts.back().content.append(data, n);
                return true;
            });
    } else {
        // The body is read and dropped, so that this request still passes through the fault, the
        // record and the access check before its 400.
        read_ok = reader([](const char*, size_t) { return true; });
    }
    if (apply_fault(ctx, req, res)) return;
    if (!read_ok) {
        // A 413 already in the status means that the body went over the size limit; other read
        // failures become a 400.
        if (res.status == 413)
            answer_json(res, 413, {{"detail", "The request body is too large."}});
        else
            answer_json(res, 400, {{"detail", "The request body could not be read."}});
        return;
    }

    bool authorised = false;
    FormRecord record;
    record.auth = check_auth(ctx, req, &authorised);
    for (auto& p : parts) {
        p.info.size = p.content.size();
        // Only a part without a file name has its value copied into the record; for a file the
        // size is enough.
        if (p.info.filename.empty()) p.info.text = p.content;
        record.parts.push_back(p.info);
    }
    // Recorded before the access check, so refused requests leave a record too.
    ctx.controls.record_form(req.path, record);

    if (!authorised) {
        answer_json(res, 401, {{"detail", "Not authenticated"}});
        return;
    }
    if (!req.is_multipart_form_data()) {
        answer_json(res, 400, {{"detail", "Expected a multipart form."}});
        return;
    }
    const Part* language = nullptr;
    const Part* vocabulary = nullptr;
    const Part* file = nullptr;
    // The first part of each name counts and later duplicates are ignored. The pointers stay valid
    // because parts no longer changes.
    for (const auto& p : parts) {
        if (p.info.name == "language" && !language) language = &p;
        if (p.info.name == "vocabulary" && !vocabulary) vocabulary = &p;
        if (p.info.name == "file" && !file) file = &p;
    }
    if (!file) {
        answer_json(res, 400, {{"detail", "The form has no \"file\" part."}});
        return;
    }
    std::vector<int16_t> samples;
    std::string error;
    if (!read_wav(file->content, &samples, &error)) {
        answer_json(res, 400, {{"detail", error}});
        return;
    }
    const std::string code = language ? language->content : "en-GB";
    const auto t0 = std::chrono::steady_clock::now();
    std::string text;
    size_t pieces = 0;
    // Without a loaded recogniser the answer is still a 200, with empty text and no X-Pieces
    // header.
    if (ctx.recognizer.loaded())
        text = ctx.recognizer.transcribe(
            samples, req.path == "/transcribe" ? TakeKind::dictation : TakeKind::meeting,
            {code, vocabulary ? vocabulary->content : ""}, &pieces);
    // Covers the recogniser alone, whereas X-Service-Seconds also includes the upload and the
    // parsing.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", seconds);
    res.set_header("X-Transcribe-Seconds", buf);
    // How many pieces the recogniser cut the take into (also in the console's line).
    if (pieces > 0) res.set_header("X-Pieces", std::to_string(pieces));
    answer_json(res, 200, {{"text", text}});
}

}  // namespace

// Taking a ContentReader makes httplib call the handler before the body is read, which is why the
// time measured in handle includes the upload.
void add_transcribe_routes(httplib::Server& server, Context& ctx) {
    for (const char* path : {"/transcribe", "/meeting/transcribe"}) {
        server.Post(
            path, [&ctx](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) { handle(ctx, req, res, reader); });
    }
}

}  // namespace talvo::local
