// Every window worked with the keyboard alone: Tab and Shift+Tab in reading order, also through
// rows made after their window; Escape closing the dialogs; Space and Enter pressing the focused
// button; the arrow keys walking the transcriptions and the meeting cards; and the focus frame
// for keyboard focus only.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account/account_dialog.h"
#include "account/confirm_delete_dialog.h"
#include "account/corrections_dialog.h"
#include "account/otp_sign_in_dialog.h"
#include "account/vocab_dialog.h"
#include "kit/theme.h"
#include "meetings/meeting_card.h"
#include "meetings/meeting_history.h"
#include "store/record_files.h"
#include "ui/dashboard_fixture.h"
#include "ui/dashboard_window.h"
#include "ui/transcriptions_page.h"

namespace talvo {
namespace {

using nlohmann::ordered_json;

// Shown, active and laid out, as a window the user works in.
void bring_up(QWidget* window) {
    window->show();
    window->activateWindow();
    ASSERT_TRUE(test::wait_until([&] { return window->isActiveWindow(); }));
    QCoreApplication::processEvents();
}

QWidget* press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    EXPECT_NE(target, nullptr) << "nothing has the focus";
    if (target) QTest::keyClick(target, static_cast<Qt::Key>(key), mods);
    QCoreApplication::processEvents();
    return QApplication::focusWidget();
}

bool framed(QWidget* widget) {
    return widget->property(KEYBOARD_FOCUS).toBool();
}

ordered_json meetings_of(int n) {
    ordered_json records = ordered_json::array();
    for (int i = 1; i <= n; ++i)
        records.push_back({{"date", "2026-01-05"},
                           {"time", "10:00"},
                           {"duration_s", 60},
                           {"words", 3},
                           {"transcript", "Meeting " + std::to_string(i) + " words"}});
    return records;
}

class Keyboard : public test::DashboardFixture {
  protected:
    void write_history(int n) {
        ordered_json history = ordered_json::array();
        for (int i = 1; i <= n; ++i)
            history.push_back({{"time", "09:0" + std::to_string(i)},
                               {"date", today},
                               {"text", "row " + std::to_string(i)},
                               {"words", 2},
                               {"duration_s", 1.0}});
        write("stats.json", history);
    }
    // The transcription rows, top to bottom.
    static std::vector<QWidget*> rows(DashboardWindow& dash) { return dash._tx_page->rows(); }
    static void read(DashboardWindow& dash) {
        dash.refresh_stats();
        ASSERT_TRUE(test::wait_until([&] { return !dash.refreshing(); }, 30000));
        QCoreApplication::processEvents();
    }
    std::unique_ptr<MeetingHistory> history_of(int n) {
        auto history = std::make_unique<MeetingHistory>(nullptr, [n] { return meetings_of(n); });
        history->refresh_history();
        EXPECT_TRUE(test::wait_until([&] { return !history->loading(); }));
        QCoreApplication::processEvents();
        return history;
    }
};

// One window and the stops that Tab must reach in it, from the first.
struct TabCase {
    const char* window;
    std::unique_ptr<QWidget> owner;
    std::vector<QWidget*> stops;
};

TEST_F(Keyboard, TabAndShiftTabFollowTheReadingOrderInEveryWindow) {
    std::vector<TabCase> cases;
    {
        // Two rows read at first, one dictated later: the new one is made last but sits on
        // top, and a kept take sits above them all.
        write_history(2);
        auto dash = std::make_unique<DashboardWindow>();
        read(*dash);
        write_history(3);
        read(*dash);
        KeptTake take{"take-20260105T110000.000Z.take", today, "11:00", 4.0, "en-GB"};
        dash->_tx_page->show_kept({take});
        std::vector<QWidget*> list = rows(*dash);
        EXPECT_EQ(list.size(), 4u);
        KeptEntry* kept = dash->_tx_page->kept_entries().at(0);
        std::vector<QWidget*> stops = {dash->_gear_btn,   dash->_min_btn, dash->_close_btn,
                                       dash->_meet_pill,  kept,           kept->_retry_btn,
                                       kept->_discard_btn};
        stops.insert(stops.end(), list.begin() + 1, list.end());
        cases.push_back({"dashboard", std::move(dash), stops});
    }
    {
        auto dialog = std::make_unique<AccountDialog>(nullptr);
        dialog->refresh();
        std::vector<QWidget*> stops = {dialog->_lang_box, dialog->_vocab_btn,
                                       dialog->_corrections_btn, dialog->_sign_out_btn,
                                       dialog->_delete_btn};
        cases.push_back({"account dialog", std::move(dialog), stops});
    }
    {
        auto dialog = std::make_unique<ConfirmDeleteDialog>(nullptr);
        std::vector<QWidget*> stops = {dialog->_keep_btn, dialog->_delete_btn};
        cases.push_back({"delete confirmation", std::move(dialog), stops});
    }
    {
        // Tab leaves the editor instead of typing a tab into it.
        auto dialog = std::make_unique<VocabDialog>(nullptr);
        std::vector<QWidget*> stops = {dialog->_edit, dialog->_cancel_btn, dialog->_save_btn};
        cases.push_back({"vocabulary editor", std::move(dialog), stops});
    }
    {
        auto window = std::make_unique<OtpSignInDialog>("", nullptr);
        std::vector<QWidget*> stops = {window->_email_input, window->_btn};
        cases.push_back({"sign-in", std::move(window), stops});
    }
    {
        // Cards made after the list, each open one with its transcript and copy button.
        auto history = history_of(3);
        std::vector<QWidget*> headers = history->card_headers();
        EXPECT_EQ(headers.size(), 3u);
        auto* open = qobject_cast<MeetingCard*>(headers.at(1)->parentWidget());
        open->_toggle();
        std::vector<QWidget*> stops = {
            headers.at(0), headers.at(1), open->findChild<QTextEdit*>(QStringLiteral("_tx_view")),
            open->findChild<QPushButton*>(QStringLiteral("_copy_btn")), headers.at(2)};
        cases.push_back({"meeting cards", std::move(history), stops});
    }

    for (TabCase& c : cases) {
        SCOPED_TRACE(c.window);
        bring_up(c.owner.get());
        c.stops.front()->setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> forward = {QApplication::focusWidget()};
        for (std::size_t i = 0; i < c.stops.size(); ++i) forward.push_back(press(Qt::Key_Tab));
        std::vector<QWidget*> expected = c.stops;
        expected.push_back(c.stops.front());  // round again
        EXPECT_EQ(forward, expected);
        std::vector<QWidget*> back = {QApplication::focusWidget()};
        for (std::size_t i = 0; i < c.stops.size(); ++i)
            back.push_back(press(Qt::Key_Tab, Qt::ShiftModifier));
        std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(back, expected);
        c.owner->hide();
    }
}

// Escape, pressed wherever the focus is, closes each dialog as its close button does.
TEST_F(Keyboard, EscapeClosesEveryDialogAsRejected) {
    std::vector<std::pair<const char*, std::unique_ptr<QDialog>>> dialogs;
    dialogs.emplace_back("account dialog", std::make_unique<AccountDialog>(nullptr));
    dialogs.emplace_back("delete confirmation", std::make_unique<ConfirmDeleteDialog>(nullptr));
    dialogs.emplace_back("vocabulary editor", std::make_unique<VocabDialog>(nullptr));
    dialogs.emplace_back("corrections editor", std::make_unique<CorrectionsDialog>(nullptr));
    for (auto& [name, dialog] : dialogs) {
        SCOPED_TRACE(name);
        bring_up(dialog.get());
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        dialog->setResult(-1);
        press(Qt::Key_Escape);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
    }
}

// Space, Return and the keypad's Enter press the focused button, and only that one.
TEST_F(Keyboard, SpaceAndEnterPressTheFocusedButton) {
    const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys = {
        {Qt::Key_Space, Qt::NoModifier},
        {Qt::Key_Return, Qt::NoModifier},
        {Qt::Key_Enter, Qt::KeypadModifier}};
    for (const auto& [key, mods] : keys) {
        for (bool keep : {true, false}) {
            SCOPED_TRACE(std::to_string(key) + (keep ? " on Keep" : " on Delete"));
            ConfirmDeleteDialog dialog(nullptr);
            bring_up(&dialog);
            QPushButton* button = keep ? dialog._keep_btn : dialog._delete_btn;
            button->setFocus(Qt::TabFocusReason);
            dialog.setResult(-1);
            press(key, mods);
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_EQ(dialog.result(), keep ? QDialog::Rejected : QDialog::Accepted);
        }
    }
    // On the dashboard, where no button is a dialog's default: Enter on the Meetings toggle.
    DashboardWindow dash;
    bring_up(&dash);
    dash._meet_pill->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    EXPECT_EQ(dash._stack->currentIndex(), 1);
    press(Qt::Key_Space);
    EXPECT_EQ(dash._stack->currentIndex(), 0);
    // Back on page 0 the figures are read again; that read ends with the test.
    EXPECT_TRUE(test::wait_until([&] { return !dash.refreshing(); }, 30000));
}

TEST_F(Keyboard, ArrowsWalkTheTranscriptionsAndEnterCopiesTheFocusedOne) {
    write_history(3);
    DashboardWindow dash;
    read(dash);
    bring_up(&dash);
    const std::vector<QWidget*> list = rows(dash);
    ASSERT_EQ(list.size(), 3u);
    dash._meet_pill->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(press(Qt::Key_Tab), list[0]);
    EXPECT_EQ(press(Qt::Key_Down), list[1]);
    EXPECT_TRUE(framed(list[1])) << "arrow keys move the keyboard's focus, with its frame";
    EXPECT_FALSE(framed(list[0]));
    EXPECT_EQ(press(Qt::Key_Down), list[2]);
    EXPECT_EQ(press(Qt::Key_Down), list[2]) << "the last row stays";
    EXPECT_EQ(press(Qt::Key_Home), list[0]);
    EXPECT_EQ(press(Qt::Key_Up), list[0]) << "the first row stays";
    EXPECT_EQ(press(Qt::Key_End), list[2]);
    EXPECT_EQ(press(Qt::Key_Up), list[1]);
    QGuiApplication::clipboard()->clear();
    press(Qt::Key_Return);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "row 2");  // the newest is on top
}

