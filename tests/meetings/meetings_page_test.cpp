// The Meetings page with the local service behind it: what a meeting sends, what it saves and
// when, where its texts go, and the history cards it shows. The microphone is simulated by
// handing recorded speech to the page's capture callback; start and stop are button clicks.
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "meetings/dictation_handover.h"
#include "meetings/meeting_card.h"
#include "meetings/meetings_page.h"
#include "platform/system_audio.h"
#include "service/endpoints.h"
#include "service/http_session.h"
#include "store/record_files.h"
#include "support/local_service.h"
#include "support/ui_test_app.h"

namespace talvo {
namespace {

const char* SPEECH = "/usr/share/pocketsphinx/test/data/goforward.raw";

std::vector<std::vector<float>> speech_blocks() {
    std::ifstream in(SPEECH, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::vector<float>> blocks;
    const auto* s = reinterpret_cast<const int16_t*>(bytes.data());
    const std::size_t n = bytes.size() / 2;
    for (std::size_t at = 0; at < n; at += 1600) {
        std::vector<float> b;
        for (std::size_t i = at; i < std::min(n, at + 1600); ++i) b.push_back(s[i] / 32768.0f);
        blocks.push_back(std::move(b));
    }
    return blocks;
}

class MeetingsPageTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        service = new test::LocalService;
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    void SetUp() override {
        test::ui_app();
        ASSERT_TRUE(service->running()) << service->error();
        set_data_dir(data.path());
        set_service_endpoints_for_tests(service->endpoints());
        service->reset_counters();
        set_dictation_stream_entries([this] { ++closes; }, [this] { ++opens; });
        page = std::make_unique<MeetingsPage>();
        page->show();
        ASSERT_TRUE(test::wait_until([&] { return history_built(); }));
    }
    void TearDown() override {
        if (page) {
            if (page->recording()) click(page->_stop_btn);
        }
        // Every worker of the page has ended before the next test (or the process) goes on.
        if (page) test::wait_until([&] { return page->idle(); }, 30000);
        page.reset();
        set_dictation_stream_entries(nullptr, nullptr);
    }
    bool history_built() const { return page->_cards_lay->count() > 1; }
    static void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    // Starts a meeting with the start button; the test counts the seconds itself.
    void start() {
        click(page->_start_btn);
        page->_tick_timer.stop();
        page->_chunk_timer.stop();
    }
    void feed_speech() {
        for (const auto& b : speech_blocks()) page->_audio_cb(b.data(), b.size());
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) page->_tick();
    }
    bool wait_saved() {
        return test::wait_until([&] { return page->idle(); }, 30000);
    }
    nlohmann::json meetings_file() const {
        return nlohmann::json::parse(test::read_file(data_file(MEETINGS_FILE)), nullptr, false);
    }
    long long words_today() const {
        const auto usage =
            nlohmann::json::parse(test::read_file(data_file(USAGE_FILE)), nullptr, false);
        return usage.is_object() ? usage.value("words_today", 0LL) : 0;
    }
    std::string log_text() const { return test::read_file(data_file(LOG_FILE)); }
    std::vector<MeetingCard*> cards() const {
        std::vector<MeetingCard*> out;
        for (int i = 0; i < page->_cards_lay->count(); ++i)
            if (auto* c = qobject_cast<MeetingCard*>(page->_cards_lay->itemAt(i)->widget()))
                out.push_back(c);
        return out;
    }

