// The admin listener of the test controls (plain HTTP on loopback):
//   GET  /counters  counters, pending faults and the last transcription forms
//   POST /reset     zeroes the counters and drops pending faults
//   POST /fault     {"kind", "count", "status", "body", "seconds", "path"}
//   POST /version   the body is served as the version file from now on (any bytes, so that
//                   a broken file can be served too); an empty body serves the file again
//   GET  /version   {"announced": the body served or null, "user_agent": of the last request}
#include <httplib.h>

#include "context.h"

namespace talvo::local {

void add_admin_routes(httplib::Server& admin, Context& ctx) {
    admin.Get("/counters", [&ctx](const httplib::Request&, httplib::Response& res) {
        answer_json(res, 200, ctx.controls.snapshot());
    });
    admin.Post("/reset", [&ctx](const httplib::Request&, httplib::Response& res) {
        ctx.controls.reset();
        answer_json(res, 200, {{"reset", true}});
    });
    admin.Post("/fault", [&ctx](const httplib::Request& req, httplib::Response& res) {
        std::string error;
        const auto fault = parse_fault(nlohmann::json::parse(req.body, nullptr, false), &error);
        if (!fault) {
            answer_json(res, 400, {{"detail", error}});
            return;
        }
        ctx.controls.add_fault(*fault);
        answer_json(res, 200, {{"added", true}});
    });

    admin.Post("/version", [&ctx](const httplib::Request& req, httplib::Response& res) {
        if (req.body.empty())
            ctx.controls.announce_version(std::nullopt);
        else
            ctx.controls.announce_version(req.body);
        answer_json(res, 200, {{"announced", !req.body.empty()}});
    });
    admin.Get("/version", [&ctx](const httplib::Request&, httplib::Response& res) {
        const auto announced = ctx.controls.announced_version();
        answer_json(res, 200,
                    {{"announced", announced ? nlohmann::ordered_json(*announced) : nullptr},
                     {"user_agent", ctx.controls.last_version_user_agent()}});
    });
}

}  // namespace talvo::local
