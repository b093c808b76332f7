// The dictation pipeline against the local service over HTTPS, one path per case: what the
// log says, what is pasted, and what lands in stats.json and usage.json.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "core/analytics.h"
#include "core/handles.h"
#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "dictation/fakes.h"
#include "dictation/pipeline.h"
#include "service/http_session.h"
#include "service/transcription.h"
#include "store/file_locks.h"
#include "store/json_file.h"
#include "store/record_files.h"
#include "support/local_service.h"
#include "support/program_log.h"

namespace talvo {
namespace {

using test::log_messages;

// These tests run whole dictations of silence over HTTPS and check each outcome in the log, the
// paste, the history and the usage count. A table of cases covers the single-dictation paths;
// separate tests cover connection reuse, form parts, record format, the order of saving and
// pasting, and the real wait for data. Answers and faults are queued at the shared service first,
// then the pipeline is called and the results are read back from the service and the data folder.
// Pipeline hooks are process-wide, so the fixture sets them before each test and puts them back
// afterwards.
void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

class PipelineTest : public ::testing::Test {
  protected:
    // PipelinePaths inherits this but is a test suite of its own, so GoogleTest runs the pair once
    // for each suite. The pointer is shared, which works because one suite is torn down before the
    // next is set up.
    static void SetUpTestSuite() { service = new test::LocalService; }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(service->running()) << service->error();
        set_data_dir(dir.path());
        _reset_http_session();
        // The tests compare request and handshake counts as absolute numbers, so each has to start
        // from zero.
        service->reset_counters();
        _over = &overlay;
        // The 1.5 s wait for data is shorter than the 4 s stall in the path table, so that case
        // ends in a read time-out without the real 20 s wait.
        set_dictation_timeouts_for_tests({5.0, 1.5});
        // Records the text in place of a real paste and reports success with an empty string. The
        // lock is needed because a dictation may run on a thread other than the test's.
        set_paste_for_tests([this](const std::string& text) {
            std::lock_guard lock(pasted_lock);
            pasted.push_back(text);
            return std::string();
        });
    }
    void TearDown() override {
        // The overlay is a member of the fixture, so the global pointer has to be cleared before
        // the fixture is destroyed.
        _over = nullptr;
        set_dictation_timeouts_for_tests(DICTATION_TIMEOUTS);
        set_paste_for_tests(nullptr);
        // Undoes the change of address made by the RefusedTwice case, which would otherwise reach
        // the tests after it.
        set_service_endpoints_for_tests(service->endpoints());
    }
    // One dictation of a tenth of a second of silence.
    static void dictate(double elapsed_s = 1.0) {
        // The elapsed time is passed apart from the samples, so the log says "rec 1.0s" for a
        // tenth of a second of audio. The single block is the "1 chunks" of the start line.
        _do_transcribe(Snapshot{AudioBlock(1600, 0.0f)}, elapsed_s);
    }
    static std::string answer(const std::string& text_json) {
        return "{\"text\": " + text_json + "}";
    }

    static test::LocalService* service;
    test::TempDir dir;
    test::FakeOverlay overlay;
    std::mutex pasted_lock;
    std::vector<std::string> pasted;
};
test::LocalService* PipelineTest::service = nullptr;

// Faults go to the dictation endpoint alone, not to the analytics events.
const std::string T = "/transcribe";

const char* const START = R"(^_do_transcribe: start — 1 chunks, rec 1\.0s$)";
const char* const ENCODED = R"(^_do_transcribe: WAV encoded — 3244 bytes in \d+\.\d{3}s$)";
const char* const SENDING =
    R"(^_do_transcribe: sending to server \(https://127\.0\.0\.1:\d+/transcribe\)$)";
const char* const RESPONDED_200 = R"(^_do_transcribe: server responded 200 in \d+\.\d{3}s$)";
const char* const CONNECTION_ERROR =
    R"(^_do_transcribe: connection error on attempt 1, resetting session: .+$)";
const char* const DONE = R"(^_do_transcribe: done — paste took \d+\.\d{3}s, total \d+\.\d{3}s$)";
const char* const KEPT =
    R"(^_do_transcribe: take kept as failed/take-\d{8}T\d{6}\.\d{3}Z(_\d{3})?\.take$)";

struct PathCase {
    const char* name;
    // Runs after SetUp, so it may write to the test's data folder or change the endpoints that
    // SetUp and TearDown look after.
    std::function<void(test::LocalService&)> arrange;
    std::vector<std::string> lines;     // the whole log, in order, as patterns
    std::optional<std::string> pasted;  // what is recorded, and pasted with a space after it
    int requests;                       // requests that reached the service
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// object's bytes. It has to stay in the namespace of PathCase.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class PipelinePaths : public PipelineTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PipelinePaths, LogPasteAndRecords) {
    const PathCase& c = GetParam();
    c.arrange(*service);
    dictate();

