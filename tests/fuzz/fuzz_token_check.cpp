// The sign-in token check against a key made for this run, whose private half signs only here.
//
// Any bytes as a token are refused: without the private key nothing passes. An input that
// starts with the byte 0x01 is read instead as a header text and a payload text split at the
// first 0x00; they are signed here, so the checks behind the signature see fuzzed texts. Such a
// token is valid exactly when its header names "alg" "RS256" and its payload is an object
// without "aud" whose "exp", if any, is a number later than now; and changing any character of
// its signed part makes it invalid.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "service/jwt_check.h"
#include "service/token_maker.h"

namespace {

using talvo::fuzz::require;

constexpr double NOW = 1.7e9;

EVP_PKEY* private_key = nullptr;
std::string public_pem;

std::string sign(const std::string& input) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = 0;
    std::string sig;
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, private_key) == 1 &&
        EVP_DigestSign(ctx, nullptr, &len, in, input.size()) == 1) {
        sig.resize(len);
        if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, in,
                           input.size()) != 1)
            len = 0;
        sig.resize(len);
    }
    EVP_MD_CTX_free(ctx);
    require(!sig.empty(), "signing");
    return sig;
}

std::optional<nlohmann::json> object_of(const std::string& text) {
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    return json;
}

bool acceptable(const std::string& header_text, const std::string& payload_text) {
    const auto header = object_of(header_text);
    if (!header || !header->contains("alg") || (*header)["alg"] != "RS256") return false;
    const auto payload = object_of(payload_text);
    if (!payload || payload->contains("aud")) return false;
    if (!payload->contains("exp")) return true;
    const auto& exp = (*payload)["exp"];
    return exp.is_number() && exp.get<double>() > NOW;
}

void check_signed(std::string_view input) {
    const size_t split = input.find('\0');
    const std::string header(input.substr(0, split));
    const std::string payload(split == std::string_view::npos ? "" : input.substr(split + 1));
    const std::string signed_part =
        talvo::test::b64url(header) + "." + talvo::test::b64url(payload);
    const std::string token = signed_part + "." + talvo::test::b64url(sign(signed_part));
    require(talvo::rs256_token_valid(token, public_pem, NOW) == acceptable(header, payload),
            "a token signed here is valid exactly when its header and payload are acceptable");

    std::string changed = token;
    const size_t at = input.size() % signed_part.size();
    changed[at] = changed[at] == 'A' ? 'B' : 'A';
    require(!talvo::rs256_token_valid(changed, public_pem, NOW),
            "a change to the signed part makes the token invalid");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string private_pem = talvo::test::fresh_rsa_private_pem();
    public_pem = talvo::test::public_pem_of(private_pem);
    BIO* bio = BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size()));
    private_key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    require(private_key != nullptr && !public_pem.empty(), "a key for this run");
    // The check itself, before any fuzzed input.
    check_signed(R"({"alg":"RS256","typ":"JWT"})" + std::string(1, '\0') + R"({"sub":"a"})");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (!input.empty() && input[0] == '\x01') {
        check_signed(input.substr(1));
        return 0;
    }
    require(!talvo::rs256_token_valid(input, public_pem, NOW), "an unsigned token is invalid");
    return 0;
}
