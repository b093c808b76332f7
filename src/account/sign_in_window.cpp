#include "account/sign_in_window.h"

#include <QPointer>

#include "account/otp_sign_in_dialog.h"
#include "core/handles.h"

namespace talvo {

namespace {

// Deleted when closed, so the pointer goes null by itself.
QPointer<OtpSignInDialog>& open_window() {
    static QPointer<OtpSignInDialog> window;
    return window;
}

}  // namespace

void show_sign_in_window(const std::string& email) {
    // A window left open from before (at the code step for another address, say) is not the
    // one to sign in with now: it would bring its old address back.
    end_sign_ins();
    QPointer<OtpSignInDialog>& window = open_window();
    window = new OtpSignInDialog(email, [](const std::string&) {
        refresh_dashboard();
        if (_dash) _dash->show_and_raise();
    });
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    window->raise();
    window->activateWindow();
}

void end_sign_ins() {
    OtpSignInDialog::end_all_sign_ins();
    QPointer<OtpSignInDialog>& window = open_window();
    if (window) window->close();
    window = nullptr;
}

OtpSignInDialog* current_sign_in_window() {
    return open_window().data();
}

}  // namespace talvo