    std::vector<std::string> got = log_messages();
    // Stops the test on a different line count, which keeps the index into `c.lines` valid and
    // catches extra messages as well as lacking ones.
    ASSERT_EQ(got.size(), c.lines.size()) << ::testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(std::regex_search(got[i], std::regex(c.lines[i])))
            << got[i] << " !~ " << c.lines[i];
    {
        std::lock_guard lock(pasted_lock);
        if (c.pasted) {
            // Only the paste has the trailing space: "two words" is stored in the history, while
            // "two words " is pasted.
            EXPECT_EQ(pasted, std::vector<std::string>{*c.pasted + " "});
        } else {
            EXPECT_TRUE(pasted.empty());
        }
    }
    Json stats = load_stats();
    Json usage = load_usage();
    if (c.pasted) {
        ASSERT_EQ(stats.size(), 1u);
        EXPECT_EQ(stats[0]["text"], *c.pasted);
        // The data folder is new for each test, so the day's total is the word count of this one
        // dictation.
        EXPECT_EQ(usage["words_today"], count_words(*c.pasted));
    } else {
        EXPECT_EQ(stats.size(), 0u);
        EXPECT_EQ(usage["words_today"], 0);
    }
    // Counts uploads that arrived, not attempts: RefusedTwice tries twice and still expects 0.
    EXPECT_EQ(service->requests("/transcribe"), c.requests);
    std::lock_guard lock(overlay.m);
    // Calling `back()` on an empty vector is undefined, so the test has to stop here if the
    // overlay was never told anything.
    ASSERT_FALSE(overlay.states.empty());
    EXPECT_EQ(overlay.states.back(), "idle");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PipelinePaths,
    ::testing::Values(
        PathCase{
            "Pasted",
            [](auto& s) { s.inject_status(200, 1, "{\"text\": \"  two words \"}", T); },
            {START, ENCODED, SENDING, RESPONDED_200, "^_do_transcribe: pasting 2 words$", DONE},
            "two words",
            1},
        PathCase{"ResetThenAnswered",
                 [](auto& s) {
                     // The first upload takes the reset and the retry takes the answer, which
                     // makes two requests for one pasted text.
                     s.inject_reset(1, T);
                     s.inject_status(200, 1, "{\"text\": \"hello\"}", T);
                 },
                 {START, ENCODED, SENDING, CONNECTION_ERROR, RESPONDED_200,
                  "^_do_transcribe: pasting 1 words$", DONE},
                 "hello",
                 2},
        PathCase{"RefusedTwice",
                 [](auto& s) {
                     // Changes only the dictation address, in a copy. Nothing listens on the
                     // chosen port, so both attempts are refused and no upload is counted.
                     ServiceEndpoints e = s.endpoints();
                     e.server_url =
                         "https://127.0.0.1:" + std::to_string(test::LocalService::unused_port()) +
                         "/transcribe";
                     set_service_endpoints_for_tests(e);
                 },
                 {START, ENCODED, SENDING, CONNECTION_ERROR,
                  R"(^Transcribe error after \d+\.\d{3}s: ConnectionError: .+$)", KEPT},
                 std::nullopt,
                 0},
        PathCase{
            "StallIsNotRetried",
            [](auto& s) { s.inject_stall(4.0, 1, T); },
            {START, ENCODED, SENDING,
             R"(^Transcribe error after \d+\.\d{3}s: ReadTimeout: no data from the server for 1\.5 s$)",
             KEPT},
            std::nullopt,
            1},
        PathCase{"SignInRequired",
                 [](auto& s) { s.inject_status(401, 1, "", T); },
                 {START, ENCODED, SENDING, R"(^_do_transcribe: server responded 401 in )",
                  "^Transcribe: 401 — sign-in required$", KEPT},
                 std::nullopt,
                 1},
        PathCase{"ServerError",
                 [](auto& s) { s.inject_status(500, 1, "", T); },
                 {START, ENCODED, SENDING, R"(^_do_transcribe: server responded 500 in )",
                  R"(^Transcribe error after \d+\.\d{3}s: HTTPError: .*500.*$)", KEPT},
                 std::nullopt,
                 1},
        PathCase{"NoTextMember",
                 [](auto& s) { s.inject_status(200, 1, "{\"words\": 3}", T); },
                 {START, ENCODED, SENDING, RESPONDED_200},
                 std::nullopt,
                 1},
        PathCase{"EmptyText",
                 [](auto& s) { s.inject_status(200, 1, "{\"text\": \"   \"}", T); },
                 {START, ENCODED, SENDING, RESPONDED_200},
                 std::nullopt,
                 1},
        PathCase{"NotJson",
                 [](auto& s) { s.inject_garbage(1, T); },
                 {START, ENCODED, SENDING, RESPONDED_200,
                  R"(^Transcribe error after \d+\.\d{3}s: InvalidAnswer: .+$)", KEPT},
                 std::nullopt,
                 1},
        PathCase{"TextNotAString",
                 [](auto& s) { s.inject_status(200, 1, "{\"text\": 5}", T); },
                 {START, ENCODED, SENDING, RESPONDED_200,
                  R"(^Transcribe error after \d+\.\d{3}s: InvalidAnswer: .+$)", KEPT},
                 std::nullopt,
                 1},
        PathCase{
            "CorrectionsApplied",
            [](auto& s) {
                // "Teh" has to match the lower-case key "teh", and the "$1" in a replacement has
                // to come out as plain text, not as a regex group. "Teh kat sat" becomes "the cat
                // $1 sat", hence 4 words.
                write(data_file(CORRECTIONS_FILE), "{\"teh\": \"the\", \"kat\": \"cat $1\"}");
                s.inject_status(200, 1, "{\"text\": \"Teh kat sat\"}", T);
            },
            {START, ENCODED, SENDING, RESPONDED_200, "^_do_transcribe: pasting 4 words$", DONE},
            "the cat $1 sat",
            1}),
    [](const auto& p) { return std::string(p.param.name); });

// Four dictations run in one session, answered 401, 200, 500 and 200. The handshake count shows
// which of them shared a connection: the first three use one, the fourth needs a second. Only the
// two answered with 200 are pasted.
TEST_F(PipelineTest, SessionIsKeptAfter401AndReplacedAfter500) {
    // The analytics sender's own connection would count among the handshakes.
    setup_analytics("", "");
    service->inject_status(401, 1, "", T);
    dictate();
    service->inject_status(200, 1, answer("\"kept\""), T);
    dictate();
    EXPECT_EQ(service->tls_handshakes(), 1) << "the dictation after a 401 reuses the connection";
    service->inject_status(500, 1, "", T);
    dictate();
    service->inject_status(200, 1, answer("\"new\""), T);
    dictate();
    EXPECT_EQ(service->tls_handshakes(), 2) << "the dictation after a 500 opens a new one";
    // Analytics go back to the shared service for later tests. The checks above are EXPECTs, which
    // do not leave the test, so a failed one does not skip this line.
    setup_analytics(service->analytics_key(), service->base_url());
    std::lock_guard lock(pasted_lock);
    EXPECT_EQ(pasted, (std::vector<std::string>{"kept ", "new "}));
}

TEST_F(PipelineTest, VocabularyPartOnlyWhenThereIsOne) {
    dictate();
    // Keeps the order of the parts, so the comparisons below check their sequence as well as their
    // presence.
    auto names = [](const nlohmann::json& form) {
        std::vector<std::string> n;
        for (const auto& p : form["parts"]) n.push_back(p["name"]);
        return n;
    };
    nlohmann::json form = service->last_form("/transcribe");
    EXPECT_EQ(names(form), (std::vector<std::string>{"language", "file"}));
    // With no usage file in the new data folder, the language falls back to en-GB.
    EXPECT_EQ(form["parts"][0]["text"], "en-GB");
    EXPECT_EQ(form["auth"], "api_key");

    // Both files are written between two dictations with no reload call, so the second dictation
    // has to pick them up by itself.
    write(data_file(VOCAB_FILE), "[\"Talvo\", \"Qt 6\"]");
    write(data_file(USAGE_FILE), "{\"language_code\": \"de-DE\"}");
    dictate();
    form = service->last_form("/transcribe");
    EXPECT_EQ(names(form), (std::vector<std::string>{"language", "vocabulary", "file"}));
    EXPECT_EQ(form["parts"][0]["text"], "de-DE");
    // The terms are joined by a bare comma, and the space inside "Qt 6" stays.
    EXPECT_EQ(form["parts"][1]["text"], "Talvo,Qt 6");
    EXPECT_EQ(form["parts"][2]["filename"], "audio.wav");
    EXPECT_EQ(form["parts"][2]["content_type"], "audio/wav");
}

TEST_F(PipelineTest, RecordFieldsOrderRoundingAndEvent) {
    struct {
        double elapsed;
        // Durations are written with one decimal, even for whole seconds. 3.25 is exact in binary
        // and so a true tie: it goes to the even digit, 3.2, where rounding half up would give
        // 3.3.
        const char* written;
    } cases[] = {{4.26, "4.3"}, {12.0, "12.0"}, {3.25, "3.2"}, {0.04, "0.0"}};
    // The service is shared and may already hold events, so only those past this count belong to
    // this test.
    const size_t events_before = service->analytics_events().size();
    for (const auto& c : cases) {
        service->inject_status(200, 1, answer("\"caf\\u00e9 ok\""), T);
        // The 160 samples last a hundredth of a second, so the recorded durations can only come
        // from the elapsed argument.
        _do_transcribe(Snapshot{AudioBlock(160, 0.0f)}, c.elapsed);
    }
    Json stats = load_stats();
    ASSERT_EQ(stats.size(), 4u) << test::read_file(data_file(LOG_FILE));
    std::vector<std::string> keys;
    // The order matters here: a JSON type that sorts its keys would give "date" first and fail.
    for (auto it = stats[0].begin(); it != stats[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "date", "text", "words", "duration_s"}));
    EXPECT_TRUE(std::regex_match(stats[0]["time"].get<std::string>(), std::regex(R"(\d\d:\d\d)")));
    EXPECT_TRUE(
        std::regex_match(stats[0]["date"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d)")));
    EXPECT_EQ(stats[0]["text"], "café ok");
    EXPECT_EQ(stats[0]["words"], 2);
    // The raw text is searched because a parsed number cannot show whether the file says 12.0 or
    // 12.
    std::string file = test::read_file(data_file(STATS_FILE));
    for (const auto& c : cases)
        EXPECT_NE(file.find(std::string("\"duration_s\": ") + c.written), std::string::npos)
            << c.written;
    // Four dictations of two words each.
    EXPECT_EQ(load_usage()["words_today"], 8);

    // The analytics event of each pasted dictation reaches the analytics host.
    std::vector<nlohmann::json> events;
    // Events may arrive after the dictation has returned, so this polls up to 100 times at 50 ms,
    // about 5 s, and stops once four are there.
    for (int i = 0; i < 100 && events.size() < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        events = service->analytics_events();
        // Each poll fetches the whole list again, so the earlier events have to be cut off every
        // time.
        events.erase(events.begin(), events.begin() + static_cast<long>(events_before));
    }
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0]["event"], "transcription_completed");
    EXPECT_EQ(events[0]["distinct_id"], "windows");
    EXPECT_EQ(events[0]["properties"]["words"], 2);
    EXPECT_EQ(events[0]["properties"]["duration_s"], 4.3);
    EXPECT_EQ(events[0]["properties"]["app_version"], "2.4.0");
    EXPECT_EQ(events[0]["properties"]["app"], "talvo");
}

