// A failed dictation's take, kept for the dashboard: kept against the local service's faults,
// listed above the transcriptions, retried into the history and the clipboard (never pasted),
// discarded, and capped; files that are not takes are left alone.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/clock.h"
#include "core/handles.h"
#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "dictation/capture.h"
#include "dictation/pipeline.h"
#include "service/http_session.h"
#include "service/transcription.h"
#include "store/kept_takes.h"
#include "store/local_data.h"
#include "store/record_files.h"
#include "support/local_service.h"
#include "support/ui_test_app.h"
#include "ui/dashboard_window.h"
#include "ui/kept_entry.h"
#include "ui/transcriptions_page.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

// Given with each injected fault so that it hits only the transcription requests; the analytics
// events are still received meanwhile.
const std::string T = "/transcribe";

// Stands in for the real tray and notes the texts in order of arrival. Title, icon and duration
// are dropped, as these tests ask only what was said, how often, and whether it was taken down
// again.
class Tray : public TrayHandle {
  public:
    void show_message(const std::string&, const std::string& text, TrayIcon, int) override {
        texts.push_back(text);
    }
    void take_down_message(const std::string& text) override { taken_down.push_back(text); }
    std::vector<std::string> texts;
    std::vector<std::string> taken_down;
};

class KeptTakes : public ::testing::Test {
  protected:
    // One service is shared by the whole suite, so what a test leaves behind in it has to be reset
    // in SetUp().
    static void SetUpTestSuite() { service = new test::LocalService; }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    void SetUp() override {
        test::ui_app();
        ASSERT_TRUE(service->running()) << service->error();
        // Each test has its own temporary directory, so takes, history and usage start out empty
        // and the user's real data is not touched.
        set_data_dir(dir.path());
        _reset_http_session();
        service->reset_counters();
        // The stalls injected below last 4.0, which is under the first limit and over the second,
        // so it is the 1.5 that ends them.
        set_dictation_timeouts_for_tests({5.0, 1.5});
        // Records the text instead of typing it into whatever window has the focus. It takes the
        // lock because a dictation may run on a thread of its own.
        set_paste_for_tests([this](const std::string& text) {
            std::lock_guard lock(pasted_lock);
            pasted.push_back(text);
            return std::string();
        });
        _tray.store(&tray);
    }
    // Runs after a failed assertion too, so a clock changed in the middle of a test does not leak
    // into the next one. The two pointers are cleared because the tray and the dashboard do not
    // outlive their test.
    void TearDown() override {
        set_wall_clock_for_tests(nullptr);
        _tray.store(nullptr);
        _dash = nullptr;
        set_dictation_timeouts_for_tests(DICTATION_TIMEOUTS);
        set_paste_for_tests(nullptr);
    }
    // A dictation of a tenth of a second of silence, recorded for `elapsed_s`.
    static void dictate(double elapsed_s = 1.0) {
        // The duration is handed over apart from the samples, so a test can claim 7 s for a tenth
        // of a second of sound. The call comes back only when the dictation has ended, so files
        // can be checked right after it.
        _do_transcribe(Snapshot{AudioBlock(1600, 0.0f)}, elapsed_s);
    }
    // Lists every name in the directory, whether or not it is a valid take, where
    // list_kept_takes() gives only takes that count as failed. A directory that does not exist yet
    // gives an empty list through the error code instead of an exception.
    static std::vector<std::string> files_in_failed() {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(DATA_DIR() / KEPT_TAKES_DIR, ec), end; !ec && it != end;
             it.increment(ec))
            names.push_back(it->path().filename().string());
        // The order of a directory iteration is unspecified, so names are sorted to make two
        // listings comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
    void settle(DashboardWindow& dash) {
        ASSERT_TRUE(test::wait_until([&] { return !dash.refreshing(); }, 30000));
    }

    static test::LocalService* service;
    test::TempDir dir;
    Tray tray;
    std::mutex pasted_lock;
    std::vector<std::string> pasted;
};
test::LocalService* KeptTakes::service = nullptr;

