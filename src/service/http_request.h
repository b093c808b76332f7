// One HTTPS request with libcurl: separate connect and read time-outs, a multipart or raw
// body, and an outcome that is either the server's answer (any status) or a failure that says
// whether the connection could not be made or broke down. A request is sent once at most: a
// kept-alive connection that dies before the answer is a connection failure, never a quiet
// second upload. Never throws.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/http_session.h"

namespace talvo {

struct Timeouts {
    double connect_s;  // to open the connection, the TLS handshake included
    double read_s;     // for each wait for data: the request is given up when no byte moves
                       // for this long once the connection stands (there is no total limit)
};

// The outcome of one attempt.
//
// - answered == true: the server gave an answer. `status` is its HTTP status (any value, 401
//   and 5xx included) and `body` the bytes of its body. `connection_failure`, `kind` and
//   `error` are unset.
// - answered == false: no answer. `kind` is a short name of the failure and `error` a
//   description of it, both for the log (neither holds a header value or a secret).
//   `connection_failure` is true when the connection could not be made or broke down before
//   the answer was complete: refused, reset or closed by the server, name resolution, the TLS
//   handshake (an untrusted certificate included), a proxy, the connect time-out, a broken
//   chunked body. It is false for every other failure, the read time-out among them.
//
// Kinds: "ConnectionError", "ConnectTimeout", "SSLError", "ProxyError",
// "ChunkedEncodingError" (all connection failures), "ReadTimeout", "RequestError".
struct HttpResult {
    bool answered = false;
    long status = 0;
    std::string body;
    bool connection_failure = false;
    std::string kind;
    std::string error;
    // How the transfer went, for a failure's description: libcurl's result code (0 when the
    // request was not started), whether it opened a connection of its own (rather than reusing
    // a kept-alive one) and the connection's local port (0 when none stood).
    int curl_code = 0;
    bool new_connection = false;
    long local_port = 0;
};

struct FormPart {
    std::string name;
    // The part's bytes, read in place (not copied) while the request runs.
    std::string_view data;
    std::string filename;      // empty: a text part (no file name, no content type)
    std::string content_type;  // only for file parts
};

struct HttpRequest {
    std::string method = "POST";  // "POST", "GET" or "HEAD"
    std::string url;
    std::vector<std::string> headers;  // whole header lines, "Name: value"
    std::vector<FormPart> form;        // a multipart/form-data body when not empty
    std::string body;                  // otherwise a raw body with this content type
    std::string content_type;
    Timeouts timeouts{5.0, 20.0};
    // The session to go over (a handle from its pool, with its live connection); null for a
    // connection of this request's own.
    HttpSessionPtr session;
};

HttpResult perform_request(const HttpRequest& request);

}  // namespace talvo
