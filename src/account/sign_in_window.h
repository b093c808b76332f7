// The sign-in window: one at a time, shown at start-up when no valid token is stored and
// again after signing out or deleting the local data.
#pragma once

#include <string>

namespace talvo {

// Ends any earlier sign-in (end_sign_ins) and shows a new sign-in window at the e-mail step,
// its field prefilled with `email`. GUI thread only. After a successful sign-in the window
// closes and the dashboard is shown.
void show_sign_in_window(const std::string& email);

// Ends every sign-in so far: the open window closes, and no verification of an earlier window
// stores its token and address or shows the dashboard any more. GUI thread only.
void end_sign_ins();

class OtpSignInDialog;
// The window that show_sign_in_window keeps open, or null when none is; GUI thread only.
OtpSignInDialog* current_sign_in_window();

}  // namespace talvo
