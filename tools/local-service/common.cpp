/*
 * Supplies the helpers the request handlers share: the wall clock, appending a line to a file,
 * JSON answers, and applying the faults a test has asked for. A fault either settles the request,
 * so that the caller must leave the response alone, or lets it go on to its usual answer. File
 * appends share one mutex in the context.
 */
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "connection_faults.h"
#include "context.h"

namespace talvo::local {

double wall_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

bool append_line(Context& ctx, const std::filesystem::path& file, const std::string& line) {
    // Held from open to write, so lines from two handler threads do not mix.
    std::lock_guard lock(ctx.files_mutex);
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << line << '\n';
    return static_cast<bool>(out);
}

void answer_json(httplib::Response& res, int status, const nlohmann::ordered_json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

bool apply_fault(Context& ctx, const httplib::Request& req, httplib::Response& res) {
    // Counted before any fault is looked up, so requests that are made to fail count too.
    ctx.controls.count_request(req.path);
    const auto fault = ctx.controls.take_fault(req.path);
    if (!fault) return false;
    switch (fault->kind) {
        case FaultKind::Status:
            if (fault->body.empty())
                answer_json(res, fault->status, {{"detail", "Injected failure"}});
            else {
                res.status = fault->status;
                res.set_content(fault->body, "application/json");
            }
            return true;
        case FaultKind::Garbage:
            res.status = 200;
            res.set_content("<html><body>Service temporarily unavailable</body></html>",
                            "text/html");
            return true;
        case FaultKind::Stall:
            // Holds up this request's own thread only.
            std::this_thread::sleep_for(std::chrono::duration<double>(fault->seconds));
            return false;  // then answers as usual
        case FaultKind::Reset:
            reset_connection(req.ssl);
            res.status = 500;
            return true;
        case FaultKind::Close:
            close_connection(req.ssl);
            res.status = 500;
            return true;
        case FaultKind::BrokenChunked:
            // The first chunk is well formed (5 bytes, `{"tex`), but the next size line is not
            // hexadecimal: the client has already accepted a 200 when its body parsing fails.
            write_raw(req.ssl,
                      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n"
                      "5\r\n{\"tex\r\nzz-not-a-chunk-size\r\n");
            close_connection(req.ssl);
            res.status = 500;
            return true;
    }
    return false;
}

}  // namespace talvo::local
