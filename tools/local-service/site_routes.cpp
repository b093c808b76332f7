// The website's version file, the analytics capture endpoint and a health check.
#include <httplib.h>

#include <fstream>
#include <sstream>

#include "context.h"

namespace talvo::local {

// Every handler but the health check holds ctx by reference, so ctx must outlive the server.
void add_site_routes(httplib::Server& server, Context& ctx) {
    server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok\n", "text/plain");
    });
    // HEAD to the dictation endpoint (the client's warm-up) gets an empty answer.
    for (const char* path : {"/transcribe", "/meeting/transcribe"}) {
        // httplib hands HEAD requests to handlers registered with Get, so a plain GET lands here
        // as well and gets the same 405.
        server.Get(path, [&ctx](const httplib::Request& req, httplib::Response& res) {
            // The method is part of the key, as in "HEAD /transcribe", which keeps this record
            // apart from the one a POST leaves under the bare path.
            const std::string key = req.method + " " + req.path;
            ctx.controls.count_request(key);
            FormRecord record;
            bool ok = false;
            record.auth = check_auth(ctx, req, &ok);
            ctx.controls.record_form(key, record);
            res.status = 405;
        });
    }
    server.Get("/vesk-durazod/version.json",
               [&ctx](const httplib::Request& req, httplib::Response& res) {
                   ctx.controls.record_version_request(req.get_header_value("User-Agent"));
                   if (apply_fault(ctx, req, res)) return;
                   // An announced body wins over the file on disk, and ctx.options.announce is
                   // used when that file cannot be opened.
                   if (auto announced = ctx.controls.announced_version()) {
                       res.set_content(*announced, "application/json");
                       return;
                   }
                   // Opened anew for each request, so a changed file is served without a restart.
                   std::ifstream in(ctx.options.version_file, std::ios::binary);
                   if (!in) {
                       answer_json(res, 200, {{"version", ctx.options.announce}});
                       return;
                   }
                   std::ostringstream ss;
                   ss << in.rdbuf();
                   res.set_content(ss.str(), "application/json");
               });
    server.Post("/analytics/capture", [&ctx](const httplib::Request& req, httplib::Response& res) {
        if (apply_fault(ctx, req, res)) return;
        // With exceptions off, malformed JSON yields a discarded value, which is not an object and
        // so ends in the 400 below.
        const auto event = nlohmann::json::parse(req.body, nullptr, false);
        if (!event.is_object() || !event.contains("event") || !event["event"].is_string()) {
            answer_json(res, 400, {{"detail", "An event object is required."}});
            return;
        }
        if (!event.contains("api_key") || !event["api_key"].is_string() ||
            event["api_key"].get<std::string>() != ctx.keys.analytics_key) {
            answer_json(res, 401, {{"detail", "Unknown project key."}});
            return;
        }
        nlohmann::json stored = event;
        stored.erase("api_key");  // the file keeps no secret
        // Indent -1 keeps the event on one line, and the replace handler keeps dump from throwing
        // on invalid UTF-8.
        append_line(ctx, ctx.options.analytics_file,
                    stored.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        answer_json(res, 200, {{"status", 1}});
    });
}

}  // namespace talvo::local
