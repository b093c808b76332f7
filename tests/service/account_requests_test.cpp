// The account requests against the local service over HTTPS, their bodies, the reading of the
// verify answer and the device identity.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "platform/device_identity.h"
#include "service/account_requests.h"
#include "service_fixture.h"

namespace talvo {
namespace {

using test::ServiceTest;
using Kind = VerifyOutcome::Kind;

// Checks the account requests from the pure functions outward: the device hash and its fallbacks,
// the exact JSON bodies, and how a status and a body become a VerifyOutcome. The fixture tests
// then run send_otp and verify_otp against the local service, reading the mailed code from it for
// the sign-in and injecting statuses and a reset for the failures. Each fault is injected for one
// request, so it has to stand directly before the call it is meant for.
bool is_identity(const std::string& s) {
    return std::regex_match(s, std::regex("[0-9a-f]{64}"));
}

TEST(DeviceIdentity, IsTheDigestOfTheMachineIdOrOfTheNode) {
    // The well-known SHA-256 vector for "abc" pins the digest and its lower-case hex form before
    // the device hash is compared with it.
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string hash = get_device_hash();
    EXPECT_TRUE(is_identity(hash)) << hash;
    EXPECT_EQ(get_device_hash(), hash);
#ifdef _WIN32
    // The machine GUID as scripts/test-win read it from the Wine prefix's registry.
    if (const char* id = std::getenv("TALVO_CHECK_MACHINE_GUID"); id && *id) {
        EXPECT_EQ(hash, sha256_hex(id));
    }
#else
    std::ifstream in("/etc/machine-id");
    // A missing or empty file skips the comparison, so the test still runs on a machine without an
    // ID.
    if (std::string id; std::getline(in, id) && !id.empty()) {
        EXPECT_EQ(hash, sha256_hex(id));  // the ID itself, without its line end
    }
#endif

    // Without a GUID the node's decimal text, without a node a random one that stays.
    EXPECT_EQ(platform::device_identity_text(std::string(" AbC "), 42), " AbC ");
    EXPECT_EQ(platform::device_identity_text(std::nullopt, 0xA1B2C3D4E5F6ull), "177789161760246");
    const std::string made = platform::device_identity_text(std::nullopt, std::nullopt);
    EXPECT_EQ(platform::device_identity_text(std::nullopt, std::nullopt), made);
    const unsigned long long node = std::stoull(made);
    EXPECT_LT(node, 1ull << 48);
    // Bit 40 is the lowest bit of the first of the node's six octets. Network cards have it clear
    // in their own addresses, so a made-up node cannot equal one.
    EXPECT_TRUE(node & (1ull << 40)) << "the multicast bit marks a made-up node";
    EXPECT_TRUE(is_identity(sha256_hex(made)));

    EXPECT_FALSE(device_name().empty());
    EXPECT_EQ(device_name().find('.'), std::string::npos);
}

TEST(AccountBodies, AreAsciiJsonInTheirOrder) {
    EXPECT_EQ(send_code_body("zoë@example.com"), R"({"email":"zo\u00eb@example.com"})");
    // Full-width digits go out as they were typed, U+FF11 to U+FF16, and are not folded to 1 to 6.
    EXPECT_EQ(verify_code_body("a@b.c", "１２３４５６", "ff", "PC"),
              R"({"email":"a@b.c","code":"\uff11\uff12\uff13\uff14\uff15\uff16",)"
              R"("device_hash":"ff","device_name":"PC","platform":"windows"})");
}

TEST(VerifyAnswer, ReadsOnly403AndTheThreeMembers) {
    // The detail is optional so that an empty string from the service stays distinct from none:
    // "detail": "" gives "", while a missing member or the number 7 gives nullopt.
    struct Case {
        long status;
        std::string body;
        Kind kind;
        std::optional<std::string> detail;
    };
    // Verified needs a `verified` member that is neither false, null, zero nor empty, and a
    // `token` member of whatever type, even null. The status matters only when it is 403: a 500
    // with 1 is Verified, a 200 with 0.0 or [] is Rejected. An empty body still counts as an
    // answer, but text that cannot be parsed is NoAnswer, even with 403.
    const Case cases[] = {
        {200, R"({"verified": true, "token": "t"})", Kind::Verified, {}},
        {500, R"({"verified": 1, "token": "t"})", Kind::Verified, {}},
        {401, R"({"verified": "yes", "token": null})", Kind::Verified, {}},
        {200, R"({"verified": [0], "token": 5})", Kind::Verified, {}},
        {200, R"({"verified": {"a": 1}, "token": "t"})", Kind::Verified, {}},
        {200, R"({"verified": 0.5, "token": "t"})", Kind::Verified, {}},
        {200, R"({"verified": false, "detail": "Code expired"})", Kind::Rejected, "Code expired"},
        {200, R"({"verified": false, "detail": ""})", Kind::Rejected, ""},
        {200, R"({"verified": false})", Kind::Rejected, {}},
        {200, R"({"verified": true})", Kind::Rejected, {}},
        {200, R"({"token": "t"})", Kind::Rejected, {}},
        {200, R"({"verified": 0, "token": "t"})", Kind::Rejected, {}},
        {200, R"({"verified": 0.0, "token": "t"})", Kind::Rejected, {}},
        {200, R"({"verified": "", "token": "t"})", Kind::Rejected, {}},
        {200, R"({"verified": [], "token": "t"})", Kind::Rejected, {}},
        {200, R"({"verified": null, "token": "t"})", Kind::Rejected, {}},
        {200, R"({"verified": false, "detail": 7})", Kind::Rejected, {}},
        {200, R"([true, "token"])", Kind::Rejected, {}},
        {200, "", Kind::Rejected, {}},
        {403, "", Kind::Blocked, {}},
        {403, R"({"verified": true, "token": "t"})", Kind::Blocked, {}},
        {403, "<html>blocked</html>", Kind::NoAnswer, {}},
        {200, "{\"verified\": tr", Kind::NoAnswer, {}},
        {200,
         R"({"verified": 3e1111111, "token": "t"})",
         Kind::NoAnswer,
         {}},  // no double holds it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        const VerifyOutcome out = read_verify_answer(c.status, c.body);
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.detail, c.detail);
        if (c.kind == Kind::NoAnswer) {
            EXPECT_FALSE(out.error.empty());
            EXPECT_EQ(out.error.find("html"), std::string::npos) << "the body is never shown";
        }
    }
    EXPECT_EQ(read_verify_answer(200, R"({"verified":true,"token":"abc"})").token, "abc");
}

TEST_F(ServiceTest, SendMailsACodeAndVerifyGivesAToken) {
    EXPECT_EQ(ACCOUNT_TIMEOUTS.connect_s, 8.0);
    EXPECT_EQ(ACCOUNT_TIMEOUTS.read_s, 20.0);
    const HttpResult sent = send_otp("ann@example.com");
    ASSERT_TRUE(sent.answered) << sent.error;
    EXPECT_EQ(sent.status, 200);
    const std::string code = service().last_code("ann@example.com");
    ASSERT_EQ(code.size(), 6u);

    // The wrong code must differ from the mailed one even if that happens to be 000000, hence the
    // switch to 111111. The refusal must also leave the mailed code usable, because the next call
    // sends it.
    EXPECT_EQ(verify_otp("ann@example.com", code == "000000" ? "111111" : "000000").kind,
              Kind::Rejected);
    const VerifyOutcome ok = verify_otp("ann@example.com", code);
    ASSERT_EQ(ok.kind, Kind::Verified) << ok.error;
    // The token is kept as the JSON value, and null or a number also counts as Verified, so its
    // type is checked before get, which would throw on another type.
    ASSERT_TRUE(ok.token.is_string());
    const std::string token = ok.token.get<std::string>();
    // A signed JWT in compact form has three segments, so two dots.
    EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2);
    EXPECT_EQ(service().requests("/api/v1/auth/otp/send"), 1);
    EXPECT_EQ(service().requests("/api/v1/auth/otp/verify"), 2);
}

