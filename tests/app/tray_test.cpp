// The tray icon: its menu, clicks on the icon, Quit, and launching at log-in through the
// autostart entry.
#include <sys/wait.h>
#include <unistd.h>
#include <QAction>
#include <QMenu>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/launch_at_login.h"
#include "app/tray.h"
#include "platform/app_data_dir.h"
#include "platform/launch_at_login.h"
#include "ui/dashboard_fixture.h"
#include "ui/dashboard_window.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

// A private configuration folder, so that the autostart entry is the test's own.
class TrayTest : public test::DashboardFixture {
  protected:
    void SetUp() override {
        DashboardFixture::SetUp();
        config_ = home_.path() / "config";
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        setenv("HOME", home_.path().c_str(), 1);
    }
    void TearDown() override {
        _dash = nullptr;
        DashboardFixture::TearDown();
    }
    fs::path entry() const { return config_ / "autostart" / "Talvo.desktop"; }
    std::string exec_line() const { return entry_key("Exec="); }
    std::string entry_key(const std::string& key) const {
        std::ifstream in(entry());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key, 0) == 0) return line.substr(key.size());
        return {};
    }
    void write_entry(const std::string& content) {
        fs::create_directories(entry().parent_path());
        std::ofstream(entry()) << content;
    }

    test::TempDir home_;
    fs::path config_;
};

TEST_F(TrayTest, MenuAndTooltip) {
    std::unique_ptr<Tray> tray(_build_tray(&test::ui_app()));
    EXPECT_EQ(tray->icon()->toolTip(), "Talvo — Win+Ctrl to dictate");
    EXPECT_TRUE(tray->icon()->isVisible());
    EXPECT_EQ(tray->icon()->contextMenu(), tray->menu());
    QStringList items;
    for (QAction* a : tray->menu()->actions()) items << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(items, (QStringList{"Open Talvo", "-", "Launch at startup", "-", "Quit"}));
    EXPECT_TRUE(tray->startup_action()->isCheckable());
    // The configuration folder is new and holds no entry, so the item starts unticked.
    EXPECT_FALSE(tray->startup_action()->isChecked());
}

// The icon's signal is emitted directly, so the test needs no real notification area to click in.
TEST_F(TrayTest, OnlyADoubleClickOpensTheDashboard) {
    DashboardWindow dash;
    _dash = &dash;
    std::unique_ptr<Tray> tray(_build_tray(&test::ui_app()));
    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::MiddleClick,
                        QSystemTrayIcon::Context, QSystemTrayIcon::Unknown}) {
        emit tray->icon()->activated(reason);
        EXPECT_FALSE(dash.isVisible()) << reason;
    }
    emit tray->icon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(dash.isVisible());
    // Also after it was hidden to the tray.
    dash._hide_to_tray();
    ASSERT_FALSE(dash.isVisible());
    emit tray->icon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(dash.isVisible());

    dash.hide();
    tray->open_action()->trigger();
    EXPECT_TRUE(dash.isVisible());
}

// There is nothing to compare: the test passes when both ways of opening return without a crash.
TEST_F(TrayTest, OpenWithoutADashboardDoesNothing) {
    std::unique_ptr<Tray> tray(_build_tray(&test::ui_app()));
    tray->open_action()->trigger();
    emit tray->icon()->activated(QSystemTrayIcon::DoubleClick);
}

TEST_F(TrayTest, QuitHidesTheIconThenEndsTheLoopThoughTheDashboardIsShown) {
    QApplication& app = test::ui_app();
    // A shown dashboard refuses to close; Quit must end the loop all the same.
    DashboardWindow dash;
    _dash = &dash;
    dash.show();
    std::unique_ptr<Tray> tray(_build_tray(&app));
    // Starts as true so that the last check fails if aboutToQuit is never emitted.
    bool icon_visible_at_quit = true;
    QObject::connect(&app, &QCoreApplication::aboutToQuit,
                     [&] { icon_visible_at_quit = tray->icon()->isVisible(); });
    // Triggered from inside the loop, because a quit requested before exec() has no effect.
    QTimer::singleShot(0, tray->quit_action(), &QAction::trigger);
    // If Quit does not end the loop, this does after five seconds, and the exit code 99 fails the
    // test instead of leaving it hanging.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(icon_visible_at_quit);
}

