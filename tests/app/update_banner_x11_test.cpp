// The newer-version balloon in a real notification area (Xvfb with a tray host): the update
// check reads the local service's version file and the dashboard posts the balloon to the
// tray icon; an equal or older version shows none.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSystemTrayIcon>
#include <memory>
#include <thread>

#include "app/tray.h"
#include "app/update_check.h"
#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "service/token_maker.h"
#include "support/local_service.h"
#include "support/ui_test_app.h"
#include "ui/dashboard_window.h"

namespace talvo {
namespace {

// The texts of the balloon windows shown now.
QStringList balloon_texts() {
    QStringList texts;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || qstrcmp(w->metaObject()->className(), "QBalloonTip") != 0) continue;
        for (QLabel* label : w->findChildren<QLabel*>()) texts << label->text();
    }
    return texts;
}

TEST(UpdateBannerOnX11, ANewerVersionShowsTheBalloonAndNoOtherDoes) {
    test::DesktopEnv desktop({.pulse = false, .tray = true});
    ASSERT_TRUE(desktop.ok());
    test::TempDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    test::TempDataDir data_dir;
    QApplication& app = test::ui_app(true);
    QApplication::setApplicationName("Talvo");
    ASSERT_TRUE(test::wait_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    test::LocalService::Options o;
    o.recognizer = false;
    test::LocalService service(o);
    ASSERT_TRUE(service.running()) << service.error();

    auto dash = std::make_unique<DashboardWindow>();
    _dash = dash.get();
    std::unique_ptr<Tray> tray(_build_tray(&app));
    _tray.store(tray.get());

    for (const char* version : {"2.4.0", "2.3.9"}) {
        SCOPED_TRACE(version);
        ASSERT_TRUE(service.announce_version(std::string(R"({"version": ")") + version +
                                             R"(", "installer_url": "https://x/setup.exe"})"));
        std::thread(check_for_update).join();
        test::pump(1000);
        EXPECT_TRUE(balloon_texts().isEmpty()) << balloon_texts().join(" | ").toStdString();
    }

    ASSERT_TRUE(service.announce_version(
        R"({"version": "v2.5.0", "installer_url": "https://x/setup.exe"})"));
    std::thread(check_for_update).detach();
    EXPECT_TRUE(test::wait_until([] { return !balloon_texts().isEmpty(); }, 10000));
    const QStringList texts = balloon_texts();
    EXPECT_TRUE(texts.contains("Talvo")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("v2.5.0 is available. Visit localhost to update."))
        << texts.join(" | ").toStdString();

    _tray.store(nullptr);
    _dash = nullptr;
}

}  // namespace
}  // namespace talvo
