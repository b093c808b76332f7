/*
 * Makes and checks compact RS256 tokens with OpenSSL. Both functions work on the same bytes, the
 * base64url header and payload joined by a dot, with the signature as the third section. Checking
 * goes from the shape of the token to its header, then the signature, and reads the claims last.
 */
#include "tokens.h"

#include <memory>

#include "service/base64url.h"

namespace talvo::local {

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string sign_token(const nlohmann::json& claims, EVP_PKEY* key) {
    const std::string signing_input =
        base64url_encode(R"({"alg":"RS256","typ":"JWT"})") + "." + base64url_encode(claims.dump());
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return "";
    size_t len = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(signing_input.data());
    // With no buffer the call only reports the largest signature size; the second call signs and
    // sets the real length, to which the string is then cut.
    if (EVP_DigestSign(ctx.get(), nullptr, &len, data, signing_input.size()) != 1) return "";
    std::string sig(len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, data,
                       signing_input.size()) != 1)
        return "";
    sig.resize(len);
    return signing_input + "." + base64url_encode(sig);
}

bool token_accepted(std::string_view token, EVP_PKEY* public_key, double now) {
    // Exactly two dots are required: in "x.y.z" a is 1 and b is 3, while one dot or three are
    // refused.
    const size_t a = token.find('.');
    const size_t b = a == std::string_view::npos ? a : token.find('.', a + 1);
    if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos)
        return false;
    const auto header = base64url_decode(token.substr(0, a));
    const auto payload = base64url_decode(token.substr(a + 1, b - a - 1));
    const auto sig = base64url_decode(token.substr(b + 1));
    if (!header || !payload || !sig) return false;
    // With exceptions off, malformed JSON gives a discarded value, which is_object() also refuses.
    const auto h = nlohmann::json::parse(*header, nullptr, false);
    if (!h.is_object()) return false;
    const auto alg = h.find("alg");
    if (alg == h.end() || !alg->is_string() || alg->get<std::string>() != "RS256") return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, public_key) != 1)
        return false;
    // The signature covers the encoded text up to the second dot, so that is verified as received,
    // not the decoded JSON.
    const std::string_view signed_part = token.substr(0, b);
    if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()),
                         sig->size(), reinterpret_cast<const unsigned char*>(signed_part.data()),
                         signed_part.size()) != 1)
        return false;
    const auto p = nlohmann::json::parse(*payload, nullptr, false);
    if (!p.is_object()) return false;
    // An "exp" equal to `now` has already expired, and one that is not a number is refused.
    if (p.contains("exp") && !(p["exp"].is_number() && p["exp"].get<double>() > now)) return false;
    return true;
}

}  // namespace talvo::local