    static test::LocalService* service;
    test::TempDir data;
    std::atomic<int> closes{0}, opens{0};
    std::unique_ptr<MeetingsPage> page;
};
test::LocalService* MeetingsPageTest::service = nullptr;

TEST_F(MeetingsPageTest, AMeetingIsSavedWhenItCountedMoreThanFiveSeconds) {
    struct Case {
        const char* name;
        int ticks;
        bool speech;
        int status;  // a status the service answers with; 0 for none
        bool saved;
        bool has_words;
        const char* log_line;
    };
    const Case cases[] = {
        {"five ticks: sent and counted, not saved", 5, true, 0, false, true, nullptr},
        {"six ticks and no audio: saved empty, nothing sent", 6, false, 0, true, false, nullptr},
        {"six ticks with speech", 6, true, 0, true, true, nullptr},
        {"sign-in required", 6, true, 401, true, false, "Meeting chunk: 401 — sign-in required"},
        {"server error", 6, true, 500, true, false, "Meeting chunk error: server answered 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(data_file(MEETINGS_FILE));
        std::filesystem::remove(data_file(USAGE_FILE));
        service->reset_counters();
        closes = opens = 0;
        if (c.status) service->inject_status(c.status, 1, "", "/meeting/transcribe");

        start();
        ASSERT_TRUE(page->recording());
        EXPECT_EQ(closes.load(), 1);  // the microphone meeting took the dictation stream
        if (c.speech) feed_speech();
        ticks(c.ticks);
        EXPECT_EQ(page->_time_lbl->text().toStdString(), "00:0" + std::to_string(c.ticks));
        click(page->_stop_btn);
        EXPECT_FALSE(page->recording());
        EXPECT_TRUE(page->_idle_row->isVisible());
        ASSERT_TRUE(wait_saved());
        test::pump(50);

        EXPECT_EQ(service->requests("/meeting/transcribe"), c.speech ? 1 : 0);
        EXPECT_EQ(opens.load(), 1);
        const auto file = meetings_file();
        if (!c.saved) {
            EXPECT_FALSE(std::filesystem::exists(data_file(MEETINGS_FILE)));
        } else {
            ASSERT_TRUE(file.is_array() && file.size() == 1) << file.dump();
            const auto& r = file[0];
            EXPECT_EQ(r["duration_s"], c.ticks);
            std::vector<std::string> keys;
            for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
            const std::vector<std::string> order = {"date", "time", "duration_s", "words",
                                                    "transcript"};
            if (c.has_words) {
                EXPECT_GT(r["words"].get<int>(), 0);
                EXPECT_NE(r["transcript"].get<std::string>().find("forward"), std::string::npos)
                    << r.dump();
            } else {
                EXPECT_EQ(r["words"], 0);
                EXPECT_EQ(r["transcript"], "");
            }
        }
        if (c.has_words) {
            ASSERT_TRUE(test::wait_until([&] { return words_today() > 0; }));
        } else {
            test::pump(100);
            EXPECT_EQ(words_today(), 0);
        }
        if (c.log_line) {
            EXPECT_NE(log_text().find(c.log_line), std::string::npos) << log_text();
        }
    }
}

TEST_F(MeetingsPageTest, ANewMeetingStartsWhileTheLastChunkOfThePreviousOneIsUnderWay) {
    // The first meeting's last chunk is answered only after 3 s.
    ASSERT_TRUE(service->inject_stall(3.0, 1, "/meeting/transcribe"));
    start();
    feed_speech();
    ticks(7);
    click(page->_stop_btn);
    ASSERT_EQ(page->finalizing(), 1);

    start();
    ASSERT_TRUE(page->recording());
    ticks(2);
    // The first meeting's text comes back and is saved with it, not shown here.
    ASSERT_TRUE(wait_saved());
    test::pump(100);
    EXPECT_EQ(page->_live_tx->toPlainText(), "");
    EXPECT_EQ(page->_words_badge->text(), "0 words");
    EXPECT_EQ(page->current_meeting()->words, 0);
    EXPECT_TRUE(page->current_meeting()->texts.empty());
    const auto file = meetings_file();
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0]["duration_s"], 7);
    EXPECT_NE(file[0]["transcript"].get<std::string>().find("forward"), std::string::npos);

    click(page->_stop_btn);
    ASSERT_TRUE(wait_saved());
    EXPECT_EQ(meetings_file().size(), 1u);  // two ticks: not saved
}

TEST_F(MeetingsPageTest, TextsOfTheRecordingMeetingShowLiveAndCount) {
    click(page->_start_btn);
    const MeetingPtr m = page->current_meeting();
    emit page->_append_sig(QStringLiteral("two words"), m, 1);
    emit page->_append_sig(QStringLiteral("  "), m, 2);  // empty: nothing
    emit page->_append_sig(QStringLiteral("two more"), m, 3);
    EXPECT_EQ(page->_words_badge->text(), "4 words");
    EXPECT_EQ(page->_live_tx->toPlainText(), "two words\ntwo more");
    EXPECT_EQ(m->transcript(), "two words\ntwo more");
    m->words = 1230;
    emit page->_append_sig(QStringLiteral("a b c d"), m, 4);
    EXPECT_EQ(page->_words_badge->text(), "1,234 words");
}