TEST_F(KeptTakes, A503IsKeptShownAndARetryAfterRecoveryRecordsItOnTheClipboard) {
    DashboardWindow dash;
    // Makes the window known to the dictation code, so that a failed take turns up in its list
    // without the test asking for a refresh.
    _dash = &dash;
    settle(dash);
    // A known text on the clipboard, so the retried words found there later cannot be a leftover.
    QGuiApplication::clipboard()->setText("before");

    // Answered 503 twice: the dictation, then a retry while the service still fails.
    ASSERT_TRUE(service->inject_status(503, 2, "", T));
    dictate(7.0);
    const std::vector<std::string> files = files_in_failed();
    ASSERT_EQ(files.size(), 1u);
    std::error_code ec;
    // Readable by the user alone.
    EXPECT_EQ(fs::status(DATA_DIR() / KEPT_TAKES_DIR / files[0], ec).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The file is there as soon as dictate() returns, but the message and the row arrive through
    // the event loop and have to be waited for.
    ASSERT_TRUE(test::wait_until([&] { return !tray.texts.empty(); }, 5000));
    EXPECT_EQ(tray.texts, std::vector<std::string>{KEPT_MESSAGE});
    const std::string log = test::read_file(data_file(LOG_FILE));
    EXPECT_NE(log.find("_do_transcribe: take kept as failed/" + files[0] + "\r\n"),
              std::string::npos);

    ASSERT_TRUE(test::wait_until([&] { return dash._tx_page->kept_entries().size() == 1; }, 5000));
    settle(dash);
    KeptEntry* row = dash._tx_page->kept_entries()[0];
    EXPECT_EQ(row->status(), NOT_TRANSCRIBED_TEXT);
    QStringList texts;
    for (QLabel* label : row->findChildren<QLabel*>()) texts << label->text();
    // The 7.0 s given to dictate(), shown as minutes and seconds, and not the tenth of a second of
    // audio.
    EXPECT_TRUE(texts.contains("0:07")) << texts.join('|').toStdString();

    QTest::mouseClick(row->_retry_btn, Qt::LeftButton);
    // The row changes within the click itself. Its button stays disabled until the answer is in,
    // so one take cannot be sent twice at once, and the button's return marks the end of the
    // retry.
    EXPECT_EQ(row->status(), RETRYING_TEXT);
    EXPECT_FALSE(row->_retry_btn->isEnabled());
    ASSERT_TRUE(test::wait_until([&] { return row->_retry_btn->isEnabled(); }, 15000));
    EXPECT_EQ(row->status(), "Failed again: the server answered 503");
    // The same name as before: a retry that fails leaves the take where it is and does not add a
    // second one.
    EXPECT_EQ(files_in_failed(), files);
    EXPECT_TRUE(tray.taken_down.empty()) << "a failed retry took the message down";

    // Counted just before the retry that succeeds, so that exactly one more event can be expected
    // below.
    const size_t events_before = service->analytics_events().size();
    ASSERT_TRUE(service->inject_status(200, 1, R"({"text": "kept words here"})", T));
    QTest::mouseClick(row->_retry_btn, Qt::LeftButton);
    ASSERT_TRUE(test::wait_until([&] { return dash._tx_page->kept_entries().empty(); }, 15000));
    settle(dash);

    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept words here");
    EXPECT_TRUE(files_in_failed().empty());
    Json stats = load_stats();
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0]["text"], "kept words here");
    EXPECT_EQ(stats[0]["words"], 3);
    // The duration comes from the kept take, while the 3 words are counted from the answer "kept
    // words here".
    EXPECT_EQ(stats[0]["duration_s"], 7.0);
    EXPECT_EQ(load_usage()["words_today"], 3);
    // The new row says that its text is on the clipboard.
    QLayout* list = dash._tx_page->list_layout();
    QStringList top;
    for (QLabel* label : list->itemAt(0)->widget()->findChildren<QLabel*>()) top << label->text();
    EXPECT_TRUE(top.contains("Copied to clipboard")) << top.join('|').toStdString();
    {
        // The recorder is filled under this lock, so it is read under it as well.
        std::lock_guard lock(pasted_lock);
        EXPECT_TRUE(pasted.empty()) << "a retried take is never pasted";
    }
    std::vector<nlohmann::json> events;
    // The event need not have reached the service when the row goes, so it is polled, at most 100
    // times 50 ms, about 5 s.
    for (int i = 0; i < 100 && events.size() <= events_before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        events = service->analytics_events();
    }
    ASSERT_EQ(events.size(), events_before + 1);
    EXPECT_EQ(events.back()["event"], "transcription_completed");
    EXPECT_EQ(events.back()["properties"]["words"], 3);
    // Still the one message of the first failure: neither the failed retry nor the successful one
    // added another.
    EXPECT_EQ(tray.texts.size(), 1u) << "the user is told once";
    // The failure's message, if still on screen, goes once the retry has succeeded.
    EXPECT_TRUE(test::wait_until([&] { return !tray.taken_down.empty(); }, 5000));
    EXPECT_EQ(tray.taken_down, std::vector<std::string>{KEPT_MESSAGE});
}

