// The pipeline's two attempts against connections that break: a kept-alive connection that
// the service drops after reading the upload, and a connection attempt nobody answers. Each
// attempt is one upload at the service, and the log tells every failed one.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <regex>

#include "core/analytics.h"
#include "core/handles.h"
#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "dictation/fakes.h"
#include "dictation/pipeline.h"
#include "service/http_session.h"
#include "service/transcription.h"
#include "store/record_files.h"
#include "support/local_service.h"

namespace talvo {
namespace {

// These tests drive the dictation pipeline against a service told to drop connections, then
// against a listener that never answers. The fixture shares one local service across its tests. It
// gives each test a new data folder and HTTP session, and stands in for the overlay and the paste.
// A test queues faults, runs a dictation to its end on the calling thread, then compares the log,
// the upload count, the pasted texts and the saved history. Faults have to be queued before the
// dictation they are meant for.
const std::string T = "/transcribe";

// The log's messages from line `from` on, without their time stamps.
std::vector<std::string> log_messages(size_t from = 0) {
    // Splits the file on CRLF. A last line without its ending is still taken: `end` becomes the
    // text's size, and adding 2 moves `pos` past it, which stops the loop.
    std::vector<std::string> out;
    const std::string text = test::read_file(data_file(LOG_FILE));
    size_t index = 0;
    for (size_t pos = 0; pos < text.size(); ++index) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        // The stamp ends at the first "] ", so a later "] " inside a message stays. A line without
        // one is returned whole.
        const size_t close = line.find("] ");
        if (index >= from)
            out.push_back(close == std::string::npos ? line : line.substr(close + 2));
        pos = end + 2;
    }
    return out;
}

// The ASSERT leaves only this helper, not the calling test, but it keeps `patterns[i]` within
// range when the counts differ. The patterns are searched for, not matched whole, so one without ^
// and $ may match any part of a message.
void expect_lines(const std::vector<std::string>& got, const std::vector<std::string>& patterns) {
    ASSERT_EQ(got.size(), patterns.size()) << ::testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(std::regex_search(got[i], std::regex(patterns[i])))
            << got[i] << " !~ " << patterns[i];
}

const char* const START = R"(^_do_transcribe: start — 1 chunks, rec 1\.0s$)";
// 3244 is a 44-byte WAV header plus the 1600 samples of `dictate` at 2 bytes each.
const char* const ENCODED = R"(^_do_transcribe: WAV encoded — 3244 bytes in \d+\.\d{3}s$)";
const char* const SENDING =
    R"(^_do_transcribe: sending to server \(https://127\.0\.0\.1:\d+/transcribe\)$)";
const char* const ATTEMPT_1 =
    R"(^_do_transcribe: connection error on attempt 1, resetting session: .+$)";
const char* const RESPONDED_200 = R"(^_do_transcribe: server responded 200 in \d+\.\d{3}s$)";
const char* const DONE = R"(^_do_transcribe: done — paste took \d+\.\d{3}s, total \d+\.\d{3}s$)";
const char* const KEPT =
    R"(^_do_transcribe: take kept as failed/take-\d{8}T\d{6}\.\d{3}Z(_\d{3})?\.take$)";

class PipelineAttempts : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test::LocalService::Options o;
        o.recognizer = false;
        service = new test::LocalService(o);
        setup_analytics("", "");  // its own connections would count among the service's
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(service->running()) << service->error();
        set_data_dir(dir.path());
        // Without this a connection kept alive by an earlier test could be reused here.
        _reset_http_session();
        ASSERT_TRUE(service->reset_counters());
        _over = &overlay;
        // The connect limit stays at its real 5 s; only the wait for data is cut, to 1.5 s.
        set_dictation_timeouts_for_tests({5.0, 1.5});
        // An empty return value means that the paste succeeded. The lambda holds `this`, so
        // TearDown has to remove it before the fixture goes.
        set_paste_for_tests([this](const std::string& text) {
            std::lock_guard lock(pasted_lock);
            pasted.push_back(text);
            return std::string();
        });
    }
    void TearDown() override {
        _over = nullptr;
        set_dictation_timeouts_for_tests(DICTATION_TIMEOUTS);
        set_paste_for_tests(nullptr);
        // The connect time-out test points the pipeline at another address, and the setting
        // outlives the fixture.
        set_service_endpoints_for_tests(service->endpoints());
        _reset_http_session();
    }
    static void dictate() { _do_transcribe(Snapshot{AudioBlock(1600, 0.0f)}, 1.0); }
    std::vector<std::string> pasted_now() {
        std::lock_guard lock(pasted_lock);
        return pasted;
    }

    static test::LocalService* service;
    test::TempDir dir;
    test::FakeOverlay overlay;
    std::mutex pasted_lock;
    std::vector<std::string> pasted;
};
test::LocalService* PipelineAttempts::service = nullptr;

