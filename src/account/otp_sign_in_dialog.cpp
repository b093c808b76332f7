#include "account/otp_sign_in_dialog.h"

#include <QCursor>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/gui_thread.h"
#include "core/log.h"
#include "core/threads.h"
#include "kit/accessible.h"
#include "kit/keyboard.h"
#include "kit/theme.h"
#include "store/record_files.h"

namespace talvo {

namespace {

const QString SEND_TEXT = QStringLiteral("Send code");
const QString SENDING_TEXT = QString::fromUtf8("Sending…");
const QString VERIFY_TEXT = QStringLiteral("Verify code");
const QString VERIFYING_TEXT = QString::fromUtf8("Verifying…");
const QString RESEND_TEXT = QStringLiteral("Didn't receive it? Resend code");
const QString RESEND_AGAIN_TEXT = QStringLiteral("Resend code");

QString message_look(const char* color) {
    return QStringLiteral("color:%1;font-size:11px;font-weight:400;background:transparent;")
        .arg(QLatin1String(color));
}

// The focused field's thicker border takes its pixel from the inner spacing, so that the field
// keeps its size and its text stays in place when the focus comes and goes.
QString field_style(int font_px) {
    return QStringLiteral(
               "QLineEdit { background:%1; color:%2; border:1px solid %3; border-radius:8px;"
               " padding:10px 14px;%4 }"
               "QLineEdit:focus { border:2px solid %3; padding:9px 13px; }")
        .arg(VESK_PANEL2, VESK_TEXT, VESK_VIOLET, QStringLiteral(" font-size:%1px;").arg(font_px));
}

// A worker per request, stopped with the program's workers. False when it could not start.
bool on_worker(std::function<void()> work) {
    return start_thread("OtpSignInDialog", std::move(work));
}

// Stores what a successful verification of the sign-in epoch `epoch` gave: the token (a
// failure is logged and the sign-in goes on) and the address. On the worker. False when the
// sign-in was ended first (a sign-out, a deletion): then nothing is stored.
bool store_verified(unsigned epoch, const Json& token, const std::string& email) {
    std::string error;
    std::optional<std::string> text;
    if (token.is_string())
        text = token.get<std::string>();
    else
        error = std::string("the token is not text (") + token.type_name() + ")";
    if (store_sign_in(epoch, text, email, &error) == SignInStored::Ended) return false;
    if (!error.empty()) log("OtpSignInDialog: JWT save failed: " + error);
    return true;
}

}  // namespace

QString normalised_email(const QString& typed) {
    return typed.trimmed().toLower();
}

bool valid_email(const QString& normalised) {
    const qsizetype at = normalised.lastIndexOf(QLatin1Char('@'));
    return at >= 0 && normalised.mid(at + 1).contains(QLatin1Char('.'));
}

bool valid_code(const QString& trimmed) {
    const QList<uint> chars = trimmed.toUcs4();
    if (chars.size() != 6) return false;
    for (uint c : chars)
        if (QChar::category(char32_t(c)) != QChar::Number_DecimalDigit) return false;
    return true;
}

void OtpSignInDialog::end_all_sign_ins() {
    end_sign_ins_at_rest();
}

OtpSignInDialog::OtpSignInDialog(const std::string& prefill_email, Completion on_done)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint),
      on_done_(std::move(on_done)),
      generation_(sign_in_epoch()) {
    set_accessible_role(this, {QAccessible::Window, false, {}});
    setWindowTitle(QString::fromUtf8("Talvo — Sign In"));
    setFixedSize(SIGN_IN_WIDTH, SIGN_IN_HEIGHT);
    setStyleSheet(QStringLiteral("background:%1;").arg(VESK_BG));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 30, 40, 30);
    layout->setSpacing(10);

    QLabel* heading = _lbl(QStringLiteral("Welcome back"), VESK_TEXT, 20);
    heading->setFont(QFont(QStringLiteral("Segoe UI"), 20, QFont::Bold));
    layout->addWidget(heading);
    layout->addWidget(
        _lbl(QStringLiteral("Enter your email to receive a sign-in code."), VESK_MUTED, 11));
    layout->addSpacing(6);

    _email_input = new QLineEdit(QString::fromStdString(prefill_email));
    _email_input->setPlaceholderText(QStringLiteral("you@example.com"));
    _email_input->setStyleSheet(field_style(13));
    layout->addWidget(_email_input);

    _code_row = new QWidget;
    auto* code_layout = new QVBoxLayout(_code_row);
    code_layout->setContentsMargins(0, 0, 0, 0);
    code_layout->setSpacing(6);
    code_layout->addWidget(
        _lbl(QStringLiteral("Enter the 6-digit code from your email:"), VESK_MUTED, 11));
    _code_input = new QLineEdit;
    _code_input->setPlaceholderText(QStringLiteral("000000"));
    _code_input->setMaxLength(6);
    _code_input->setEchoMode(QLineEdit::Normal);
    // Letter spacing has no style-sheet property: the font carries it, the sheet the rest.
    QFont code_font = _code_input->font();
    code_font.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    _code_input->setFont(code_font);
    _code_input->setStyleSheet(field_style(15));
    code_layout->addWidget(_code_input);
    _code_row->hide();
    layout->addWidget(_code_row);

    _msg = _lbl(QString(), MSG_ERROR_COLOR, 11);
    layout->addWidget(_msg);

    _btn = new QPushButton(SEND_TEXT);
    _btn->setFixedHeight(42);
    _btn->setCursor(Qt::PointingHandCursor);
    _btn->setStyleSheet(QStringLiteral("QPushButton { background:%1; color:white; font-size:13px;"
                                       " font-weight:600; border:1px solid transparent;"
                                       " border-radius:8px; }"
                                       "QPushButton:hover { background:%2; }")
                            .arg(VESK_VIOLET, VESK_VIOLET_DIM) +
                        // On the violet button the frame is light.
                        focus_frame(QStringLiteral("QPushButton"), VESK_TEXT));
    keyboard_button(_btn);
    connect(_btn, &QPushButton::clicked, this, &OtpSignInDialog::_on_btn);
    layout->addWidget(_btn);

    _resend = new QPushButton(RESEND_TEXT);
    _resend->setFlat(true);
    _resend->setCursor(Qt::PointingHandCursor);
    _resend->setStyleSheet(
        QStringLiteral("QPushButton { color:%1; font-size:11px; text-decoration:underline;"
                       " border:1px solid transparent; border-radius:3px; background:transparent;"
                       " padding:0; }"
                       "QPushButton:hover { color:%2; }")
            .arg(VESK_MUTED, VESK_TEXT) +
        focus_frame(QStringLiteral("QPushButton")));
    keyboard_button(_resend);
    connect(_resend, &QPushButton::clicked, this, &OtpSignInDialog::_do_resend);
    _resend->hide();
    layout->addWidget(_resend, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    set_accessible_text(_email_input, QStringLiteral("Email address"));
    set_accessible_text(_code_input, QStringLiteral("6-digit code from your email"));

    // The fields keep their full height: a fixed window squeezes a layout to its minimum.
    for (QLineEdit* field : {_email_input, _code_input}) {
        field->ensurePolished();
        field->setMinimumHeight(field->sizeHint().height());
    }
}

