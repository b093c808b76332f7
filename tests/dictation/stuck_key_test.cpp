// A Windows-key release that the hook never sees, on a real X server: the capture's own chord
// and transition worker, fed by the real keyboard hook, end the take within a second of the
// key being up once the hook has gone blind, and keep it while the key is held.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "desktop/desktop_env.h"
#include "dictation/capture.h"
#include "dictation/chord.h"
#include "platform/keyboard_hook.h"

namespace talvo {
namespace {

using Clock = std::chrono::steady_clock;

struct Takes {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    Clock::time_point last;

    void add() {
        std::lock_guard lock(mutex);
        ++count;
        last = Clock::now();
        changed.notify_all();
    }
    bool wait_for(int n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return count >= n; });
    }
};

bool recording_within(bool want, std::chrono::milliseconds limit) {
    for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
        if (is_recording() == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return is_recording() == want;
}

TEST(StuckWinKey, ATakeWhoseReleaseTheHookMissedEndsOnceTheKeyIsUp) {
    test::DesktopEnv env({});
    ASSERT_TRUE(env.ok());
    Takes takes;
    set_transcribe_handler([&](Snapshot, double) { takes.add(); });

    // The hook as the program runs it, with the capture's own handlers.
    std::atomic<bool> ready{false};
    platform::KeyHandlers handlers;
    handlers.on_press = on_press;
    handlers.on_release = on_release;
    handlers.on_ready = [&] { ready = true; };
    std::string hook_error = "not run";
    std::jthread hook(
        [&](std::stop_token stop) { hook_error = platform::run_keyboard_hook(handlers, stop); });
    for (const auto deadline = Clock::now() + std::chrono::seconds(10);
         !ready && Clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ready.load());

    ASSERT_EQ(env.run("xdotool keydown super keydown ctrl"), 0);
    ASSERT_TRUE(recording_within(true, std::chrono::seconds(3)));
    // Held: the checks find the Windows key down and the take goes on.
    std::this_thread::sleep_for(3 * WIN_KEY_CHECK);
    EXPECT_TRUE(is_recording());

    // The hook goes blind; Ctrl's release alone does not end the take.
    hook.request_stop();
    hook.join();
    EXPECT_EQ(hook_error, "");
    ASSERT_EQ(env.run("xdotool keyup ctrl"), 0);
    std::this_thread::sleep_for(3 * WIN_KEY_CHECK);
    EXPECT_TRUE(is_recording());
    EXPECT_EQ(takes.count, 0);

    // The Windows key goes up unseen: the take ends as its release would, within a second.
    ASSERT_EQ(env.run("xdotool keyup super"), 0);
    const auto up = Clock::now();
    ASSERT_TRUE(takes.wait_for(1, std::chrono::seconds(3)));
    EXPECT_LT(takes.last - up, std::chrono::seconds(1));
    EXPECT_FALSE(is_recording());
    wait_for_transitions();
    EXPECT_EQ(takes.count, 1);
    set_transcribe_handler(nullptr);
}

}  // namespace
}  // namespace talvo
