// The one owner of the microphone: a single capture stream of the default input (16000 Hz,
// one channel, 32-bit float) that push-to-talk and a meeting from the microphone share. Each
// user holds it with a tap of its own, which gets every block; the stream is open while
// anyone holds it. Opening, closing and following the device run on the microphone's own
// worker: no call here waits for a device, and a stream whose device goes away follows the
// new default input for everyone who holds it.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/device_follower.h"
#include "core/device_worker.h"
#include "platform/audio_input.h"

namespace talvo {

inline constexpr int MIC_RATE = 16000;

class Microphone {
  public:
    // Every block: on the sound system's thread; it must not wait for anything.
    using Tap = std::function<void(const float* samples, std::size_t frames)>;
    // What a holder hears of the stream, on the microphone's worker: it stands (`opened`, for
    // each hold once the stream is there), it could not be opened (`open_failed`), its device
    // went away (`lost`, with the sound system's reason), it stands on the new default input
    // (`followed`), or no input came within FOLLOW_WAIT (`gave_up`, with the last error).
    enum class Event { opened, open_failed, lost, followed, gave_up };
    using Notice = std::function<void(Event event, const std::string& detail)>;

    Microphone();
    ~Microphone();
    Microphone(const Microphone&) = delete;
    Microphone& operator=(const Microphone&) = delete;

    // Any thread; returns at once. Gives the hold's number.
    int hold(Tap tap, Notice notice = nullptr);
    // Any thread. Once it has returned, the hold's tap and notice run no more; the stream
    // closes (on the worker) when nobody holds it.
    void release(int hold);
    // Opens the stream again when it delivers nothing (no block within the last second): the
    // sound system is asked afresh for its default input. A stream that delivers is kept, so
    // that another holder's audio is not cut.
    void restart();
    // How many holds there are.
    std::size_t holds() const {
        std::lock_guard guard(lock_);
        return holders_.size();
    }
    // Whether the stream stands now.
    bool open() const { return open_.load(); }
    // Returns once every request asked for so far has been carried out. Not on the worker.
    void settle() { worker_.wait_idle(); }

  private:
    struct Holder {
        int id;
        Tap tap;
        Notice notice;
        std::atomic<bool> alive{true};
        std::atomic<int> calls{0};
    };
    using HolderPtr = std::shared_ptr<Holder>;

    std::vector<HolderPtr> holders() const;
    void deliver(const float* samples, std::size_t frames);
    void tell(Event event, const std::string& detail);
    // Worker: opens the stream when someone holds it and it is not there, closes it when
    // nobody does; the error of a failed open.
    std::string open_stream();
    void close_stream();
    void serve(const HolderPtr& holder);
    void settle_holders();

    mutable std::mutex lock_;
    std::vector<HolderPtr> holders_;  // guarded by lock_
    int next_id_ = 0;                 // guarded by lock_
    std::atomic<bool> open_{false};
    std::atomic<long long> last_block_ms_{0};  // steady clock, ms; 0 before the first block

    // The worker's alone.
    std::unique_ptr<platform::AudioInput> stream_;
    unsigned stream_no_ = 0;  // a lost stream must be the current one
    DeviceFollower follower_;
    DeviceWorker worker_{"Microphone"};  // last: its jobs end before the rest goes
};

// The program's microphone, made at its first use.
Microphone& microphone();

}  // namespace talvo
