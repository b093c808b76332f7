// Everything the request handlers share.
#pragma once

#include <mutex>
#include <string>

#include "key_material.h"
#include "options.h"
#include "otp_store.h"
#include "recognizer.h"
#include "test_controls.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace talvo::local {

struct Context {
    explicit Context(const Options& o) : options(o), controls(o.test_controls) {}
    Options options;
    KeyMaterial keys;
    Recognizer recognizer;
    TestControls controls;
    OtpStore otp;
    std::mutex files_mutex;  // serialises appends to the outbox and the analytics file
};

double wall_seconds();
// Appends one line to a file under the context's file lock; false when it cannot.
bool append_line(Context& ctx, const std::filesystem::path& file, const std::string& line);
// A JSON answer.
void answer_json(httplib::Response& res, int status, const nlohmann::ordered_json& body);

// Which credential a request carries ("bearer", "api_key", "both", "none", or "invalid" for
// one that does not pass) and whether it passes.
std::string check_auth(Context& ctx, const httplib::Request& req, bool* ok);

// Counts the request and applies a pending injected fault. True when the fault has decided
// the answer (or broken the connection) and the handler must not answer itself.
bool apply_fault(Context& ctx, const httplib::Request& req, httplib::Response& res);

void add_transcribe_routes(httplib::Server& server, Context& ctx);
void add_account_routes(httplib::Server& server, Context& ctx);
void add_site_routes(httplib::Server& server, Context& ctx);
void add_admin_routes(httplib::Server& admin, Context& ctx);

}  // namespace talvo::local
