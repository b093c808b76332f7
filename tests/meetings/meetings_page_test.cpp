// The Meetings page through its real buttons, with the local service behind its recorder: what
// the page shows while a meeting records and after it, the source choice, and the system-audio
// button. The microphone is simulated by handing recorded speech to the recorder's capture
// callback; start and stop are clicks.
#include <gtest/gtest.h>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/microphone.h"
#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "meetings/meeting_card.h"
#include "meetings/meeting_history.h"
#include "meetings/meetings_page.h"
#include "platform/system_audio.h"
#include "service/endpoints.h"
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

// A loopback answer that waits until the test lets it go (at the latest after 10 s, so that a
// page that waited for it would still come), then says yes. The worker that asks it has let go
// of it, and of everything of the test's, before the test ends.
class SlowAnswer {
  public:
    SlowAnswer() = default;
    SlowAnswer(const SlowAnswer&) = delete;
    SlowAnswer& operator=(const SlowAnswer&) = delete;
    ~SlowAnswer() {
        release();
        let_go();
    }
    LoopbackAnswer answer() const {
        return [state = state_] {
            state->asked = true;
            state->go.wait_for(std::chrono::seconds(10));
            state->answered = true;
            return true;
        };
    }
    bool asked() const { return state_->asked.load(); }
    bool answered() const { return state_->answered.load(); }
    void release() {
        if (!released_) state_->release.set_value();
        released_ = true;
    }
    // Whether the worker has returned and dropped the answer.
    bool let_go() const {
        return test::wait_until([&] { return state_.use_count() == 1; }, 15000);
    }

  private:
    struct State {
        std::promise<void> release;
        std::shared_future<void> go = release.get_future().share();
        std::atomic<bool> asked{false}, answered{false};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    bool released_ = false;
};

class MeetingsPageTest : public testing::Test {
  protected:
    // The program's own sound server, with no input at all: a meeting's microphone finds none
    // on any machine, and what it records is only what a test hands its capture callback.
    static void SetUpTestSuite() {
        service = new test::LocalService;
        sound = new test::DesktopEnv({.pulse = true});
        if (sound->ok() && sound->run("pactl unload-module module-null-sink") == 0)
            if (const char* server = std::getenv("PULSE_SERVER")) sound_server = server;
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
        delete sound;
        sound = nullptr;
    }
    void SetUp() override {
        test::ui_app();
        ASSERT_TRUE(service->running()) << service->error();
        // A test with a sound server of its own has left its address behind.
        ASSERT_FALSE(sound_server.empty()) << "no sound server of the program's own";
        setenv("PULSE_SERVER", sound_server.c_str(), 1);
        set_data_dir(data.path());
        set_service_endpoints_for_tests(service->endpoints());
        service->reset_counters();
        mic = std::make_unique<Microphone>();
        open_page();
    }
    void TearDown() override {
        close_page();
        mic.reset();
    }
    // A page of its own in place of the one before, shown once its history is there.
    void open_page(LoopbackAnswer loopback_answer = platform::loopback_available) {
        close_page();
        page_recorder = std::make_unique<MeetingRecorder>(*mic);
        page = std::make_unique<MeetingsPage>(*page_recorder, std::move(loopback_answer));
        // The test counts the seconds itself.
        page->recorder().set_intervals(std::chrono::hours(24), std::chrono::hours(24));
        page->show();
        ASSERT_TRUE(test::wait_until([&] { return cards_lay()->count() > 1; }));
    }
    void close_page() {
        if (page) {
            if (page->recorder().recording()) click("_stop_btn");
            // Every worker of the page has ended before the next test (or the process) goes on.
            test::wait_until([&] { return idle(); }, 30000);
        }
        page.reset();
        page_recorder.reset();
    }
    template <typename W = QWidget>
    W* part(const char* name) const {
        W* w = page->findChild<W*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    QVBoxLayout* cards_lay() const { return part<QVBoxLayout>("_cards_lay"); }
    void click(const char* button) { QTest::mouseClick(part<QPushButton>(button), Qt::LeftButton); }
    bool idle() const { return page->recorder().idle() && !page->history().loading(); }
    void feed_speech() {
        for (const auto& b : speech_blocks()) page->recorder()._audio_cb(b.data(), b.size());
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) page->recorder()._tick();
    }
    QString text_of(const char* label) const { return part<QLabel>(label)->text(); }
    QString live_text() const { return part<QTextEdit>("_live_tx")->toPlainText(); }
    std::vector<MeetingCard*> cards() const {
        std::vector<MeetingCard*> out;
        for (int i = 0; i < cards_lay()->count(); ++i)
            if (auto* c = qobject_cast<MeetingCard*>(cards_lay()->itemAt(i)->widget()))
                out.push_back(c);
        return out;
    }

