#include "app/tray.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QWidget>
#include <filesystem>

#include "app/launch_at_login.h"
#include "core/paths.h"
#include "kit/accessible.h"
#include "kit/theme.h"

namespace talvo {

namespace {

QIcon tray_image() {
    const std::filesystem::path path = base_file(ICON_FILE);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return QIcon();
    return QIcon(QPixmap(QString::fromStdU16String(path.u16string())));
}

QSystemTrayIcon::MessageIcon message_icon(TrayIcon icon) {
    switch (icon) {
        case TrayIcon::Information:
            return QSystemTrayIcon::Information;
        case TrayIcon::Warning:
            return QSystemTrayIcon::Warning;
        case TrayIcon::Critical:
            return QSystemTrayIcon::Critical;
        case TrayIcon::NoIcon:
            break;
    }
    return QSystemTrayIcon::NoIcon;
}

}  // namespace

Tray::Tray(QApplication* app)
    : QObject(app), _icon(new QSystemTrayIcon(tray_image(), app)), _menu(new QMenu) {
    _icon->setToolTip(QString::fromUtf8(TRAY_TOOLTIP));
    // The dark look of the windows, not the system's light menu.
    _menu->setStyleSheet(menu_style_sheet());

    _open = _menu->addAction(QStringLiteral("Open Talvo"));
    _menu->addSeparator();
    _startup = _menu->addAction(QStringLiteral("Launch at startup"));
    _startup->setCheckable(true);
    // Read once: the mark shows what the user last asked for.
    _startup->setChecked(_is_startup_enabled());
    _menu->addSeparator();
    _quit = _menu->addAction(QStringLiteral("Quit"));

    connect(_open, &QAction::triggered, this, &Tray::on_open);
    connect(_startup, &QAction::triggered, this, &Tray::on_startup);
    connect(_quit, &QAction::triggered, this, &Tray::on_quit);
    connect(_icon, &QSystemTrayIcon::activated, this, &Tray::on_activated);

    _icon->setContextMenu(_menu.get());
}

Tray::~Tray() {
    if (_tray.load() == this) _tray.store(nullptr);
    // The icon must not outlive its menu.
    _icon->setContextMenu(nullptr);
}

void Tray::show_message(const std::string& title, const std::string& text, TrayIcon icon,
                        int msecs) {
    _icon->showMessage(QString::fromStdString(title), QString::fromStdString(text),
                       message_icon(icon), msecs);
    announce_tray_balloon();
    _message = text;
    _message_until = QDeadlineTimer(msecs);
}

void Tray::take_down_message(const std::string& text) {
    if (_message != text || _message_until.hasExpired()) return;
    _message.clear();
#if !defined(_WIN32)
    // Qt's own balloon, drawn where the notification area has no notification service, is a
    // window of its own; a notification sent to such a service cannot be taken back, and an
    // empty one would show.
    bool balloon = false;
    for (QWidget* widget : QApplication::topLevelWidgets())
        balloon = balloon || (widget->isVisible() &&
                              qstrcmp(widget->metaObject()->className(), "QBalloonTip") == 0);
    if (!balloon) return;
#endif
    // A message without title or text replaces the balloon by none.
    _icon->showMessage(QString(), QString(), QSystemTrayIcon::NoIcon, 0);
}

void Tray::on_open() {
    if (_dash) _dash->show_and_raise();
}

void Tray::on_startup(bool checked) {
    _set_startup(checked);
}

void Tray::on_quit() {
    // The icon leaves the notification area first. exit() rather than quit(): newer Qt versions
    // let quit() ask every window to close first, and the dashboard refuses (it only hides).
    _icon->hide();
    QCoreApplication::exit(0);
}

void Tray::on_activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) on_open();
}

Tray* _build_tray(QApplication* app) {
    auto* tray = new Tray(app);
    tray->icon()->show();
    return tray;
}

}  // namespace talvo
