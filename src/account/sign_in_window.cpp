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
    QPointer<OtpSignInDialog>& window = open_window();
    // An open window keeps what the user has typed and the step it is in.
    if (!window) {
        window = new OtpSignInDialog(email, [](const std::string&) {
            refresh_dashboard();
            if (_dash) _dash->show_and_raise();
        });
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

OtpSignInDialog* current_sign_in_window() {
    return open_window().data();
}

}  // namespace talvo
