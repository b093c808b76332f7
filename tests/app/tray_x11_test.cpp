// The tray icon in a real notification area (Xvfb with a tray host): it embeds when built, a
// message it shows can be taken down, and it is gone from the area when Quit ends the event loop.
#include <gtest/gtest.h>

#include <QAction>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "app/tray.h"
#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "support/ui_test_app.h"
#include "support/x_focus.h"

namespace talvo {
namespace {

TEST(TrayOnX11, QuitTakesTheIconOutOfTheNotificationArea) {
    test::DesktopEnv desktop({.pulse = false, .tray = true});
    ASSERT_TRUE(desktop.ok());
    test::TempDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    init_paths();
    QApplication& app = test::ui_app(true);
    // As at start-up; the icon's window carries this name.
    QApplication::setApplicationName("Talvo");
    ASSERT_TRUE(test::wait_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << desktop.output(
               "xwininfo -root -tree | grep -i tray; cat \"$XDG_RUNTIME_DIR/../tray.log\"");

    std::unique_ptr<Tray> tray(_build_tray(&app));
    // The host embeds the icon at 22 x 22.
    ASSERT_TRUE(test::wait_until([] { return test::x_mapped_windows("Talvo", 22, 22) == 1; }))
        << desktop.output("xwininfo -root -tree");

    // A message on screen is taken down by its own text only, and only while it shows.
    auto balloons = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && std::string(w->metaObject()->className()) == "QBalloonTip") ++n;
        return n;
    };
    tray->show_message("Talvo", "first", TrayIcon::Warning, 10000);
    ASSERT_TRUE(test::wait_until([&] { return balloons() == 1; }));
    tray->take_down_message("another");
    test::pump(100);
    EXPECT_EQ(balloons(), 1);
    tray->take_down_message("first");
    EXPECT_TRUE(test::wait_until([&] { return balloons() == 0; }));

    int icons_at_quit = -1;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] {
        // What the tray host shows once the icon's window has gone from the server.
        test::pump(200);
        icons_at_quit = test::x_mapped_windows("Talvo", 22, 22);
    });
    QTimer::singleShot(0, tray->quit_action(), &QAction::trigger);
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(icons_at_quit, 0);
}

}  // namespace
}  // namespace talvo
