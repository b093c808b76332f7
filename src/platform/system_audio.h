// What the computer plays: the loopback capture of the default output device, and a silent
// output stream that keeps the output running while it is captured.
//
// Devices are numbered as the sound system lists them, each output device followed at once by
// its loopback capture: so the output device of the loopback capture at index i is at i - 1.
//
// A session is one connection to the sound system ("an instance" of it); the streams opened
// on a session must be destroyed before the session. Destroying a stream stops and closes it,
// and once its destructor has returned its callback runs no more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace talvo::platform {

// Frames in every block that a loopback capture delivers (and in every buffer of the silence).
inline constexpr std::size_t LOOPBACK_FRAMES = 1024;

struct LoopbackDevice {
    int index = 0;
    int rate = 0;      // default sample rate, a whole number of Hz
    int channels = 0;  // maximum number of input channels
};

// One block: LOOPBACK_FRAMES frames of `channels` interleaved signed 16-bit samples.
using LoopbackCallback = std::function<void(const int16_t* samples, std::size_t frames)>;

// A capture that has ended by itself (its device went away, the sound system dropped it), with
// the reason in the sound system's words. Called at most once, on a sound-system thread: it
// must not wait for anything, nor destroy the stream.
using LostCallback = std::function<void(const std::string& reason)>;

class SoundStream {
  public:
    virtual ~SoundStream() = default;
    SoundStream(const SoundStream&) = delete;
    SoundStream& operator=(const SoundStream&) = delete;
    // Gives the reason on failure, empty on success.
    virtual std::string start() = 0;
    // Stops delivering; failures are ignored.
    virtual void stop() = 0;
    // Set before start(): told when the stream ends by itself. A stream stays on its device:
    // when the device goes, the stream ends and says so instead of moving elsewhere.
    virtual void set_lost_callback(LostCallback callback) = 0;

  protected:
    SoundStream() = default;
};

class SoundSession {
  public:
    virtual ~SoundSession() = default;
    SoundSession(const SoundSession&) = delete;
    SoundSession& operator=(const SoundSession&) = delete;

    // The loopback capture of the default output device, or none.
    virtual std::optional<LoopbackDevice> default_loopback() = 0;
    // Opens (does not start) a capture of `device`: 16-bit samples at `device.rate` with
    // `device.channels`, blocks of LOOPBACK_FRAMES frames; the sound system converts when these
    // differ from the device's own format. Null with `*error` set on failure.
    virtual std::unique_ptr<SoundStream> open_loopback(const LoopbackDevice& device,
                                                       LoopbackCallback callback,
                                                       std::string* error) = 0;
    // Opens (does not start) a stream that plays silence on the output device at
    // `output_index`: 32-bit float, one channel, `rate` Hz, LOOPBACK_FRAMES frames a buffer.
    virtual std::unique_ptr<SoundStream> open_silence(int output_index, int rate,
                                                      std::string* error) = 0;

  protected:
    SoundSession() = default;
};

// Why a session finds no loopback capture of the default output, in this platform's words
// (Windows: "No WASAPI loopback device found").
extern const char* const NO_LOOPBACK_ERROR;

// A new connection to the sound system; null with `*error` set when it cannot be made.
std::unique_ptr<SoundSession> open_sound_session(std::string* error);

// Whether loopback capture exists on this computer, fixed when the program loads (the first
// call answers it and every later call gives the same answer).
bool loopback_available();

}  // namespace talvo::platform
