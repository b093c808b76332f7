// The X11 keyboard hook against a real X server, with keys sent as a user's through XTEST.
#include "platform/keyboard_hook.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "desktop/desktop_env.h"
#include "platform/linux/injected_keys.h"

namespace talvo::platform {
namespace {

struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<char, Key>> events;  // '+' press, '-' release
    bool ready = false;
    pid_t hook_tid = 0;

    void add(char kind, Key key) {
        std::lock_guard lock(mutex);
        events.emplace_back(kind, key);
        changed.notify_all();
    }
    template <class Pred>
    bool wait(Pred pred) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return pred(); });
    }
};

class KeyboardHookTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(desktop.ok());
        KeyHandlers handlers;
        handlers.on_press = [this](Key k) {
            seen.add('+', k);
            if (k == stall_on.load()) {
                stall_on = 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            }
        };
        handlers.on_release = [this](Key k) { seen.add('-', k); };
        handlers.on_ready = [this] {
            std::lock_guard lock(seen.mutex);
            seen.ready = true;
            seen.hook_tid = gettid();
            seen.changed.notify_all();
        };
        hook = std::thread(
            [this, handlers] { result = run_keyboard_hook(handlers, stop.get_token()); });
        ASSERT_TRUE(seen.wait([&] { return seen.ready; }));
    }
    void TearDown() override {
        stop.request_stop();
        if (hook.joinable()) hook.join();
    }
    test::DesktopEnv desktop{{}};
    Seen seen;
    std::atomic<Key> stall_on{0};  // the hook's handler sleeps 1.5 s at this key's next press
    std::stop_source stop;
    std::thread hook;
    std::string result = "not finished";
};

TEST_F(KeyboardHookTest, SeesTheChordAndMapsTheKeys) {
    ASSERT_EQ(
        desktop.run("xdotool keydown super+ctrl && xdotool keyup super && xdotool keyup ctrl"
                    " && xdotool keydown Super_R Control_R && xdotool keyup Super_R Control_R"),
        0);
    ASSERT_TRUE(seen.wait([&] { return seen.events.size() >= 8; }));
    std::vector<std::pair<char, Key>> chord{
        {'+', KEY_LWIN}, {'+', KEY_LCTRL}, {'-', KEY_LWIN}, {'-', KEY_LCTRL}};
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(std::vector(seen.events.begin(), seen.events.begin() + 4), chord);
    // xdotool adds the left modifiers of its own to the right keys; the right keys are there.
    auto saw = [&](char kind, Key key) {
        return std::count(seen.events.begin(), seen.events.end(), std::pair{kind, key}) == 1;
    };
    EXPECT_TRUE(saw('+', KEY_RWIN) && saw('-', KEY_RWIN));
    EXPECT_TRUE(saw('+', KEY_RCTRL) && saw('-', KEY_RCTRL));
}

TEST_F(KeyboardHookTest, AutoRepeatComesAsPressesOnly) {
    // A key held for a second repeats; the repeats reach the handlers as presses, and the one
    // release comes when the key is let go.
    ASSERT_EQ(desktop.run("xdotool keydown Control_L; sleep 0.1; xdotool keydown a; sleep 1.2;"
                          " xdotool keyup a; xdotool keyup Control_L"),
              0);
    ASSERT_TRUE(seen.wait([&] {
        return !seen.events.empty() && seen.events.back() == std::pair{'-', KEY_LCTRL};
    }));
    std::lock_guard lock(seen.mutex);
    size_t releases_of_a = 0, presses_of_a = 0;
    for (auto [kind, key] : seen.events) {
        if (key == KEY_LCTRL || key == KEY_LWIN) continue;
        (kind == '+' ? presses_of_a : releases_of_a)++;
    }
    EXPECT_GE(presses_of_a, 1u);
    EXPECT_EQ(releases_of_a, 1u);
}

// The program's own keys, sent as the paste sends them (noted, then a marker behind them) on a
// connection of the test's own.
struct OwnKeys {
    Display* display = XOpenDisplay(nullptr);
    ~OwnKeys() {
        if (display) XCloseDisplay(display);
    }
    unsigned code(KeySym sym) const { return XKeysymToKeycode(display, sym); }
};

using Events = std::vector<std::pair<char, Key>>;
constexpr Key A = KEY_OTHER_BASE + 38, B = KEY_OTHER_BASE + 56;  // keycodes of a and b

TEST_F(KeyboardHookTest, OwnKeysAreLeftOutHoweverLateTheHookReadsThem) {
    OwnKeys own;
    ASSERT_TRUE(own.display);
    ASSERT_EQ(own.code(XK_a) + KEY_OTHER_BASE, A);
    // The hook sits in a handler for longer than a second while the paste's keys come.
    stall_on = A;
    ASSERT_EQ(desktop.run("xdotool key a"), 0);
    ASSERT_TRUE(seen.wait([&] { return !seen.events.empty(); }));
    x11::send_own_keys(own.display, {{own.code(XK_Control_L), true},
                                     {own.code(XK_v), true},
                                     {own.code(XK_v), false},
                                     {own.code(XK_Control_L), false}});
    ASSERT_EQ(desktop.run("xdotool key b"), 0);
    ASSERT_TRUE(seen.wait([&] { return seen.events.size() >= 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.events, (Events{{'+', A}, {'-', A}, {'+', B}, {'-', B}}));
}

// A key event of the program's own that the server drops (a press of a key already down, a
// release of one that is up) never comes back; its note must not take the user's next event
// of that key for the program's.
TEST_F(KeyboardHookTest, AnOwnKeyThatNeverComesDoesNotSwallowTheUsersNext) {
    OwnKeys own;
    ASSERT_TRUE(own.display);
    const unsigned ctrl = own.code(XK_Control_L);
    struct Case {
        const char* name;
        const char* before;  // the user's keys before the program's own
        bool own_press;
        const char* after;
        Events expected;
    };
    const Case cases[] = {
        {"a press while the user holds Ctrl",
         "xdotool keydown Control_L",
         true,
         "xdotool keyup Control_L; xdotool keydown Control_L; xdotool keyup Control_L",
         {{'+', KEY_LCTRL}, {'-', KEY_LCTRL}, {'+', KEY_LCTRL}, {'-', KEY_LCTRL}}},
        {"a release while Ctrl is up",
         "true",
         false,
         "xdotool keydown Control_L; xdotool keyup Control_L",
         {{'+', KEY_LCTRL}, {'-', KEY_LCTRL}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(seen.mutex);
            seen.events.clear();
        }
        ASSERT_EQ(desktop.run(c.before), 0);
        x11::send_own_keys(own.display, {{ctrl, c.own_press}});
        ASSERT_EQ(desktop.run(c.after), 0);
        ASSERT_TRUE(seen.wait([&] { return seen.events.size() >= c.expected.size(); }))
            << "a key of the user's was taken for the program's own";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.events, c.expected);
    }
}

// How often the thread has given up the processor of its own accord: once per wake-up.
long voluntary_switches(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

TEST_F(KeyboardHookTest, SleepsWhileNoKeyIsPressed) {
    const long before = voluntary_switches(seen.hook_tid);
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LE(voluntary_switches(seen.hook_tid) - before, 2) << "the hook thread wakes by itself";
    // And a stop still ends it at once.
    stop.request_stop();
    hook.join();
    EXPECT_EQ(result, "");
}

TEST_F(KeyboardHookTest, StopsWhenAsked) {
    stop.request_stop();
    hook.join();
    EXPECT_EQ(result, "");
}

}  // namespace
}  // namespace talvo::platform
