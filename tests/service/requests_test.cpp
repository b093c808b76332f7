// The dictation and meeting-chunk requests against the local service over HTTPS: the form
// they send, the header, the answers, and how each kind of failure is classified.
#include <gtest/gtest.h>

#include <chrono>

#include "service/auth.h"
#include "service/endpoints.h"
#include "service/prewarm.h"
#include "service/transcription.h"
#include "service_fixture.h"
#include "talvo/build_settings.h"

namespace talvo {
namespace {

using test::LocalService;
using test::ServiceTest;

// Dictations and meeting chunks are sent by the client's own functions, and two views are
// compared: the result the client reports and what the service parsed or counted. A fault is
// injected before the request that is to meet it. Dictations share one kept session, so tests that
// depend on the state of the connection reset it first, while a meeting chunk connects afresh. The
// endpoints are process-wide, and the tests that set them also restore them.
TEST(RequestTimeouts, DefaultsAreTheRealFigures) {
    EXPECT_EQ(DICTATION_TIMEOUTS.connect_s, 5.0);
    EXPECT_EQ(DICTATION_TIMEOUTS.read_s, 20.0);
    EXPECT_EQ(MEETING_TIMEOUTS.connect_s, 60.0);
    EXPECT_EQ(MEETING_TIMEOUTS.read_s, 60.0);
}

TEST(ServiceEndpoints, DefaultToTheBuildSettingsAndCanBeRestored) {
    EXPECT_EQ(service_endpoints().server_url, settings::SERVER_URL);
    set_service_endpoints_for_tests(
        {"https://a/transcribe", "https://a/m", "https://a/api/v1", "u"});
    EXPECT_EQ(service_endpoints().meeting_url, "https://a/m");
    // Without this, later tests in the same process would go on using the made-up addresses.
    reset_service_endpoints_for_tests();
    EXPECT_EQ(service_endpoints().meeting_url, settings::MEETING_URL);
    EXPECT_EQ(service_endpoints().auth_url, settings::AUTH_URL);
    EXPECT_EQ(service_endpoints().update_url, settings::UPDATE_CHECK_URL);
}

// Keeps the service's order and any duplicates, so one comparison with a case's list catches a
// missing, extra, repeated or misplaced part.
std::vector<std::string> part_names(const nlohmann::json& form) {
    std::vector<std::string> names;
    for (const auto& p : form["parts"]) names.push_back(p["name"].get<std::string>());
    return names;
}

TEST_F(ServiceTest, FormsCarryTheirPartsInOrder) {
    struct Case {
        const char* name;
        bool meeting;
        std::string vocabulary;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"dictation with a vocabulary",
         false,
         "Talvo,Kubernetes,Zoë",
         {"language", "vocabulary", "file"}},
        {"dictation without a vocabulary", false, "", {"language", "file"}},
        {"meeting chunk", true, "", {"language", "file"}},
    };
    const size_t n = 1234;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TranscribeResult r;
        std::string path;
        if (c.meeting) {
            // A meeting chunk is handed over as bare samples and wrapped as WAV by the client,
            // while a dictation is handed over as a finished WAV body. The file part must look the
            // same either way.
            std::vector<int16_t> samples(n, 7);
            r = post_meeting_chunk(samples, "fr-FR");
            path = "/meeting/transcribe";
        } else {
            r = post_dictation(wav_of(n), "fr-FR", c.vocabulary);
            path = "/transcribe";
        }
        ASSERT_TRUE(r.answered) << r.kind << ": " << r.error;
        EXPECT_EQ(r.status, 200);
        const auto form = service().last_form(path);
        ASSERT_TRUE(form.is_object());
        EXPECT_EQ(part_names(form), c.parts);
        // This test stores no token, so the request has to carry the shared key.
        EXPECT_EQ(form["auth"], "api_key");
        for (const auto& p : form["parts"]) {
            if (p["name"] == "file") {
                EXPECT_EQ(p["filename"], "audio.wav");
                EXPECT_EQ(p["content_type"], "audio/wav");
                // A 44-byte header and two bytes a sample: 1234 samples make 2512 bytes.
                EXPECT_EQ(p["size"], 44 + 2 * n);
            } else {
                EXPECT_EQ(p["filename"], "");
                EXPECT_EQ(p["content_type"], "");  // text parts have no content type
            }
            if (p["name"] == "language") {
                EXPECT_EQ(p["text"], "fr-FR");
            }
            // The vocabulary holds a letter outside ASCII, so this also checks that its bytes
            // arrive unchanged.
            if (p["name"] == "vocabulary") {
                EXPECT_EQ(p["text"], c.vocabulary);
            }
        }
        EXPECT_EQ(read_answer_text(r.body).text, "");
    }
}