TEST_F(MeetingsPageTest, TheHistoryShowsTheLastFiftyOldestAtTheTop) {
    // Empty at first.
    ASSERT_EQ(page->_cards_lay->count(), 2);
    auto* empty = qobject_cast<QLabel*>(page->_cards_lay->itemAt(0)->widget());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), "No meetings yet — start your first one above.");

    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (int i = 1; i <= 60; ++i)
        records.push_back({{"date", "2026-01-05"},
                           {"time", "10:00"},
                           {"duration_s", 60 + i},
                           {"words", 1000 + i},
                           {"transcript", "Meeting " + std::to_string(i) + "\nline two"}});
    records[59]["duration_s"] = "not a number";  // shown, not fatal
    std::ofstream(data_file(MEETINGS_FILE), std::ios::binary) << records.dump(2);
    page->refresh_history();
    ASSERT_TRUE(test::wait_until([&] { return cards().size() == 50; }));
    const auto shown = cards();
    EXPECT_EQ(shown.front()->_title_lbl->text(), "Meeting 11");
    EXPECT_EQ(shown.back()->_title_lbl->text(), "Meeting 60");
    EXPECT_EQ(shown.front()->_length_lbl->text(), "1m 11s");
    EXPECT_EQ(shown.front()->_words_lbl->text(), "1,011 words");
    EXPECT_EQ(shown.front()->_date_lbl->text(), "2026-01-05  10:00");
    EXPECT_EQ(shown.back()->_length_lbl->text(), "0s");
    // The stretch stays last.
    EXPECT_TRUE(page->_cards_lay->itemAt(page->_cards_lay->count() - 1)->spacerItem());

    // Cards open on their own; a double click leaves one as it was; a rebuild closes them.
    MeetingCard* a = shown[0];
    MeetingCard* b = shown[1];
    QTest::mousePress(a->_title_lbl, Qt::RightButton);
    EXPECT_TRUE(a->_expanded);
    EXPECT_FALSE(b->_expanded);
    EXPECT_FALSE(a->_body->isHidden());
    EXPECT_EQ(a->_tx_view->toPlainText(), "Meeting 11\nline two");
    // Two presses open and close again.
    QTest::mouseClick(b->_hdr, Qt::LeftButton);
    EXPECT_TRUE(b->_expanded);
    QTest::mouseClick(b->_date_lbl, Qt::MiddleButton);
    EXPECT_FALSE(b->_expanded);
    click(a->_copy_btn);
    EXPECT_EQ(QApplication::clipboard()->text(), "Meeting 11\nline two");
    page->refresh_history();
    ASSERT_TRUE(test::wait_until([&] { return !cards().empty() && !cards()[0]->_expanded; }));
}

// Whether system audio can be captured is asked of the sound system on a worker; the page never
// waits for it, and its button follows the answer once it comes.
TEST_F(MeetingsPageTest, TheSystemAudioButtonFollowsTheLoopbackAnswer) {
    if (!LOOPBACK_AVAILABLE()) {
        EXPECT_FALSE(page->_sys_src_btn->isEnabled());
    }
    std::thread(find_loopback).join();
    const bool available = platform::loopback_available();
    // Unavailable: disabled, with the tooltip that says why.
    EXPECT_TRUE(test::wait_until([&] {
        return page->_sys_src_btn->isEnabled() == available &&
               page->_sys_src_btn->toolTip().isEmpty() == available;
    }));
    EXPECT_EQ(LOOPBACK_AVAILABLE(), available);
}

TEST_F(MeetingsPageTest, SourceChoiceSetsTheStartButtonAndTheStyles) {
    EXPECT_EQ(page->_stop_btn->text(), "⏹  Stop && Save");  // "&&" shows one "&"
    EXPECT_EQ(page->_stop_btn->shortcut(), QKeySequence());
    page->_set_source("system");
    EXPECT_EQ(page->_start_btn->text(), "🔊  Start New Meeting");
    EXPECT_NE(page->_sys_src_btn->styleSheet().indexOf("background:#6366F1"), -1);
    page->_set_source("mic");
    EXPECT_EQ(page->_start_btn->text(), "🎤  Start New Meeting");
    EXPECT_NE(page->_mic_src_btn->styleSheet().indexOf("background:#6366F1"), -1);
    EXPECT_NE(page->_sys_src_btn->styleSheet().indexOf("hover"), -1);
}

TEST_F(MeetingsPageTest, QuitStopsAndSavesARecordingMeeting) {
    start();
    feed_speech();
    ticks(8);
    page->finish_before_quit(std::chrono::seconds(20));
    EXPECT_FALSE(page->recording());
    EXPECT_EQ(page->finalizing(), 0);
    const auto file = meetings_file();
    ASSERT_EQ(file.size(), 1u);
    EXPECT_NE(file[0]["transcript"].get<std::string>().find("forward"), std::string::npos);
}

TEST_F(MeetingsPageTest, QuitWaitsABoundedTimeForTheLastChunk) {
    ASSERT_TRUE(service->inject_stall(4.0, 1, "/meeting/transcribe"));
    start();
    feed_speech();
    ticks(6);
    const MeetingPtr meeting = page->current_meeting();
    page->finish_before_quit(std::chrono::seconds(1));
    EXPECT_EQ(page->finalizing(), 0);
    const auto file = meetings_file();
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0]["transcript"], "");
    EXPECT_NE(log_text().find("Meeting quit: the last chunk did not come back within 1 s"),
              std::string::npos);
    // The program would end here; the test lets the stalled request end first.
    EXPECT_TRUE(test::wait_until(
        [&] {
            std::lock_guard lock(meeting->lock);
            return meeting->in_flight == 0;
        },
        15000));
}

}  // namespace
}  // namespace talvo