bool OtpSignInDialog::in_code_step() const {
    return !_code_row->isHidden();
}

void OtpSignInDialog::show_error(const QString& text) {
    _msg->setStyleSheet(message_look(MSG_ERROR_COLOR));
    _msg->setText(text);
}

void OtpSignInDialog::show_confirmation(const QString& text) {
    _msg->setStyleSheet(message_look(MSG_CONFIRM_COLOR));
    _msg->setText(text);
}

void OtpSignInDialog::_on_btn() {
    if (in_code_step())
        _verify_otp();
    else
        _send_otp();
}

void OtpSignInDialog::_send_otp() {
    const QString email = normalised_email(_email_input->text());
    if (!valid_email(email)) {
        show_error(QStringLiteral("Please enter a valid email address."));
        return;
    }
    _pending_email = email.toStdString();
    _btn->setText(SENDING_TEXT);
    const GuiTarget<OtpSignInDialog> self(this);
    const bool started = on_worker([self, address = _pending_email] {  // _do_send
        const HttpResult result = send_otp(address);
        self.post([result](OtpSignInDialog& d) { d.send_done(result); });
    });
    if (!started) send_done(HttpResult{});  // as a request without an answer
}

void OtpSignInDialog::send_done(const HttpResult& result) {
    if (result.answered && result.status == 200) {
        _show_code_step();
        return;
    }
    if (result.answered)
        show_error(QStringLiteral("Failed to send code (%1). Try again.").arg(result.status));
    else
        show_error(QString::fromUtf8("Network error — check your connection and try again."));
    _btn->setText(SEND_TEXT);
}

