// The account API: POST /api/v1/auth/otp/send and /api/v1/auth/otp/verify. Codes are written
// to the console and the outbox file instead of being mailed.
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app_time.h"
#include "context.h"
#include "tokens.h"

namespace talvo::local {

namespace {

// Answers the two steps of signing in by email: one request issues a code, the next trades it for
// a signed token. Both handlers share one Context with the options, the codes and the signing key.
// Each asks apply_fault() first and stops if it returns true, then lets read_body() check the
// request. Addresses are trimmed and put in lower case there, so both steps and the blocked list
// compare the same spelling.
std::string normalised(std::string s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    const auto last = s.find_last_not_of(" \t\r\n");
    s = first == std::string::npos ? "" : s.substr(first, last - first + 1);
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Expects email already normalised; the list entries are normalised here.
bool blocked(Context& ctx, const std::string& email) {
    for (const auto& b : ctx.options.blocked)
        if (normalised(b) == email) return true;
    // Read anew for each request, so edits count without a restart. A file that cannot be opened
    // blocks nobody.
    std::ifstream in(ctx.options.blocked_file);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && normalised(line) == email) return true;
    return false;
}

// The body as a JSON object with a text "email"; answers 422 itself otherwise.
bool read_body(const httplib::Request& req, httplib::Response& res, nlohmann::json* body,
               std::string* email) {
    *body = nlohmann::json::parse(req.body, nullptr, false);
    // With exceptions turned off, invalid JSON parses to a discarded value, which is not an object
    // and so also gets the 422.
    if (!body->is_object() || !body->contains("email") || !(*body)["email"].is_string()) {
        answer_json(res, 422, {{"detail", "A JSON object with an \"email\" is required."}});
        return false;
    }
    *email = normalised((*body)["email"].get<std::string>());
    if (email->find('@') == std::string::npos) {
        answer_json(res, 422, {{"detail", "The email address is not valid."}});
        return false;
    }
    return true;
}

void send_code(Context& ctx, const httplib::Request& req, httplib::Response& res) {
    if (apply_fault(ctx, req, res)) return;
    nlohmann::json body;
    std::string email;
    if (!read_body(req, res, &body, &email)) return;
    const double now = wall_seconds();
    const std::string code = ctx.otp.issue(email, now);
    if (code.empty()) {
        answer_json(res, 500, {{"detail", "Could not make a code."}});
        return;
    }
    std::printf("talvo-local-service: sign-in code for %s: %s\n", email.c_str(), code.c_str());
    // Makes the code appear at once even when stdout is a pipe or a file.
    std::fflush(stdout);
    append_line(ctx, ctx.options.outbox_file, local_time_text(now) + " " + email + " " + code);
    answer_json(res, 200, {{"sent", true}});
}

void verify_code(Context& ctx, const httplib::Request& req, httplib::Response& res) {
    if (apply_fault(ctx, req, res)) return;
    nlohmann::json body;
    std::string email;
    if (!read_body(req, res, &body, &email)) return;
    if (!body.contains("code") || !body["code"].is_string()) {
        answer_json(res, 422, {{"detail", "A \"code\" is required."}});
        return;
    }
    // Checked before redeem(), so a blocked address never gets as far as using its code.
    if (blocked(ctx, email)) {
        answer_json(res, 403, {{"detail", "This account is blocked."}});
        return;
    }
    const double now = wall_seconds();
    if (!ctx.otp.redeem(email, body["code"].get<std::string>(), now)) {
        // A wrong code still answers 200; callers must read "verified", not the status.
        answer_json(res, 200, {{"verified", false}, {"detail", "Invalid or expired code."}});
        return;
    }
    // Whole seconds: at 1000.9 with a lifetime of 3600, iat is 1000 and exp 4600.
    const auto iat = static_cast<long long>(std::floor(now));
    nlohmann::json claims = {{"sub", email},
                             {"email", email},
                             {"iat", iat},
                             {"exp", iat + ctx.options.token_lifetime_s}};
    // Optional: a device_hash that is not text is ignored, not refused.
    if (body.contains("device_hash") && body["device_hash"].is_string())
        claims["device"] = body["device_hash"];
    const std::string token = sign_token(claims, ctx.keys.jwt_private.get());
    if (token.empty()) {
        answer_json(res, 500, {{"detail", "Could not sign the token."}});
        return;
    }
    answer_json(res, 200, {{"verified", true}, {"token", token}});
}

}  // namespace

// The handlers keep a reference to ctx, so it must outlive the server. httplib serves requests
// from several threads, so handlers can use ctx at the same time.
void add_account_routes(httplib::Server& server, Context& ctx) {
    server.Post(
        "/api/v1/auth/otp/send",
        [&ctx](const httplib::Request& req, httplib::Response& res) { send_code(ctx, req, res); });
    server.Post("/api/v1/auth/otp/verify",
                [&ctx](const httplib::Request& req, httplib::Response& res) {
                    verify_code(ctx, req, res);
                });
}

}  // namespace talvo::local
