// Keeps a capture on the default device of now after its device went away: the stream is
// opened again on the new default device at once, and again every `poll` while there is none,
// until it stands (followed) or `wait` has passed since the loss (gave up). The microphone and
// system audio follow their devices with this one state machine. Every call, and every step it
// takes, runs on its owner's device worker.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/device_worker.h"

namespace talvo {

// How long a lost capture waits for a new default device, and how often it asks meanwhile.
inline constexpr std::chrono::milliseconds FOLLOW_WAIT{1500};
inline constexpr std::chrono::milliseconds FOLLOW_POLL{250};

class DeviceFollower {
  public:
    struct Steps {
        // Opens the stream on the default device of now; empty when it stands, else why not.
        std::function<std::string()> open;
        std::function<void()> followed;
        std::function<void(const std::string& error)> gave_up;
    };
    DeviceFollower(DeviceWorker& worker, Steps steps, std::chrono::milliseconds wait = FOLLOW_WAIT,
                   std::chrono::milliseconds poll = FOLLOW_POLL);

    // The stream has ended with its device: following starts (a loss while following changes
    // nothing).
    void lost();
    // Following stops: the stream's owner has closed it, or opened it itself.
    void cancel();
    bool following() const { return following_; }

  private:
    void attempt(unsigned round);

    DeviceWorker& worker_;
    Steps steps_;
    std::chrono::milliseconds wait_;
    std::chrono::milliseconds poll_;
    bool following_ = false;
    unsigned round_ = 0;  // a poll of an earlier round (before a cancel) does nothing
    std::chrono::steady_clock::time_point since_;
};

}  // namespace talvo