void OtpSignInDialog::_show_code_step() {
    _email_input->setEnabled(false);
    _code_row->show();
    _btn->setText(VERIFY_TEXT);
    _msg->clear();
    _resend->show();
    // The digits the user types next belong in the code field.
    _code_input->setFocus(Qt::OtherFocusReason);
    // The code row and the link do not fit into 300 px beside everything else: the window
    // grows as much as it needs to show them whole.
    setFixedSize(SIGN_IN_WIDTH, std::max(SIGN_IN_HEIGHT, layout()->totalSizeHint().height()));
}

void OtpSignInDialog::_do_resend() {
    if (!in_code_step()) return;
    _resend->setEnabled(false);
    _resend->setText(SENDING_TEXT);
    _msg->clear();
    const GuiTarget<OtpSignInDialog> self(this);
    const bool started = on_worker([self, address = _pending_email] {  // _do_resend_bg
        const HttpResult result = send_otp(address);
        self.post([result](OtpSignInDialog& d) { d.resend_done(result); });
    });
    if (!started) resend_done(HttpResult{});
}

void OtpSignInDialog::resend_done(const HttpResult& result) {
    _resend->setEnabled(true);
    if (result.answered && result.status == 200) {
        _resend->setText(RESEND_TEXT);
        show_confirmation(QString::fromUtf8("New code sent — check your inbox."));
        return;
    }
    _resend->setText(RESEND_AGAIN_TEXT);
    if (result.answered)
        show_error(QStringLiteral("Resend failed (%1). Try again.").arg(result.status));
    else
        show_error(QString::fromUtf8("Network error — check your connection."));
}

void OtpSignInDialog::_verify_otp() {
    const QString code = _code_input->text().trimmed();
    if (!valid_code(code)) {
        show_error(QStringLiteral("Enter the 6-digit code from your email."));
        return;
    }
    _btn->setText(VERIFYING_TEXT);
    const GuiTarget<OtpSignInDialog> self(this);
    const bool started = on_worker([self, address = _pending_email, code = code.toStdString(),
                                    on_done = on_done_, generation = generation_] {  // _do_verify
        const VerifyOutcome outcome = verify_otp(address, code);
        if (outcome.kind != VerifyOutcome::Kind::Verified) {
            self.post([outcome](OtpSignInDialog& d) { d.verify_done(outcome); });
            return;
        }
        // A sign-out or a deletion since the window was made has ended this sign-in: what it
        // verified is stored nowhere.
        if (!store_verified(generation, outcome.token, address)) {
            log("OtpSignInDialog: a verification that finished after signing out was dropped");
            return;
        }
        // The completion runs even when the window has been closed meanwhile.
        run_on_gui([self, address, on_done, generation] {
            if (sign_in_epoch() != generation) return;
            if (OtpSignInDialog* dialog = self.on_gui()) dialog->close();
            if (on_done) on_done(address);
        });
    });
    if (!started) {
        VerifyOutcome no_answer;
        no_answer.error = "cannot start a thread";
        verify_done(no_answer);
    }
}

void OtpSignInDialog::verify_done(const VerifyOutcome& outcome) {
    switch (outcome.kind) {
        case VerifyOutcome::Kind::NoAnswer:
            show_error(QStringLiteral("Network error: ") + QString::fromStdString(outcome.error));
            break;
        case VerifyOutcome::Kind::Blocked:
            // The button keeps "Verifying…"; pressing it verifies again.
            show_error(QStringLiteral("Account blocked. Contact support."));
            return;
        case VerifyOutcome::Kind::Rejected:
            show_error(outcome.detail
                           ? QString::fromStdString(*outcome.detail)
                           : QStringLiteral("Invalid or expired code. Please try again."));
            break;
        case VerifyOutcome::Kind::Verified:
            return;  // handled on the worker's way out
    }
    _btn->setText(VERIFY_TEXT);
}

}  // namespace talvo