TEST_F(ServiceTest, AccountFailuresAsTheWindowSeesThem) {
    ASSERT_TRUE(service().inject_status(201, 1, "", "/api/v1/auth/otp/send"));
    const HttpResult created = send_otp("a@b.co");
    EXPECT_TRUE(created.answered);
    EXPECT_EQ(created.status, 201);

    // The same status gives two outcomes by its body: an HTML page is not JSON and so NoAnswer,
    // while {} parses and is Blocked.
    ASSERT_TRUE(service().inject_status(403, 1, "<html>no</html>", "/api/v1/auth/otp/verify"));
    EXPECT_EQ(verify_otp("a@b.co", "123456").kind, Kind::NoAnswer);
    ASSERT_TRUE(service().inject_status(403, 1, "{}", "/api/v1/auth/otp/verify"));
    EXPECT_EQ(verify_otp("a@b.co", "123456").kind, Kind::Blocked);
    ASSERT_TRUE(service().inject_reset(1, "/api/v1/auth/otp/verify"));
    const VerifyOutcome reset = verify_otp("a@b.co", "123456");
    EXPECT_EQ(reset.kind, Kind::NoAnswer);
    EXPECT_FALSE(reset.error.empty());

    ServiceEndpoints nowhere = service().endpoints();
    nowhere.auth_url =
        "https://127.0.0.1:" + std::to_string(test::LocalService::unused_port()) + "/api/v1";
    set_service_endpoints_for_tests(nowhere);
    // EXPECT rather than ASSERT, because a failure must not leave the test before the service's
    // own endpoints are put back below.
    EXPECT_FALSE(send_otp("a@b.co").answered);
    set_service_endpoints_for_tests(service().endpoints());
}

}  // namespace
}  // namespace talvo
