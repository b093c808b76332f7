// The default input through PortAudio's WASAPI host API (shared mode, so that other programs
// keep the microphone too). One reference count of PortAudio's initialisation for every stream
// of the process.
#include "platform/audio_input.h"

#include <portaudio.h>

#include <algorithm>
#include <mutex>

namespace talvo::platform {

namespace {

std::mutex init_lock;
int open_streams = 0;  // guarded by init_lock

// Takes one hold of PortAudio's initialisation; the first hold initialises it.
PaError acquire_library() {
    std::lock_guard lock(init_lock);
    if (open_streams == 0) {
        const PaError err = Pa_Initialize();
        if (err != paNoError) return err;
    }
    ++open_streams;
    return paNoError;
}

// Gives one hold back; the last one terminates PortAudio, so that the next open rescans.
void release_library() {
    std::lock_guard lock(init_lock);
    if (open_streams > 0 && --open_streams == 0) Pa_Terminate();
}

class PortAudioInput final : public AudioInput {
  public:
    explicit PortAudioInput(InputCallback callback) : callback_(std::move(callback)) {}
    ~PortAudioInput() override {
        if (stream_) {
            Pa_StopStream(stream_);
            Pa_CloseStream(stream_);
        }
        if (holds_library_) release_library();
    }

    // Gives the reason on failure, empty on success.
    std::string open(const InputFormat& format) {
        if (const PaError err = acquire_library(); err != paNoError) return Pa_GetErrorText(err);
        holds_library_ = true;
        PaStreamParameters in{};
        // WASAPI's default input when that host API is there, else PortAudio's default.
        const PaHostApiIndex wasapi = Pa_HostApiTypeIdToHostApiIndex(paWASAPI);
        const PaHostApiInfo* api = wasapi >= 0 ? Pa_GetHostApiInfo(wasapi) : nullptr;
        in.device = api ? api->defaultInputDevice : Pa_GetDefaultInputDevice();
        // paNoDevice is a device index, not an error code: it has no text of its own.
        if (in.device == paNoDevice) return "no input device found";
        const PaDeviceInfo* info = Pa_GetDeviceInfo(in.device);
        if (!info) return Pa_GetErrorText(paInvalidDevice);
        in.channelCount = format.channels;
        in.sampleFormat = paFloat32;
        in.suggestedLatency = std::max(info->defaultLowInputLatency, format.suggested_latency_s);
        const unsigned long frames =
            format.frames_per_block ? format.frames_per_block : paFramesPerBufferUnspecified;
        PaError err = Pa_OpenStream(&stream_, &in, nullptr, format.rate, frames, paNoFlag,
                                    &PortAudioInput::on_block, this);
        if (err != paNoError) {
            stream_ = nullptr;
            return Pa_GetErrorText(err);
        }
        err = Pa_StartStream(stream_);
        if (err != paNoError) {
            Pa_CloseStream(stream_);
            stream_ = nullptr;
            return Pa_GetErrorText(err);
        }
        return {};
    }

  private:
    static int on_block(const void* input, void*, unsigned long frames,
                        const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
        auto* me = static_cast<PortAudioInput*>(self);
        if (input) me->callback_(static_cast<const float*>(input), frames);
        return paContinue;
    }

    InputCallback callback_;
    PaStream* stream_ = nullptr;
    bool holds_library_ = false;
};

}  // namespace

std::unique_ptr<AudioInput> open_default_input(const InputFormat& format, InputCallback callback,
                                               std::string* error) {
    std::string reason;
    try {
        // A stream that fails to open gives its hold back as it goes.
        auto stream = std::make_unique<PortAudioInput>(std::move(callback));
        reason = stream->open(format);
        if (reason.empty()) return stream;
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (error) *error = reason;
    return nullptr;
}

}  // namespace talvo::platform