// A kept take's row is a row like the others: the arrow keys reach it, Enter retries it, and
// when it goes (retried or discarded) its focus passes to the row that takes its place instead
// of being lost.
TEST_F(Keyboard, AKeptRowTakesTheArrowsEnterRetriesAndItsFocusPassesOnWhenItGoes) {
    write_history(2);
    DashboardWindow dash;
    read(dash);
    KeptTake take{"take-20260105T110000.000Z.take", today, "11:00", 4.0, "en-GB"};
    dash._tx_page->show_kept({take});
    bring_up(&dash);
    const std::vector<QWidget*> list = rows(dash);
    ASSERT_EQ(list.size(), 3u);
    KeptEntry* kept = dash._tx_page->kept_entries().at(0);
    ASSERT_EQ(list[0], kept);
    list[1]->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(press(Qt::Key_Up), kept);

    QSignalSpy done(dash._tx_page, &TranscriptionsPage::kept_done);
    press(Qt::Key_Return);
    // The retry fails at once (the take's file is not there), so by now it may have ended.
    if (done.count() == 0) {
        EXPECT_EQ(kept->status(), QString::fromUtf8(RETRYING_TEXT));
    }
    // The take's file is not there: the retry fails, and the row says why.
    ASSERT_TRUE(test::wait_until([&] { return done.count() == 1; }, 10000));
    EXPECT_EQ(kept->status(), "The recording cannot be read");

    dash._tx_page->show_kept({});
    const std::vector<QWidget*> left = rows(dash);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(QApplication::focusWidget(), left[0]);
    EXPECT_TRUE(framed(left[0]));
}

