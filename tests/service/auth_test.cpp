// The choice of the authentication header from the stored token.
#include "service/auth.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "service/jwt_check.h"
#include "talvo/build_settings.h"
#include "token_maker.h"

namespace talvo {
namespace {

using nlohmann::json;
using test::make_jwt;

// Checks which header a request carries: a bearer token when the stored file holds a valid RS256
// JWT, the API key otherwise. The table's tokens are written one by one to a temporary data
// directory, and the header and the stored-token lookup must agree on each. The later tests call
// the token check directly with a chosen key and time, watch OpenSSL's error queue, and swap the
// verifying key, a setting that outlasts the call and has to be cleared again.
struct TokenCase {
    const char* name;
    std::string file;  // the token file's content; "<missing>" for no file
    bool bearer;       // true: "Authorization: Bearer {trimmed file}"
};

// Built at run time because the expiries are relative to now and the other key is freshly made.
// Several cases are derived from `good`, so that each differs from an accepted token in one
// respect.
std::vector<TokenCase> token_cases() {
    const std::string key = test::build_jwt_private_pem();
    const std::string other_key = test::fresh_rsa_private_pem();
    const std::string pub = test::build_jwt_public_pem();
    const double now = test::now_seconds();
    // The cast drops the fraction, so that `exp` is a JSON integer; the float form has a case of
    // its own.
    const json future = {{"sub", "a@b.com"}, {"exp", static_cast<long long>(now) + 3600}};
    const json past = {{"sub", "a@b.com"}, {"exp", static_cast<long long>(now) - 10}};
    const std::string good = make_jwt("RS256", future, key);
    std::string tampered = good;
    // This is the third character of the payload segment. Flipping its lowest bit always yields a
    // different character, so the case cannot end up unchanged by chance.
    tampered[tampered.find('.') + 3] ^= 1;  // a changed payload byte breaks the signature

    // The HS256 case uses the public PEM text as the HMAC secret, so it would pass if the token's
    // own header chose the algorithm. An audience claim refuses the token even when it is an empty
    // array, an issuer is ignored, and a missing expiry means that the token does not expire.
    return {
        {"valid with a future expiry", good, true},
        {"expired", make_jwt("RS256", past, key), false},
        {"expiry as a float in the future", make_jwt("RS256", {{"exp", now + 600.5}}, key), true},
        {"expiry that is not a number",
         make_jwt("RS256", {{"exp", std::to_string(static_cast<long long>(now) + 3600)}}, key),
         false},
        {"signed by another key", make_jwt("RS256", future, other_key), false},
        {"payload changed after signing", tampered, false},
        {"alg none with an empty signature", make_jwt("none", future, ""), false},
        {"alg none carrying a valid RS256 signature",
         [&] {
             // Everything from the first dot on is kept, so the signature is genuine but was made
             // over the old header.
             std::string t = good;
             const std::string h = test::b64url(R"({"alg":"none","typ":"JWT"})");
             return h + t.substr(t.find('.'));
         }(),
         false},
        {"HS256 signed with the public key as secret", make_jwt("HS256", future, pub), false},
        {"alg in lower case", make_jwt("RS256", future, key, {{"alg", "rs256"}}), false},
        {"header without alg", make_jwt("RS256", future, key, {{"typ", "JWT"}}), false},
        {"an audience claim",
         make_jwt("RS256", {{"exp", static_cast<long long>(now) + 3600}, {"aud", "talvo"}}, key),
         false},
        {"an empty audience claim",
         make_jwt("RS256", {{"exp", static_cast<long long>(now) + 3600}, {"aud", json::array()}},
                  key),
         false},
        {"an issuer claim",
         make_jwt("RS256", {{"exp", static_cast<long long>(now) + 3600}, {"iss", "anyone"}}, key),
         true},
        {"no expiry claim", make_jwt("RS256", {{"sub", "a@b.com"}}, key), true},
        {"payload that is not an object", make_jwt("RS256", json::array({1, 2}), key), false},
        {"surrounded by white space and a line end", "  \t" + good + " \r\n", true},
        {"two tokens on two lines", good + "\n" + good, false},
        {"four segments", good + ".x", false},
        {"not base64", "@@@.###.$$$", false},
        {"empty file", "", false},
        {"white space only", " \r\n", false},
        {"no file", "<missing>", false},
    };
}

TEST(DurazodHeaders, ChooseBearerOnlyForAValidStoredToken) {
    test::TempDataDir dir;
    for (const auto& c : token_cases()) {
        SCOPED_TRACE(c.name);
        // The previous case has left its file in the shared directory, so "no file" has to remove
        // it.
        if (c.file == "<missing>")
            dir.remove_token_file();
        else
            dir.write_token_file(c.file);
        const AuthHeader h = _durazod_headers();
        const auto token = _valid_stored_token();
        if (c.bearer) {
            // The header must carry the token without the file's outer white space: a line end
            // kept in the value would end the header line early.
            std::string trimmed = c.file;
            trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
            trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
            EXPECT_EQ(h.name, "Authorization");
            EXPECT_EQ(h.value, "Bearer " + trimmed);
            ASSERT_TRUE(token.has_value());
            EXPECT_EQ(*token, trimmed);
        } else {
            EXPECT_EQ(h.name, "X-Api-Key");
            EXPECT_EQ(h.value, settings::DURAZOD_API_KEY);
            EXPECT_FALSE(token.has_value());
        }
    }
}

TEST(DurazodHeaders, ReadTheFileAfreshOnEveryCall) {
    test::TempDataDir dir;
    const std::string good =
        make_jwt("RS256", {{"exp", static_cast<long long>(test::now_seconds()) + 3600}},
                 test::build_jwt_private_pem());
    // The three calls see no file, a file, and none again. A header remembered from the first call
    // would fail the second check, and one remembered from the second would fail the third.
    EXPECT_EQ(_durazod_headers().name, "X-Api-Key");
    dir.write_token_file(good);
    EXPECT_EQ(_durazod_headers().line(), "Authorization: Bearer " + good);
    dir.remove_token_file();
    EXPECT_EQ(_durazod_headers().line(), std::string("X-Api-Key: ") + settings::DURAZOD_API_KEY);
}

TEST(TokenCheck, ExpiryIsComparedWithTheGivenTime) {
    const std::string pub = test::build_jwt_public_pem();
    const std::string t = make_jwt("RS256", {{"exp", 1000}}, test::build_jwt_private_pem());
    // By the real clock this token expired in 1970, so it can pass only if the given time is used.
    // The expiry second itself is already too late: 999.5 is accepted, 1000.0 is not.
    EXPECT_TRUE(rs256_token_valid(t, pub, 999.5));
    EXPECT_FALSE(rs256_token_valid(t, pub, 1000.0));
    EXPECT_FALSE(rs256_token_valid(t, pub, 1000.5));
    // Without a usable public key nothing is valid.
    EXPECT_FALSE(rs256_token_valid(t, "", 0));
    EXPECT_FALSE(
        rs256_token_valid(t, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", 0));
}

// A failed check must not leave OpenSSL errors in the thread's queue, where the next TLS call
// on that thread would find them and take them for its own.
TEST(TokenCheck, AFailedCheckLeavesNoOpenSslErrorBehind) {
    const std::string pub = test::build_jwt_public_pem();
    const json claims = {{"exp", static_cast<long long>(test::now_seconds()) + 600}};
    const std::string good = make_jwt("RS256", claims, test::build_jwt_private_pem());
    struct Case {
        const char* name;
        std::string token;
        std::string key;
    };
    // The cases fail for different reasons: a signature that does not match, a key that cannot be
    // read, and a signature of three bytes (AAAA decoded), far shorter than the RSA modulus.
    const Case cases[] = {
        {"signed by another key", make_jwt("RS256", claims, test::fresh_rsa_private_pem()), pub},
        {"a broken public key", good,
         "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"},
        {"a signature of the wrong length", good.substr(0, good.rfind('.') + 1) + "AAAA", pub},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied first, so that an error found after the check was left by the check itself.
        ERR_clear_error();
        EXPECT_FALSE(rs256_token_valid(c.token, c.key, test::now_seconds()));
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
    EXPECT_TRUE(rs256_token_valid(good, pub, test::now_seconds()));
}

TEST(TokenCheck, TestKeyReplacesTheBuildKeyUntilCleared) {
    test::TempDataDir dir;
    const std::string other_private = test::fresh_rsa_private_pem();
    // Without an expiry claim, only the signature decides whether this token is valid.
    dir.write_token_file(make_jwt("RS256", {{"sub", "x"}}, other_private));
    EXPECT_FALSE(_valid_stored_token().has_value());
    set_jwt_public_key_for_tests(test::public_pem_of(other_private));
    EXPECT_TRUE(_valid_stored_token().has_value());
    // Empty text brings back the build's key. The file has not changed, so the refusal that
    // follows shows that the replacement is gone, and later tests start with the usual key.
    set_jwt_public_key_for_tests("");
    EXPECT_FALSE(_valid_stored_token().has_value());
}

}  // namespace
}  // namespace talvo
