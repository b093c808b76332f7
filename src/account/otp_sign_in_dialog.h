// The sign-in window: the e-mail step sends a 6-digit code to the address, the code step
// verifies it and stores the token and the address. Requests run on short-lived workers whose
// results come back to the GUI thread; a result that arrives after the window is gone is
// dropped, except that a successful verification still runs the completion, unless the user
// has signed out since.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "service/account_requests.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace talvo {

inline constexpr int SIGN_IN_WIDTH = 400;
inline constexpr int SIGN_IN_HEIGHT = 300;
inline constexpr const char* MSG_ERROR_COLOR = "#FF6B6B";
inline constexpr const char* MSG_CONFIRM_COLOR = "#4ADE80";

// The e-mail rule: trimmed and lower-cased, then valid when it holds "@" and the part after the
// last "@" holds ".".
QString normalised_email(const QString& typed);
bool valid_email(const QString& normalised);
// The code rule: trimmed, exactly 6 characters, each a Unicode decimal digit.
bool valid_code(const QString& trimmed);

class OtpSignInDialog : public QWidget {
    Q_OBJECT
  public:
    using Completion = std::function<void(const std::string& email)>;

    OtpSignInDialog(const std::string& prefill_email, Completion on_done);

    // Ends every sign-in window made so far: a verification of any of them that has not yet
    // completed stores nothing and completes nothing; one that is storing at this moment takes
    // what it stored back. Sign Out and Delete Account call it before they clear the stored
    // sign-in, so that no earlier window writes its address back afterwards. Closing the
    // windows is the caller's part.
    static void end_all_sign_ins();

    void _on_btn();
    void _send_otp();
    void _do_resend();
    void _show_code_step();
    void _verify_otp();

    // Whether the window is in the code step.
    bool in_code_step() const;

    QLineEdit* _email_input = nullptr;
    QWidget* _code_row = nullptr;
    QLineEdit* _code_input = nullptr;
    QLabel* _msg = nullptr;
    QPushButton* _btn = nullptr;
    QPushButton* _resend = nullptr;
    std::string _pending_email;

  private:
    void show_error(const QString& text);
    void show_confirmation(const QString& text);
    // The results, on the GUI thread.
    void send_done(const HttpResult& result);
    void resend_done(const HttpResult& result);
    void verify_done(const VerifyOutcome& outcome);

    Completion on_done_;
    unsigned generation_;
};

}  // namespace talvo
