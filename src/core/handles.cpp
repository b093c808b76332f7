/*
 * Defines the shared handles and the helpers that do nothing while a handle is null. Tray messages
 * and showing the dashboard are queued to the GUI thread; the overlay's state and the dashboard's
 * refresh are called directly on the caller's thread.
 */
#include "core/handles.h"

#include "core/audio_level.h"
#include "core/gui_thread.h"

namespace talvo {

OverlayHandle* _over = nullptr;
DashboardHandle* _dash = nullptr;
std::atomic<TrayHandle*> _tray{nullptr};
std::atomic<float> current_audio_lvl{0.0f};

void post_tray_message(const std::string& title, const std::string& text, TrayIcon icon,
                       int msecs) {
    if (!_tray.load()) return;
    run_on_gui([title, text, icon, msecs] {
        // Loaded again because the handle may have changed between the posting and this run.
        if (TrayHandle* tray = _tray.load()) tray->show_message(title, text, icon, msecs);
    });
}

void take_down_tray_message(const std::string& text) {
    if (!_tray.load()) return;
    run_on_gui([text] {
        if (TrayHandle* tray = _tray.load()) tray->take_down_message(text);
    });
}

void show_dashboard_later() {
    if (!_dash) return;
    run_on_gui([] {
        if (_dash) _dash->show_and_raise();
    });
}

void set_overlay_state(const std::string& state) {
    if (_over) _over->set_state(state);
}

void refresh_dashboard() {
    if (_dash) _dash->refresh_stats();
}

}  // namespace talvo
