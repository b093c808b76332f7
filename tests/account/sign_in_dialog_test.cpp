// The sign-in window driven through its widgets (Qt Test key and mouse clicks) against the
// local service over HTTPS: the e-mail and code rules, the texts and looks of every state, the
// failures the window reports, what a sign-in stores, and closing the window while a request
// is under way.
#include <gtest/gtest.h>
#include <pthread.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <memory>
#include <sstream>

#include "account/otp_sign_in_dialog.h"
#include "account/sign_in_window.h"
#include "core/paths.h"
#include "kit/theme.h"
#include "service/auth.h"
#include "service/token_maker.h"
#include "service/transcription.h"
#include "service/wav.h"
#include "store/record_files.h"
#include "support/local_service.h"
#include "support/ui_test_app.h"

namespace talvo {
namespace {

using test::LocalService;
using test::pump;
using test::wait_until;

// Both paths serve two uses: counting the requests that reached the service, and limiting an
// injected answer to one endpoint, so that an answer meant for verifying is not used up by a send.
const std::string SEND_PATH = "/api/v1/auth/otp/send";
const std::string VERIFY_PATH = "/api/v1/auth/otp/verify";

// Reads the whole file byte for byte; a file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Types `text` key by key; characters beyond ASCII arrive as key events carrying their text.
void type_into(QLineEdit* field, const QString& text) {
    // Emptied first so that each case starts from nothing. The text then arrives as key events, so
    // the field's own input rules, such as its length limit, apply to it.
    field->clear();
    for (const QChar c : text) {
        // The loop goes by UTF-16 units. toLatin1() gives 0 for a character outside Latin-1, so a
        // full-width digit would be lost on the first path and has to carry its text in the event.
        if (c.unicode() < 0x80)
            QTest::keyClick(field, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// Gives each test its own service and its own visible window. The window's callback appends the
// signed-in address to completed_, so an empty completed_ means that no sign-in finished. The
// helpers read the window's widgets directly and press its buttons as a user would.
class SignIn : public ::testing::Test {
  protected:
    void SetUp() override {
        // Qt needs the application object before the first widget is built.
        test::ui_app();
        LocalService::Options o;
        o.recognizer = false;
        service_ = std::make_unique<LocalService>(o);
        // A failure here skips the test body, but TearDown still runs, with dialog_ still null.
        ASSERT_TRUE(service_->running()) << service_->error();
        dialog_ = new OtpSignInDialog(
            "", [this](const std::string& email) { completed_.push_back(email); });
        // The window deletes itself once closed, so it lives on the heap and is held through a
        // QPointer, which turns null at that moment.
        dialog_->setAttribute(Qt::WA_DeleteOnClose);
        dialog_->show();
    }
    void TearDown() override {
        // After a sign-in or a close the pointer is already null and the delete does nothing;
        // otherwise the window goes here.
        delete dialog_.data();
        // Events still queued are handled while the service is running, before the next line ends
        // it.
        pump(50);
        service_.reset();
    }

    // msg(), btn(), link() and error_look() go straight through dialog_, so they may be called
    // only while the window exists.
    std::string msg() const { return dialog_->_msg->text().toStdString(); }
    std::string btn() const { return dialog_->_btn->text().toStdString(); }
    std::string link() const { return dialog_->_resend->text().toStdString(); }
    // Looks at the style sheet alone, not the text: an empty message line can have the error look
    // too, as it does when the window is new.
    bool error_look() const {
        return dialog_->_msg->styleSheet().contains(MSG_ERROR_COLOR) &&
               dialog_->_msg->styleSheet().contains("font-size:11px");
    }
    long requests(const std::string& path) { return service_->requests(path); }

    void type_email(const QString& text) { type_into(dialog_->_email_input, text); }
    void type_code(const QString& text) { type_into(dialog_->_code_input, text); }
    void press() { QTest::mouseClick(dialog_->_btn, Qt::LeftButton); }
    void press_resend() { QTest::mouseClick(dialog_->_resend, Qt::LeftButton); }
    // Waits until the main button's text leaves `busy`.
    bool settled(const char* busy) {
        // A successful sign-in closes the window, so dialog_ is tested before btn() reads it. The
        // wait ends at once if the button never showed `busy`; tests that care check the busy text
        // right after the press.
        return wait_until([&] { return !dialog_ || btn() != busy; }, 15000);
    }

    // Sends a code to `email` and waits for the code step.
    void reach_code_step(const QString& email = "ann@example.com") {
        // The service really issues a code here, so last_code() can be asked for it afterwards and
        // the send count stands at one more. A failed assertion returns from this helper only, not
        // from the calling test.
        type_email(email);
        press();
        ASSERT_TRUE(settled("Sending…"));
        ASSERT_TRUE(dialog_->in_code_step()) << msg();
    }

    // Declared first, so the data folder is in place before SetUp builds the window and is
    // destroyed after service_.
    test::TempDataDir data_dir_;
    std::unique_ptr<LocalService> service_;
    // Turns null when the window is deleted, which is how the tests see that it has closed.
    QPointer<OtpSignInDialog> dialog_;
    std::vector<std::string> completed_;
};

TEST_F(SignIn, IsBuiltInTheEmailStep) {
    EXPECT_EQ(dialog_->windowTitle().toStdString(), "Talvo — Sign In");
    EXPECT_EQ(dialog_->size(), QSize(400, 300));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(dialog_->minimumSize(), dialog_->maximumSize());
    EXPECT_TRUE(dialog_->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(dialog_->parentWidget(), nullptr);
    EXPECT_TRUE(dialog_->styleSheet().contains(VESK_BG));
    EXPECT_EQ(btn(), "Send code");
    EXPECT_EQ(dialog_->_btn->height(), 42);
    EXPECT_EQ(dialog_->_btn->cursor().shape(), Qt::PointingHandCursor);
    // isHidden() tells whether the widget itself was hidden, whatever the state of its parents.
    EXPECT_TRUE(dialog_->_code_row->isHidden());
    EXPECT_TRUE(dialog_->_resend->isHidden());
    EXPECT_EQ(link(), "Didn't receive it? Resend code");
    EXPECT_EQ(dialog_->_code_input->placeholderText().toStdString(), "000000");
    EXPECT_EQ(dialog_->_code_input->maxLength(), 6);
    EXPECT_EQ(dialog_->_code_input->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(dialog_->_code_input->font().pixelSize(), 15);
    EXPECT_EQ(dialog_->_code_input->font().letterSpacing(), 4);
    EXPECT_FALSE(dialog_->_email_input->placeholderText().isEmpty());
    EXPECT_TRUE(msg().empty());
    EXPECT_TRUE(error_look());

    // A prefill is shown exactly as stored; it is normalised only when a send starts.
    OtpSignInDialog prefilled("  Ann@Example.COM ", {});
    EXPECT_EQ(prefilled._email_input->text().toStdString(), "  Ann@Example.COM ");
}

// An address passes when, trimmed and lowercased, it has a dot in the part after an '@'. Nothing
// stricter is asked: a second '@' or an empty name before it still passes.
TEST_F(SignIn, EmailRuleDecidesWhetherACodeIsSent) {
    struct Case {
        QString typed;
        bool sent;
        std::string pending;
    };
    const Case cases[] = {
        {"  Ann@Example.COM ", true, "ann@example.com"},
        {"a@b@c.de", true, "a@b@c.de"},
        {"@example.com", true, "@example.com"},
        {"first.last@localhost", false, ""},
        {"ann@example", false, ""},
        {"ann.example.com", false, ""},
        {"", false, ""},
        {"   ", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // The service's count runs on over all cases, so each case compares with the count at its
        // own start.
        const long before = requests(SEND_PATH);
        // Without this, the check of _pending_email below could pass on the address left by an
        // earlier case.
        dialog_->_pending_email.clear();
        // A failing send keeps the e-mail step for the next case.
        if (c.sent) {
            ASSERT_TRUE(service_->inject_status(500, 1, "", SEND_PATH));
        }
        type_email(c.typed);
        press();
        if (!c.sent) {
            EXPECT_EQ(msg(), "Please enter a valid email address.");
            EXPECT_TRUE(error_look());
            EXPECT_EQ(btn(), "Send code");
            // Gives a request started by mistake the time to reach the service; counting at once
            // would miss it.
            pump(100);
            EXPECT_EQ(requests(SEND_PATH), before);
            continue;
        }
        // No events are pumped between the press and these checks, so the busy state still shows
        // however quickly the service answers.
        EXPECT_EQ(btn(), "Sending…");
        EXPECT_EQ(dialog_->_pending_email, c.pending);
        EXPECT_EQ(dialog_->_email_input->text(), c.typed) << "the field keeps what was typed";
        ASSERT_TRUE(settled("Sending…"));
        EXPECT_EQ(msg(), "Failed to send code (500). Try again.");
        EXPECT_EQ(btn(), "Send code");
        EXPECT_EQ(requests(SEND_PATH), before + 1);
    }
}

// Return is tried in the e-mail field and the keypad's Enter in the code field, each with input
// that would pass its rule, so that a send or a verification set off by the key would show in the
// counts.
TEST_F(SignIn, EnterInAFieldDoesNothing) {
    type_email("ann@example.com");
    QTest::keyClick(dialog_->_email_input, Qt::Key_Return);
    // Long enough for a request set off by the key to be counted.
    pump(200);
    EXPECT_EQ(btn(), "Send code");
    EXPECT_EQ(requests(SEND_PATH), 0);
    reach_code_step();
    type_code("123456");
    QTest::keyClick(dialog_->_code_input, Qt::Key_Enter);
    pump(200);
    EXPECT_EQ(btn(), "Verify code");
    EXPECT_EQ(requests(VERIFY_PATH), 0);
}

// After "Send code" the digits the user types go into the code field without a click.
TEST_F(SignIn, CodeStepHasTheKeyboardFocus) {
    dialog_->activateWindow();
    // focusWidget() is null while no window of the application is active, so the focus can be
    // judged only after this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_));
    EXPECT_EQ(QApplication::focusWidget(), dialog_->_email_input);
    reach_code_step();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    // The keys go to whichever widget has the focus, not to the code field by name; the digits end
    // up there only if the code step moved the focus.
    QTest::keyClicks(focused, "123456");
    EXPECT_EQ(dialog_->_code_input->text(), "123456");
    QTest::keyClick(focused, Qt::Key_Return);
    pump(200);
    EXPECT_EQ(btn(), "Verify code");
    EXPECT_EQ(requests(VERIFY_PATH), 0);
}

// The whole path with the service's real code: send, verify, callback, close, then the stored
// token and address, and last a dictation request that uses the token.
TEST_F(SignIn, FullSignInStoresAProtectedTokenAndTheAddress) {
    reach_code_step("  Ann@Example.COM");
    // Lets the layout settle after the code row has appeared, before sizes are measured.
    pump(50);
    EXPECT_EQ(dialog_->width(), 400);
    EXPECT_GE(dialog_->_code_input->height(), dialog_->_code_input->sizeHint().height())
        << "the code field is shown whole";
    EXPECT_FALSE(dialog_->_email_input->isEnabled());
    EXPECT_FALSE(dialog_->_code_row->isHidden());
    EXPECT_FALSE(dialog_->_resend->isHidden());
    EXPECT_EQ(btn(), "Verify code");
    // The service knows the address in its normalised form, though it was typed with leading
    // spaces and capitals.
    const std::string code = service_->last_code("ann@example.com");
    ASSERT_EQ(code.size(), 6u);

    type_code(QString::fromStdString(code));
    press();
    EXPECT_EQ(btn(), "Verifying…");
    // The message after << is evaluated only when the assertion fails, so msg() is not called on a
    // window that has closed after success.
    ASSERT_TRUE(wait_until([&] { return !completed_.empty(); }, 15000)) << msg();
    EXPECT_EQ(completed_, std::vector<std::string>{"ann@example.com"});
    EXPECT_TRUE(wait_until([&] { return dialog_.isNull(); })) << "closed (and deleted)";

    const std::string stored = load_token();
    // A JWT has three parts joined by two dots. This also shows that the token is not empty,
    // without which the search below would find the empty string at position 0.
    EXPECT_EQ(std::count(stored.begin(), stored.end(), '.'), 2);
    EXPECT_EQ(read_file(data_file(JWT_FILE)).find(stored), std::string::npos)
        << "the file holds the token protected, not in clear";
    // value_or turns a missing or refused token into an empty string, which then differs from the
    // stored one.
    EXPECT_EQ(_valid_stored_token().value_or(""), stored);
    EXPECT_EQ(load_usage()["licence_email"], "ann@example.com");

    // The next dictation carries the bearer token.
    const TranscribeResult r = post_dictation(wav_body(std::vector<int16_t>(1600)), "en-GB", "");
    // Checked first, because the form read next exists only if the request reached the service.
    ASSERT_TRUE(r.answered) << r.error;
    EXPECT_EQ(service_->last_form("/transcribe")["auth"], "bearer");
}

// A code is sent when the field holds exactly six digits, where any script's digits count.
// Anything else is refused in the window without a request.
TEST_F(SignIn, CodeRuleDecidesWhetherTheCodeIsVerified) {
    reach_code_step();
    // The field takes no seventh character.
    type_code("1234567");
    EXPECT_EQ(dialog_->_code_input->text().toStdString(), "123456");
    struct Case {
        QString typed;
        bool sent;
    };
    // Length alone is not enough: "12 456" and "12a456" have six characters and fail. " 123456" is
    // cut by the field to " 12345", six characters again, of which one is a space.
    const Case cases[] = {
        {"12345", false},
        {"12 456", false},
        {"12a456", false},
        {"", false},
        {" 123456", false},  // seven characters typed: the last digit is refused by the field
        {QString::fromUtf8("１２３４５６"), true},  // full-width digits pass, sent as typed
        {QString::fromUtf8("١٢٣٤٥٦"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const long before = requests(VERIFY_PATH);
        type_code(c.typed);
        press();
        if (!c.sent) {
            EXPECT_EQ(msg(), "Enter the 6-digit code from your email.");
            EXPECT_EQ(btn(), "Verify code");
            // Time for a wrongly started request to arrive before the count is compared.
            pump(100);
            EXPECT_EQ(requests(VERIFY_PATH), before);
            continue;
        }
        EXPECT_EQ(btn(), "Verifying…");
        ASSERT_TRUE(settled("Verifying…"));
        EXPECT_EQ(requests(VERIFY_PATH), before + 1);
        // The service does not know the code: its detail is shown.
        EXPECT_EQ(msg(), "Invalid or expired code.");
        EXPECT_EQ(btn(), "Verify code");
    }
    // Neither a code refused by the window nor one refused by the service calls the completion
    // callback.
    EXPECT_TRUE(completed_.empty());
}

TEST_F(SignIn, SendFailuresGoBackToTheEmailStep) {
    // Any status but 200 would do here; 201 with "sent": true shows that the body does not make up
    // for the status.
    ASSERT_TRUE(service_->inject_status(201, 1, R"({"sent": true})", SEND_PATH));
    type_email("ann@example.com");
    press();
    ASSERT_TRUE(settled("Sending…"));
    EXPECT_EQ(msg(), "Failed to send code (201). Try again.");
    EXPECT_TRUE(error_look());
    EXPECT_FALSE(dialog_->in_code_step());
    EXPECT_TRUE(dialog_->_email_input->isEnabled());

    // Nothing listens on the unused port, so the connection fails and there is no status to
    // report. The address is still in the field from the first attempt and needs no retyping.
    ServiceEndpoints nowhere = service_->endpoints();
    nowhere.auth_url =
        "https://127.0.0.1:" + std::to_string(LocalService::unused_port()) + "/api/v1";
    set_service_endpoints_for_tests(nowhere);
    press();
    ASSERT_TRUE(settled("Sending…"));
    // Put back only after the request has ended, so that the request itself ran against the dead
    // port.
    set_service_endpoints_for_tests(service_->endpoints());
    EXPECT_EQ(msg(), "Network error — check your connection and try again.");
    EXPECT_EQ(btn(), "Send code");
}

// While the system can start no thread, each request ends at once as one without an answer,
// and the window is ready to try again.
class NoNewThreads {
  public:
    // The default attributes belong to the whole process, so an object of this type should live
    // only around the press it is meant for.
    NoNewThreads() {
        // Every new thread asks for a stack larger than the address space can give.
        pthread_getattr_default_np(&normal_);
        pthread_attr_init(&huge_);
        // 2^46 bytes is 64 TiB for each stack.
        pthread_attr_setstacksize(&huge_, size_t{1} << 46);
        pthread_setattr_default_np(&huge_);
    }
    ~NoNewThreads() {
        // The old default is restored before the attribute objects are destroyed, as it is read
        // from normal_.
        pthread_setattr_default_np(&normal_);
        pthread_attr_destroy(&huge_);
        pthread_attr_destroy(&normal_);
    }

  private:
    pthread_attr_t normal_, huge_;
};

// Send, resend and verify are each pressed while no thread can start. The results are checked
// without waiting, because each failure is reported within the click itself.
TEST_F(SignIn, ARequestWhoseWorkerCannotStartEndsAsWithoutAnAnswer) {
    type_email("ann@example.com");
    {
        NoNewThreads none;
        press();
    }
    EXPECT_EQ(msg(), "Network error — check your connection and try again.");
    EXPECT_EQ(btn(), "Send code");
    // With the default restored, the same window sends normally, so the failed attempt left
    // nothing behind that blocks it.
    reach_code_step();
    type_code("123456");
    {
        NoNewThreads none;
        press_resend();
        EXPECT_EQ(msg(), "Network error — check your connection.");
        EXPECT_EQ(link(), "Resend code");
        EXPECT_TRUE(dialog_->_resend->isEnabled());
        // Verifying adds the cause to its message, while sending and resending show a fixed text.
        press();
    }
    EXPECT_EQ(msg(), "Network error: cannot start a thread");
    EXPECT_EQ(btn(), "Verify code");
    EXPECT_EQ(requests(VERIFY_PATH), 0);
}

// Each case gives the service one ready answer and compares the message and the button. A 403
// counts as blocked only when its body is JSON. A "detail" is shown as it is, even when empty, and
// a fixed text stands in when it is absent. "verified" without a token is a failure.
TEST_F(SignIn, VerifyAnswersAsTheWindowShowsThem) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string message;
        std::string button;
    };
    const Case cases[] = {
        {"blocked", 403, "{}", "Account blocked. Contact support.", "Verifying…"},
        {"blocked, not JSON", 403, "<html>Forbidden</html>", "Network error: ", "Verify code"},
        {"not verified, with detail", 200, R"({"verified": false, "detail": "Code expired"})",
         "Code expired", "Verify code"},
        {"not verified", 200, R"({"verified": false})",
         "Invalid or expired code. Please try again.", "Verify code"},
        {"empty detail", 200, R"({"verified": false, "detail": ""})", "", "Verify code"},
        {"no token", 200, R"({"verified": true})", "Invalid or expired code. Please try again.",
         "Verify code"},
        {"not an object", 200, "[1, 2]", "Invalid or expired code. Please try again.",
         "Verify code"},
    };
    reach_code_step();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(service_->inject_status(c.status, 1, c.body, VERIFY_PATH));
        type_code("123456");
        press();
        // Two signs are needed: after "blocked" the button keeps its busy text and only the
        // message changes, while with an empty detail only the button changes.
        ASSERT_TRUE(wait_until([&] { return !msg().empty() || btn() != "Verifying…"; }, 15000) ||
                    c.message.empty());
        pump(50);
        // The rest of this message is the parser's own wording, so only the beginning is compared;
        // rfind(x, 0) == 0 means "starts with x".
        if (c.message == "Network error: ")
            EXPECT_EQ(msg().rfind(c.message, 0), 0u) << msg();
        else
            EXPECT_EQ(msg(), c.message);
        EXPECT_TRUE(error_look());
        EXPECT_EQ(btn(), c.button);
        // An old message would end the next case's wait before its answer came.
        dialog_->_msg->clear();
    }
    // After "blocked" the button still reads "Verifying…" and verifies again when pressed.
    EXPECT_EQ(requests(VERIFY_PATH), static_cast<long>(std::size(cases)));
    EXPECT_TRUE(completed_.empty());
}

// Apart from the 403 above, the status does not decide: a 500 signs in when the body has a token
// and a "verified" that counts as true, here the number 1.
TEST_F(SignIn, AnyStatusWithATruthyVerifiedAndATokenSignsIn) {
    const std::string token =
        test::make_jwt("RS256", {{"sub", "ann"}, {"exp", test::now_seconds() + 3600}},
                       test::build_jwt_private_pem());
    reach_code_step();
    ASSERT_TRUE(service_->inject_status(
        500, 1, nlohmann::json{{"verified", 1}, {"token", token}}.dump(), VERIFY_PATH));
    type_code("123456");
    press();
    ASSERT_TRUE(wait_until([&] { return !completed_.empty(); }, 15000)) << msg();
    EXPECT_EQ(load_token(), token);
    EXPECT_EQ(load_usage()["licence_email"], "ann@example.com");
}

// A null token differs from a missing one: the key is there, so the sign-in goes on, saving the
// token fails and is logged, and the address is stored all the same.
TEST_F(SignIn, TokenThatIsNotTextIsLoggedAndTheSignInCompletes) {
    reach_code_step("bob@example.com");
    ASSERT_TRUE(
        service_->inject_status(200, 1, R"({"verified": true, "token": null})", VERIFY_PATH));
    type_code("123456");
    press();
    ASSERT_TRUE(wait_until([&] { return !completed_.empty(); }, 15000)) << msg();
    EXPECT_EQ(completed_, std::vector<std::string>{"bob@example.com"});
    EXPECT_TRUE(wait_until([&] { return dialog_.isNull(); }));
    const std::string log = read_file(data_file(LOG_FILE));
    EXPECT_NE(log.find("] OtpSignInDialog: JWT save failed: "), std::string::npos) << log;
    EXPECT_TRUE(load_token().empty());
    EXPECT_EQ(load_usage()["licence_email"], "bob@example.com");
}

TEST_F(SignIn, ResendReportsInItsLinkAndTheMessageLine) {
    reach_code_step();
    press_resend();
    EXPECT_FALSE(dialog_->_resend->isEnabled());
    EXPECT_EQ(link(), "Sending…");
    // The link is disabled for as long as the request runs, so its being enabled again marks the
    // end whatever the outcome.
    ASSERT_TRUE(wait_until([&] { return dialog_->_resend->isEnabled(); }, 15000));
    EXPECT_EQ(link(), "Didn't receive it? Resend code");
    EXPECT_EQ(msg(), "New code sent — check your inbox.");
    EXPECT_TRUE(dialog_->_msg->styleSheet().contains(MSG_CONFIRM_COLOR));
    // One send from reach_code_step() and one from the resend.
    EXPECT_EQ(requests(SEND_PATH), 2);

    // After a resend, a failed verification shows in the error look.
    type_code("000000");
    // The answer is fixed beforehand, so any six digits will do.
    ASSERT_TRUE(service_->inject_status(200, 1, R"({"verified": false})", VERIFY_PATH));
    press();
    ASSERT_TRUE(settled("Verifying…"));
    EXPECT_EQ(msg(), "Invalid or expired code. Please try again.");
    EXPECT_TRUE(error_look());

    ASSERT_TRUE(service_->inject_status(429, 1, "", SEND_PATH));
    press_resend();
    ASSERT_TRUE(wait_until([&] { return dialog_->_resend->isEnabled(); }, 15000));
    EXPECT_EQ(link(), "Resend code");
    EXPECT_EQ(msg(), "Resend failed (429). Try again.");
    EXPECT_TRUE(error_look());

    // The connection is dropped without an answer, so the message has no status to name, unlike
    // the 429 before it.
    ASSERT_TRUE(service_->inject_reset(1, SEND_PATH));
    press_resend();
    ASSERT_TRUE(wait_until([&] { return dialog_->_resend->isEnabled(); }, 15000));
    EXPECT_EQ(link(), "Resend code");
    EXPECT_EQ(msg(), "Network error — check your connection.");
    EXPECT_EQ(btn(), "Verify code");
}

TEST_F(SignIn, ClosingWhileRequestsRunDropsTheirResultsButNotTheSignIn) {
    reach_code_step();
    const std::string code = service_->last_code("ann@example.com");
    // A verification and a resend still under way when the window closes; the resend's new
    // code comes after the verification has used the first one.
    ASSERT_TRUE(service_->inject_stall(1.0, 1, VERIFY_PATH));
    ASSERT_TRUE(service_->inject_stall(2.0, 1, SEND_PATH));
    type_code(QString::fromStdString(code));
    press();
    press_resend();
    dialog_->close();
    ASSERT_TRUE(wait_until([&] { return dialog_.isNull(); }));
    // The callback and the storing of the sign-in do not depend on the window, which is already
    // deleted here.
    ASSERT_TRUE(wait_until([&] { return !completed_.empty(); }, 15000));
    // The resend's answer arrives for a window that is gone.
    ASSERT_TRUE(wait_until([&] { return requests(SEND_PATH) == 2; }, 15000));
    // Leaves time for the late answer to be delivered, so that a second completion or a use of the
    // deleted window would show.
    pump(1500);
    EXPECT_EQ(completed_, std::vector<std::string>{"ann@example.com"});
    EXPECT_EQ(load_usage()["licence_email"], "ann@example.com");
    EXPECT_TRUE(_valid_stored_token().has_value());
}

// Each opening starts afresh at the e-mail step: a window left open from before, with what was
// typed into it, gives way to the new one.
TEST(SignInWindow, OneAtATimeEachOpeningAfresh) {
    test::ui_app();
    test::TempDataDir data_dir;
    EXPECT_EQ(current_sign_in_window(), nullptr);
    show_sign_in_window("ann@example.com");
    // Held through a QPointer so that the test can see when the old window is deleted.
    QPointer<OtpSignInDialog> first = current_sign_in_window();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->_email_input->text().toStdString(), "ann@example.com");
    // Text that only the first window has, to show that the second does not take it over.
    first->_email_input->setText("typed@example.com");
    show_sign_in_window("");
    QPointer<OtpSignInDialog> second = current_sign_in_window();
    ASSERT_TRUE(second);
    // If the first window is already gone, data() is null and the comparison still holds.
    EXPECT_NE(second.data(), first.data());
    EXPECT_TRUE(second->isVisible());
    EXPECT_TRUE(second->_email_input->text().isEmpty());
    EXPECT_FALSE(second->in_code_step());
    // The old window may go only when events are handled, so this waits instead of checking at
    // once.
    EXPECT_TRUE(wait_until([&] { return first.isNull(); })) << "the old window stays";
    second->close();
    EXPECT_TRUE(wait_until([&] { return second.isNull(); }));
    EXPECT_EQ(current_sign_in_window(), nullptr);
}

}  // namespace
}  // namespace talvo
