// What the computer plays: the loopback capture of the default output device, and a silent
// output stream that keeps the output running while it is captured.
//
// A device is named as the sound system names it (the PulseAudio sink, the Windows endpoint
// id), never by its place in a list: the list changes during the very device changes that a
// capture following the default output goes through.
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
    std::string output;  // the output device whose sound is captured, by its name
    int rate = 0;        // default sample rate, a whole number of Hz
    int channels = 0;    // maximum number of input channels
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
    // Opens (does not start) a capture of what `device.output` plays: 16-bit samples at
    // `device.rate` with `device.channels`, blocks of LOOPBACK_FRAMES frames; the sound system
    // converts when these differ from the device's own format. Null with `*error` set on
    // failure (an output of that name that is gone, or never was, among them).
    virtual std::unique_ptr<SoundStream> open_loopback(const LoopbackDevice& device,
                                                       LoopbackCallback callback,
                                                       std::string* error) = 0;
    // Opens (does not start) a stream that plays silence on the output device named `output`:
    // 32-bit float, one channel, `rate` Hz, LOOPBACK_FRAMES frames a buffer.
    virtual std::unique_ptr<SoundStream> open_silence(const std::string& output, int rate,
                                                      std::string* error) = 0;

  protected:
    SoundSession() = default;
};

// Why a session finds no loopback capture of the default output, in this platform's words
// (Windows: "No WASAPI loopback device found").
extern const char* const NO_LOOPBACK_ERROR;

// A new connection to the sound system; null with `*error` set when it cannot be made.
std::unique_ptr<SoundSession> open_sound_session(std::string* error);

// Whether loopback capture of the default output can be had now. Every call asks the sound
// system afresh (a sound server started after the program, an output plugged in later), so it
// may wait on the sound system: never call it on the GUI thread.
bool loopback_available();

}  // namespace talvo::platform
