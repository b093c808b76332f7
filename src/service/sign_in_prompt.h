// The reaction to an answer that asks for sign-in (status 401), from either request.
#pragma once

namespace talvo {

// Sets the overlay to idle, shows the "Talvo — Sign in required" tray message for 6 s and
// shows the dashboard; each step is skipped when its object does not exist. Runs on worker
// threads; the tray and dashboard steps are posted to the GUI thread. Removes nothing and is
// shown again for every 401.
void _prompt_sign_in();

}  // namespace talvo
