// The local service's other endpoints, driven as the app drives them: the sign-in code
// requests (whose token the client then accepts), WAV validation, the version file and the
// analytics capture.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/analytics.h"
#include "service/auth.h"
#include "service/endpoints.h"
#include "service/http_request.h"
#include "service/transcription.h"
#include "service_fixture.h"

namespace talvo {
namespace {

using nlohmann::json;
using test::ServiceTest;

// These tests drive the service through the client's own functions, then check both the answer and
// what the service kept of it: its console, its last form, its counters or its events. JSON goes
// out through this helper and audio through post_dictation. Order matters within a test: a code
// must be sent before it can be verified, and a token must be written to the data directory before
// the dictation that is to carry it. A transport failure shows as answered being false, so some
// tests assert that before they parse a body.
HttpResult post_json(const std::string& url, const json& body) {
    HttpRequest r;
    r.url = url;
    r.body = body.dump();
    r.content_type = "application/json";
    r.timeouts = {8.0, 20.0};
    return perform_request(r);
}

TEST_F(ServiceTest, ACodeSignInGivesATokenTheClientAccepts) {
    const std::string auth = service_endpoints().auth_url;
    const auto sent = post_json(auth + "/auth/otp/send", {{"email", "ada@example.com"}});
    ASSERT_TRUE(sent.answered) << sent.error;
    EXPECT_EQ(sent.status, 200);
    // No mail is read here: the code comes from the service itself, and its console must show the
    // same one.
    const std::string code = service().last_code("ada@example.com");
    ASSERT_EQ(code.size(), 6u);
    EXPECT_NE(service().console().find(code), std::string::npos);

    // The wrong code differs from the real one whatever that is: 482913 is answered with 000000,
    // and 000000 with 111111.
    const json verify = {{"email", "ada@example.com"},
                         {"code", code == "000000" ? "111111" : "000000"},
                         {"device_hash", std::string(64, 'a')},
                         {"device_name", "host"},
                         {"platform", "windows"}};
    const auto wrong = post_json(auth + "/auth/otp/verify", verify);
    ASSERT_TRUE(wrong.answered);
    const auto wrong_body = json::parse(wrong.body);
    EXPECT_EQ(wrong_body["verified"], false);
    EXPECT_TRUE(wrong_body["detail"].is_string());

    // Everything but the code is the same as in the refused body, so the code alone decides. This
    // also shows that one wrong try does not use the code up.
    json right = verify;
    right["code"] = code;
    const auto ok = post_json(auth + "/auth/otp/verify", right);
    ASSERT_TRUE(ok.answered);
    EXPECT_EQ(ok.status, 200);
    const auto body = json::parse(ok.body);
    ASSERT_EQ(body["verified"], true);
    ASSERT_TRUE(body["token"].is_string());
    // A code works once.
    EXPECT_EQ(json::parse(post_json(auth + "/auth/otp/verify", right).body)["verified"], false);

    // From here the client finds the token by itself: the header it would send is checked first,
    // then what the service saw in a real dictation.
    data_dir_.write_token_file(body["token"].get<std::string>());
    EXPECT_EQ(_durazod_headers().name, "Authorization");
    EXPECT_EQ(post_dictation(wav_of(100), "fr-FR", "").status, 200);
    EXPECT_EQ(service().last_form("/transcribe")["auth"], "bearer");
}

TEST_F(ServiceTest, ABlockedAddressIsRefusedAtVerification) {
    // The temporary stream closes at the end of the statement, so the line is on disk before the
    // first request. Its capitals differ from the address used below, so the match must ignore
    // case.
    std::ofstream(service().state_dir() / "blocked_emails") << "Blocked@Example.com\n";
    const std::string auth = service_endpoints().auth_url;
    // Sending still answers 200 for a blocked address. The verification below uses the right code,
    // so its 403 cannot come from a wrong one.
    EXPECT_EQ(post_json(auth + "/auth/otp/send", {{"email", "blocked@example.com"}}).status, 200);
    const auto r = post_json(
        auth + "/auth/otp/verify",
        {{"email", "blocked@example.com"}, {"code", service().last_code("blocked@example.com")}});
    EXPECT_EQ(r.status, 403);
    // Bodies without an address are refused.
    EXPECT_EQ(post_json(auth + "/auth/otp/send", json::array()).status, 422);
    // Here the key is present but holds a number, which must be refused just like a body that is
    // no object.
    EXPECT_EQ(post_json(auth + "/auth/otp/send", {{"email", 5}}).status, 422);
}

TEST_F(ServiceTest, OnlyMono16BitAudioAt16kHzIsTranscribed) {
    // Starts from a good file and overwrites header fields in place, at their offsets in a 44-byte
    // WAV header. The samples stay as they are, so a refusal can rest on the header alone.
    auto wav_with = [](uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits) {
        std::string w = wav_of(100);
        auto put16 = [&](size_t at, uint16_t v) {
            // WAV numbers are little-endian, low byte first: 16000 is 0x3E80 and is stored as 80
            // 3E.
            w[at] = static_cast<char>(v & 0xff);
            w[at + 1] = static_cast<char>(v >> 8);
        };
        put16(20, format);
        put16(22, channels);
        put16(24, static_cast<uint16_t>(rate & 0xffff));
        put16(26, static_cast<uint16_t>(rate >> 16));
        put16(34, bits);
        return w;
    };
    struct Case {
        const char* name;
        std::string wav;
        long status;
    };
    // The first case rewrites the header with the values a good file has, which shows that the
    // patching itself breaks nothing. Format 3 is floating point. A header with no samples is
    // still valid, while 30 bytes end inside the header.
    const Case cases[] = {
        {"16-bit mono 16 kHz", wav_with(1, 1, 16000, 16), 200},
        {"stereo", wav_with(1, 2, 16000, 16), 400},
        {"8 kHz", wav_with(1, 1, 8000, 16), 400},
        {"8-bit", wav_with(1, 1, 16000, 8), 400},
        {"float", wav_with(3, 1, 16000, 32), 400},
        {"not a WAV file", "hello", 400},
        {"header only", wav_of(0), 200},
        {"cut short", wav_of(100).substr(0, 30), 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = post_dictation(c.wav, "en-GB", "");
        ASSERT_TRUE(r.answered) << r.error;
        EXPECT_EQ(r.status, c.status);
        const auto body = json::parse(r.body, nullptr, false);
        if (c.status == 400) {
            EXPECT_TRUE(body["detail"].is_string()) << r.body;
        }
    }
}

TEST_F(ServiceTest, TheVersionFileIsServedWhenPresent) {
    HttpRequest get;
    get.method = "GET";
    get.url = service_endpoints().update_url;
    // Without a file, this build's own version: the app finds itself up to date.
    const auto own = perform_request(get);
    EXPECT_EQ(own.status, 200);
    EXPECT_EQ(own.body, R"({"version":"2.4.0"})");
    service().set_version_file(R"({"version": "2.5.0", "installer_url": "https://x/setup.exe"})");
    const auto r = perform_request(get);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body)["version"], "2.5.0");
}

#ifndef _WIN32
// (The service is a Linux program; these are its folder's Linux modes.)
// The state folder holds the keys and every sign-in code: others may pass through it to the
// certificates and the public key, nothing more, and a file found wider (here the console log
// the test made before the start) is narrowed at start.
TEST_F(ServiceTest, TheStateFolderIsTheServicesAlone) {
    const auto sent =
        post_json(service_endpoints().auth_url + "/auth/otp/send", {{"email", "ada@example.com"}});
    ASSERT_TRUE(sent.answered) << sent.error;
    ASSERT_EQ(service().last_code("ada@example.com").size(), 6u);
    const auto mode = [](const std::filesystem::path& p) {
        return static_cast<unsigned>(std::filesystem::symlink_status(p).permissions());
    };
    EXPECT_EQ(mode(service().state_dir()), 0711u);
    std::set<std::string> seen;
    for (const auto& entry : std::filesystem::directory_iterator(service().state_dir())) {
        const std::string name = entry.path().filename().string();
        seen.insert(name);
        // The certificates and the public key may be read (the authority must be: the app
        // trusts it); nothing else may, and nothing is writable by others.
        if (name == "ca.pem")
            EXPECT_EQ(mode(entry.path()), 0644u);
        else if (name == "server.pem" || name == "jwt_public.pem")
            EXPECT_EQ(mode(entry.path()) & ~0644u, 0u) << name;
        else
            EXPECT_EQ(mode(entry.path()), 0600u) << name;
    }
    for (const char* name : {"outbox.txt", "console.log", "ca.key", "api_key", "ca.pem"})
        EXPECT_TRUE(seen.contains(name)) << name;
}
#endif

// A counter that cannot be read must fail the test, never read as 0.
TEST_F(ServiceTest, CountersFailLoudlyWhenTheServiceCannotBeAsked) {
    EXPECT_EQ(service().requests("/transcribe"), 0);  // asked, and none counted
    service().stop();
    EXPECT_THROW(service().requests("/transcribe"), std::runtime_error);
    EXPECT_THROW(service().tls_handshakes(), std::runtime_error);

    test::LocalService::Options o;
    o.test_controls = false;
    o.recognizer = false;
    o.point_client = false;
    test::LocalService plain(o);
    ASSERT_TRUE(plain.running()) << plain.error();
    // This service was just seen running, so the throw comes from its test controls being off and
    // not from a dead process.
    EXPECT_THROW(plain.requests("/transcribe"), std::runtime_error);
}

TEST_F(ServiceTest, AnalyticsEventsLandInTheServicesFile) {
    _track("transcription_completed", {{"words", 3}, {"duration_s", 1.5}});
    std::vector<json> events;
    // The event may reach the file after _track has returned, so it is polled for, up to 500 waits
    // of 10 ms or about 5 s, and the loop ends at the first event seen.
    for (int i = 0; i < 500 && events.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        events = service().analytics_events();
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "transcription_completed");
    EXPECT_EQ(events[0]["properties"]["words"], 3);
    EXPECT_FALSE(events[0].contains("api_key"));  // the file keeps no key
}

}  // namespace
}  // namespace talvo