TEST_F(ServiceTest, AValidStoredTokenIsSentAsBearer) {
    // The token runs out ten minutes from now, so it stays valid for the whole test.
    const std::string token = test::make_jwt(
        "RS256", {{"sub", "a@b.com"}, {"exp", static_cast<long long>(test::now_seconds()) + 600}},
        test::build_jwt_private_pem());
    // The newline must be stripped when the file is read, as a header value cannot contain one.
    data_dir_.write_token_file(token + "\n");
    const auto r = post_dictation(wav_of(100), "fr-FR", "");
    ASSERT_TRUE(r.answered) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(service().last_form("/transcribe")["auth"], "bearer");

    // An expired one falls back to the shared key, which the service also accepts.
    data_dir_.write_token_file(
        test::make_jwt("RS256", {{"exp", 1}}, test::build_jwt_private_pem()));
    const auto r2 = post_meeting_chunk(std::vector<int16_t>(100), "fr-FR");
    ASSERT_TRUE(r2.answered) << r2.error;
    EXPECT_EQ(r2.status, 200);
    EXPECT_EQ(service().last_form("/meeting/transcribe")["auth"], "api_key");
}

TEST_F(ServiceTest, AnswersAndFailuresAreClassified) {
    struct Case {
        const char* name;
        std::function<bool(LocalService&)> inject;
        bool answered;
        long status;
        bool connection_failure;
        const char* kind;
    };
    // Any complete HTTP answer counts as answered, even a 401, a 500 or a body that is not JSON,
    // since the body is judged later by read_answer_text. Without a complete answer the status is
    // 0, even for the broken chunked body, and the kind tells the failures apart.
    const Case cases[] = {
        {"401 asks for sign-in", [](LocalService& s) { return s.inject_status(401); }, true, 401,
         false, ""},
        {"500 answer", [](LocalService& s) { return s.inject_status(500); }, true, 500, false, ""},
        {"body that is not JSON", [](LocalService& s) { return s.inject_garbage(); }, true, 200,
         false, ""},
        {"connection reset", [](LocalService& s) { return s.inject_reset(); }, false, 0, true,
         "ConnectionError"},
        {"closed before the answer", [](LocalService& s) { return s.inject_close(); }, false, 0,
         true, "ConnectionError"},
        {"broken chunked body", [](LocalService& s) { return s.inject_broken_chunked(); }, false, 0,
         true, "ChunkedEncodingError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _reset_http_session();  // a fresh connection (see the test of a reused one below)
        ASSERT_TRUE(c.inject(service()));
        for (bool meeting : {false, true}) {
            // The fault injected above is for the dictation; the meeting chunk needs one of its
            // own.
            if (meeting) {
                ASSERT_TRUE(c.inject(service()));
            }
            const auto r = meeting ? post_meeting_chunk(std::vector<int16_t>(160), "fr-FR")
                                   : post_dictation(wav_of(160), "fr-FR", "");
            EXPECT_EQ(r.answered, c.answered) << r.kind << ": " << r.error;
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.connection_failure, c.connection_failure);
            EXPECT_EQ(r.kind, c.kind);
            if (!r.answered) {
                EXPECT_FALSE(r.error.empty());
            }
            // The dictation's session is reset after a failure, as the pipeline does.
            if (!r.answered) _reset_http_session();
        }
    }
}