// Every path that ends without text keeps the take; a 401 keeps its own sign-in message.
TEST_F(KeptTakes, EveryFailedPathKeepsOneTake) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool kept_message;
    } cases[] = {
        {"refused twice", [] { ASSERT_TRUE(service->inject_reset(2, T)); }, true},
        {"read time-out", [] { ASSERT_TRUE(service->inject_stall(4.0, 1, T)); }, true},
        {"400", [] { ASSERT_TRUE(service->inject_status(400, 1, "", T)); }, true},
        {"599", [] { ASSERT_TRUE(service->inject_status(599, 1, "", T)); }, true},
        {"unreadable answer", [] { ASSERT_TRUE(service->inject_garbage(1, T)); }, true},
        {"401", [] { ASSERT_TRUE(service->inject_status(401, 1, "", T)); }, false},
    };
    // Counts up over the cases without clearing the directory. The six of them stay below the
    // limit of ten, so no take is pushed out and each case has to add exactly one.
    size_t kept = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tray.texts.clear();
        c.arrange();
        dictate();
        EXPECT_EQ(list_kept_takes().size(), ++kept);
        // Gives a late message time to arrive. The 401 case needs it most, since it checks that a
        // message is absent and would otherwise pass merely by looking too early.
        test::pump(200);
        if (c.kept_message)
            EXPECT_EQ(tray.texts, std::vector<std::string>{KEPT_MESSAGE});
        else
            EXPECT_TRUE(std::find(tray.texts.begin(), tray.texts.end(), KEPT_MESSAGE) ==
                        tray.texts.end());
    }
    // A take whose text came back is not kept.
    ASSERT_TRUE(service->inject_status(200, 1, R"({"text": "fine"})", T));
    dictate();
    // The count is unchanged, so the earlier failures also survive a dictation that succeeds.
    EXPECT_EQ(list_kept_takes().size(), kept);
}

// The take stands on disk while its request waits, so that an end of the program keeps it;
// this run lists it only once it has failed, once, and a take whose text came back leaves no file.
TEST_F(KeptTakes, ATakeInFlightIsOnDiskButListedOnlyOnceItFails) {
    DashboardWindow dash;
    _dash = &dash;
    settle(dash);
    // The stall holds the request open until the time-out, which leaves a stretch in which the
    // file exists and the outcome is still unknown.
    ASSERT_TRUE(service->inject_stall(4.0, 1, T));
    // dictate() blocks until its request ends, so it needs its own thread for this one to look at
    // the disk and the window meanwhile.
    std::thread dictation([] { dictate(); });
    ASSERT_TRUE(test::wait_until([] { return files_in_failed().size() == 1; }, 10000));
    // The file is on disk but the list is empty: the listing leaves out a take whose request is
    // still running.
    EXPECT_TRUE(list_kept_takes().empty());
    // Asks for a read at the critical moment. The short pump lets a queued request start before
    // settle() looks, as settle() would return at once if no read had begun.
    dash.refresh_stats();
    test::pump(50);
    settle(dash);
    EXPECT_TRUE(dash._tx_page->kept_entries().empty()) << "not shown as not transcribed";
    // Events are not served during this join, so the failing path must not wait for the GUI
    // thread; if it did, the two threads would block each other.
    dictation.join();
    EXPECT_EQ(files_in_failed().size(), 1u);
    ASSERT_EQ(list_kept_takes().size(), 1u);
    EXPECT_EQ(list_kept_takes()[0].name, files_in_failed()[0]);
    test::pump(50);
    settle(dash);
    EXPECT_EQ(dash._tx_page->kept_entries().size(), 1u);

    ASSERT_TRUE(service->inject_status(200, 1, R"({"text": "fine"})", T));
    dictate();
    EXPECT_EQ(files_in_failed().size(), 1u) << "the pasted take's file is gone";
    // Only the second dictation was pasted, with a space added after its text. No lock is needed
    // here, as the other thread has been joined.
    EXPECT_EQ(pasted, std::vector<std::string>{"fine "});
}

