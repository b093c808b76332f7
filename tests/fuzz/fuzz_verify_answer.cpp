// Any status and bytes as the answer to the sign-in code's verification: the reading never
// throws; 403 blocks unless the body is not JSON; a body that is not JSON is a failure whose
// description never repeats the body; a sign-in needs an object with a truthy "verified" and
// a "token".
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_check.h"
#include "service/account_requests.h"

namespace {

using talvo::fuzz::require;
using Kind = talvo::VerifyOutcome::Kind;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks a status around the ones that matter.
    static const long statuses[] = {200, 201, 400, 401, 403, 404, 500, 503};
    const long status = statuses[data[0] % 8];
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    const talvo::VerifyOutcome out = talvo::read_verify_answer(status, body);

    const auto json =
        body.empty() ? talvo::Json::object() : talvo::Json::parse(body, nullptr, false);
    if (json.is_discarded()) {
        require(out.kind == Kind::NoAnswer, "a body that is not JSON is a failure");
        // Only where the body broke: the description never repeats the body.
        require((out.error.rfind("the answer is not JSON (at byte ", 0) == 0 &&
                 out.error.find_first_not_of("0123456789)", 32) == std::string::npos) ||
                    out.error == "the answer is not JSON (a number out of range)",
                "the failure is described by its position alone");
        return 0;
    }
    if (status == 403) {
        require(out.kind == Kind::Blocked, "403 blocks");
        return 0;
    }
    const bool signs_in = json.is_object() && json.contains("verified") &&
                          talvo::truthy(json["verified"]) && json.contains("token");
    require((out.kind == Kind::Verified) == signs_in, "a sign-in needs verified and token");
    if (signs_in) require(out.token == json["token"], "the token is the member as sent");
    if (out.kind == Kind::Rejected && out.detail)
        require(json["detail"].get<std::string>() == *out.detail, "the detail as sent");
    return 0;
}
