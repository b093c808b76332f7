// The one state machine that keeps a capture on the default device after its device went away,
// for the microphone and system audio alike: how often it asks, when it gives up, and that a
// cancel (the meeting stopped) silences a poll still waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

#include "core/device_follower.h"
#include "core/device_worker.h"

namespace talvo {
namespace {

using namespace std::chrono_literals;

TEST(DeviceFollower, FollowsTheNewDeviceOrGivesUpAfterItsWait) {
    struct Case {
        const char* name;
        int opens_on;  // the attempt at which a device is there; 0 for never
        bool cancel;   // the owner closes the stream while it follows
        int attempts;  // at least this many; exactly, when `exact`
        bool exact;
        bool followed;
        bool gave_up;
    };
    // With a wait of 200 ms and a poll of 40 ms it asks about six times before it gives up.
    const Case cases[] = {
        {"a new device at once", 1, false, 1, true, true, false},
        {"a new device on the third poll", 3, false, 3, true, true, false},
        {"no device within the wait", 0, false, 4, false, false, true},
        {"cancelled while following", 0, true, 1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceWorker worker("Test follower");
        std::atomic<int> attempts{0}, followed{0}, gave_up{0};
        std::string error;
        DeviceFollower follower(worker,
                                DeviceFollower::Steps{
                                    [&] {
                                        const int n = ++attempts;
                                        return c.opens_on && n >= c.opens_on ? std::string()
                                                                             : "no device";
                                    },
                                    [&] { ++followed; },
                                    [&](const std::string& e) {
                                        error = e;
                                        ++gave_up;
                                    },
                                },
                                200ms, 40ms);
        const auto began = std::chrono::steady_clock::now();
        worker.post([&] {
            follower.lost();
            if (follower.following()) follower.lost();  // while following: nothing more
        });
        if (c.cancel) worker.post([&] { follower.cancel(); });
        worker.wait_idle();
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(followed.load(), c.followed ? 1 : 0);
        EXPECT_EQ(gave_up.load(), c.gave_up ? 1 : 0);
        if (c.exact) {
            EXPECT_EQ(attempts.load(), c.attempts);
        } else {
            EXPECT_GE(attempts.load(), c.attempts);
        }
        if (c.gave_up) {
            EXPECT_EQ(error, "no device");
            EXPECT_LE(attempts.load(), 7);
            EXPECT_GE(took, 200ms);
        }
        if (c.cancel) {
            EXPECT_EQ(attempts.load(), 1);
        }
        worker.post([&] { EXPECT_FALSE(follower.following()); });
        worker.wait_idle();
    }
}

// Jobs run in the order asked for, later ones when they are due; a worker that goes runs what
// is due and drops what is not.
TEST(DeviceWorker, RunsJobsInOrderAndDropsLaterOnesWhenItGoes) {
    std::string order;
    {
        DeviceWorker worker("Test worker");
        worker.post_after(60ms, [&] { order += "c"; });
        worker.post([&] { order += "a"; });
        worker.post([&] { order += "b"; });
        worker.wait_idle();
        EXPECT_EQ(order, "abc");
        worker.post_after(10s, [&] { order += "never"; });
        worker.post([&] { throw std::runtime_error("a job fails"); });
        worker.post([&] { order += "d"; });
    }
    EXPECT_EQ(order, "abcd");
}

}  // namespace
}  // namespace talvo
