// The admin listener of the test controls (plain HTTP on loopback):
//   GET  /counters  counters, pending faults and the last transcription forms
//   POST /reset     zeroes the counters and drops pending faults
//   POST /fault     {"kind", "count", "status", "body", "seconds", "path"}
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
}

}  // namespace talvo::local