// A take retried days later is recorded at the time it was spoken, among the rows of its time;
// the list shows the empty message only while it has no row at all, a kept take included.
TEST_F(KeptTakes, ARetryRecordsTheTimeItWasSpokenAndTheEmptyMessageGoesWithARow) {
    DashboardWindow dash;
    _dash = &dash;
    settle(dash);
    // Looks the label up afresh on each call, because it may be gone after a refresh; a pointer
    // kept from before could dangle.
    auto empty_message = [&] {
        for (QLabel* label : dash._tx_page->findChildren<QLabel*>())
            if (label->text() == "No transcriptions yet.") return label;
        return static_cast<QLabel*>(nullptr);
    };
    ASSERT_NE(empty_message(), nullptr);
    // The window is never shown in this test, so isVisible() would be false in any case.
    // isVisibleTo() tells whether the label would show if the page did.
    EXPECT_TRUE(empty_message()->isVisibleTo(dash._tx_page));

    const WallTime spoken = now_wall() - std::chrono::hours(48);
    // Only the dictation runs two days in the past. The clock is put back before the retry, so the
    // time spoken and the time retried differ by 48 hours.
    set_wall_clock_for_tests([spoken] { return spoken; });
    ASSERT_TRUE(service->inject_status(503, 1, "", T));
    dictate(2.0);
    set_wall_clock_for_tests(nullptr);
    ASSERT_TRUE(test::wait_until([&] { return dash._tx_page->kept_entries().size() == 1; }, 5000));
    settle(dash);
    // With only a kept take in the list the label still exists and is merely hidden; once the
    // history has rows, as at the end of this test, it is not there at all.
    ASSERT_NE(empty_message(), nullptr);
    EXPECT_FALSE(empty_message()->isVisibleTo(dash._tx_page))
        << "a kept take's row is a row of the list";

    // A row from before the take and one from after it.
    auto row = [](WallTime at, const char* text) {
        Json r = Json::object();
        r["time"] = format_local_time(at, "%H:%M");
        r["date"] = format_local_time(at, "%Y-%m-%d");
        r["text"] = text;
        r["words"] = 1;
        r["duration_s"] = 1.0;
        return r;
    };
    // One row lies 24 hours before the take and the other at the present moment, so the retried
    // row belongs between them; adding it at the end would put it after "after".
    append_transcription(row(spoken - std::chrono::hours(24), "before"));
    append_transcription(row(now_wall(), "after"));
    ASSERT_TRUE(service->inject_status(200, 1, R"({"text": "spoken then"})", T));
    QTest::mouseClick(dash._tx_page->kept_entries()[0]->_retry_btn, Qt::LeftButton);
    ASSERT_TRUE(test::wait_until([&] { return dash._tx_page->kept_entries().empty(); }, 15000));
    settle(dash);

    const Json stats = load_stats();
    ASSERT_EQ(stats.size(), 3u);
    EXPECT_EQ(stats[0]["text"], "before");
    EXPECT_EQ(stats[1]["text"], "spoken then");
    EXPECT_EQ(stats[1]["date"], format_local_time(spoken, "%Y-%m-%d"));
    EXPECT_EQ(stats[1]["time"], format_local_time(spoken, "%H:%M"));
    EXPECT_EQ(stats[2]["text"], "after");
    EXPECT_EQ(empty_message(), nullptr);
    // The retried row, in the middle of the list, says that its text is on the clipboard.
    QStringList middle;
    // The file holds "before", "spoken then", "after". The list is newest first, and the retried
    // row is at index 1 either way.
    for (QLabel* label : dash._tx_page->list_layout()->itemAt(1)->widget()->findChildren<QLabel*>())
        middle << label->text();
    EXPECT_TRUE(middle.contains("spoken then")) << middle.join('|').toStdString();
    EXPECT_TRUE(middle.contains("Copied to clipboard")) << middle.join('|').toStdString();
}

