// The notification-area icon: its menu (open the dashboard, launch at log-in, quit), its
// double-click, and the balloon messages the rest of the program posts.
#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>
#include <string>

#include "core/handles.h"

class QAction;
class QApplication;
class QMenu;

namespace talvo {

inline constexpr const char* TRAY_TOOLTIP = "Talvo — Win+Ctrl to dictate";

class Tray : public QObject, public TrayHandle {
    Q_OBJECT
  public:
    explicit Tray(QApplication* app);
    ~Tray() override;

    void show_message(const std::string& title, const std::string& text, TrayIcon icon,
                      int msecs) override;
    void take_down_message(const std::string& text) override;

    QSystemTrayIcon* icon() const { return _icon; }
    QMenu* menu() const { return _menu.get(); }
    QAction* open_action() const { return _open; }
    QAction* startup_action() const { return _startup; }
    QAction* quit_action() const { return _quit; }

    void on_open();
    void on_startup(bool checked);
    void on_quit();
    void on_activated(QSystemTrayIcon::ActivationReason reason);

  private:
    QSystemTrayIcon* _icon;
    std::unique_ptr<QMenu> _menu;
    QAction* _open;
    QAction* _startup;
    QAction* _quit;
    // The text of the last message and when it leaves the screen by itself.
    std::string _message;
    QDeadlineTimer _message_until;
};

// Builds, shows and returns the tray icon; the application owns it.
Tray* _build_tray(QApplication* app);

}  // namespace talvo
