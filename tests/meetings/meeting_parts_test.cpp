// A meeting's parts that were not transcribed: failed chunk requests keep their samples beside
// meetings.json and the record names them; the card offers a retry, which puts their texts in
// their places; a quit that cannot wait for a chunk keeps it the same way.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <filesystem>

#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "meetings/meeting_card.h"
#include "meetings/meeting_history.h"
#include "meetings/meeting_parts.h"
#include "meetings/meeting_recorder.h"
#include "meetings/meeting_text.h"
#include "store/json_file.h"
#include "store/local_data.h"
#include "store/record_files.h"
#include "support/local_service.h"
#include "support/ui_test_app.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

// The one request path these tests care about: replies are injected for it and requests are
// counted on it.
const std::string M = "/meeting/transcribe";
// Chunks are numbered from 1, so the empty entry at index 0 lets a chunk number be used directly
// as the index.
const char* const NUMBERS[] = {"",          "part one",  "part two", "part three",
                               "part four", "part five", "part six"};

// The text is pasted into the JSON as it is, without escaping, so it must hold no quotes,
// backslashes or line breaks.
std::string answer(const char* text) {
    return std::string(R"({"text": ")") + text + "\"}";
}

// Where a missing part's text goes, worked out and filled in, whatever the order of the fills.
TEST(FillPart, TextsGoToTheirPlacesInAnyOrder) {
    // The chunk numbers in texts and missing together run from 1 without a gap, and whole is the
    // transcript once every missing chunk has been filled in.
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> texts;  // the chunks that came back
        std::vector<int> missing;
        std::vector<int> fill_order;
        const char* whole;
    } cases[] = {
        {"middle ones",
         {{1, "a"}, {2, "b"}, {4, "d"}, {6, "f"}},
         {3, 5},
         {3, 5},
         "a\nb\nc\nd\ne\nf"},
        {"middle ones backwards",
         {{1, "a"}, {2, "b"}, {4, "d"}, {6, "f"}},
         {3, 5},
         {5, 3},
         "a\nb\nc\nd\ne\nf"},
        {"first and last", {{2, "b"}, {3, "c"}}, {1, 4}, {4, 1}, "a\nb\nc\nd"},
        {"side by side at the end", {{1, "a"}}, {2, 3}, {3, 2}, "a\nb\nc"},
        {"nothing came back", {}, {1, 2, 3}, {2, 3, 1}, "a\nb\nc"},
        {"nothing came back, in order", {}, {1, 2}, {1, 2}, "a\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int, std::string>> parts;
        // Each missing chunk gets a file name made from its number, such as "f3". No such file is
        // created: this test works on the record alone.
        for (int chunk : c.missing) parts.emplace_back(chunk, "f" + std::to_string(chunk));
        Json record = Json::object();
        std::string transcript;
        // The line break goes only between texts, so chunks 1, 2, 4 and 6 give "a\nb\nd\nf", and
        // no texts at all give an empty transcript.
        for (std::size_t i = 0; i < c.texts.size(); ++i)
            transcript += (i ? "\n" : "") + c.texts[i].second;
        record["transcript"] = transcript;
        record["missing"] = missing_member(c.texts, parts);
        EXPECT_EQ(missing_parts(record), static_cast<int>(c.missing.size()));
        // A chunk's text is the letter of its number: chunk 3 gives 'a' + 2, which is 'c'. A part
        // put in the wrong place therefore breaks the alphabetical order of the expected
        // transcript.
        for (int chunk : c.fill_order)
            fill_part(record, chunk, std::string(1, static_cast<char>('a' + chunk - 1)));
        EXPECT_EQ(record["transcript"], c.whole);
        // The last fill takes the whole member away instead of leaving an empty list, so a
        // completed record looks like one that never missed a part.
        EXPECT_FALSE(record.contains("missing"));
        EXPECT_EQ(record["words"], count_meeting_words(c.whole));
    }
    // An empty text only drops its part.
    Json record = Json::object();
    record["transcript"] = "a";
    record["missing"] = missing_member({{1, "a"}}, {{2, "f2"}});
    // The transcript must stay exactly "a": an empty text may not leave a line break behind.
    fill_part(record, 2, "");
    EXPECT_EQ(record["transcript"], "a");
    EXPECT_EQ(missing_parts(record), 0);
    // Older records have no parts missing.
    EXPECT_EQ(missing_parts(Json::parse(R"({"transcript": "x", "words": 1})")), 0);
}

