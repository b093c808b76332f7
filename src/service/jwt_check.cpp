/*
 * Decides whether a sign-in token is acceptable by cutting it at its two dots, checking the
 * header's algorithm, verifying the RSA signature over the first two parts as received, and only
 * then reading the payload's claims. The checks return false at the first failure, so a later one
 * can rely on those before it. The public entry turns an exception into a plain false and empties
 * OpenSSL's error queue before returning.
 */
#include "service/jwt_check.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "service/base64url.h"

namespace talvo {

namespace {

std::optional<nlohmann::json> parse_object(const std::string& text) {
    // With exceptions switched off, malformed text comes back as a discarded value instead of a
    // throw. Arrays and scalars are refused too, because the callers look up members by name.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool verify_rs256(std::string_view signed_part, const std::string& signature,
                  std::string_view public_key_pem) {
    if (public_key_pem.empty() || signature.empty()) return false;
    // The BIO reads the caller's bytes in place, so they must outlive it. The explicit length
    // means the view needs no terminating zero.
    std::unique_ptr<BIO, BioDeleter> bio(
        BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())));
    if (!bio) return false;
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // A PEM public key may be of another type, such as EC, and the verification below would follow
    // the key's type; this keeps it to RSA.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    // Only 1 means a match; a mismatch and an error give other values, some of them negative, so
    // the result must not be used as a boolean.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(signed_part.data()),
                            signed_part.size()) == 1;
}

bool check(std::string_view token, std::string_view public_key_pem, double now) {
    const size_t dot1 = token.find('.');
    if (dot1 == std::string_view::npos) return false;
    // For "aa.bb.cc" the dots are at 2 and 5: the parts are "aa", "bb" and "cc", and the signed
    // text is "aa.bb". A third dot rejects the token.
    const size_t dot2 = token.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
        return false;
    const auto header_text = base64url_decode(token.substr(0, dot1));
    const auto payload_text = base64url_decode(token.substr(dot1 + 1, dot2 - dot1 - 1));
    const auto signature = base64url_decode(token.substr(dot2 + 1));
    if (!header_text || !payload_text || !signature) return false;

    // The algorithm first: only RS256, so "none" and HMAC tokens never reach the key.
    const auto header = parse_object(*header_text);
    if (!header) return false;
    const auto alg = header->find("alg");
    if (alg == header->end() || !alg->is_string() || alg->get<std::string>() != "RS256")
        return false;

    if (!verify_rs256(token.substr(0, dot2), *signature, public_key_pem)) return false;

    const auto payload = parse_object(*payload_text);
    if (!payload) return false;
    if (payload->contains("aud")) return false;  // the program names no audience of its own
    const auto exp = payload->find("exp");
    if (exp != payload->end()) {
        if (!exp->is_number()) return false;
        // Written as a negation so that a not-a-number `now` also rejects. An "exp" equal to `now`
        // has already expired.
        if (!(exp->get<double>() > now)) return false;
    }
    return true;
}

}  // namespace

bool rs256_token_valid(std::string_view token, std::string_view public_key_pem, double now) {
    bool valid = false;
    try {
        valid = check(token, public_key_pem, now);
    } catch (...) {
    }
    // A failed key read or signature check leaves its errors in this thread's OpenSSL queue,
    // where the next TLS call on the thread (a dictation's own request) would take them for
    // its own.
    ERR_clear_error();
    return valid;
}

}  // namespace talvo
