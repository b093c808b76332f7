#include "service/http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/https.h"
#include "core/log.h"
#include "core/threads.h"

namespace talvo {

namespace {

using Clock = std::chrono::steady_clock;

// Watches one transfer.
//
// The read time-out: once the connection stands (set up or reused), the transfer is given up
// when neither an uploaded nor a downloaded byte has moved for `read_s` seconds. libcurl calls
// the progress function at least once a second.
//
// One send: libcurl sends a request again by itself, on a fresh connection, when a reused
// connection dies before any answer byte arrives. That would upload (and have transcribed)
// the same recording twice within one attempt, unknown to the caller. So the request is sent
// once at most: a second send, or a new connection after the first send, ends the transfer,
// and the attempt is a connection failure like any other broken connection.
struct Watch {
    double read_s = 0;
    bool connected = false;
    bool timed_out = false;
    bool stopped = false;  // ended because the program stops
    int sends = 0;
    bool resend_stopped = false;
    Clock::time_point last_activity;
    curl_off_t last_dl = -1;
    curl_off_t last_ul = -1;
};

// Called when the connection stands, just before the request is sent on it.
int prereq_cb(void* p, char*, char*, int, int) {
    auto* w = static_cast<Watch*>(p);
    if (++w->sends > 1) {
        w->resend_stopped = true;
        return CURL_PREREQFUNC_ABORT;
    }
    w->connected = true;
    w->last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// Called for every new socket, before it connects.
int sockopt_cb(void* p, curl_socket_t, curlsocktype) {
    auto* w = static_cast<Watch*>(p);
    if (w->sends > 0) {
        w->resend_stopped = true;  // a new connection to send the request again on
        return CURL_SOCKOPT_ERROR;
    }
    return CURL_SOCKOPT_OK;
}

int progress_cb(void* p, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* w = static_cast<Watch*>(p);
    // A request in flight does not hold the program's stop.
    if (stopping()) {
        w->stopped = true;
        return 1;
    }
    if (!w->connected) return 0;
    const auto now = Clock::now();
    if (dlnow != w->last_dl || ulnow != w->last_ul) {
        w->last_dl = dlnow;
        w->last_ul = ulnow;
        w->last_activity = now;
        return 0;
    }
    if (std::chrono::duration<double>(now - w->last_activity).count() >= w->read_s) {
        w->timed_out = true;
        return 1;  // aborts the transfer
    }
    return 0;
}

size_t collect_cb(char* data, size_t size, size_t n, void* p) {
    try {
        static_cast<std::string*>(p)->append(data, size * n);
        return size * n;
    } catch (...) {
        return 0;  // out of memory: ends the transfer with a write error
    }
}

size_t discard_cb(char*, size_t size, size_t n, void*) {
    return size * n;
}

// A multipart part's bytes, streamed from the caller's buffer.
struct PartReader {
    std::string_view data;
    size_t pos = 0;
};

size_t part_read_cb(char* buffer, size_t size, size_t n, void* p) {
    auto* r = static_cast<PartReader*>(p);
    const size_t len = std::min(size * n, r->data.size() - r->pos);
    std::memcpy(buffer, r->data.data() + r->pos, len);
    r->pos += len;
    return len;
}

int part_seek_cb(void* p, curl_off_t offset, int origin) {
    auto* r = static_cast<PartReader*>(p);
    const curl_off_t base = origin == SEEK_SET   ? 0
                            : origin == SEEK_CUR ? static_cast<curl_off_t>(r->pos)
                                                 : static_cast<curl_off_t>(r->data.size());
    const curl_off_t to = base + offset;
    if (to < 0 || to > static_cast<curl_off_t>(r->data.size())) return CURL_SEEKFUNC_FAIL;
    r->pos = static_cast<size_t>(to);
    return CURL_SEEKFUNC_OK;
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

std::string format_seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", s);
    return buf;
}

HttpResult failure(bool connection, const char* kind, std::string error) {
    HttpResult r;
    r.connection_failure = connection;
    r.kind = kind;
    r.error = std::move(error);
    return r;
}

HttpResult classify(CURLcode code, const char* errbuf, const Watch& watch) {
    if (watch.resend_stopped)
        return failure(true, "ConnectionError",
                       "the connection was closed or reset before the answer");
    std::string error = (errbuf && *errbuf) ? errbuf : curl_easy_strerror(code);
    switch (code) {
        case CURLE_ABORTED_BY_CALLBACK:
            if (watch.stopped) return failure(false, "RequestError", "Talvo is stopping");
            if (watch.timed_out)
                return failure(
                    false, "ReadTimeout",
                    "no data from the server for " + format_seconds(watch.read_s) + " s");
            return failure(false, "RequestError", error);
        case CURLE_OPERATION_TIMEDOUT:  // only the connect phase has a time limit in libcurl
            return failure(true, "ConnectTimeout", error);
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_SEND_ERROR:
        case CURLE_SEND_FAIL_REWIND:  // a send again after a broken connection
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return failure(true, "ConnectionError", error);
        case CURLE_RECV_ERROR:
            if (error.find("chunk") != std::string::npos)
                return failure(true, "ChunkedEncodingError", error);
            return failure(true, "ConnectionError", error);
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_PROXY:
            return failure(true, "ProxyError", error);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
            return failure(true, "SSLError", error);
        default:
            return failure(false, "RequestError", error);
    }
}

HttpResult perform(const HttpRequest& request) {
    char errbuf[CURL_ERROR_SIZE] = {};
    Watch watch;
    watch.read_s = request.timeouts.read_s;
    std::string body;

    // Borrowed from the session with its live connection, or a handle of this request's own.
    // It goes back (and the session's hold ends) before the buffers above are gone.
    EasyHandle easy = request.session ? request.session->borrow() : EasyHandle::standalone();
    if (!easy) return failure(false, "RequestError", "could not create a request handle");
    CURL* h = easy.get();

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::llround(request.timeouts.connect_s * 1000.0)));
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, sockopt_cb);
    curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &watch);
    // The options that carry a rule: HTTPS only (libcurl 7.85), the wait for data (the
    // progress callback) and exactly one send (the pre-request callback, 7.80). A library
    // that refuses one would send without the rule, so the request is not sent.
    std::string refused;
    auto rule = [&](const char* what, CURLcode code) {
        if (refused.empty()) refused = option_refused(what, code);
    };
    rule("HTTPS only", curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
    rule("the wait for data", curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    rule("the wait for data", curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress_cb));
    rule("the wait for data", curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch));
    rule("one send", curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, prereq_cb));
    rule("one send", curl_easy_setopt(h, CURLOPT_PREREQDATA, &watch));
    if (refused.empty()) refused = apply_tls_trust(h);
    if (!refused.empty()) {
        log("HTTPS: the request is not sent; the library cannot set " + refused);
        return failure(false, "RequestError", "the library cannot set " + refused);
    }

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add_header = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next) {
            (void)headers.release();
            headers.reset(next);
        }
        return next != nullptr;
    };
    for (const auto& line : request.headers)
        if (!add_header(line)) return failure(false, "RequestError", "out of memory");
    // No "Expect: 100-continue" round trip before the body.
    add_header("Expect:");

    std::vector<PartReader> readers(request.form.size());  // outlive the transfer
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (!request.form.empty()) {
        mime.reset(curl_mime_init(h));
        if (!mime) return failure(false, "RequestError", "out of memory");
        for (size_t i = 0; i < request.form.size(); ++i) {
            const FormPart& field = request.form[i];
            curl_mimepart* part = curl_mime_addpart(mime.get());
            if (!part) return failure(false, "RequestError", "out of memory");
            curl_mime_name(part, field.name.c_str());
            readers[i].data = field.data;
            curl_mime_data_cb(part, static_cast<curl_off_t>(field.data.size()), part_read_cb,
                              part_seek_cb, nullptr, &readers[i]);
            if (!field.filename.empty()) curl_mime_filename(part, field.filename.c_str());
            if (!field.content_type.empty()) curl_mime_type(part, field.content_type.c_str());
        }
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    } else {
        if (!request.content_type.empty()) add_header("Content-Type: " + request.content_type);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_cb);
    } else {
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_cb);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    }

    const CURLcode code = curl_easy_perform(h);
    HttpResult r;
    if (code != CURLE_OK) {
        r = classify(code, errbuf, watch);
    } else {
        r.answered = true;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
        r.body = std::move(body);
    }
    r.curl_code = static_cast<int>(code);
    long connects = 0;
    if (curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK)
        r.new_connection = connects > 0;
    if (curl_easy_getinfo(h, CURLINFO_LOCAL_PORT, &r.local_port) != CURLE_OK) r.local_port = 0;
    return r;
}

}  // namespace

HttpResult perform_request(const HttpRequest& request) {
    try {
        return perform(request);
    } catch (...) {
        return failure(false, "RequestError", "out of memory");
    }
}

}  // namespace talvo