TEST_F(TrayTest, AnEntryForAnotherProgramShowsTickedAndIsReplacedOrRemoved) {
    // Whatever the entry holds, it counts as on.
    for (const char* content : {"[Desktop Entry]\nExec=\"/usr/bin/other\"\n", "\x01garbage"}) {
        write_entry(content);
        // Built after the entry is written, so the tick shows what was on disk at that time.
        std::unique_ptr<Tray> tray(_build_tray(&test::ui_app()));
        EXPECT_TRUE(tray->startup_action()->isChecked());
        // Untick: gone. Tick: this program's quoted path.
        tray->startup_action()->trigger();
        EXPECT_FALSE(tray->startup_action()->isChecked());
        EXPECT_FALSE(fs::exists(entry()));
        tray->startup_action()->trigger();
        EXPECT_TRUE(fs::exists(entry()));
        EXPECT_EQ(exec_line(), "\"" + platform::executable_path().string() + "\"");
        EXPECT_TRUE(_is_startup_enabled());
    }
}

// Switching off without an entry must not even create the autostart folder.
TEST_F(TrayTest, UntickingWhenAbsentIsSilent) {
    _set_startup(false);
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(fs::exists(config_ / "autostart"));
    EXPECT_FALSE(_is_startup_enabled());
}

TEST_F(TrayTest, TheEntrysCommandLineIsQuotedForDesktopEntries) {
    struct Case {
        std::string path;
        std::string exec;
        std::string try_exec;  // the program a session looks for before it starts the entry
    };
    const Case cases[] = {
        {"/opt/Talvo App/bin/talvo", R"("/opt/Talvo App/bin/talvo")", "/opt/Talvo App/bin/talvo"},
        {R"(/opt/a"b/talvo)", R"("/opt/a\\"b/talvo")", R"(/opt/a"b/talvo)"},
        {"/opt/$HOME/`x`/talvo", R"("/opt/\\$HOME/\\`x\\`/talvo")", "/opt/$HOME/`x`/talvo"},
        {R"(/opt/back\slash/talvo)", R"("/opt/back\\\\slash/talvo")", R"(/opt/back\\slash/talvo)"},
        {"/opt/100%/talvo", R"("/opt/100%%/talvo")", "/opt/100%/talvo"},
        {"/opt/two\nlines/talvo", R"("/opt/two\nlines/talvo")", R"(/opt/two\nlines/talvo)"},
    };
    for (const Case& c : cases) {
        platform::write_login_item(STARTUP_NAME, "\"" + c.path + "\"");
        EXPECT_EQ(exec_line(), c.exec) << c.path;
        EXPECT_EQ(entry_key("TryExec="), c.try_exec) << c.path;
    }
    // Nothing is left beside the entry.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(entry().parent_path())) ++files;
    EXPECT_EQ(files, 1u);
}

// A package upgrade replaces the program file while the program runs: the entry written then
// names the program's path, not the replaced file's (the system marks that one "(deleted)").
// The test runs a copy of itself, which replaces its own file and then ticks the entry.
TEST_F(TrayTest, AfterTheProgramFileIsReplacedTheEntryNamesTheProgram) {
    if (const char* config = std::getenv("TALVO_TEST_ENTRY_CONFIG")) {
        std::error_code ec;
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        ASSERT_FALSE(ec);
        fs::copy_file(self, self.string() + ".new", ec);
        ASSERT_FALSE(ec) << ec.message();
        fs::rename(self.string() + ".new", self, ec);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_TRUE(fs::read_symlink("/proc/self/exe").string().ends_with(" (deleted)"));
        setenv("XDG_CONFIG_HOME", config, 1);
        _set_startup(true);
        return;
    }
    const fs::path copy = home_.path() / "bin" / "talvo";
    fs::create_directories(copy.parent_path());
    fs::copy_file("/proc/self/exe", copy);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("TALVO_TEST_ENTRY_CONFIG", config_.c_str(), 1);
        execl(copy.c_str(), copy.c_str(),
              "--gtest_filter=TrayTest.AfterTheProgramFileIsReplacedTheEntryNamesTheProgram",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(exec_line(), "\"" + copy.string() + "\"");
    EXPECT_EQ(entry_key("TryExec="), copy.string());
}

TEST_F(TrayTest, TheEntryFollowsXdgConfigHomeOrHome) {
    // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
    for (const char* value : {"", "relative/config"}) {
        setenv("XDG_CONFIG_HOME", value, 1);
        _set_startup(true);
        const fs::path in_home = home_.path() / ".config" / "autostart" / "Talvo.desktop";
        EXPECT_TRUE(fs::exists(in_home)) << value;
        EXPECT_TRUE(_is_startup_enabled());
        // Removed in each round, so that an entry from one value cannot satisfy the check for the
        // next.
        _set_startup(false);
        EXPECT_FALSE(fs::exists(in_home));
    }
    // The third way to the fallback: the variable is not set at all, as opposed to empty or
    // relative.
    unsetenv("XDG_CONFIG_HOME");
    _set_startup(true);
    EXPECT_TRUE(fs::exists(home_.path() / ".config" / "autostart" / "Talvo.desktop"));
}

}  // namespace
}  // namespace talvo