// A kept-alive connection that the server drops after reading the upload, before it answers:
// the attempt ends there as a connection failure. The HTTP client must not send the upload
// again on a fresh connection by itself, since the service would transcribe (and bill) the
// recording once more for every such send.
TEST_F(ServiceTest, AKeptAliveConnectionThatDiesEndsTheAttemptAfterOneSend) {
    struct Case {
        const char* name;
        std::function<bool(LocalService&)> drop;
    };
    // The fault is limited to one request on this path. If the client quietly sent the upload
    // again, that second send would be answered and the checks below would fail.
    const Case cases[] = {
        {"reset", [](LocalService& s) { return s.inject_reset(1, "/transcribe"); }},
        {"closed", [](LocalService& s) { return s.inject_close(1, "/transcribe"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _reset_http_session();
        // Cleared before any connection is open, so the handshake count starts with the dictation
        // on the next line.
        ASSERT_TRUE(service().reset_counters());
        ASSERT_EQ(post_dictation(wav_of(10), "fr-FR", "").status, 200);  // opens the connection
        ASSERT_TRUE(c.drop(service()));
        // Goes out on the connection just opened. libcurl by itself repeats a request when a
        // reused connection dies before any answer, which is the case this test must catch.
        const auto r = post_dictation(wav_of(10), "fr-FR", "");
        EXPECT_FALSE(r.answered) << r.status;
        EXPECT_TRUE(r.connection_failure);
        EXPECT_EQ(r.kind, "ConnectionError");
        EXPECT_FALSE(r.error.empty());
        // One request opened the connection and one was dropped; a silent repeat would make it 3.
        EXPECT_EQ(service().requests("/transcribe"), 2) << "one upload per attempt";
        EXPECT_EQ(service().tls_handshakes(), 1) << "no second connection within the attempt";

        // The next attempt, on a new session, is sent and answered.
        _reset_http_session();
        EXPECT_EQ(post_dictation(wav_of(10), "fr-FR", "").status, 200);
        EXPECT_EQ(service().requests("/transcribe"), 3);
    }
}

TEST_F(ServiceTest, AMeetingChunkIsSentOnce) {
    for (const auto& kind : {"reset", "close"}) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(service().reset_counters());
        // The fault is tied to the meeting path, so the count of 1 below is the failed send itself
        // and a retry would make it 2.
        ASSERT_TRUE(service().inject({{"kind", kind}, {"path", "/meeting/transcribe"}}));
        const auto r = post_meeting_chunk(std::vector<int16_t>(1600), "fr-FR");
        EXPECT_FALSE(r.answered);
        EXPECT_TRUE(r.connection_failure);
        EXPECT_EQ(service().requests("/meeting/transcribe"), 1);
    }
}

TEST_F(ServiceTest, AnswerBodiesAreReadByTheTextRule) {
    ASSERT_TRUE(service().inject_garbage());
    const auto garbage = post_dictation(wav_of(10), "fr-FR", "");
    ASSERT_TRUE(garbage.answered);
    // The request succeeded as far as HTTP goes; it is the reading of the body that fails.
    const auto text = read_answer_text(garbage.body);
    EXPECT_FALSE(text.ok);
    EXPECT_EQ(text.kind, "InvalidAnswer");
    // The \r\n is a JSON escape, so it becomes real line-end characters on parsing. Both ends are
    // trimmed, and the space between the words stays.
    ASSERT_TRUE(service().inject_status(200, 1, R"({"text": "  Hello there.\r\n "})"));
    const auto ok = post_dictation(wav_of(10), "fr-FR", "");
    ASSERT_TRUE(ok.answered);
    EXPECT_EQ(read_answer_text(ok.body).text, "Hello there.");
}

TEST_F(ServiceTest, AStalledServerIsAReadTimeoutAfterTheWait) {
    // The server would answer after 8 s: a loaded machine (or Wine) may take a few seconds
    // to connect, but never that long.
    ASSERT_TRUE(service().inject_stall(8.0));
    const auto t0 = std::chrono::steady_clock::now();
    // The connection may take up to 5 s and the answer 1 s, so even the slowest run gives up at
    // about 6 s, under the 7 s checked below and before the stall ends.
    const auto r = post_dictation(wav_of(160), "fr-FR", "", Timeouts{5.0, 1.0});
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(r.answered);
    // The server was reached, so a read time-out is not a connection failure, unlike the connect
    // time-out tested further down.
    EXPECT_FALSE(r.connection_failure);
    EXPECT_EQ(r.kind, "ReadTimeout");
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 7.0);  // given up before the server would have answered
    std::printf("read time-out of 1 s gave up after %.2f s\n", took);

    // A stall shorter than the wait is no failure.
    ASSERT_TRUE(service().inject_stall(0.5));
    // The session is not reset after the time-out, so this dictation must succeed on whatever
    // state that left behind.
    const auto slow = post_dictation(wav_of(160), "fr-FR", "", Timeouts{5.0, 2.0});
    EXPECT_TRUE(slow.answered) << slow.kind << ": " << slow.error;
}

TEST(ServiceFailures, ARefusedConnectionIsAConnectionFailure) {
    test::TempDataDir dir;
    // Nothing listens on this port, so the connection is refused at once instead of timing out.
    const std::string base = "https://127.0.0.1:" + std::to_string(LocalService::unused_port());
    set_service_endpoints_for_tests({base + "/transcribe", base + "/meeting/transcribe", "", ""});
    // Drops any connection kept from an earlier test, so that this dictation has to connect.
    _reset_http_session();
    const auto r = post_dictation(ServiceTest::wav_of(10), "en-GB", "");
    const auto m = post_meeting_chunk(std::vector<int16_t>(10), "en-GB");
    // Both results are already held, so the endpoints are restored before any check is made.
    reset_service_endpoints_for_tests();
    for (const auto& x : {r, m}) {
        EXPECT_FALSE(x.answered);
        EXPECT_TRUE(x.connection_failure);
        EXPECT_EQ(x.kind, "ConnectionError");
    }
}

TEST(ServiceFailures, AConnectionNobodyAnswersIsAConnectTimeout) {
    test::TempDataDir dir;
    // With its backlog full, the listener neither accepts nor refuses a new connection, so the
    // client can only wait until its connect limit. A port of 0 means this could not be arranged.
    test::UnansweredListener silent;
    ASSERT_NE(silent.port(), 0) << "cannot fill a listener's backlog";
    const std::string base = silent.base_url();
    set_service_endpoints_for_tests({base + "/transcribe", base + "/meeting/transcribe", "", ""});
    _reset_http_session();
    for (bool meeting : {false, true}) {
        SCOPED_TRACE(meeting ? "meeting chunk" : "dictation");
        // The two limits are far apart, so giving up within 5 s must come from the connect limit
        // of 1 s and not from the read limit of 20 s.
        const Timeouts quick{1.0, 20.0};
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = meeting ? post_meeting_chunk(std::vector<int16_t>(10), "en-GB", quick)
                               : post_dictation(ServiceTest::wav_of(10), "en-GB", "", quick);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_FALSE(r.answered);
        EXPECT_TRUE(r.connection_failure);
        EXPECT_EQ(r.kind, "ConnectTimeout") << r.error;
        EXPECT_GE(took, 0.9);
        EXPECT_LT(took, 5.0);
    }
    reset_service_endpoints_for_tests();
    _reset_http_session();
}

TEST(ServiceFailures, AServerCertificateTheClientCannotTrustIsRefused) {
    struct Case {
        const char* name;
        LocalService::Options options;
    };
    LocalService::Options unknown_authority;
    unknown_authority.copy_keys = false;  // the service makes an authority of its own
    LocalService::Options other_host;
    // The authority is trusted here, so the host name alone is at fault; in the case before, it is
    // the authority.
    other_host.server_name = "transcribe.example.com";  // from the trusted authority
    const Case cases[] = {{"from an unknown authority", unknown_authority},
                          {"for another host name", other_host}};
    // Taken by value because the options are changed below. A new service is started for each
    // case.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDataDir dir;
        c.options.recognizer = false;
        LocalService stranger(c.options);
        ASSERT_TRUE(stranger.running()) << stranger.error();
        EXPECT_TRUE(std::filesystem::exists(stranger.state_dir() / "ca.pem"));
        _reset_http_session();
        for (bool meeting : {false, true}) {
            const auto r = meeting ? post_meeting_chunk(std::vector<int16_t>(10), "en-GB")
                                   : post_dictation(ServiceTest::wav_of(10), "en-GB", "");
            EXPECT_FALSE(r.answered);
            EXPECT_TRUE(r.connection_failure);
            EXPECT_EQ(r.kind, "SSLError") << r.error;
        }
        // The handshake fails before any HTTP is sent, so neither the recording nor the header has
        // left the client.
        EXPECT_EQ(stranger.requests("/transcribe"), 0);
        EXPECT_EQ(stranger.requests("/meeting/transcribe"), 0);
        _reset_http_session();
    }
}

