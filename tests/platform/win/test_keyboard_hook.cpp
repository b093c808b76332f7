// The global keyboard hook. With a file name as argument, the program holds a focused window,
// creates that file once the hook is installed and expects the runner to type, on the X
// server: Super_L+Control_L down, Super_L up, Control_L up, Super_R+Control_R down, Super_R
// up, Control_R up, and the key "a". Without arguments it checks the rest only: a failing
// handler ends the hook with its reason, the system's key state follows the keys, and a stop
// asked for early ends it at once.
#include <windows.h>

#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "platform/key_injection.h"
#include "platform/keyboard_hook.h"
#include "window_util.h"

using namespace talvo::platform;

namespace {

struct Event {
    bool press;
    Key key;
    bool operator==(const Event& o) const { return press == o.press && key == o.key; }
};

std::ostream& operator<<(std::ostream& os, const std::vector<Event>& events) {
    for (const Event& e : events) os << (e.press ? " +" : " -") << std::hex << e.key << std::dec;
    return os;
}

class Recorder {
  public:
    KeyHandlers handlers(std::string ready_file) {
        return {[this](Key k) {
                    add({true, k});
                },
                [this](Key k) {
                    add({false, k});
                },
                [ready_file] { std::ofstream(ready_file) << "ready\n"; }};
    }
    // The events so far, with the presses that auto-repeat sends while a key is held dropped.
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    void add(Event e) {
        std::lock_guard lock(mutex_);
        if (e.press && !events_.empty() && events_.back() == e) return;
        events_.push_back(e);
    }
    std::mutex mutex_;
    std::vector<Event> events_;
};

// Real keys from the X server, as the runner types them into the focused Wine window.
void keys_from_the_desktop(const std::string& ready_file) {
    check::stage("keys from the desktop: the window");
    HWND window = check::make_window(L"talvo keyboard hook");
    CHECK(window != nullptr);
    check::pump_for(200);

    Recorder recorder;
    const KeyHandlers handlers = recorder.handlers(ready_file);
    std::string result = "not run";
    check::stage("keys from the desktop: the hook");
    std::jthread hook([&](std::stop_token stop) { result = run_keyboard_hook(handlers, stop); });

    const Key A = KEY_OTHER_BASE + 'A';
    const std::vector<Event> expected = {
        {true, KEY_LWIN}, {true, KEY_LCTRL}, {false, KEY_LWIN}, {false, KEY_LCTRL},
        {true, KEY_RWIN}, {true, KEY_RCTRL}, {false, KEY_RWIN}, {false, KEY_RCTRL},
        {true, A},        {false, A},
    };
    // The window's thread must run its messages for Wine to take the X server's keys.
    check::stage("keys from the desktop: the keys");
    check::pump_until([&] { return recorder.events().size() >= expected.size(); }, 20000);
    check::pump_for(200);  // nothing more should come

    check::stage("keys from the desktop: the stop");
    hook.request_stop();
    hook.join();
    CHECK_EQ(result, std::string());
    CHECK_EQ(recorder.events(), expected);
    DestroyWindow(window);
}

void send_key(WORD vk) {
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = vk;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
}

void failing_handler_ends_the_hook() {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int presses = 0;
    const KeyHandlers handlers{[&](Key) {
                                   ++presses;
                                   throw std::runtime_error("no room for the key");
                               },
                               nullptr, [ready] { SetEvent(ready); }};
    std::string result = "not run";
    std::stop_source stop;
    std::thread hook([&] {
        result = run_keyboard_hook(handlers, stop.get_token());
        SetEvent(ended);
    });
    CHECK(WaitForSingleObject(ready, 5000) == WAIT_OBJECT_0);
    send_key(VK_F13);
    send_key(VK_F14);
    // It ends by itself, without a stop.
    const bool ended_alone = WaitForSingleObject(ended, 5000) == WAIT_OBJECT_0;
    CHECK(ended_alone);
    if (!ended_alone) stop.request_stop();
    hook.join();
    CHECK(result.find("no room for the key") != std::string::npos);
    CHECK_EQ(presses, 1);  // nothing more is delivered after the failure
    CloseHandle(ready);
    CloseHandle(ended);
}

// The paste's own Ctrl+V is not reported; another program's synthetic keys are.
void own_injected_keys_are_left_out() {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::mutex mutex;
    std::vector<Event> events;
    auto add = [&](Event e) {
        std::lock_guard lock(mutex);
        events.push_back(e);
    };
    const KeyHandlers handlers{[&](Key k) {
                                   add({true, k});
                               },
                               [&](Key k) {
                                   add({false, k});
                               },
                               [ready] { SetEvent(ready); }};
    std::string result = "not run";
    std::stop_source stop;
    std::thread hook([&] { result = run_keyboard_hook(handlers, stop.get_token()); });
    CHECK(WaitForSingleObject(ready, 5000) == WAIT_OBJECT_0);
    CHECK_EQ(press_ctrl_v(), std::string());
    send_key(VK_F13);
    const Key F13 = KEY_OTHER_BASE + VK_F13;
    check::pump_until(
        [&] {
            std::lock_guard lock(mutex);
            return !events.empty() && events.back() == Event{false, F13};
        },
        5000);
    stop.request_stop();
    hook.join();
    CHECK_EQ(result, std::string());
    std::lock_guard lock(mutex);
    CHECK_EQ(events, (std::vector<Event>{{true, F13}, {false, F13}}));
    CloseHandle(ready);
}

void send_key_event(WORD vk, bool up) {
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &in, sizeof(INPUT));
}

