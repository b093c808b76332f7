// The capture of what the computer plays, for one recorder: the loopback stream of the default
// output and the silence renderer beside it, set up at a meeting's start and following the new
// default output when its own goes away. Every call, and every step it takes, runs on the
// recorder's device thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/device_follower.h"
#include "core/device_worker.h"
#include "meetings/chunk_audio.h"
#include "platform/system_audio.h"

namespace talvo {

// The system-audio objects that the finalize step releases, in this order: the silence
// stream (stopped, then closed), the silence session, the capture session.
struct SystemAudioObjects {
    std::unique_ptr<platform::SoundSession> capture_session;
    std::unique_ptr<platform::SoundSession> silence_session;
    std::unique_ptr<platform::SoundStream> silence_stream;
    void release();
};

class LoopbackCapture {
  public:
    // Every block: `frames` frames of `channels` interleaved samples, on the sound system's
    // thread; it must not wait for anything.
    using Block = std::function<void(const int16_t* samples, std::size_t frames, int channels)>;
    struct Handlers {
        // The blocks' format, once it is known and before the first block can come.
        std::function<void(const CaptureFormat& format)> format;
        // The capture stands.
        std::function<void()> started;
        // No capture: at the start (`at_start`), or after its output went away and no new
        // default output came within FOLLOW_WAIT; with the reason.
        std::function<void(const std::string& error, bool at_start)> unavailable;
        // The capture's output went away: no block of it comes any more.
        std::function<void()> lost;
        // The capture stands on the new default output.
        std::function<void()> followed;
    };

    LoopbackCapture(DeviceWorker& worker, Block block);

    // Sets the capture up: the capture's connection to the sound system, the loopback device
    // of the default output, the silence renderer, the capture stream.
    void start(Handlers handlers);
    // Stops following and closes the capture stream; hands the other objects over.
    SystemAudioObjects close();

  private:
    // The silence renderer and the capture stream on `device`; the capture's reason on failure.
    std::string open_on(const platform::LoopbackDevice& device);
    // The capture on the default output of now, in the format it began with.
    std::string open_default_output();
    void lost(unsigned capture_no, const std::string& reason);
    void gave_up(const std::string& error);

    DeviceWorker& worker_;
    Block block_;
    Handlers handlers_;
    bool active_ = false;  // between a start and its close
    std::unique_ptr<platform::SoundStream> stream_;
    SystemAudioObjects objects_;
    CaptureFormat format_;
    unsigned capture_no_ = 0;  // a lost capture must be the current one
    DeviceFollower follower_;
};

}  // namespace talvo
