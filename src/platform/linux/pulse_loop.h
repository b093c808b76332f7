// The sound server's threaded main loop, shared by the microphone and the system-audio streams,
// and how a stream tells its owner that it has ended by itself.
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <string>
#include <utility>

namespace talvo::platform {

// Holds the main loop's lock for a scope.
class LoopLock {
  public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

// A stream's end as its owner hears of it: a stream that was ready and then fails or ends has
// lost its device (the sink or source was removed) or the server. The owner is told once, with
// the server's reason. Used on the loop's thread or under its lock.
class StreamLoss {
  public:
    void set(std::function<void(const std::string&)> tell) { tell_ = std::move(tell); }
    bool watched() const { return static_cast<bool>(tell_); }

    // From the stream's state callback.
    void on_state(pa_stream* stream, pa_context* ctx) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) was_ready_ = true;
        if (!was_ready_ || PA_STREAM_IS_GOOD(state) || !tell_ || told_) return;
        told_ = true;
        tell_(pa_strerror(pa_context_errno(ctx)));
    }

  private:
    std::function<void(const std::string&)> tell_;
    bool was_ready_ = false;
    bool told_ = false;
};

}  // namespace talvo::platform