    static test::LocalService* service;
    static test::DesktopEnv* sound;
    static std::string sound_server;
    test::TempDir data;
    // The microphone that the meetings share with push-to-talk, and the page's recorder.
    std::unique_ptr<Microphone> mic;
    std::unique_ptr<MeetingRecorder> page_recorder;
    std::unique_ptr<MeetingsPage> page;
};
test::LocalService* MeetingsPageTest::service = nullptr;
test::DesktopEnv* MeetingsPageTest::sound = nullptr;
std::string MeetingsPageTest::sound_server;

TEST_F(MeetingsPageTest, AMeetingRecordsBetweenTheButtonsAndItsCardFollows) {
    EXPECT_TRUE(part("_idle_row")->isVisible());
    EXPECT_FALSE(part("_active_row")->isVisible());
    EXPECT_FALSE(part("_live_wrap")->isVisible());

    click("_start_btn");
    EXPECT_TRUE(page->recorder().recording());
    EXPECT_EQ(mic->holds(), 1u);
    EXPECT_FALSE(part("_idle_row")->isVisible());
    EXPECT_TRUE(part("_active_row")->isVisible());
    EXPECT_TRUE(part("_live_wrap")->isVisible());
    EXPECT_EQ(text_of("_time_lbl"), "00:00");
    EXPECT_EQ(text_of("_words_badge"), "0 words");
    feed_speech();
    ticks(61);
    EXPECT_EQ(text_of("_time_lbl"), "01:01");

    click("_stop_btn");
    EXPECT_FALSE(page->recorder().recording());
    EXPECT_TRUE(part("_idle_row")->isVisible());
    EXPECT_FALSE(part("_active_row")->isVisible());
    EXPECT_FALSE(part("_live_wrap")->isVisible());
    // The saved meeting's card replaces the empty list's label.
    ASSERT_TRUE(test::wait_until([&] { return cards().size() == 1; }, 30000));
    EXPECT_EQ(cards()[0]->findChild<QLabel*>("_length_lbl")->text(), "1m 01s");
    EXPECT_EQ(mic->holds(), 0u);

    // The next meeting starts with an empty live view and badge.
    click("_start_btn");
    EXPECT_EQ(live_text(), "");
    EXPECT_EQ(text_of("_words_badge"), "0 words");
    EXPECT_EQ(text_of("_time_lbl"), "00:00");
}

TEST_F(MeetingsPageTest, TextsOfTheRecordingMeetingShowLiveAndCount) {
    click("_start_btn");
    MeetingRecorder& recorder = page->recorder();
    const MeetingPtr m = recorder.current_meeting();
    emit recorder._append_sig(QStringLiteral("two words"), m, 1);
    emit recorder._append_sig(QStringLiteral("  "), m, 2);  // empty: no empty paragraph
    emit recorder._append_sig(QStringLiteral("two more"), m, 3);
    EXPECT_EQ(text_of("_words_badge"), "4 words");
    EXPECT_EQ(live_text(), "two words\ntwo more");
    m->words = 1230;
    emit recorder._append_sig(QStringLiteral("a b c d"), m, 4);
    EXPECT_EQ(text_of("_words_badge"), "1,234 words");
}

TEST_F(MeetingsPageTest, ANewMeetingShowsNoneOfThePreviousMeetingsLateTexts) {
    // The first meeting's last chunk is answered only after 3 s, while the next one records.
    ASSERT_TRUE(service->inject_stall(3.0, 1, "/meeting/transcribe"));
    click("_start_btn");
    feed_speech();
    ticks(7);
    click("_stop_btn");
    click("_start_btn");
    ASSERT_TRUE(test::wait_until([&] { return page->recorder().finalizing() == 0; }, 30000));
    test::pump(100);
    EXPECT_EQ(live_text(), "");
    EXPECT_EQ(text_of("_words_badge"), "0 words");
}

TEST_F(MeetingsPageTest, SourceChoiceSetsTheStartButtonAndTheStyles) {
    auto* stop = part<QPushButton>("_stop_btn");
    EXPECT_EQ(stop->text(), "⏹  Stop && Save");  // "&&" shows one "&"
    EXPECT_EQ(stop->shortcut(), QKeySequence());
    page->_set_source("system");
    EXPECT_EQ(page->source(), "system");
    EXPECT_EQ(part<QPushButton>("_start_btn")->text(), "🔊  Start New Meeting");
    EXPECT_NE(part("_sys_src_btn")->styleSheet().indexOf("background:#6366F1"), -1);
    page->_set_source("mic");
    EXPECT_EQ(part<QPushButton>("_start_btn")->text(), "🎤  Start New Meeting");
    EXPECT_NE(part("_mic_src_btn")->styleSheet().indexOf("background:#6366F1"), -1);
    EXPECT_NE(part("_sys_src_btn")->styleSheet().indexOf("hover"), -1);
}

// The system-audio button follows the answer the page was given: enabled on a yes, so that a
// click chooses it; on a no disabled, with the tooltip that says why, and a click does nothing.
TEST_F(MeetingsPageTest, TheSystemAudioButtonFollowsTheLoopbackAnswer) {
    struct Case {
        const char* name;
        bool available;
        const char* tooltip;
        const char* source_after_click;
    };
    const Case cases[] = {
        {"yes", true, "", "system"},
        {"no", false, "System audio capture needs a component that is not installed", "mic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_page([available = c.available] { return available; });
        ASSERT_TRUE(test::wait_until([&] { return page->recorder().loopback_known(); }));
        auto* button = part<QPushButton>("_sys_src_btn");
        EXPECT_EQ(button->isEnabled(), c.available);
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(c.tooltip));
        EXPECT_EQ(page->recorder().LOOPBACK_AVAILABLE(), c.available);
        click("_sys_src_btn");
        EXPECT_EQ(page->source(), c.source_after_click);
    }
}

// The answer is asked again when the page is shown again: a sound server that came after the
// first question turns a no into a yes, and one that has gone turns it back.
TEST_F(MeetingsPageTest, ShowingThePageAgainAsksForTheLoopbackAnswerAgain) {
    auto available = std::make_shared<std::atomic<bool>>(false);
    open_page([available] { return available->load(); });
    ASSERT_TRUE(test::wait_until([&] { return page->recorder().loopback_known(); }));
    auto* button = part<QPushButton>("_sys_src_btn");
    EXPECT_FALSE(button->isEnabled());
    for (const bool now : {true, false}) {
        SCOPED_TRACE(now);
        available->store(now);
        page->hide();
        page->show();
        EXPECT_TRUE(test::wait_until([&] { return button->isEnabled() == now; }));
        EXPECT_EQ(button->toolTip().isEmpty(), now);
    }
}

// An answer that takes its time: the page is there at once, and the GUI thread runs on while
// the worker waits for it; until it comes the button waits, disabled, without the tooltip.
TEST_F(MeetingsPageTest, ThePageDoesNotWaitForTheLoopbackAnswer) {
    SlowAnswer slow;
    open_page(slow.answer());
    ASSERT_TRUE(test::wait_until([&] { return slow.asked(); }));
    bool fired = false;
    QTimer::singleShot(20, [&] { fired = true; });
    ASSERT_TRUE(test::wait_until([&] { return fired; }));
    EXPECT_FALSE(slow.answered());
    auto* button = part<QPushButton>("_sys_src_btn");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), "");
    EXPECT_FALSE(page->recorder().loopback_known());

    slow.release();
    EXPECT_TRUE(test::wait_until([&] { return button->isEnabled(); }));
    EXPECT_EQ(button->toolTip(), "");
    close_page();  // the page keeps the answer to ask it again
    EXPECT_TRUE(slow.let_go());
}

// A page that goes before its answer comes: the answer reaches nothing of it.
TEST_F(MeetingsPageTest, AnAnswerAfterThePageHasGoneReachesNothing) {
    SlowAnswer slow;
    open_page(slow.answer());
    ASSERT_TRUE(test::wait_until([&] { return slow.asked(); }));
    close_page();
    slow.release();
    ASSERT_TRUE(slow.let_go());
    test::pump(50);  // the answer's call on the GUI thread runs
}

}  // namespace
}  // namespace talvo
