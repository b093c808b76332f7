// The overlay on a real X server with a window manager that focuses new windows: showing it
// leaves the keyboard focus with the window that had it, and it sits at its place.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QScreen>
#include <QWindow>
#include <memory>

#include "desktop/desktop_env.h"
#include "support/ui_test_app.h"
#include "support/x_focus.h"
#include "ui/recording_overlay.h"

namespace talvo {
namespace {

class OverlayOnX11 : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        desktop = std::make_unique<test::DesktopEnv>(test::DesktopEnv::Options{});
        if (!desktop->ok()) return;
        wm_home = std::make_unique<test::TempDir>();
        wm = test::start_window_manager(wm_home->path().string());
        test::ui_app(true);
    }
    static void TearDownTestSuite() {
        test::stop_process(wm);
        wm_home.reset();
        desktop.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(desktop->ok()) << "no X server could be started";
        ASSERT_GT(wm, 0) << "openbox did not start";
    }
    static std::unique_ptr<test::DesktopEnv> desktop;
    static std::unique_ptr<test::TempDir> wm_home;
    static pid_t wm;
};
std::unique_ptr<test::DesktopEnv> OverlayOnX11::desktop;
std::unique_ptr<test::TempDir> OverlayOnX11::wm_home;
pid_t OverlayOnX11::wm = -1;

TEST_F(OverlayOnX11, ShowingItLeavesTheFocusWhereItWas) {
    QLineEdit editor;
    editor.setWindowTitle("editor");
    editor.resize(400, 40);
    editor.move(100, 400);
    editor.show();
    editor.activateWindow();
    ASSERT_TRUE(test::wait_until([&] {
        return QGuiApplication::focusWindow() == editor.windowHandle() &&
               test::x_focus_window() == editor.winId();
    }));

    RecordingOverlay overlay;
    overlay.set_state("recording");
    ASSERT_TRUE(test::wait_until([&] { return overlay.windowHandle()->isExposed(); }));
    test::pump(300);
    EXPECT_EQ(QGuiApplication::focusWindow(), editor.windowHandle());
    EXPECT_EQ(test::x_focus_window(), editor.winId());
    EXPECT_TRUE(editor.hasFocus());

    overlay.set_state("processing");
    test::pump(100);
    EXPECT_EQ(test::x_focus_window(), editor.winId());

    // Where it is on the screen: 16 px from the right edge, 20 px from the top.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(overlay.frameGeometry().topLeft(),
              QPoint(screen.right() + 1 - 16 - overlay.width(), screen.top() + 20));
    overlay.set_state("idle");
    EXPECT_TRUE(test::wait_until([&] { return !overlay.windowHandle()->isExposed(); }));
}

}  // namespace
}  // namespace talvo