TEST_F(ServiceTest, DictationsWithinTheIdleTimeShareOneTlsConnection) {
    double now = 5000;
    // The client reads its time from the local variable, so adding to it moves the idle time on
    // without any sleeping.
    set_monotonic_clock_for_tests([&now] { return now; });
    auto dictate = [&] {
        const auto r = post_dictation(wav_of(800), "fr-FR", "");
        EXPECT_TRUE(r.answered) << r.kind << ": " << r.error;
    };
    dictate();
    now += 30;
    dictate();
    now += 60;  // exactly 60 s after the last hand-out: still the same session
    dictate();
    // By the fake clock the connection is 90 s old here, so the limit counts from the last use and
    // not from the opening.
    EXPECT_EQ(service().tls_handshakes(), 1);
    EXPECT_EQ(service().requests("/transcribe"), 3);

    now += 60.5;  // idle for more than 60 s: a new session, a new connection
    dictate();
    EXPECT_EQ(service().tls_handshakes(), 2);

    _reset_http_session();  // a reset within the idle time gives a new connection too
    now += 1;
    dictate();
    EXPECT_EQ(service().tls_handshakes(), 3);
    dictate();
    // The session made after the reset is kept in its turn, so the second dictation needs no
    // fourth handshake.
    EXPECT_EQ(service().tls_handshakes(), 3);
}