// A meeting whose parts were removed to keep the parts' cap says so on its card, beside the
// parts still missing; a card without removals shows no such line.
TEST(MeetingCardRemovedParts, TheCardSaysHowManyPartsWereRemoved) {
    // Qt needs its application object before the first widget is built, and this test does not use
    // the fixture that sets it up.
    test::ui_app();
    struct Case {
        int removed;
        const char* line;  // nullptr: no line
    } cases[] = {
        {0, nullptr},
        {1, "1 part removed untranscribed: at most six hours of audio are kept"},
        {3, "3 parts removed untranscribed: at most six hours of audio are kept"},
    };
    for (const Case& c : cases) {
        Json record = Json::parse(R"({"date": "2026-12-21", "time": "11:04", "duration_s": 60,
                                      "words": 1, "transcript": "a"})");
        // With nothing removed the member is left out altogether, so the first case covers records
        // that don't have it.
        if (c.removed) record["parts_removed"] = c.removed;
        MeetingCard card(record);
        const auto* line = card.findChild<QLabel*>(QStringLiteral("_removed_lbl"));
        if (!c.line) {
            // The label is looked up by its object name; a null result means the card never
            // created it, not that it is merely hidden.
            EXPECT_EQ(line, nullptr);
            continue;
        }
        ASSERT_NE(line, nullptr) << c.removed;
        EXPECT_EQ(line->text(), c.line);
        EXPECT_EQ(card._missing_lbl, nullptr) << "no part is left to retry";
    }
}

// The tests drive a real recorder by hand against a local service. The service is shared by the
// whole suite, while the data directory and the recorder are new for each test, so files and saved
// records don't carry over.
class MeetingParts : public testing::Test {
  protected:
    static void SetUpTestSuite() { service = new test::LocalService; }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    void SetUp() override {
        test::ui_app();
        ASSERT_TRUE(service->running()) << service->error();
        // The data directory and the endpoints are set before the recorder exists, so that
        // whatever it writes or sends goes to this test's directory and the local service.
        set_data_dir(data.path());
        set_service_endpoints_for_tests(service->endpoints());
        service->reset_counters();
        recorder = std::make_unique<MeetingRecorder>();
        // Intervals of a day keep the recorder's own timers from firing during a test. Ticks and
        // chunks then come only from the explicit calls, which makes their number and order exact.
        recorder->set_intervals(std::chrono::hours(24), std::chrono::hours(24));
    }
    void TearDown() override {
        // Requests may still be running when a test ends early, so the recorder is stopped and
        // given up to 30 seconds to become idle before it is destroyed. Tests that have already
        // stopped it pass through here too.
        recorder->stop();
        test::wait_until([&] { return recorder->idle(); }, 30000);
        recorder.reset();
    }
    // A chunk of a second of silence, cut and sent, and its request ended.
    void chunk() {
        // 16000 samples make one second at 16 kHz.
        std::vector<float> second(16000, 0.0f);
        recorder->_audio_cb(second.data(), second.size());
        const MeetingPtr meeting = recorder->current_meeting();
        recorder->_send_chunk();
        // Waiting for the request to end before returning ties each injected reply to one chunk: a
        // caller injects a reply, calls this, and the next reply belongs to the next chunk. The
        // counter is read under the meeting's lock because requests end on another thread.
        ASSERT_TRUE(test::wait_until(
            [&] {
                std::lock_guard lock(meeting->lock);
                return meeting->in_flight == 0;
            },
            30000));
    }
    Json saved_meeting() {
        JsonRead read = read_json_file(data_file(MEETINGS_FILE), JsonKind::Array);
        // Null stands for a file that can't be read and also for any number of records other than
        // one, so a meeting saved twice fails the test as well.
        if (read.state != FileState::Ok || read.value.size() != 1) return nullptr;
        return read.value[0];
    }
    std::vector<int> missing_chunks(const Json& record) {
        std::vector<int> chunks;
        if (record.contains("missing"))
            for (const Json& p : record["missing"]) chunks.push_back(p["chunk"].get<int>());
        return chunks;
    }
    std::vector<std::string> part_files() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(DATA_DIR()))
            if (e.path().extension() == ".pcm") names.push_back(e.path().filename().string());
        // Directory order is unspecified. Sorted, the names follow the chunk order, which lets the
        // tests take files[0] as the earliest missing chunk.
        std::sort(names.begin(), names.end());
        return names;
    }

    static test::LocalService* service;
    test::TempDir data;
    std::unique_ptr<MeetingRecorder> recorder;
};
test::LocalService* MeetingParts::service = nullptr;

