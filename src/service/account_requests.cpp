/*
 * Sends the two requests of signing in with an e-mailed code and sorts the answer to the second
 * into verified, blocked, rejected or no answer. The body builders make JSON text, which goes out
 * as a POST under the account service's address. Verification also sends a hash of the device's
 * identity and the device's name, gathered anew for each call. Both request functions turn
 * exceptions into ordinary failed results, so their callers need no handler.
 */
#include "service/account_requests.h"

#include <openssl/evp.h>

#include "platform/device_identity.h"
#include "service/endpoints.h"

namespace talvo {

namespace {

// Escapes non-ASCII characters and puts a replacement character for invalid UTF-8, where the
// library's default would throw on such input.
std::string dump_body(const Json& body) {
    return body.dump(-1, ' ', true, Json::error_handler_t::replace);
}

HttpResult post_json(const std::string& path, std::string body) {
    HttpRequest request;
    request.method = "POST";
    request.url = service_endpoints().auth_url + path;
    request.body = std::move(body);
    request.content_type = "application/json";
    request.timeouts = ACCOUNT_TIMEOUTS;
    return perform_request(request);  // a connection of its own: no session
}

VerifyOutcome no_answer(std::string error) {
    VerifyOutcome out;
    out.kind = VerifyOutcome::Kind::NoAnswer;
    out.error = std::move(error);
    return out;
}

}  // namespace

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) size = 0;
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first, then low: the byte 0xA7 gives "a7", so 32 bytes make 64 characters.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    // A digest that could not be made still has the identity's form.
    if (out.empty()) out.assign(64, '0');
    return out;
}

// When gathering the identity throws, the hash is made from the text for two absent values
// instead. That second call stands outside the try, so its own exception reaches the caller.
std::string get_device_hash() {
    try {
        return sha256_hex(platform::device_identity_text());
    } catch (...) {
        return sha256_hex(platform::device_identity_text(std::nullopt, std::nullopt));
    }
}

std::string device_name() {
    std::string name;
    try {
        name = platform::dns_host_name();
    } catch (...) {
    }
    // Covers both a failed lookup and an empty host name.
    return name.empty() ? DEFAULT_DEVICE_NAME : name;
}

std::string send_code_body(const std::string& email) {
    Json body = Json::object();
    body["email"] = email;
    return dump_body(body);
}

std::string verify_code_body(const std::string& email, const std::string& code,
                             const std::string& device_hash, const std::string& device) {
    Json body = Json::object();
    body["email"] = email;
    body["code"] = code;
    body["device_hash"] = device_hash;
    body["device_name"] = device;
    body["platform"] = "windows";
    return dump_body(body);
}

HttpResult send_otp(const std::string& email) {
    try {
        return post_json("/auth/otp/send", send_code_body(email));
    } catch (...) {
        HttpResult r;
        r.kind = "RequestError";
        r.error = "out of memory";
        return r;
    }
}

// Zero, false, null and empty strings, arrays and objects count as false. Any non-empty string
// counts as true, even "false" or "0".
bool truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return value.get<long long>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;
        case Json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !value.empty();
        default:
            return false;
    }
}

// Parsing comes before the status is looked at, so an unreadable body gives NoAnswer. Apart from
// 403, the body alone decides and the status is not consulted.
VerifyOutcome read_verify_answer(long status, const std::string& body) {
    Json answer = Json::object();  // an empty body reads as an empty object
    if (!body.empty()) {
        try {
            answer = Json::parse(body);
        } catch (const Json::parse_error& e) {
            // The position only: the window never shows the body itself.
            return no_answer("the answer is not JSON (at byte " + std::to_string(e.byte) + ")");
        } catch (const Json::exception&) {
            // A number too large for a double, such as 3e1111111.
            return no_answer("the answer is not JSON (a number out of range)");
        }
    }
    VerifyOutcome out;
    if (status == 403) {
        out.kind = VerifyOutcome::Kind::Blocked;
        return out;
    }
    // {"verified": 1, "token": "x"} passes; without a token the answer falls through to Rejected.
    // The object test comes first because valid JSON may also be a list or a bare number.
    if (answer.is_object() && answer.contains("verified") && truthy(answer["verified"]) &&
        answer.contains("token")) {
        out.kind = VerifyOutcome::Kind::Verified;
        out.token = answer["token"];
        return out;
    }
    out.kind = VerifyOutcome::Kind::Rejected;
    // A detail that is not a string is left out, since get<std::string>() would throw on it.
    if (answer.is_object() && answer.contains("detail") && answer["detail"].is_string())
        out.detail = answer["detail"].get<std::string>();
    return out;
}

VerifyOutcome verify_otp(const std::string& email, const std::string& code) {
    try {
        const HttpResult r = post_json(
            "/auth/otp/verify", verify_code_body(email, code, get_device_hash(), device_name()));
        // Only a request without any HTTP answer stops here; error statuses go on to be read.
        if (!r.answered) return no_answer(r.error);
        return read_verify_answer(r.status, r.body);
    } catch (...) {
        return no_answer("out of memory");
    }
}

}  // namespace talvo
