/*
 * Retries a lost stream by letting each failed attempt post the next one to the worker, tagged
 * with the round it belongs to.
 */
#include "core/device_follower.h"

namespace talvo {

DeviceFollower::DeviceFollower(DeviceWorker& worker, Steps steps, std::chrono::milliseconds wait,
                               std::chrono::milliseconds poll)
    : worker_(worker), steps_(std::move(steps)), wait_(wait), poll_(poll) {}

void DeviceFollower::lost() {
    if (following_) return;
    following_ = true;
    since_ = std::chrono::steady_clock::now();
    attempt(++round_);
}

void DeviceFollower::cancel() {
    following_ = false;
    ++round_;
}

void DeviceFollower::attempt(unsigned round) {
    // A poll posted in round 1 finds round_ at 2 after a cancel, or at 3 after a further loss, and
    // its chain ends here.
    if (!following_ || round != round_) return;
    const std::string error = steps_.open();
    if (error.empty()) {
        following_ = false;
        if (steps_.followed) steps_.followed();
        return;
    }
    if (std::chrono::steady_clock::now() - since_ < wait_) {
        worker_.post_after(poll_, [this, round] { attempt(round); });
        return;
    }
    following_ = false;
    if (steps_.gave_up) steps_.gave_up(error);
}

}  // namespace talvo