TEST_F(MeetingParts, TheThirdAndFifthChunksFailAndARetryFillsThemInTheirPlaces) {
    recorder->start(QStringLiteral("mic"));
    for (int i = 1; i <= 6; ++i) {
        if (i == 3 || i == 5)
            ASSERT_TRUE(service->inject_status(503, 1, "", M));
        else
            ASSERT_TRUE(service->inject_status(200, 1, answer(NUMBERS[i]), M));
        chunk();
    }
    // Ticks make up the meeting's length. Seven are enough for it to be saved; the last test gives
    // one and expects no record.
    for (int i = 0; i < 7; ++i) recorder->_tick();
    recorder->stop();
    ASSERT_TRUE(test::wait_until([&] { return recorder->idle(); }, 30000));

    Json record = saved_meeting();
    ASSERT_FALSE(record.is_null());
    EXPECT_EQ(record["transcript"], "part one\npart two\npart four\npart six");
    // Four parts came back with two words each.
    EXPECT_EQ(record["words"], 8);
    EXPECT_EQ(missing_chunks(record), (std::vector<int>{3, 5}));
    const std::vector<std::string> files = part_files();
    ASSERT_EQ(files.size(), 2u) << "one file per missing chunk, none for the others";
    for (const std::string& f : files) {
        // 16000 samples of two bytes each.
        EXPECT_EQ(fs::file_size(data_file(f)), 32000u) << "a second of 16-bit samples";
        EXPECT_EQ(fs::status(data_file(f)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    const std::string log = test::read_file(data_file(LOG_FILE));
    EXPECT_NE(log.find("Meeting chunk error: server answered 503"), std::string::npos);
    EXPECT_NE(log.find("Meeting chunk kept: " + files[0]), std::string::npos);

    // The card says so; a retry whose first part fails again fills the other one.
    MeetingHistory history;
    history.refresh_history();
    ASSERT_TRUE(test::wait_until([&] { return !history.loading(); }, 10000));
    auto cards = history.findChildren<MeetingCard*>();
    ASSERT_EQ(cards.size(), 1);
    ASSERT_NE(cards[0]->_missing_lbl, nullptr);
    EXPECT_EQ(cards[0]->_missing_lbl->text(), "2 parts not transcribed");
    // The replies are used in the order given: chunk 3 is retried first and gets the 503, chunk 5
    // gets the text. One failure must not end the retry.
    ASSERT_TRUE(service->inject_status(503, 1, "", M));
    ASSERT_TRUE(service->inject_status(200, 1, answer("part five"), M));
    QTest::mouseClick(cards[0]->_retry_btn, Qt::LeftButton);
    // The label changes within the click itself, before any reply has arrived.
    EXPECT_EQ(cards[0]->_missing_lbl->text(), "Transcribing…");
    ASSERT_TRUE(test::wait_until([&] { return !history.loading(); }, 30000));
    record = saved_meeting();
    EXPECT_EQ(record["transcript"], "part one\npart two\npart four\npart five\npart six");
    EXPECT_EQ(missing_chunks(record), std::vector<int>{3});
    // Filling chunk 5 removes its file; the file of chunk 3 stays for another try.
    EXPECT_EQ(part_files(), std::vector<std::string>{files[0]});
    // The list is rebuilt after a retry, so the cards are looked up again instead of using the
    // earlier pointers.
    cards = history.findChildren<MeetingCard*>();
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards[0]->_missing_lbl->text(), "1 part not transcribed");

    ASSERT_TRUE(service->inject_status(200, 1, answer("part three"), M));
    QTest::mouseClick(cards[0]->_retry_btn, Qt::LeftButton);
    ASSERT_TRUE(test::wait_until([&] { return !history.loading(); }, 30000));
    record = saved_meeting();
    const std::string whole = "part one\npart two\npart three\npart four\npart five\npart six";
    EXPECT_EQ(record["transcript"], whole);
    EXPECT_EQ(record["words"], count_meeting_words(whole));
    EXPECT_FALSE(record.contains("missing"));
    EXPECT_TRUE(part_files().empty());
    cards = history.findChildren<MeetingCard*>();
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards[0]->_missing_lbl, nullptr);
}

// A part whose audio the user removed is given up by the next retry; Delete Account removes
// what is kept.
TEST_F(MeetingParts, APartWithoutItsAudioIsGivenUpAndDeleteAccountRemovesTheRest) {
    recorder->start(QStringLiteral("mic"));
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(service->inject_status(503, 1, "", M));
        chunk();
    }
    for (int i = 0; i < 7; ++i) recorder->_tick();
    recorder->stop();
    ASSERT_TRUE(test::wait_until([&] { return recorder->idle(); }, 30000));
    const std::vector<std::string> files = part_files();
    ASSERT_EQ(files.size(), 2u);
    fs::remove(data_file(files[0]));
    // The two chunks sent while recording are already in the counter, so only the difference shows
    // what the retry sends.
    const long requests = service->requests(M);
    ASSERT_TRUE(service->inject_status(503, 1, "", M));
    EXPECT_EQ(retry_missing_parts(saved_meeting()), 1);
    EXPECT_EQ(service->requests(M) - requests, 1) << "only the part with audio is sent";
    // Chunk 1 leaves the record because its file is gone; chunk 2 is sent, fails again and stays
    // missing.
    EXPECT_EQ(missing_chunks(saved_meeting()), std::vector<int>{2});

    delete_local_data();
    EXPECT_TRUE(part_files().empty());
}