// The dashboard's refresh request, with what the history held when it came.
class HistoryAtRefresh : public DashboardHandle {
  public:
    void refresh_stats() override { sizes.push_back(load_stats().size()); }
    void show_and_raise() override {}
    void show_update_banner(const std::string&, const std::string&) override {}
    std::vector<size_t> sizes;
};

// The saves run beside the paste's wait, yet the record and the count stand before the paste
// presses its first key (and when the paste fails); the dashboard refresh comes after them.
// The first dictation's history save is held up on the history's lock for a while, so a paste
// that did not wait for it would find no file.
TEST_F(PipelineTest, RecordAndCountStandBeforeThePaste) {
    HistoryAtRefresh dash;
    _dash = &dash;
    // Filled on the dictation's thread and read only after the joins, so it needs no lock.
    std::vector<std::pair<size_t, Json>> at_paste;
    for (const char* paste_error : {"", "no clipboard"}) {
        set_paste_for_tests([&](const std::string&) {
            // The files as they are on disk, without the store's locks.
            auto stats = parse_json(test::read_file(data_file(STATS_FILE)), JsonKind::Array);
            auto usage = parse_json(test::read_file(data_file(USAGE_FILE)), JsonKind::Object);
            // A file that is absent or unreadable gives 0 and a null value, so a paste that came
            // too early shows up as a failed comparison below.
            at_paste.emplace_back(stats ? stats->size() : 0,
                                  usage ? (*usage)["words_today"] : Json());
            return std::string(paste_error);
        });
        service->inject_status(200, 1, answer("\"three words here\""), T);
        // Taken before the thread starts, so the history save cannot slip through first.
        std::unique_lock held(stats_lock());
        std::thread dictation([] { dictate(); });
        if (*paste_error == '\0') std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Has to come before the join: the dictation waits for a save that needs this lock, and
        // joining while holding it would never end.
        held.unlock();
        dictation.join();
    }
    // `dash` is a local object, so the global pointer must not outlive it.
    _dash = nullptr;
    ASSERT_EQ(at_paste.size(), 2u);
    // The first paste sees one record and 3 words. The second sees two records and 3 + 3 = 6,
    // although that paste then reports an error.
    EXPECT_EQ(at_paste[0], std::make_pair(size_t{1}, Json(3)));
    EXPECT_EQ(at_paste[1], std::make_pair(size_t{2}, Json(6)));
    // One refresh for each dictation, the failed paste included, and each finds the new record
    // already in the history.
    EXPECT_EQ(dash.sizes, (std::vector<size_t>{1, 2}));
    EXPECT_EQ(load_stats().size(), 2u);
}

