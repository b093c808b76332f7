// The dashboard: its statistics, the recent-transcriptions list, the date, the Meetings toggle
// and hiding to the tray.
#include <QClipboard>
#include <QCloseEvent>
#include <QGraphicsEffect>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <thread>

#include "core/gui_thread.h"
#include "kit/stat_card.h"
#include "store/file_locks.h"
#include "talvo/build_settings.h"
#include "ui/dashboard_fixture.h"
#include "ui/dashboard_stats.h"
#include "ui/dashboard_window.h"
#include "ui/transcriptions_page.h"

namespace talvo {
namespace {

using nlohmann::ordered_json;

// The defaults, 5 words in 2.0 s, make 150 words a minute, which is the "150" that many cases
// below expect. Words and seconds are JSON values rather than numbers, so that a test can also
// pass a string, true or null in their place.
ordered_json record(const std::string& date, ordered_json words = 5, ordered_json seconds = 2.0,
                    const std::string& text = "hello") {
    return {{"time", "09:30"},
            {"date", date},
            {"text", text},
            {"words", words},
            {"duration_s", seconds}};
}

// A history of these records (a braced list alone could be read as one record).
ordered_json records(std::initializer_list<ordered_json> items) {
    ordered_json out = ordered_json::array();
    for (const ordered_json& item : items) out.push_back(item);
    return out;
}

// How rows() reports the empty list's first-run look (its texts: dashboard_look_test.cpp).
const QString EMPTY_STATE = "(empty state)";

// The rows of the list, top to bottom: the texts of each row's labels.
std::vector<QStringList> rows(DashboardWindow& dash) {
    // Each row comes back as its label texts, which for a transcription are the time, the word
    // count and the text, as in "09:30", "59 words", "t59". Tests compare whole rows, so a label
    // added to a row changes their expected lists.
    std::vector<QStringList> out;
    QLayout* list = dash._tx_page->list_layout();
    for (int i = 0; i < list->count(); ++i) {
        QWidget* w = list->itemAt(i)->widget();
        // A layout item without a widget, such as the stretch at the end of the list, is not a row
        // and is left out of the count.
        if (!w) continue;
        QStringList texts;
        if (w->objectName() == "emptyState")
            texts << EMPTY_STATE;
        else
            for (QLabel* label : w->findChildren<QLabel*>()) texts << label->text();
        out.push_back(texts);
    }
    return out;
}

// The row widgets of the list, top to bottom.
std::vector<QWidget*> row_widgets(DashboardWindow& dash) {
    // Gives pointers where rows() gives texts, so that a test can tell a row that was kept from
    // one that was rebuilt with the same content.
    std::vector<QWidget*> out;
    QLayout* list = dash._tx_page->list_layout();
    for (int i = 0; i < list->count(); ++i)
        if (QWidget* w = list->itemAt(i)->widget()) out.push_back(w);
    return out;
}

// Waits until the figures of every asked-for read of the record files are on show.
void settle(DashboardWindow& dash) {
    // The reads end away from this function, so it has to wait rather than look once. A failed
    // ASSERT here leaves only settle() and not the test that called it, so the checks after it
    // still run.
    ASSERT_TRUE(test::wait_until([&] { return !dash.refreshing(); }, 30000));
}

// Starts the read by a direct call and comes back only when its result is on show, so a test can
// write a file, call this and compare at once.
void refresh(DashboardWindow& dash) {
    dash._do_refresh();
    settle(dash);
}

// A dashboard with its first read on show, as it is by the time anyone looks at it.
struct ReadDashboard : DashboardWindow {
    // The base constructor already starts a read, so waiting is enough here. The wait has to go
    // through settle(), because gtest's ASSERT macros contain a return and cannot stand in a
    // constructor.
    ReadDashboard() { settle(*this); }
};

class Dashboard : public test::DashboardFixture {};

TEST_F(Dashboard, WordsToday) {
    struct Case {
        ordered_json words;
        std::string date;
        const char* shown;
    };
    // The stored count shows only when its stored date is today, so yesterday's 1234 and an
    // undated 1234 both give 0. A count of the wrong type, the string "12" or null, gives 0 as
    // well.
    const Case cases[] = {
        {1234, today, "1,234"}, {1234, yesterday, "0"}, {1234567, today, "1,234,567"},
        {999, today, "999"},    {0, today, "0"},        {"12", today, "0"},
        {nullptr, today, "0"},  {1234, "", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        write("usage.json", {{"licence_email", nullptr},
                             {"language_code", "en-GB"},
                             {"words_today", c.words},
                             {"words_today_date", c.date}});
        // Made anew for each case after the file is written, so no figure is carried over from the
        // case before.
        ReadDashboard dash;
        EXPECT_EQ(dash._c_today->value(), c.shown);
    }
}

TEST_F(Dashboard, SpeedAndStreakFromTheHistory) {
    struct Case {
        const char* name;
        ordered_json history;
        const char* wpm;
        const char* streak;
    };
    // The speed is total words over total minutes with the fraction cut off: 7 words in 4.2 s come
    // to just under 100 in floating point and show 99, while 7.5 words in 4.5 s show 100. Half a
    // word a minute falls to 0 and shows the dash. The streak counts back from today: a missing
    // day ends it, a day counts once however many records it has, and a newest date that is not
    // today, past or future, gives 0.
    const Case cases[] = {
        {"7 words in 4.2 s", records({record(today, 7, 4.2)}), "99", "1"},
        {"zero seconds", records({record(today, 7, 0)}), "—", "1"},
        {"below one a minute", records({record(today, 1, 120.0)}), "—", "1"},
        {"totals over records", records({record(today, 10, 30.0), record(today, 20, 30.0)}), "30",
         "1"},
        {"three days", records({record(day_before), record(yesterday), record(today)}), "150", "3"},
        {"none today", records({record(day_before), record(yesterday)}), "150", "0"},
        {"a gap", records({record(previous_day(today, 2)), record(today)}), "150", "1"},
        {"a future date", records({record(yesterday), record(today), record(tomorrow)}), "150",
         "0"},
        {"one day counted once", records({record(today), record(today), record(today)}), "150",
         "1"},
        {"undated records", records({record(""), record(today), record(yesterday)}), "150", "2"},
        {"wrong types",
         records({ordered_json{{"date", 5}, {"words", "7"}, {"duration_s", "4.2"}},
                  ordered_json(42), ordered_json::array(), record(today, true, nullptr),
                  record(today, 7, 4.2)}),
         "99", "1"},
        {"fractional words", records({record(today, 7.5, 4.5)}), "100", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Some of these histories hold entries that are no objects at all, 42 and an empty array.
        // They have to be passed over without spoiling the speed and streak of the good record
        // beside them.
        write("stats.json", c.history);
        ReadDashboard dash;
        EXPECT_EQ(dash._c_wpm->value(), c.wpm);
        EXPECT_EQ(dash._c_streak->value(), c.streak);
    }
}

// A screen reader reads each figure as a sentence whose noun agrees with the number, and hears
// the new one after each refresh; the speed kept over an emptied history keeps its sentence.
TEST_F(Dashboard, FiguresAreReadAsSentences) {
    struct Case {
        const char* name;
        long long words_today;
        ordered_json history;
        const char* today_text;
        const char* wpm_text;
        const char* streak_text;
    };
    // The order of the cases matters, since one window goes through them all. The last one expects
    // the 2,000 left by the case before it. "none" comes after a speed of 150 and yet expects
    // "none yet", because a history with records but no usable duration clears the speed, and only
    // an empty one keeps it.
    const Case cases[] = {
        {"one of each", 1, records({record(today, 1, 60.0)}), "1 word dictated today",
         "Average speed: 1 word per minute", "Day streak: 1 day in a row"},
        {"many", 1234, records({record(yesterday), record(today)}), "1,234 words dictated today",
         "Average speed: 150 words per minute", "Day streak: 2 days in a row"},
        {"none", 0, records({record(yesterday, 7, 0)}), "0 words dictated today",
         "Average speed: none yet", "Day streak: 0 days in a row"},
        {"thousands a minute", 5, records({record(today, 2000, 60.0)}), "5 words dictated today",
         "Average speed: 2,000 words per minute", "Day streak: 1 day in a row"},
        {"emptied history", 2, ordered_json::array(), "2 words dictated today",
         "Average speed: 2,000 words per minute", "Day streak: 0 days in a row"},
    };
    // Built once, outside the loop, because the names have to change on a window that is already
    // there and the kept speed needs a window with a past.
    ReadDashboard dash;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("usage.json", {{"words_today", c.words_today}, {"words_today_date", today}});
        write("stats.json", c.history);
        refresh(dash);
        EXPECT_EQ(dash._c_today->accessibleName(), c.today_text);
        EXPECT_EQ(dash._c_wpm->accessibleName(), c.wpm_text);
        EXPECT_EQ(dash._c_streak->accessibleName(), c.streak_text);
    }
}

TEST_F(Dashboard, AnEmptiedHistoryKeepsTheLastSpeed) {
    write("usage.json", {{"words_today", 12}, {"words_today_date", today}});
    write("stats.json", records({record(today, 7, 4.2)}));
    ReadDashboard dash;
    ASSERT_EQ(dash._c_wpm->value(), "99");
    // Here the files are gone altogether, not just empty. The count and the streak fall to 0 with
    // them, and the speed alone stays, held by the window itself.
    std::filesystem::remove(data_file(USAGE_FILE));
    std::filesystem::remove(data_file(STATS_FILE));
    refresh(dash);
    EXPECT_EQ(dash._c_wpm->value(), "99");
    EXPECT_EQ(dash._c_today->value(), "0");
    EXPECT_EQ(dash._c_streak->value(), "0");
    // The one row left is the empty list's own; no transcription row may outlive its record.
    EXPECT_EQ(rows(dash).size(), 1u);
}

TEST_F(Dashboard, FreshStartAndUnreadableFiles) {
    // The first three are not complete JSON. The last two parse but are the wrong shape for a
    // history, a string and an object, so a successful parse alone must not be taken as a list of
    // records.
    for (const char* bytes : {"", "{not json", "[1, 2", "\"text\"", "{}"}) {
        SCOPED_TRACE(bytes);
        write_raw("usage.json", bytes);
        write_raw("stats.json", bytes);
        ReadDashboard dash;
        EXPECT_EQ(dash._c_today->value(), "0");
        // No speed has been shown by this new window, so there is none to keep and the dash
        // stands.
        EXPECT_EQ(dash._c_wpm->value(), "—");
        EXPECT_EQ(dash._c_streak->value(), "0");
        const auto list = rows(dash);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0], QStringList{EMPTY_STATE});
    }
}

TEST_F(Dashboard, ListShowsTheNewestFiftyNewestFirst) {
    ordered_json history = ordered_json::array();
    // Each record carries its index as word count and text, so a row tells which record it came
    // from. The file is oldest first and the list is the reverse: of 0 to 59 the newest fifty are
    // 59 down to 10.
    for (int i = 0; i < 60; ++i) history.push_back(record(today, i, 1.0, "t" + std::to_string(i)));
    write("stats.json", history);
    ReadDashboard dash;
    auto list = rows(dash);
    ASSERT_EQ(list.size(), 50u);
    EXPECT_EQ(list.front(), (QStringList{"09:30", "59 words", "t59"}));
    EXPECT_EQ(list.back(), (QStringList{"09:30", "10 words", "t10"}));

    // A refresh rebuilds the list instead of adding to it.
    refresh(dash);
    EXPECT_EQ(rows(dash).size(), 50u);
    // A new record comes in at the top and the oldest shown one goes; the other 49 rows stay
    // the widgets they were, so a dictation costs one row, not fifty.
    const std::vector<QWidget*> before = row_widgets(dash);
    // With 61 records the shown ones are "newest" and then 59 down to 11, so t10 drops out at the
    // bottom.
    history.push_back(record(today, 3, 1.0, "newest"));
    write("stats.json", history);
    refresh(dash);
    list = rows(dash);
    ASSERT_EQ(list.size(), 50u);
    EXPECT_EQ(list.front(), (QStringList{"09:30", "3 words", "newest"}));
    EXPECT_EQ(list.back(), (QStringList{"09:30", "11 words", "t11"}));
    const std::vector<QWidget*> after = row_widgets(dash);
    // Compares pointers: all the old rows but the last have to be the same widgets, each moved
    // down by one place.
    EXPECT_TRUE(std::equal(before.begin(), before.end() - 1, after.begin() + 1));
    // A record changed by hand in the middle shows too.
    history[40]["text"] = "edited";
    write("stats.json", history);
    refresh(dash);
    list = rows(dash);
    ASSERT_EQ(list.size(), 50u);
    // The history has 61 records, so index 60 is row 0 and index 40 is row 60 - 40 = 20. Its words
    // still read 40, since only the text was edited.
    EXPECT_EQ(list[20], (QStringList{"09:30", "40 words", "edited"}));
    EXPECT_EQ(list.front(), (QStringList{"09:30", "3 words", "newest"}));
    // Emptied, the hint comes back.
    write("stats.json", records({}));
    refresh(dash);
    EXPECT_EQ(rows(dash), (std::vector<QStringList>{{EMPTY_STATE}}));
    // The stretch stays last.
    QLayout* layout = dash._tx_page->list_layout();
    EXPECT_NE(layout->itemAt(layout->count() - 1)->spacerItem(), nullptr);
}

// Below the limit of fifty nothing falls off the bottom, so every old row has to survive, unlike
// in the full list above.
TEST_F(Dashboard, AShortHistoryGrowsByOneRow) {
    write("stats.json", records({record(today, 1, 1.0, "a"), record(today, 2, 1.0, "b")}));
    ReadDashboard dash;
    const std::vector<QWidget*> before = row_widgets(dash);
    write("stats.json", records({record(today, 1, 1.0, "a"), record(today, 2, 1.0, "b"),
                                 record(today, 3, 1.0, "c")}));
    refresh(dash);
    EXPECT_EQ(rows(dash), (std::vector<QStringList>{{"09:30", "3 words", "c"},
                                                    {"09:30", "2 words", "b"},
                                                    {"09:30", "1 words", "a"}}));
    const std::vector<QWidget*> after = row_widgets(dash);
    ASSERT_EQ(after.size(), 3u);
    // The two old widgets follow the new first row in their old order, by pointer.
    EXPECT_EQ(std::vector<QWidget*>(after.begin() + 1, after.end()), before);
}

// The record files are read away from the window's thread: while a read waits (here on the
// history's lock, as it would on a slow or huge file), the GUI thread still serves the
// clipboard write of a paste; once the read ends the newest rows show.
TEST_F(Dashboard, ReadingTheRecordsNeverHoldsUpTheGuiThread) {
    ordered_json history = ordered_json::array();
    for (int i = 0; i < 2000; ++i)
        history.push_back(record(today, i, 1.0, std::string(200, 'x') + std::to_string(i)));
    write("stats.json", history);
    // Taken before the window is built, so that its very first read is bound to wait for the lock.
    std::unique_lock held(stats_lock());
    // A plain DashboardWindow, because ReadDashboard would wait in its constructor for a read that
    // cannot end while this test holds the lock.
    DashboardWindow dash;
    ASSERT_TRUE(dash.refreshing());

    std::atomic<bool> written{false};
    // The call blocks its own thread until the GUI thread has run the clipboard write, so it needs
    // a second thread: the test itself runs on the GUI thread.
    std::thread paste([&] {
        run_on_gui_and_wait(
            [] { QGuiApplication::clipboard()->setText(QStringLiteral("pasted")); });
        written = true;
    });
    // This wait has to come before the join. Joining first would leave the GUI thread waiting for
    // a thread that is itself waiting for the GUI thread.
    EXPECT_TRUE(test::wait_until([&] { return written.load(); }, 10000));
    // The read is still pending, which shows that the clipboard write was served during it and not
    // after it.
    EXPECT_TRUE(dash.refreshing());
    // The lock has to go before settle(), or the read could not finish and the wait would run out.
    held.unlock();
    paste.join();

    settle(dash);
    const auto list = rows(dash);
    ASSERT_EQ(list.size(), 50u);
    EXPECT_EQ(list.front(),
              (QStringList{"09:30", "1999 words", QString(200, 'x') + QStringLiteral("1999")}));
    // 1999000 words in 2000 s, in whole words a minute.
    EXPECT_EQ(dash._c_wpm->value(), "59969");
}

TEST_F(Dashboard, RowsTakeTheDefaultsOfMissingMembers) {
    write("stats.json",
          records({ordered_json{{"date", today}, {"words", 1}, {"text", "<b>one</b>"}},
                   ordered_json::object(), ordered_json{{"time", 7}, {"words", "x"}}}));
    ReadDashboard dash;
    auto list = rows(dash);
    ASSERT_EQ(list.size(), 3u);
    // The newest record comes first, so this is the last one written: its time is a number and its
    // words a string, and both take the same defaults as missing members. The empty object gives
    // the same row after it.
    EXPECT_EQ(list[0], (QStringList{"?", "0 words", ""}));
    EXPECT_EQ(list[1], (QStringList{"?", "0 words", ""}));
    EXPECT_EQ(list[2], (QStringList{"?", "1 words", "<b>one</b>"}));
    // Texts from the file are shown as they are, never read as markup.
    for (QLabel* label : dash._tx_page->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
}

TEST_F(Dashboard, DateInEnglish) {
    // The day of a moment depends on the time zone, so it is fixed to UTC; tzset() makes the C
    // library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        long long epoch;
        const char* text;
    };
    // The first two are at noon, the second on a leap day. The third is 23:59:59 UTC, one second
    // before 2025, so a zone ahead of UTC would already name the next year.
    const Case cases[] = {{1767614400, "Monday, 05 January 2026"},
                          {951825600, "Tuesday, 29 February 2000"},
                          {1735689599, "Tuesday, 31 December 2024"}};
    for (const Case& c : cases)
        EXPECT_EQ(english_date(WallTime(std::chrono::seconds(c.epoch))), c.text);
    ReadDashboard dash;
    EXPECT_EQ(dash._date_lbl->text(), "Monday, 05 January 2026");
    // Both steps are needed to undo the zone, as the C library would otherwise go on with UTC for
    // the tests that follow in this process.
    unsetenv("TZ");
    tzset();
}

// The figures follow the clock only where the day changes: the date timer refreshes them when
// it finds a new date, and asks for nothing on the same day.
TEST_F(Dashboard, ANewDayRefreshesTheFigures) {
    write("usage.json", {{"licence_email", nullptr},
                         {"language_code", "en-GB"},
                         {"words_today", 1234},
                         {"words_today_date", today}});
    write("stats.json", records({record(today), record(yesterday)}));
    ReadDashboard dash;
    EXPECT_EQ(dash._c_today->value(), "1,234");
    EXPECT_EQ(dash._c_streak->value(), "2");
    // Attached after the first read, so the window's own start is not counted.
    QSignalSpy refreshes(&dash, &DashboardWindow::_refresh_sig);
    dash._update_date();
    EXPECT_EQ(refreshes.count(), 0);

    // Exactly 86400 s, one day, after noon on 5 January 2026. The files stay untouched, so
    // whatever changes below comes from the date alone.
    set_wall_clock_for_tests([] { return WallTime(std::chrono::seconds(1767614400 + 86400)); });
    dash._update_date();
    EXPECT_EQ(refreshes.count(), 1);
    settle(dash);
    EXPECT_EQ(dash._date_lbl->text().toStdString(), english_date(now_wall()));
    // The stored count belongs to what is now yesterday, and no record carries the new date, so
    // both the count and the streak fall to 0.
    EXPECT_EQ(dash._c_today->value(), "0");
    EXPECT_EQ(dash._c_streak->value(), "0");
}

TEST_F(Dashboard, MeetingsToggle) {
    write("stats.json", records({record(today, 7, 4.2)}));
    ReadDashboard dash;
    EXPECT_EQ(dash._stack->currentIndex(), 0);
    EXPECT_EQ(dash._meet_pill->accessibleName(), "Meetings");

    dash.show();
    QTest::mouseClick(dash._meet_pill, Qt::LeftButton);
    EXPECT_EQ(dash._stack->currentIndex(), 1);
    EXPECT_EQ(dash._meet_pill->text(), "← Dashboard");
    EXPECT_EQ(dash._meet_pill->accessibleName(), "Back to Dashboard");
    EXPECT_TRUE(dash._meet_pill->icon().isNull());
    EXPECT_EQ(dash._meet_pill->styleSheet(), PILL_BACK);
    EXPECT_NE(dash._meetings_page->graphicsEffect(), nullptr);

    // Back on page 0 the statistics are read again.
    write("stats.json", records({record(today, 7, 4.2), record(yesterday, 7, 4.2)}));
    // Attached while the Meetings page is up, so the single signal expected below can only come
    // from the way back.
    QSignalSpy refreshes(&dash, &DashboardWindow::_refresh_sig);
    QTest::mouseClick(dash._meet_pill, Qt::LeftButton);
    EXPECT_EQ(refreshes.count(), 1);
    EXPECT_EQ(dash._stack->currentIndex(), 0);
    EXPECT_EQ(dash._meet_pill->accessibleName(), "Meetings");
    EXPECT_EQ(dash._meet_pill->styleSheet(), PILL_IDLE);
    settle(dash);
    // The second day was written to the file while the Meetings page was on show, so a 2 proves
    // that the file was read again.
    EXPECT_EQ(dash._c_streak->value(), "2");
}

TEST_F(Dashboard, CloseRequestsHideToTheTray) {
    test::MessageLog tray;
    _tray.store(&tray);
    ReadDashboard dash;
    dash.show();
    ASSERT_TRUE(dash.isVisible());

    // Three ways of closing are tried, each after showing the window anew: its own button,
    // QWidget::close() and a close of the platform window underneath.
    dash._close_btn->click();
    EXPECT_FALSE(dash.isVisible());

    dash.show();
    // QWidget::close() returns false when the close event was not accepted, so the window is
    // hidden by its own handler and not closed by Qt.
    EXPECT_FALSE(dash.close());
    EXPECT_FALSE(dash.isVisible());

    dash.show();
    dash.windowHandle()->close();
    EXPECT_FALSE(dash.isVisible());

    // One message for each of the three hidings. They are waited for, as they need not have
    // arrived when the window is already hidden.
    ASSERT_TRUE(test::wait_until([&] { return tray.messages.size() == 3; }));
    for (const test::TrayMessage& m : tray.messages) {
        EXPECT_EQ(m.title, "Talvo");
        EXPECT_EQ(m.text, "Running in background. Win+Ctrl to dictate.");
        EXPECT_EQ(m.icon, TrayIcon::Information);
        EXPECT_EQ(m.msecs, 2000);
    }
    // Shown again it is whole.
    dash.show_and_raise();
    EXPECT_TRUE(dash.isVisible());
}

TEST_F(Dashboard, ClosingItNeverEndsTheEventLoop) {
    // Even where the last closed window would end the loop, the dashboard is never closed.
    QApplication::setQuitOnLastWindowClosed(true);
    ReadDashboard dash;
    dash.show();
    // The platform window is closed first, then the widget, which is hidden by then. The exit code
    // 7 marks the planned end at 300 ms: had a close ended the loop, exec() would have returned 0
    // before that.
    QTimer::singleShot(0, [&] { dash.windowHandle()->close(); });
    QTimer::singleShot(10, [&] { dash.close(); });
    QTimer::singleShot(300, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QApplication::exec(), 7);
    EXPECT_FALSE(dash.isVisible());
    // The setting belongs to the whole application, so it is put back for the tests after this
    // one.
    QApplication::setQuitOnLastWindowClosed(false);
}

TEST_F(Dashboard, HidingWithoutATrayShowsNothing) {
    ReadDashboard dash;
    dash.show();
    dash._hide_to_tray();
    EXPECT_FALSE(dash.isVisible());
    // Lets queued work run while the window still exists, so a message posted late with no tray to
    // take it would show up here.
    test::pump(50);
}

TEST_F(Dashboard, UpdateBanner) {
    test::MessageLog tray;
    _tray.store(&tray);
    ReadDashboard dash;
    // The address handed over does not appear in the message, which names the website's host
    // instead.
    dash.show_update_banner("2.5.0", "https://example.invalid/setup.exe");
    ASSERT_TRUE(test::wait_until([&] { return tray.messages.size() == 1; }));
    EXPECT_EQ(tray.messages[0].title, "Talvo");
    EXPECT_EQ(tray.messages[0].text,
              std::string("v2.5.0 is available. Visit ") + settings::WEBSITE_HOST + " to update.");
    EXPECT_EQ(tray.messages[0].icon, TrayIcon::Information);
    EXPECT_EQ(tray.messages[0].msecs, 5000);
}

TEST(DashboardStats, ThousandsGroups) {
    // 999 and 1000 stand on either side of the first comma. The smallest long long has no positive
    // counterpart in its own type, so its sign cannot simply be dropped by negating it.
    const std::pair<long long, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {123456, "123,456"},
        {-1234, "-1,234"},
        {1234567890123, "1,234,567,890,123"},
        {std::numeric_limits<long long>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(group_thousands(n), text);
}

TEST(DashboardStats, ExtremeDurationsDoNotOverflow) {
    using nlohmann::ordered_json;
    auto one = [](double words, double seconds) {
        return records({ordered_json{{"words", words}, {"duration_s", seconds}}});
    };
    // 1e20 words in a minute are more than a long long holds, about 9.2e18, so the result stops at
    // the largest value. Converting such a double directly would be undefined behaviour.
    EXPECT_EQ(average_wpm(one(1e20, 60.0)), std::numeric_limits<long long>::max());
    // An infinite speed gives no figure.
    EXPECT_EQ(average_wpm(one(1e308, 1e-300)), 0);
    EXPECT_EQ(average_wpm(one(5, -3.0)), 0);
    // No records give no value, while records without a usable speed give 0. The window needs the
    // difference: it keeps its last speed for the first and shows the dash for the second.
    EXPECT_EQ(average_wpm(ordered_json::array()), std::nullopt);
}

}  // namespace
}  // namespace talvo
