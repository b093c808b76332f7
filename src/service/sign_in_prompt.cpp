/*
 * Runs three independent user-interface steps, each in its own try block so that a throw in one
 * still lets the next run.
 */
#include "service/sign_in_prompt.h"

#include "core/handles.h"

namespace talvo {

void _prompt_sign_in() {
    try {
        set_overlay_state("idle");
    } catch (...) {
    }
    try {
        post_tray_message("Talvo — Sign in required",
                          "Open Talvo and sign in with your email to continue dictating.",
                          TrayIcon::Warning, 6000);
    } catch (...) {
    }
    try {
        show_dashboard_later();
    } catch (...) {
    }
}

}  // namespace talvo