// The build waits 20 s for data; a server that sends nothing for longer gets no second attempt.
TEST_F(PipelineTest, RealWaitForDataIsTwentySeconds) {
    // Puts the real limits back in place of the fixture's short ones; TearDown would do so only
    // after the test.
    set_dictation_timeouts_for_tests(DICTATION_TIMEOUTS);
    EXPECT_EQ(dictation_timeouts().connect_s, 5.0);
    EXPECT_EQ(dictation_timeouts().read_s, 20.0);
    // The stall is longer than the 20 s wait, so the pipeline gives up before the service goes on.
    service->inject_stall(24.0, 1, T);
    dictate();
    std::vector<std::string> got = log_messages();
    ASSERT_GE(got.size(), 2u);
    EXPECT_TRUE(std::regex_search(got.back(), std::regex(KEPT))) << got.back();
    const std::string& error = got[got.size() - 2];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        error, m, std::regex(R"(^Transcribe error after (\d+\.\d{3})s: ReadTimeout: .+$)")))
        << error;
    double after = std::stod(m[1]);
    // The upper limit of 23 s lies below the 24 s stall, so the end came from the time-out and not
    // from the service. A second attempt would have brought the time to about 40 s.
    EXPECT_GE(after, 20.0);
    EXPECT_LT(after, 23.0);
    EXPECT_EQ(service->requests("/transcribe"), 1);
}

}  // namespace
}  // namespace talvo
