// The sign-in window: one at a time, shown at start-up when no valid token is stored and
// again after signing out or deleting the local data.
#pragma once

#include <string>

namespace talvo {

// Shows the sign-in window (creating it when none is open) with its e-mail field prefilled
// with `email`, and raises it. GUI thread only. After a successful sign-in the window closes
// and the dashboard is shown.
void show_sign_in_window(const std::string& email);

class OtpSignInDialog;
// The window that show_sign_in_window keeps open, or null when none is; GUI thread only.
OtpSignInDialog* current_sign_in_window();

}  // namespace talvo