TEST_F(PipelineAttempts, AKeptAliveConnectionDroppedBeforeTheAnswerCostsOneAttempt) {
    struct Case {
        const char* name;
        std::function<void(test::LocalService&)> drop;  // faults for the next uploads
        bool pasted;
    };
    const Case cases[] = {
        {"reset once", [](auto& s) { s.inject_reset(1, T); }, true},
        {"closed once", [](auto& s) { s.inject_close(1, T); }, true},
        {"reset twice", [](auto& s) { s.inject_reset(2, T); }, false},
        {"closed twice", [](auto& s) { s.inject_close(2, T); }, false},
        {"closed, then reset on the new connection",
         [](auto& s) {
             // One fault for each attempt, of different kinds: the first attempt uses up one and
             // the retry meets the other, so the dictation fails as it does with two of a kind.
             s.inject_close(1, T);
             s.inject_reset(1, T);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case warms up a connection of its own, so the fault meets a reused connection and
        // not a new one.
        _reset_http_session();
        pasted.clear();
        ASSERT_TRUE(service->inject_status(200, 1, R"({"text": "warm"})", T));
        dictate();  // leaves its connection kept alive in the session
        ASSERT_EQ(pasted_now(), std::vector<std::string>{"warm "});
        // Requests, log lines and records add up over the cases, so each case is judged by what it
        // adds to these starting values.
        const long uploads = service->requests(T);
        const size_t lines = log_messages().size();
        const size_t records = load_stats().size();

        c.drop(*service);
        // Queued behind the single fault, so the first upload is dropped and the second gets this
        // answer.
        if (c.pasted) service->inject_status(200, 1, R"({"text": "hello"})", T);
        dictate();

        EXPECT_EQ(service->requests(T) - uploads, 2) << "two attempts, one upload each";
        if (c.pasted) {
            expect_lines(log_messages(lines), {START, ENCODED, SENDING, ATTEMPT_1, RESPONDED_200,
                                               "^_do_transcribe: pasting 1 words$", DONE});
            EXPECT_EQ(pasted_now(), (std::vector<std::string>{"warm ", "hello "}));
            EXPECT_EQ(load_stats().size(), records + 1);
        } else {
            expect_lines(log_messages(lines),
                         {START, ENCODED, SENDING, ATTEMPT_1,
                          R"(^Transcribe error after \d+\.\d{3}s: ConnectionError: .+$)", KEPT});
            EXPECT_EQ(pasted_now(), std::vector<std::string>{"warm "}) << "nothing pasted";
            EXPECT_EQ(load_stats().size(), records);
        }
        // A fault left over would mean an attempt was not made, and it would spoil the warm-up of
        // the next case.
        EXPECT_EQ(service->counters()["pending_faults"], 0);
        std::lock_guard lock(overlay.m);
        EXPECT_EQ(overlay.states.back(), "idle");
    }
}

// The real 5-second connect time-out, against a listener that never answers: a connection
// failure on the first attempt, then a second attempt, then the error path.
TEST_F(PipelineAttempts, AConnectTimeOutLeadsToTheSecondAttempt) {
    test::UnansweredListener silent;
    ASSERT_NE(silent.port(), 0) << "cannot fill a listener's backlog";
    ServiceEndpoints e = service->endpoints();
    e.server_url = silent.base_url() + "/transcribe";
    set_service_endpoints_for_tests(e);
    // The measured time below only makes sense if the fixture left the real connect limit in
    // place.
    ASSERT_EQ(dictation_timeouts().connect_s, DICTATION_TIMEOUTS.connect_s);
    dictate();
    const auto got = log_messages();
    expect_lines(got, {START, ENCODED, SENDING, ATTEMPT_1,
                       R"(^Transcribe error after \d+\.\d{3}s: ConnectTimeout: .+$)", KEPT});
    ASSERT_GE(got.size(), 2u);
    std::smatch m;
    // The error is the last message but one, because the line about the kept take follows it.
    ASSERT_TRUE(std::regex_search(got[got.size() - 2], m, std::regex(R"(after (\d+\.\d{3})s)")));
    const double after = std::stod(m[1]);
    // Two attempts of 5 s each make 10 s, so 9.8 s up to just under 13 s is accepted. A single
    // attempt would end near 5 s and fail here.
    EXPECT_GE(after, 2 * DICTATION_TIMEOUTS.connect_s - 0.2);
    EXPECT_LT(after, 2 * DICTATION_TIMEOUTS.connect_s + 3.0);
    EXPECT_TRUE(pasted_now().empty());
}

}  // namespace
}  // namespace talvo
