// The default input straight from the sound server (PulseAudio, or PipeWire's PulseAudio
// service) through libpulse: no ALSA device scan, no plug-ins. Each stream is a connection with
// its own threaded main loop; its read callback runs on that loop's thread.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <vector>

#include "platform/audio_input.h"
#include "platform/linux/pulse_loop.h"

namespace talvo::platform {

namespace {

// The lowest latency asked for when the caller leaves it to the host.
constexpr double LOWEST_FRAGMENT_S = 0.01;

// Frames of every block handed over: the caller's block size, or half the latency it allows
// (so that the audio of a take's last moments is never more than that behind). The server's
// own fragments follow the pace its other clients set (a few samples each beside a client at
// low latency), so they are gathered and cut into blocks of this size.
std::size_t block_frames(const InputFormat& format) {
    double frames = static_cast<double>(format.frames_per_block);
    if (frames == 0)
        frames = std::max(format.suggested_latency_s / 2, LOWEST_FRAGMENT_S) * format.rate;
    return static_cast<std::size_t>(std::max(1.0, frames));
}

class PulseInput final : public AudioInput {
  public:
    PulseInput(InputCallback callback, InputLostCallback on_lost) : callback_(std::move(callback)) {
        loss_.set(std::move(on_lost));
    }
    ~PulseInput() override {
        if (!loop_) return;
        {
            LoopLock lock(loop_);
            if (stream_) {
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                pa_stream_set_read_callback(stream_, nullptr, nullptr);
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
            }
            if (ctx_) {
                pa_context_set_state_callback(ctx_, nullptr, nullptr);
                pa_context_disconnect(ctx_);
                pa_context_unref(ctx_);
            }
        }
        // No callback runs once the loop's thread has stopped.
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    // Gives the reason on failure, empty on success.
    std::string open(const InputFormat& format) {
        channels_ = format.channels;
        block_samples_ = block_frames(format) * static_cast<std::size_t>(format.channels);
        pending_.reserve(block_samples_);
        const pa_sample_spec sample_format{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(format.rate),
                                           static_cast<uint8_t>(format.channels)};
        if (!pa_sample_spec_valid(&sample_format)) return "Invalid sample rate or channel count";
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return "the sound server's event loop could not be made";
        ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Talvo");
        if (!ctx_) return "no connection to the sound server could be made";
        pa_context_set_state_callback(ctx_, &PulseInput::on_context_state, this);
        // A missing server is a missing microphone: none is started for the program.
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return server_error();
        if (pa_threaded_mainloop_start(loop_) < 0)
            return "the sound server's event loop could not be started";

        LoopLock lock(loop_);
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(ctx_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) return server_error();
            pa_threaded_mainloop_wait(loop_);
        }
        stream_ = pa_stream_new(ctx_, "Microphone", &sample_format, nullptr);
        if (!stream_) return pa_strerror(pa_context_errno(ctx_));
        pa_stream_set_state_callback(stream_, &PulseInput::on_stream_state, this);
        pa_stream_set_read_callback(stream_, &PulseInput::on_read, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(block_samples_ * sizeof(float));
        // An owner that hears of a lost device keeps the stream on it: the server would
        // otherwise move it to some other source without a word.
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | (loss_.watched() ? PA_STREAM_DONT_MOVE : PA_STREAM_NOFLAGS));
        if (pa_stream_connect_record(stream_, nullptr, &attr, flags) < 0)
            return pa_strerror(pa_context_errno(ctx_));
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) return {};
            // The server has no source to record from.
            if (!PA_STREAM_IS_GOOD(state)) {
                const int err = pa_context_errno(ctx_);
                return err == PA_ERR_NOENTITY ? "no input device found" : pa_strerror(err);
            }
            pa_threaded_mainloop_wait(loop_);
        }
    }

  private:
    std::string server_error() const {
        return std::string("cannot reach the sound server: ") + pa_strerror(pa_context_errno(ctx_));
    }

    static void on_context_state(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseInput*>(self)->loop_, 0);
    }
    // On the loop's thread.
    static void on_stream_state(pa_stream* stream, void* self) {
        auto* me = static_cast<PulseInput*>(self);
        me->loss_.on_state(stream, me->ctx_);
        pa_threaded_mainloop_signal(me->loop_, 0);
    }

    // The server's fragments, gathered and cut into blocks of the fixed size; a hole in the
    // stream is silence.
    static void on_read(pa_stream* stream, size_t, void* self) {
        auto* me = static_cast<PulseInput*>(self);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            me->gather(static_cast<const float*>(data), bytes / sizeof(float));
            pa_stream_drop(stream);
        }
    }

    // Appends `n` samples (silence when `samples` is null) and hands over every whole block.
    void gather(const float* samples, std::size_t n) {
        while (n > 0) {
            const std::size_t take = std::min(n, block_samples_ - pending_.size());
            if (samples) {
                pending_.insert(pending_.end(), samples, samples + take);
                samples += take;
            } else {
                pending_.resize(pending_.size() + take, 0.0f);
            }
            n -= take;
            if (pending_.size() == block_samples_) {
                callback_(pending_.data(), block_samples_ / static_cast<std::size_t>(channels_));
                pending_.clear();
            }
        }
    }

    InputCallback callback_;
    StreamLoss loss_;  // the loop's thread only, once the stream is connected
    int channels_ = 1;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::size_t block_samples_ = 1;
    std::vector<float> pending_;  // the block being gathered; the loop's thread only
};

}  // namespace

std::unique_ptr<AudioInput> open_default_input(const InputFormat& format, InputCallback callback,
                                               std::string* error, InputLostCallback on_lost) {
    std::string reason;
    try {
        auto stream = std::make_unique<PulseInput>(std::move(callback), std::move(on_lost));
        reason = stream->open(format);
        if (reason.empty()) return stream;
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (error) *error = reason;
    return nullptr;
}

}  // namespace talvo::platform
