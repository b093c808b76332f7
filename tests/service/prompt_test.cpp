// The sign-in prompt from a worker thread: overlay idle, the tray message and the dashboard,
// on the GUI thread, every time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <thread>

#include "core/handles.h"
#include "service/sign_in_prompt.h"

namespace talvo {
namespace {

// Three fakes record what the prompt asks of the overlay, the dashboard and the tray, and the test
// reads their records afterwards. The prompt runs on a worker thread that is joined before the GUI
// thread handles its events, so the records are read with no worker left running.
struct Overlay : OverlayHandle {
    std::vector<std::string> states;
    void set_state(const std::string& s) override { states.push_back(s); }
};

struct Dashboard : DashboardHandle {
    int shown = 0;
    bool on_gui = true;
    void refresh_stats() override {}
    void show_and_raise() override {
        ++shown;
        // Once false it stays false, so one call from a wrong thread is enough to fail. It starts
        // true, so it proves something only together with the count.
        on_gui = on_gui && QThread::currentThread() == qApp->thread();
    }
    void show_update_banner(const std::string&, const std::string&) override {}
};

struct Tray : TrayHandle {
    struct Message {
        std::string title, text;
        TrayIcon icon;
        int msecs;
    };
    std::vector<Message> messages;
    bool on_gui = true;
    void show_message(const std::string& title, const std::string& text, TrayIcon icon,
                      int msecs) override {
        messages.push_back({title, text, icon, msecs});
        on_gui = on_gui && QThread::currentThread() == qApp->thread();
    }
};

// Nothing here runs an event loop, so work queued for the GUI thread waits for processEvents. A
// prompt that waited for that work itself would hang in the join.
void prompt_from_worker() {
    std::thread(_prompt_sign_in).join();
    QCoreApplication::processEvents();
}

TEST(SignInPrompt, ShowsTheMessageAndTheDashboardEveryTime) {
    int argc = 0;
    // Must exist before the first prompt, as qApp and its thread are what the fakes compare with.
    QCoreApplication app(argc, nullptr);
    Overlay overlay;
    Dashboard dashboard;
    Tray tray;
    _over = &overlay;
    _dash = &dashboard;
    _tray = &tray;

    prompt_from_worker();
    prompt_from_worker();

    EXPECT_EQ(overlay.states, (std::vector<std::string>{"idle", "idle"}));
    ASSERT_EQ(tray.messages.size(), 2u);
    for (const auto& m : tray.messages) {
        EXPECT_EQ(m.title, "Talvo — Sign in required");
        EXPECT_EQ(m.text, "Open Talvo and sign in with your email to continue dictating.");
        EXPECT_EQ(m.icon, TrayIcon::Warning);
        EXPECT_EQ(m.msecs, 6000);
    }
    EXPECT_TRUE(tray.on_gui);
    EXPECT_EQ(dashboard.shown, 2);
    EXPECT_TRUE(dashboard.on_gui);

    // Missing objects are skipped.
    _tray = nullptr;
    _dash = nullptr;
    prompt_from_worker();
    // The overlay is still told once more with the other two gone: two prompts before, three
    // states now.
    EXPECT_EQ(overlay.states.size(), 3u);
    _over = nullptr;
    prompt_from_worker();
    EXPECT_EQ(tray.messages.size(), 2u);
    EXPECT_EQ(dashboard.shown, 2);
}

}  // namespace
}  // namespace talvo