TEST_F(Keyboard, ArrowsWalkTheMeetingCardsAndTheirActionsTakeKeys) {
    auto history = history_of(3);
    bring_up(history.get());
    const std::vector<QWidget*> headers = history->card_headers();
    ASSERT_EQ(headers.size(), 3u);
    auto card = [&](int i) { return qobject_cast<MeetingCard*>(headers[i]->parentWidget()); };
    headers[0]->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(press(Qt::Key_Down), headers[1]);
    EXPECT_EQ(press(Qt::Key_End), headers[2]);
    EXPECT_EQ(press(Qt::Key_Up), headers[1]);

    QGuiApplication::clipboard()->clear();
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Meeting 2 words");
    press(Qt::Key_Return);
    EXPECT_TRUE(card(1)->expanded());
    // Into the open card: its transcript, then Copy Transcript, which Space presses.
    EXPECT_EQ(press(Qt::Key_Tab), card(1)->findChild<QTextEdit*>(QStringLiteral("_tx_view")));
    QWidget* copy = press(Qt::Key_Tab);
    ASSERT_EQ(copy, card(1)->findChild<QPushButton*>(QStringLiteral("_copy_btn")));
    QGuiApplication::clipboard()->clear();
    press(Qt::Key_Space);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Meeting 2 words");
    headers[1]->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    EXPECT_FALSE(card(1)->expanded());

    // A rebuild (after a retry, say) hands the focus to the card in the same place.
    headers[2]->setFocus(Qt::TabFocusReason);
    history->refresh_history();
    ASSERT_TRUE(test::wait_until([&] { return !history->loading(); }));
    QCoreApplication::processEvents();
    const std::vector<QWidget*> rebuilt = history->card_headers();
    ASSERT_EQ(rebuilt.size(), 3u);
    EXPECT_EQ(QApplication::focusWidget(), rebuilt[2]);
}