TEST_F(KeptTakes, ElevenFailuresKeepTheNewestTen) {
    ASSERT_TRUE(service->inject_status(503, 11, "", T));
    // The durations 1.0 to 11.0 tell the takes apart. Together they make 66 s, far from an hour,
    // so only the limit on the number of takes is at work here.
    for (int i = 0; i < 11; ++i) dictate(1.0 + i);
    std::vector<KeptTake> takes = list_kept_takes();
    ASSERT_EQ(takes.size(), MAX_KEPT_TAKES);
    // Takes are listed oldest first. Of 1.0 to 11.0 the first one goes, which leaves 2.0 in front
    // and 11.0 at the back, ten in all.
    EXPECT_EQ(takes.front().elapsed_s, 2.0) << "the oldest went";
    EXPECT_EQ(takes.back().elapsed_s, 11.0);
    // A twelfth whose text comes back takes no kept one with it.
    ASSERT_TRUE(service->inject_status(200, 1, R"({"text": "fine"})", T));
    dictate();
    // Its file is on disk while the request runs, as an eleventh beside the ten, and must not push
    // one out. Comparing the whole lists shows that none was replaced.
    EXPECT_EQ(list_kept_takes(), takes);
}

TEST_F(KeptTakes, AnHourOfAudioAtMostOldestFirst) {
    const std::string wav(44 + 32000, '\0');
    // Replaces the first four zero bytes with the RIFF mark and keeps the length. The rest stays
    // zero, as nothing here plays or sends the audio.
    std::string riff = "RIFF" + wav.substr(4);
    const WallTime t0 = now_wall();
    // Three takes of 1500 s, each stamped a second later than the last. The third brings the total
    // to 4500 s, over 3600, so the oldest goes and two with 3000 s remain.
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE(
            keep_take(riff, t0 + std::chrono::seconds(i), 1500.0, "en-GB", nullptr).empty());
    std::vector<KeptTake> takes = list_kept_takes();
    ASSERT_EQ(takes.size(), 2u) << "75 minutes are more than an hour";
    EXPECT_GT(takes[0].name, std::string("take-"));
    // One take longer than the hour is still kept: it is the newest.
    ASSERT_FALSE(keep_take(riff, t0 + std::chrono::seconds(5), 4000.0, "en-GB", nullptr).empty());
    takes = list_kept_takes();
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(takes[0].elapsed_s, 4000.0);
}

TEST_F(KeptTakes, ForeignAndCorruptFilesAreIgnoredAndNeverDeleted) {
    const fs::path failed = DATA_DIR() / KEPT_TAKES_DIR;
    fs::create_directories(failed);
    // Each of these fails at another point: the name, the first line, the audio that is far
    // shorter than its header's 3244 bytes, the header's JSON, and a file with nothing in it. Most
    // are named like real takes, so the name alone must not decide.
    const std::map<std::string, std::string> strangers = {
        {"notes.txt", "mine"},
        {"take-garbage.take", "not a take at all"},
        {"take-truncated.take",
         "TALVO-TAKE 1\n{\"date\":\"2026-01-05\",\"time\":\"10:00\",\"elapsed_s\":1,"
         "\"language\":\"en-GB\",\"wav_bytes\":3244}\nRIFF"},
        {"take-notjson.take", "TALVO-TAKE 1\n{\"date\":\nRIFF0000"},
        {"take-0.take", ""},
    };
    // Written as binary so that the line ends stay as given and the later comparison is byte for
    // byte.
    for (const auto& [name, bytes] : strangers)
        std::ofstream(failed / name, std::ios::binary) << bytes;
    // A directory that is named like a take must not be listed as one either.
    fs::create_directory(failed / "take-folder.take");

    EXPECT_TRUE(list_kept_takes().empty());
    DashboardWindow dash;
    settle(dash);
    EXPECT_TRUE(dash._tx_page->kept_entries().empty());

    // One failure more than the limit makes the clearing of old takes run in a directory full of
    // strangers. They must neither count towards the ten nor be chosen for removal.
    ASSERT_TRUE(service->inject_status(503, 11, "", T));
    for (int i = 0; i < 11; ++i) dictate();
    EXPECT_EQ(list_kept_takes().size(), MAX_KEPT_TAKES);
    for (const auto& [name, bytes] : strangers) {
        EXPECT_EQ(test::read_file(failed / name), bytes) << name;
        // Discarding checks what the file is and not only that it exists, so even a direct request
        // by name is refused and the file stays.
        EXPECT_FALSE(discard_take(name, nullptr)) << name;
        EXPECT_TRUE(fs::exists(failed / name)) << name;
    }
    EXPECT_FALSE(retry_kept_take("take-garbage.take").done);
    EXPECT_TRUE(fs::exists(failed / "take-garbage.take"));
    // This window was not stored in _dash, so the test asks for the refresh itself.
    dash.refresh_stats();
    test::pump(50);
    settle(dash);
    EXPECT_EQ(dash._tx_page->kept_entries().size(), MAX_KEPT_TAKES);
}