// Keys as text, for the checks' messages.
std::string keys_text(const std::vector<Key>& keys) {
    std::string text;
    for (Key k : keys) text += " " + std::to_string(k);
    return text;
}

// The system's key state, which the chord asks before a start: a key reads down while it is
// held and up once it has been let go, also from inside the hook's handler for another key.
void key_state_follows_the_keys() {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::mutex mutex;
    bool win_seen = false;
    std::vector<Key> up_at_win_press;
    const KeyHandlers handlers{
        [&](Key k) {
            if (k != KEY_LWIN) return;
            std::vector<Key> up = keys_reported_up({KEY_CTRL, KEY_LCTRL, KEY_RCTRL});
            std::lock_guard lock(mutex);
            up_at_win_press = up;
            win_seen = true;
        },
        nullptr, [ready] { SetEvent(ready); }};
    std::string result = "not run";
    std::stop_source stop;
    std::thread hook([&] { result = run_keyboard_hook(handlers, stop.get_token()); });
    CHECK(WaitForSingleObject(ready, 5000) == WAIT_OBJECT_0);

    const Key F13 = KEY_OTHER_BASE + VK_F13;
    const std::vector<Key> all = {KEY_WIN, KEY_LWIN, KEY_RWIN, KEY_CTRL, KEY_LCTRL, KEY_RCTRL, F13};
    CHECK_EQ(keys_text(keys_reported_up(all)), keys_text(all));
    send_key_event(VK_LCONTROL, false);
    send_key_event(VK_F13, false);
    CHECK(check::pump_until([&] { return keys_reported_up({KEY_LCTRL}).empty(); }, 5000));
    CHECK_EQ(keys_text(keys_reported_up(all)), keys_text({KEY_WIN, KEY_LWIN, KEY_RWIN, KEY_RCTRL}));
    send_key_event(VK_LWIN, false);
    CHECK(check::pump_until(
        [&] {
            std::lock_guard lock(mutex);
            return win_seen;
        },
        5000));
    {
        std::lock_guard lock(mutex);
        CHECK_EQ(keys_text(up_at_win_press), keys_text({KEY_RCTRL}));
    }
    send_key_event(VK_LWIN, true);
    send_key_event(VK_F13, true);
    send_key_event(VK_LCONTROL, true);
    CHECK(check::pump_until([&] { return keys_reported_up(all) == all; }, 5000));
    stop.request_stop();
    hook.join();
    CHECK_EQ(result, std::string());
    CloseHandle(ready);
}

void stop_before_start() {
    std::stop_source stop;
    stop.request_stop();
    bool ready = false;
    const KeyHandlers handlers{nullptr, nullptr, [&] { ready = true; }};
    CHECK_EQ(run_keyboard_hook(handlers, stop.get_token()), std::string());
    CHECK(ready);
}

}  // namespace

int main(int argc, char** argv) {
    check::end_if_hung_after(50000);
    if (argc > 1) keys_from_the_desktop(argv[1]);
    check::stage("a failing handler");
    failing_handler_ends_the_hook();
    check::stage("own injected keys");
    own_injected_keys_are_left_out();
    check::stage("key state");
    key_state_follows_the_keys();
    check::stage("stop before start");
    stop_before_start();
    return check::summary(argc > 1 ? "keyboard hook" : "keyboard hook (without desktop keys)");
}
