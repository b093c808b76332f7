// Capture from the default input device: 32-bit float samples at a given rate and channel
// count, delivered to a callback on the sound system's own thread.
//
// Every open stream holds the sound library's initialisation; the first open initialises it
// (and so scans the devices afresh) and the last close releases it. A stream opened again
// after every stream was closed therefore finds the devices as they are now, and closing one
// stream never pulls the library out from under another.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace talvo::platform {

struct InputFormat {
    int rate = 16000;
    int channels = 1;
    // Frames of every block; 0 makes it half the suggested latency (at least 10 ms). Blocks
    // keep this size whatever pace other clients set the sound system to.
    unsigned long frames_per_block = 0;
    // How much latency the host may add (larger blocks, fewer wake-ups); 0 for its lowest.
    double suggested_latency_s = 0.0;
};

// Called for every block: `frames` frames of `channels` interleaved samples. Runs on the audio
// thread: it must not wait for anything.
using InputCallback = std::function<void(const float* samples, std::size_t frames)>;

// A stream that has ended because its device went away (or the sound system dropped it), with
// the reason in the sound system's words. Called at most once, on the sound system's thread: it
// must not wait for anything, nor destroy the stream.
using InputLostCallback = std::function<void(const std::string& reason)>;

// A running capture stream. Destroying it stops and closes the stream (failures are ignored);
// once the destructor has returned the callback runs no more.
class AudioInput {
  public:
    virtual ~AudioInput() = default;
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

  protected:
    AudioInput() = default;
};

// Opens and starts a stream on the default input device. On failure gives null and sets
// `*error` to the reason, in words ("no input device found", "Invalid sample rate", ...).
// Without `on_lost`, a stream whose device goes away goes on from whatever input the sound
// system gives it next; with it, the stream stays on its device, ends with it and says so
// through `on_lost` (its owner opens the new default input itself).
std::unique_ptr<AudioInput> open_default_input(const InputFormat& format, InputCallback callback,
                                               std::string* error,
                                               InputLostCallback on_lost = nullptr);

}  // namespace talvo::platform
