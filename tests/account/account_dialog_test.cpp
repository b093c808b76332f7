// The account and settings dialog through its widgets: what refresh shows, the language stored
// at once and sent by the next dictation, Sign Out and Delete Account with their hand-over to
// the sign-in window, and the dashboard's gear.
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <mutex>

#include "account/account_dialog.h"
#include "account/account_fixture.h"
#include "account/confirm_delete_dialog.h"
#include "account/lang_options.h"
#include "account/otp_sign_in_dialog.h"
#include "account/sign_in_window.h"
#include "core/version.h"
#include "dictation/pipeline.h"
#include "service/auth.h"
#include "service/http_session.h"
#include "service/token_maker.h"
#include "store/json_style.h"
#include "store/kept_takes.h"
#include "store/record_files.h"
#include "support/local_service.h"
#include "talvo/build_settings.h"
#include "ui/dashboard_window.h"

namespace talvo {
namespace {

using test::names_in;
using test::on_next_modal;

TEST(LangOptions, FortyFiveUniqueRowsEnglishUkFirst) {
    ASSERT_EQ(LANG_OPTIONS.size(), 45u);
    std::set<std::string_view> names, codes;
    for (const LangOption& option : LANG_OPTIONS) {
        names.insert(option.name);
        codes.insert(option.code);
    }
    EXPECT_EQ(names.size(), 45u);
    EXPECT_EQ(codes.size(), 45u);
    EXPECT_EQ(LANG_OPTIONS[0].code, DEFAULT_LANGUAGE_CODE);
    EXPECT_EQ(lang_index("es-419"), 9);
    EXPECT_EQ(LANG_OPTIONS[9].name, "Spanish (Latin America)");
    EXPECT_EQ(lang_index("zh-TW"), 27);
    EXPECT_EQ(lang_index("et"), 44);
    EXPECT_EQ(lang_index("en-gb"), -1) << "letter case counts";
    EXPECT_EQ(lang_index(""), -1);
}

// Adds nothing to the fixture; it names the suite and is the base that AccountServiceTest extends
// with a service.
class AccountDialogTest : public test::AccountFixture {};

TEST_F(AccountDialogTest, LooksAndTexts) {
    AccountDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Account & Settings");
    EXPECT_EQ(dialog.size(), QSize(400, 460));
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    // refresh() has not been called yet, so the label still shows its placeholder.
    EXPECT_EQ(dialog._email_lbl->text(), "—");
    ASSERT_EQ(dialog._lang_box->count(), 45);
    EXPECT_EQ(dialog._lang_box->itemText(0), "English (UK)");
    EXPECT_EQ(dialog._lang_box->itemText(44), "Estonian");
    EXPECT_EQ(dialog._vocab_btn->text(), "Manage →");
    EXPECT_EQ(dialog._corrections_btn->text(), "Manage →");
    EXPECT_EQ(dialog._vocab_btn->toolTip(),
              "Add words, names, or phrases that Talvo should recognise accurately.\n"
              "One word or phrase per line — great for jargon, brand names, or accents.");
    EXPECT_EQ(dialog._corrections_btn->toolTip(),
              "Define find-and-replace rules applied after every transcription.\n"
              "Format: wrong → right  (e.g. teh → the, gonna → going to)");
    EXPECT_EQ(dialog._sign_out_btn->text(), "Sign Out");
    EXPECT_EQ(dialog._delete_btn->text(), "Delete Account");
    // The version is written out here and compared with VERSION below, so a new version number
    // means changing both lines.
    EXPECT_EQ(dialog._version_lbl->text(),
              QStringLiteral("v2.4.0 · %1").arg(settings::WEBSITE_HOST));
    EXPECT_STREQ(VERSION, "2.4.0");
    QStringList labels;
    // The row headings are reached through the dialog's children, and only their presence is
    // checked, not their order.
    for (QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains("Language"));
    EXPECT_TRUE(labels.contains("Custom Vocabulary"));
    EXPECT_TRUE(labels.contains("Auto-corrections"));
    // Filling the box stored nothing.
    EXPECT_TRUE(names_in(data_dir).empty());
}

// Each case starts from row 7, so that "left alone" and "set to the first row" give different
// results. A record without a language code falls back to row 0, as does a file that holds no
// object; a code that is present but matches no row, or is no string, leaves row 7 selected.
TEST_F(AccountDialogTest, RefreshShowsTheStoredRecordAndStoresNothing) {
    struct Case {
        const char* usage;  // nullptr: no usage.json
        const char* email;
        int row;  // after starting from row 7 ("German")
    };
    const Case cases[] = {
        {nullptr, "—", 0},
        {R"({"licence_email": "sam@example.com", "language_code": "fr-CA"})", "sam@example.com", 6},
        {R"({"licence_email": ""})", "—", 0},
        {R"({"licence_email": null, "language_code": "es-419"})", "—", 9},
        {R"({"licence_email": 5, "language_code": "zh-TW"})", "—", 27},
        // Codes that name no row leave the selection alone.
        {R"({"language_code": "en-gb"})", "—", 7},
        {R"({"language_code": "xx"})", "—", 7},
        {R"({"language_code": null})", "—", 7},
        {R"({"language_code": 3})", "—", 7},
        {"[\"not a record\"]", "—", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usage ? c.usage : "(none)");
        // Clears the previous case's file, so that the nullptr case really starts without one.
        std::filesystem::remove(file(USAGE_FILE));
        if (c.usage) test::write_file(file(USAGE_FILE), c.usage);
        AccountDialog dialog;
        {
            // The blocker keeps this set-up change from being taken for a user's choice and stored
            // over the case's file. Its scope ends before refresh(), which therefore has to stay
            // quiet by itself.
            const QSignalBlocker quiet(dialog._lang_box);
            dialog._lang_box->setCurrentIndex(7);
        }
        dialog.refresh();
        EXPECT_EQ(dialog._email_lbl->text().toStdString(), c.email);
        EXPECT_EQ(dialog._lang_box->currentIndex(), c.row);
        // The bytes are compared, not the parsed values, so rewriting the same record in another
        // layout would fail too. Where there was no file, refresh() must not create one with
        // defaults.
        if (c.usage)
            EXPECT_EQ(test::read_file(file(USAGE_FILE)), c.usage);
        else
            EXPECT_FALSE(std::filesystem::exists(file(USAGE_FILE)));
    }
}

TEST_F(AccountDialogTest, OpeningAndClosingWritesNothing) {
    for (bool escape : {true, false}) {
        AccountDialog dialog;
        dialog.refresh();
        // Queued before exec(), which does not return until the dialog closes.
        on_next_modal([escape](QDialog* d) {
            if (escape)
                QTest::keyClick(d, Qt::Key_Escape);
            else
                d->close();  // the title bar's close button
        });
        // Leaving the dialog gives Rejected; Sign Out and a confirmed deletion give Accepted.
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    }
    EXPECT_TRUE(names_in(data_dir).empty());
    EXPECT_EQ(dash.onboardings, 0);
}

// One dictation of a tenth of a second of silence; gives what the service received.
nlohmann::json dictate(test::LocalService& service) {
    // The form is read on the next line without waiting, so this relies on the request having
    // reached the service by the time the call returns.
    _do_transcribe(Snapshot{AudioBlock(1600, 0.0f)}, 1.0);
    return service.last_form("/transcribe");
}

// One service process object serves the whole suite, while the HTTP session and the paste function
// are set anew for each test. A test that dictates belongs here, since dictate() needs the running
// service.
class AccountServiceTest : public AccountDialogTest {
  protected:
    static void SetUpTestSuite() { service = new test::LocalService; }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    void SetUp() override {
        AccountDialogTest::SetUp();
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test dictates to a
        // service that did not start.
        ASSERT_TRUE(service->running()) << service->error();
        _reset_http_session();
        // Dictated text ends in this stub instead of being pasted into whichever window has the
        // focus.
        set_paste_for_tests([](const std::string&) { return std::string(); });
    }
    void TearDown() override {
        // The replacement is global, so it is taken out here before the fixture's own clean-up;
        // otherwise it would stay in force for later suites.
        set_paste_for_tests(nullptr);
        AccountDialogTest::TearDown();
    }
    static test::LocalService* service;
};
test::LocalService* AccountServiceTest::service = nullptr;

TEST_F(AccountServiceTest, LanguageIsStoredAtOnceAndSentByTheNextDictation) {
    // German is stored; the file is dated back, so that any save shows.
    set_usage("language_code", "de");
    const auto stored_at = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    std::filesystem::last_write_time(file(USAGE_FILE), stored_at);
    AccountDialog dialog;
    dialog.refresh();
    on_next_modal([this, stored_at](QDialog* d) {
        auto* box = static_cast<AccountDialog*>(d)->_lang_box;
        box->setFocus();
        EXPECT_EQ(box->currentText(), "German");
        // The row already chosen, chosen again from the open list: nothing is stored.
        QTest::keyClick(box, Qt::Key_F4);
        EXPECT_TRUE(box->view()->isVisible());
        QTest::keyClick(box->view(), Qt::Key_Return);
        EXPECT_FALSE(box->view()->isVisible());
        EXPECT_EQ(box->currentText(), "German");
        EXPECT_EQ(std::filesystem::last_write_time(file(USAGE_FILE)), stored_at)
            << "the usage record was saved";
        // A row only highlighted in the open list, then Escape: nothing is chosen or stored.
        QTest::keyClick(box, Qt::Key_F4);
        ASSERT_TRUE(box->view()->isVisible());
        QTest::keyClick(box->view(), Qt::Key_Down);
        QTest::keyClick(box->view(), Qt::Key_Down);
        EXPECT_NE(box->view()->currentIndex().row(), box->currentIndex());
        QTest::keyClick(box->view(), Qt::Key_Escape);
        EXPECT_FALSE(box->view()->isVisible());
        EXPECT_EQ(box->currentText(), "German");
        EXPECT_EQ(load_usage()["language_code"], "de");
        EXPECT_EQ(std::filesystem::last_write_time(file(USAGE_FILE)), stored_at)
            << "a highlighted row was stored";
        while (box->currentIndex() < 9) QTest::keyClick(box, Qt::Key_Down);
        EXPECT_EQ(box->currentText(), "Spanish (Latin America)");
        // Stored while the dialog is still open.
        EXPECT_EQ(load_usage()["language_code"], "es-419");
        EXPECT_EQ(dictate(*service)["parts"][0]["text"], "es-419");
        QTest::keyClick(d, Qt::Key_Escape);
    });
    dialog.exec();
    EXPECT_EQ(usage_language_code(), "es-419");
    EXPECT_EQ(load_usage().size(), 4u) << dump_json(load_usage());
}

TEST_F(AccountServiceTest, SignOutForgetsTheTokenAndHandsOver) {
    const std::string token = test::make_jwt(
        "RS256",
        {{"sub", "sam@example.com"}, {"exp", static_cast<long long>(test::now_seconds()) + 600}},
        test::build_jwt_private_pem());
    std::string error;
    ASSERT_TRUE(save_token(token, &error)) << error;
    set_usage("licence_email", "sam@example.com");
    EXPECT_EQ(dictate(*service)["auth"], "bearer");
    // A take kept from a failed dictation outlives the sign-out: it is the user's words.
    ASSERT_TRUE(service->inject_status(503, 1, "", "/transcribe"));
    _do_transcribe(Snapshot{AudioBlock(1600, 0.0f)}, 1.0);
    ASSERT_EQ(list_kept_takes().size(), 1u);

    AccountDialog dialog;
    dialog.refresh();
    EXPECT_EQ(dialog._email_lbl->text(), "sam@example.com");
    on_next_modal([](QDialog* d) {
        QTest::mouseClick(static_cast<AccountDialog*>(d)->_sign_out_btn, Qt::LeftButton);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);

    EXPECT_FALSE(std::filesystem::exists(file(JWT_FILE)));
    EXPECT_EQ(load_token(), "");
    EXPECT_TRUE(load_usage()["licence_email"].is_null());
    EXPECT_EQ(dash.onboardings, 1);
    EXPECT_EQ(list_kept_takes().size(), 1u) << "Sign Out discarded the kept take";
    EXPECT_EQ(dictate(*service)["auth"], "api_key");
}

TEST_F(AccountDialogTest, DeleteAccountOnlyAfterConfirmation) {
    set_usage("licence_email", "sam@example.com");
    test::write_file(file(STATS_FILE), "[]");
    test::write_file(file(LOG_FILE), "[2026-01-01 10:00:00] old\r\n");
    // The folder with a file in it shows that deletion goes below the top level. The link to a
    // folder outside the data directory shows that deletion removes the link without following it,
    // which the check of precious.txt confirms at the end.
    std::filesystem::create_directories(file("nested"));
    test::write_file(file("nested/notes.txt"), "x");
    const std::filesystem::path outside = root_.path() / "outside";
    std::filesystem::create_directories(outside);
    test::write_file(outside / "precious.txt", "keep me");
    std::filesystem::create_directory_symlink(outside, file("linked"));
    const std::set<std::string> before = names_in(data_dir);

    AccountDialog dialog;
    dialog.refresh();
    std::vector<QString> confirmations;
    on_next_modal([&](QDialog* account) {
        auto* delete_btn = static_cast<AccountDialog*>(account)->_delete_btn;
        // Keep Account, Escape and the close button keep everything and the dialog open.
        const std::vector<std::function<void(ConfirmDeleteDialog*)>> refusals = {
            [](ConfirmDeleteDialog* c) { QTest::mouseClick(c->_keep_btn, Qt::LeftButton); },
            [](ConfirmDeleteDialog* c) { QTest::keyClick(c, Qt::Key_Escape); },
            [](ConfirmDeleteDialog* c) { c->close(); },
        };
        // The account dialog stays open through all three refusals and the final confirmation, so
        // each pass also shows that Delete Account can be pressed again after a refusal.
        for (const auto& refuse : refusals) {
            on_next_modal([&](QDialog* d) {
                auto* confirm = qobject_cast<ConfirmDeleteDialog*>(d);
                ASSERT_NE(confirm, nullptr);
                confirmations.push_back(confirm->windowTitle());
                refuse(confirm);
            });
            // This click returns only when the confirmation has closed, so the step queued above
            // has already run when the next two checks are made. That is also why it may capture
            // the loop's variables by reference.
            QTest::mouseClick(delete_btn, Qt::LeftButton);
            EXPECT_EQ(names_in(data_dir), before);
            EXPECT_TRUE(account->isVisible());
        }
        on_next_modal([](QDialog* d) {
            QTest::mouseClick(static_cast<ConfirmDeleteDialog*>(d)->_delete_btn, Qt::LeftButton);
        });
        QTest::mouseClick(delete_btn, Qt::LeftButton);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);

    // One title for each refusal; the confirmation that is accepted does not record its own.
    EXPECT_EQ(confirmations, std::vector<QString>(3, "Delete Account"));
    // The data directory itself stays, emptied of everything including the log and the link.
    EXPECT_TRUE(std::filesystem::is_directory(data_dir));
    EXPECT_TRUE(names_in(data_dir).empty());
    EXPECT_EQ(test::read_file(outside / "precious.txt"), "keep me");
    EXPECT_EQ(dash.onboardings, 1);
}

TEST_F(AccountDialogTest, ConfirmationLooks) {
    ConfirmDeleteDialog confirm;
    EXPECT_EQ(confirm.windowTitle(), "Delete Account");
    EXPECT_EQ(confirm.size(), QSize(360, 230));
    EXPECT_EQ(confirm.minimumSize(), confirm.maximumSize());
    QStringList labels;
    for (QLabel* label : confirm.findChildren<QLabel*>()) labels << label->text();
    // The whole list is compared, so both the order in which the labels were created and the
    // absence of further labels matter here.
    EXPECT_EQ(labels, (QStringList{"⚠", "Delete Account?",
                                   "This will permanently remove all your data, transcription "
                                   "history, and licence.\nThis action cannot be undone."}));
    EXPECT_EQ(confirm._keep_btn->text(), "Keep Account");
    EXPECT_EQ(confirm._delete_btn->text(), "Delete Everything");
    // Everything fits the fixed size whole: the wrapped message is not cut.
    EXPECT_LE(confirm.layout()->totalHeightForWidth(360), 230);
    for (QPushButton* b : {confirm._keep_btn, confirm._delete_btn}) {
        // The dialog is never shown, so the layout has to be activated by hand before the buttons
        // have their real widths.
        confirm.layout()->activate();
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
    }
}

TEST_F(AccountDialogTest, GearOpensTheDialogOnTheDashboardAndRefreshesAfter) {
    set_usage("licence_email", "sam@example.com");
    DashboardWindow window;
    QSignalSpy refreshes(&window, &DashboardWindow::_refresh_sig);
    QString shown_email;
    QWidget* parent = nullptr;
    on_next_modal([&](QDialog* d) {
        auto* account = qobject_cast<AccountDialog*>(d);
        ASSERT_NE(account, nullptr);
        // The parent and the address are copied out while the dialog is open, since it need not
        // exist any more once the click on the gear returns.
        parent = account->parentWidget();
        // The test does not call refresh() itself, so the gear's own path must have loaded the
        // address.
        shown_email = account->_email_lbl->text();
        EXPECT_EQ(refreshes.count(), 0);
        QTest::keyClick(d, Qt::Key_Escape);
    });
    QTest::mouseClick(window._gear_btn, Qt::LeftButton);
    EXPECT_EQ(parent, &window);
    EXPECT_EQ(shown_email, "sam@example.com");
    // One refresh, and only after closing: the count was still 0 inside the dialog. Leaving with
    // Escape is enough to cause it.
    EXPECT_EQ(refreshes.count(), 1);
}

// Sign Out and Delete Account from the dashboard's gear: the dashboard hides and the sign-in
// window opens with an empty e-mail field, and what start-up decides by (the stored token and
// e-mail address) leads there again next time.
TEST_F(AccountDialogTest, SignOutAndDeleteHandOverToTheSignInWindow) {
    // The second entry queues its answer before clicking, because Delete Account opens a
    // confirmation whose exec() blocks inside the click.
    const std::vector<std::function<void(AccountDialog*)>> hand_overs = {
        [](AccountDialog* d) { QTest::mouseClick(d->_sign_out_btn, Qt::LeftButton); },
        [](AccountDialog* d) {
            on_next_modal([](QDialog* c) {
                QTest::mouseClick(static_cast<ConfirmDeleteDialog*>(c)->_delete_btn,
                                  Qt::LeftButton);
            });
            QTest::mouseClick(d->_delete_btn, Qt::LeftButton);
        },
    };
    for (size_t i = 0; i < hand_overs.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "sign out" : "delete");
        // Written on each pass, since the hand-over before it has removed the token.
        test::write_file(
            file(JWT_FILE),
            test::make_jwt("RS256",
                           {{"sub", "sam@example.com"},
                            {"exp", static_cast<long long>(test::now_seconds()) + 600}},
                           test::build_jwt_private_pem()));
        set_usage("licence_email", "sam@example.com");
        // Makes sure the token counts as valid beforehand; without this, the opposite check after
        // the hand-over would prove nothing.
        ASSERT_TRUE(_valid_stored_token());

        DashboardWindow window;
        _dash = &window;
        window.show();
        on_next_modal([&](QDialog* d) { hand_overs[i](static_cast<AccountDialog*>(d)); });
        QTest::mouseClick(window._gear_btn, Qt::LeftButton);

        EXPECT_FALSE(window.isVisible());
        OtpSignInDialog* sign_in = current_sign_in_window();
        ASSERT_NE(sign_in, nullptr);
        EXPECT_TRUE(sign_in->isVisible());
        EXPECT_EQ(sign_in->_email_input->text(), "");
        EXPECT_FALSE(_valid_stored_token());
        // Accepts every state without an address, because Sign Out clears the field while deletion
        // removes the whole file.
        EXPECT_FALSE(load_usage()["licence_email"].is_string());
        sign_in->close();
        // The window may go only after the event loop has turned. Waiting for that keeps the next
        // pass from finding this pass's window.
        EXPECT_TRUE(test::wait_until([] { return current_sign_in_window() == nullptr; }));
        // The local window is destroyed at the end of this pass, so the global pointer must leave
        // it first.
        _dash = &dash;
    }
}

}  // namespace
}  // namespace talvo
