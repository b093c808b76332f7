#include "tokens.h"

#include <memory>

namespace talvo::local {

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string base64url(std::string_view bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(table[(acc >> bits) & 63]);
        }
    }
    if (bits > 0) out.push_back(table[(acc << (6 - bits)) & 63]);
    return out;
}

bool base64url_decode(std::string_view text, std::string* out) {
    out->clear();
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '-')
            v = 62;
        else if (c == '_')
            v = 63;
        else
            return false;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out->push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    return text.size() % 4 != 1;
}

std::string sign_token(const nlohmann::json& claims, EVP_PKEY* key) {
    const std::string signing_input =
        base64url(R"({"alg":"RS256","typ":"JWT"})") + "." + base64url(claims.dump());
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return "";
    size_t len = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(signing_input.data());
    if (EVP_DigestSign(ctx.get(), nullptr, &len, data, signing_input.size()) != 1) return "";
    std::string sig(len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, data,
                       signing_input.size()) != 1)
        return "";
    sig.resize(len);
    return signing_input + "." + base64url(sig);
}

bool token_accepted(std::string_view token, EVP_PKEY* public_key, double now) {
    const size_t a = token.find('.');
    const size_t b = a == std::string_view::npos ? a : token.find('.', a + 1);
    if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos)
        return false;
    std::string header, payload, sig;
    if (!base64url_decode(token.substr(0, a), &header) ||
        !base64url_decode(token.substr(a + 1, b - a - 1), &payload) ||
        !base64url_decode(token.substr(b + 1), &sig))
        return false;
    const auto h = nlohmann::json::parse(header, nullptr, false);
    if (!h.is_object()) return false;
    const auto alg = h.find("alg");
    if (alg == h.end() || !alg->is_string() || alg->get<std::string>() != "RS256") return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, public_key) != 1)
        return false;
    const std::string_view signed_part = token.substr(0, b);
    if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                         reinterpret_cast<const unsigned char*>(signed_part.data()),
                         signed_part.size()) != 1)
        return false;
    const auto p = nlohmann::json::parse(payload, nullptr, false);
    if (!p.is_object()) return false;
    if (p.contains("exp") && !(p["exp"].is_number() && p["exp"].get<double>() > now)) return false;
    return true;
}

}  // namespace talvo::local