// A quit that cannot wait for the last chunk saves the meeting with that chunk missing.
TEST_F(MeetingParts, AQuitKeepsTheChunkItCannotWaitFor) {
    recorder->start(QStringLiteral("mic"));
    ASSERT_TRUE(service->inject_status(200, 1, answer("part one"), M));
    chunk();
    // The reply is held back for 4 seconds while the quit below waits for 1, so the quit has to go
    // on without it.
    ASSERT_TRUE(service->inject_stall(4.0, 1, M));
    std::vector<float> second(16000, 0.0f);
    // This second is handed over but not sent by the test, so the quit itself has to cut the
    // chunk.
    recorder->_audio_cb(second.data(), second.size());
    for (int i = 0; i < 6; ++i) recorder->_tick();
    // The meeting is held from before the quit, so that its request can still be followed
    // afterwards.
    const MeetingPtr meeting = recorder->current_meeting();
    recorder->finish_before_quit(std::chrono::seconds(1));
    Json record = saved_meeting();
    ASSERT_FALSE(record.is_null());
    EXPECT_EQ(record["transcript"], "part one");
    EXPECT_EQ(missing_chunks(record), std::vector<int>{2});
    // The late answer leaves the chunk to the retry.
    ASSERT_TRUE(test::wait_until(
        [&] {
            std::lock_guard lock(meeting->lock);
            return meeting->in_flight == 0;
        },
        30000));
    EXPECT_EQ(part_files().size(), 1u);
    EXPECT_EQ(saved_meeting()["transcript"], "part one");
}

// A meeting too short to be saved keeps none of its audio.
TEST_F(MeetingParts, AnUnsavedMeetingKeepsNoAudio) {
    recorder->start(QStringLiteral("mic"));
    ASSERT_TRUE(service->inject_status(503, 1, "", M));
    chunk();
    // The audio is written as soon as the request fails, while the meeting is still recording;
    // only the end of the meeting decides whether it stays.
    EXPECT_EQ(part_files().size(), 1u);
    recorder->_tick();
    recorder->stop();
    ASSERT_TRUE(test::wait_until([&] { return recorder->idle(); }, 30000));
    EXPECT_TRUE(part_files().empty());
    EXPECT_FALSE(fs::exists(data_file(MEETINGS_FILE)));
}

}  // namespace
}  // namespace talvo