TEST_F(ServiceTest, PrewarmOpensTheConnectionTheFirstDictationUses) {
    // The counters are read straight after this call, so the request must be over when it returns.
    _prewarm();
    EXPECT_EQ(service().requests("HEAD /transcribe"), 1);
    // Warming up sends no credentials; the header first goes out with the dictation.
    EXPECT_EQ(service().last_form("HEAD /transcribe")["auth"], "none");
    EXPECT_EQ(service().tls_handshakes(), 1);
    const auto r = post_dictation(wav_of(800), "fr-FR", "");
    EXPECT_TRUE(r.answered) << r.error;
    // Still one handshake: the dictation found the warmed connection in the shared session. With a
    // session of its own, prewarming would save nothing.
    EXPECT_EQ(service().tls_handshakes(), 1);
}

TEST(ServiceFailures, PrewarmIsSilentWithoutAServer) {
    test::TempDataDir dir;
    const std::string base = "https://127.0.0.1:" + std::to_string(LocalService::unused_port());
    set_service_endpoints_for_tests({base + "/transcribe", "", "", ""});
    // Must return normally although the connection is refused; an exception would fail the test
    // here.
    _prewarm();
    reset_service_endpoints_for_tests();
    _reset_http_session();
    // The data directory is new, so a log file in it would mean that the failure had been logged.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "talvo.log"));
}

TEST_F(ServiceTest, EachMeetingChunkHasAConnectionOfItsOwn) {
    for (int i = 0; i < 3; ++i) {
        const auto r = post_meeting_chunk(std::vector<int16_t>(1600), "fr-FR");
        EXPECT_TRUE(r.answered) << r.error;
    }
    // As many handshakes as chunks, where dictations sent in a row would share one.
    EXPECT_EQ(service().tls_handshakes(), 3);
    EXPECT_EQ(service().requests("/meeting/transcribe"), 3);
}

TEST_F(ServiceTest, TheServiceRefusesBodiesOverItsLimit) {
    // Ends the old service first. Assigning the new one directly would construct it while the old
    // one still ran and destroy the old one last.
    service_.reset();
    LocalService::Options o;
    o.recognizer = false;
    // 100 samples make a WAV of 244 bytes, well under the limit even with the form around it, and
    // 10000 make 20044, well over.
    o.extra_args = {"--max-body", "4000"};
    service_ = std::make_unique<LocalService>(o);
    ASSERT_TRUE(service_->running()) << service_->error();
    const auto small = post_dictation(wav_of(100), "fr-FR", "");
    EXPECT_EQ(small.status, 200) << small.error;
    const auto big = post_dictation(wav_of(10000), "fr-FR", "");
    // The refusal must reach the caller as an answer with its status, not as a connection that
    // broke during the upload.
    ASSERT_TRUE(big.answered) << big.kind << ": " << big.error;
    EXPECT_EQ(big.status, 413);
}

}  // namespace
}  // namespace talvo