// The frame shows for the focus of Tab and the arrow keys only: not for the first widget of a
// dialog as it opens, nor after a click, nor after the window is brought up again.
TEST_F(Keyboard, TheFocusFrameShowsForKeyboardFocusOnly) {
    AccountDialog dialog(nullptr);
    dialog.refresh();
    bring_up(&dialog);
    ASSERT_EQ(QApplication::focusWidget(), dialog._lang_box);
    EXPECT_FALSE(framed(dialog._lang_box)) << "framed as the dialog opened";
    EXPECT_TRUE(framed(press(Qt::Key_Tab)));
    EXPECT_FALSE(framed(dialog._lang_box));
    EXPECT_TRUE(framed(press(Qt::Key_Tab, Qt::ShiftModifier)));
    dialog._lang_box->clearFocus();
    dialog._lang_box->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(framed(dialog._lang_box)) << "framed after a click";
    // The language changes with the arrow keys on the closed box, and is stored at once.
    press(Qt::Key_Down);
    EXPECT_EQ(dialog._lang_box->currentIndex(), 1);
    EXPECT_EQ(load_usage()["language_code"], "en-US");
    dialog.hide();

    DashboardWindow dash;
    bring_up(&dash);
    // From the close button back to the gear by keys.
    dash._close_btn->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(press(Qt::Key_Tab, Qt::ShiftModifier), dash._gear_btn);
    ASSERT_TRUE(framed(dash._gear_btn));
    // Hidden to the tray and opened again: the focus comes back without its frame.
    press(Qt::Key_Escape);
    ASSERT_FALSE(dash.isVisible());
    // Another window has the focus meanwhile, as another program's does.
    QWidget elsewhere;
    bring_up(&elsewhere);
    dash.show_and_raise();
    ASSERT_TRUE(test::wait_until([&] { return dash.isActiveWindow(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), dash._gear_btn);
    EXPECT_FALSE(framed(dash._gear_btn)) << "framed after opening from the tray";
}

}  // namespace
}  // namespace talvo