// The take keeps the language it was spoken in, but a retry asks with today's language and
// vocabulary: the user who changed them after the failure wants the new ones.
TEST_F(KeptTakes, ARetrySendsTodaysLanguageAndVocabulary) {
    ASSERT_TRUE(service->inject_status(503, 1, "", T));
    dictate();
    const std::vector<KeptTake> takes = list_kept_takes();
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(takes[0].language, "en-GB");
    set_usage("language_code", "de-DE");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the retry reads it.
    std::ofstream(data_file(VOCAB_FILE)) << "[\"Talvo\"]";
    // Called directly, without a window. Its result is not looked at, since only the form that was
    // sent matters here.
    retry_kept_take(takes[0].name);
    const nlohmann::json form = service->last_form(T);
    ASSERT_TRUE(form.is_object());
    // An ASSERT, because the lines below read parts 0 and 1 and must not run on a shorter list.
    ASSERT_GE(form["parts"].size(), 2u);
    EXPECT_EQ(form["parts"][0]["name"], "language");
    EXPECT_EQ(form["parts"][0]["text"], "de-DE");
    EXPECT_EQ(form["parts"][1]["name"], "vocabulary");
    EXPECT_EQ(form["parts"][1]["text"], "Talvo");
}

TEST_F(KeptTakes, SignOutKeepsThemAndDeleteAccountRemovesThem) {
    ASSERT_TRUE(service->inject_status(500, 1, "", T));
    dictate();
    ASSERT_EQ(list_kept_takes().size(), 1u);
    // Signing out removes only the token, so the take is still there for a later retry.
    delete_token();
    EXPECT_EQ(list_kept_takes().size(), 1u);
    delete_local_data();
    EXPECT_TRUE(list_kept_takes().empty());
    // The directory goes too, not only the files in it.
    EXPECT_FALSE(fs::exists(DATA_DIR() / KEPT_TAKES_DIR));
}

TEST_F(KeptTakes, DiscardRemovesTheFileAndTheRow) {
    ASSERT_TRUE(service->inject_status(500, 2, "", T));
    dictate();
    dictate();
    // Built after both failures, so its rows come from the window's first read of the directory
    // and not from news of a failure.
    DashboardWindow dash;
    _dash = &dash;
    settle(dash);
    ASSERT_EQ(dash._tx_page->kept_entries().size(), 2u);
    const std::vector<KeptTake> before = list_kept_takes();
    KeptEntry* newest = dash._tx_page->kept_entries()[0];
    // The two orders are opposite: the window has the newest take first, list_kept_takes() has it
    // last, so index 0 is matched with back().
    EXPECT_EQ(newest->name(), before.back().name) << "the newest take is at the top";
    QTest::mouseClick(newest->_discard_btn, Qt::LeftButton);
    // The row is removed after the click and not within it. The pointer to the discarded entry
    // should not be used from here on.
    ASSERT_TRUE(test::wait_until([&] { return dash._tx_page->kept_entries().size() == 1; }, 10000));
    const std::vector<KeptTake> after = list_kept_takes();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].name, before.front().name);
    // A discarded take leaves no trace in the history.
    EXPECT_EQ(load_stats().size(), 0u);
}

}  // namespace
}  // namespace talvo
