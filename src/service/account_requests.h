// The account API's two requests, the e-mail code and its verification, with the device
// identity that travels with the second. Each runs on a connection of its own, with no
// authorisation header, and never throws.
#pragma once

#include <optional>
#include <string>

#include "service/http_request.h"
#include "store/json_style.h"

namespace talvo {

// 8 s to connect and 20 s for each wait for data.
inline constexpr Timeouts ACCOUNT_TIMEOUTS{8.0, 20.0};
// The device name when the computer reports no host name.
inline constexpr const char* DEFAULT_DEVICE_NAME = "Windows PC";

// The device identity: the SHA-256 of platform::device_identity_text() as 64 lower-case hex
// digits, made afresh on every call.
std::string get_device_hash();
// The computer's host name without domain, or DEFAULT_DEVICE_NAME.
std::string device_name();
// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(const std::string& bytes);

// The request bodies: JSON objects, non-ASCII written as \u escapes.
std::string send_code_body(const std::string& email);
std::string verify_code_body(const std::string& email, const std::string& code,
                             const std::string& device_hash, const std::string& device);

// POST {"email"} to the send endpoint. Only the status of an answer matters: exactly 200 means
// the code went out.
HttpResult send_otp(const std::string& email);

struct VerifyOutcome {
    enum class Kind {
        NoAnswer,  // no answer, or a body that is not JSON; `error` describes it
        Blocked,   // status 403
        Rejected,  // not verified, or no token; `detail` when the body had a text one
        Verified,  // a truthy "verified" and a "token", whatever the status
    };
    Kind kind = Kind::NoAnswer;
    std::string error;
    std::optional<std::string> detail;
    Json token;  // the "token" member as sent (not always text)
};

// POST {"email", "code", "device_hash", "device_name", "platform"} to the verify endpoint and
// read the answer.
VerifyOutcome verify_otp(const std::string& email, const std::string& code);
// How an answer reads, given the status and the body.
VerifyOutcome read_verify_answer(long status, const std::string& body);
// "verified" truthiness: true, a non-zero number, a non-empty text, array or object.
bool truthy(const Json& value);

}  // namespace talvo
