// The application-wide objects that lower layers reach: the recording overlay, the dashboard
// and the tray icon, as small interfaces. Each handle is null until start-up installs the real
// object; every user tests it first and skips its step when it is absent.
#pragma once

#include <atomic>
#include <string>

namespace talvo {

class OverlayHandle {
  public:
    virtual ~OverlayHandle() = default;
    // "recording", "processing" or anything else for idle; safe from any thread.
    virtual void set_state(const std::string& state) = 0;
};

class DashboardHandle {
  public:
    virtual ~DashboardHandle() = default;
    // Safe from any thread.
    virtual void refresh_stats() = 0;
    // Show, raise and activate; GUI thread only (post it with show_dashboard_later).
    virtual void show_and_raise() = 0;
    // Hide and open the sign-in window with an empty e-mail field (after signing out or
    // deleting the local data); GUI thread only.
    virtual void show_onboarding() {}
    // The newer-version balloon; GUI thread only.
    virtual void show_update_banner(const std::string& version,
                                    const std::string& installer_url) = 0;
};

enum class TrayIcon { NoIcon, Information, Warning, Critical };

class TrayHandle {
  public:
    virtual ~TrayHandle() = default;
    // GUI thread only (post it with post_tray_message).
    virtual void show_message(const std::string& title, const std::string& text, TrayIcon icon,
                              int msecs) = 0;
    // Takes down the message showing `text` while it is still on screen; any other message,
    // or none, stays as it is. GUI thread only (post it with take_down_tray_message).
    virtual void take_down_message(const std::string& text) { (void)text; }
};

// Set once on the GUI thread during start-up; _over and _dash before any worker starts.
extern OverlayHandle* _over;
extern DashboardHandle* _dash;
// Set while workers already run, hence atomic.
extern std::atomic<TrayHandle*> _tray;

// Posts a tray balloon to the GUI thread when the tray exists; dropped otherwise.
void post_tray_message(const std::string& title, const std::string& text, TrayIcon icon, int msecs);
// Posts taking down the tray's message showing `text` to the GUI thread when the tray exists.
void take_down_tray_message(const std::string& text);
// Posts showing the dashboard to the GUI thread when it exists.
void show_dashboard_later();
// Sets the overlay's state when the overlay exists.
void set_overlay_state(const std::string& state);
// Asks the dashboard to refresh when it exists.
void refresh_dashboard();

}  // namespace talvo
