// What the computer plays, through the sound server (PulseAudio, or PipeWire's PulseAudio
// service): the monitor source of the default sink, and a silent playback stream on a sink.
// An output is carried by its sink's name: the server's own list changes order and length as
// sinks come and go. Each session is a connection with its own threaded main loop; stream
// callbacks run on it.
#include "platform/system_audio.h"
#include "platform/linux/pulse_loop.h"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <vector>

namespace talvo::platform {

namespace {

// A sink as the server lists it: silence is played on `name`, and capture reads from `monitor`,
// which is empty when the sink has none. Its place in the list gives its device numbers.
struct Sink {
    std::string name;
    std::string monitor;
    int rate = 0;
    int channels = 0;
};

// libpulse keeps the last error on the context, for failed stream calls too, so one helper serves
// both classes.
std::string context_error(pa_context* ctx) {
    return pa_strerror(pa_context_errno(ctx));
}

// A stream of a session; the session's loop must outlive it.
class PulseStream final : public SoundStream {
  public:
    // Makes nothing yet: `stream_` stays null until open_record() or open_playback() gets through
    // make().
    PulseStream(pa_threaded_mainloop* loop, pa_context* ctx) : loop_(loop), ctx_(ctx) {}
    // Takes the loop lock, so it must not run on the loop's thread. Holding the lock means no
    // callback is halfway through, and clearing the callbacks before disconnecting keeps the
    // resulting state change from reaching on_state as a lost device.
    ~PulseStream() override {
        if (!stream_) return;
        LoopLock lock(loop_);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }

    // Capture: `source` in 16-bit samples, blocks of LOOPBACK_FRAMES frames.
    std::string open_record(const std::string& source, int rate, int channels,
                            LoopbackCallback callback) {
        // Set before any callback is registered, so on_read cannot see them half made.
        callback_ = std::move(callback);
        channels_ = channels;
        // Room for one whole block, 1024 * 2 = 2048 samples in stereo. on_read empties the block
        // at that size and clear() keeps the capacity, so the loop's thread does not reallocate
        // it.
        block_.reserve(LOOPBACK_FRAMES * static_cast<std::size_t>(channels));
        const pa_sample_spec sample_format{PA_SAMPLE_S16LE, static_cast<uint32_t>(rate),
                                           static_cast<uint8_t>(channels)};
        LoopLock lock(loop_);
        if (std::string e = make(sample_format, "Meeting system audio"); !e.empty()) return e;
        pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
        pa_buffer_attr attr{};
        // The largest value leaves the limit to the server; fragsize asks for one block at a time
        // in bytes, 1024 * 2 * 2 = 4096 in stereo.
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(LOOPBACK_FRAMES * 2 * channels);
        // Kept on its source: when the output goes, the server would otherwise move the capture
        // to some other source without a word, and what plays would no longer be recorded.
        if (pa_stream_connect_record(
                stream_, source.c_str(), &attr,
                static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                               PA_STREAM_DONT_MOVE)) < 0)
            return context_error(ctx_);
        // Ready but still corked: no sound is delivered until start(), which leaves time to set
        // the lost callback.
        return wait_ready();
    }

    // Silence: 32-bit float, one channel, on `sink`.
    std::string open_playback(const std::string& sink, int rate) {
        const pa_sample_spec sample_format{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(rate), 1};
        LoopLock lock(loop_);
        if (std::string e = make(sample_format, "Meeting silence"); !e.empty()) return e;
        pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
        pa_buffer_attr attr{};
        // Only the target length is chosen, one buffer of 1024 * 4 = 4096 bytes; the fields set to
        // the largest value take the server's defaults.
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(LOOPBACK_FRAMES * sizeof(float));
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        if (pa_stream_connect_playback(
                stream_, sink.c_str(), &attr,
                static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY),
                nullptr, nullptr) < 0)
            return context_error(ctx_);
        return wait_ready();
    }

    std::string start() override { return cork(false); }
    void stop() override { cork(true); }
    void set_lost_callback(LostCallback callback) override {
        LoopLock lock(loop_);
        loss_.set(std::move(callback));
    }

  private:
    // Runs under the loop lock. The state callback is set before the caller connects the stream,
    // since that callback is what wakes wait_ready().
    std::string make(const pa_sample_spec& sample_format, const char* name) {
        if (!pa_sample_spec_valid(&sample_format)) return "the device's format is not supported";
        stream_ = pa_stream_new(ctx_, name, &sample_format, nullptr);
        if (!stream_) return context_error(ctx_);
        pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
        return {};
    }

    // Under the loop lock.
    std::string wait_ready() {
        // The wait gives up the lock while it sleeps, which lets the loop's thread move the state
        // on. Every stream and query of the session signals the same loop, so a wake-up may
        // concern something else and the state is read again each time.
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) return {};
            if (!PA_STREAM_IS_GOOD(state)) return context_error(ctx_);
            pa_threaded_mainloop_wait(loop_);
        }
    }

    // Sends the request and sleeps until it is no longer running; on_success stores the server's
    // answer in `ok_`. It must not be called from a stream callback, because the loop's thread
    // would then wait for itself.
    std::string cork(bool on) {
        LoopLock lock(loop_);
        pa_operation* op = pa_stream_cork(stream_, on ? 1 : 0, &PulseStream::on_success, this);
        if (!op) return context_error(ctx_);
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(op);
        return ok_ ? std::string() : context_error(ctx_);
    }

    // On the loop's thread, under its lock.
    static void on_state(pa_stream* stream, void* self) {
        auto* me = static_cast<PulseStream*>(self);
        me->loss_.on_state(stream, me->ctx_);
        pa_threaded_mainloop_signal(me->loop_, 0);
    }
    static void on_success(pa_stream*, int success, void* self) {
        auto* me = static_cast<PulseStream*>(self);
        me->ok_ = success != 0;
        pa_threaded_mainloop_signal(me->loop_, 0);
    }

    // The server hands over fragments of any size; they are cut into whole blocks.
    static void on_read(pa_stream* stream, size_t, void* self) {
        auto* me = static_cast<PulseStream*>(self);
        const std::size_t block_samples = LOOPBACK_FRAMES * static_cast<std::size_t>(me->channels_);
        const void* data = nullptr;
        size_t bytes = 0;
        // An error size also counts as more than 0 here; the peek then fails and ends the loop.
        while (pa_stream_readable_size(stream) > 0) {
            // Zero bytes means an empty buffer, which libpulse forbids dropping, so this returns
            // before the drop.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            const std::size_t n = bytes / sizeof(int16_t);
            const auto* samples = static_cast<const int16_t*>(data);
            // What does not fill a block stays in `block_` for the next fragment: in stereo, 3000
            // samples give one block of 2048 and leave 952 waiting.
            for (std::size_t i = 0; i < n; ++i) {
                // A hole in the stream (no data) is silence.
                me->block_.push_back(data ? samples[i] : int16_t{0});
                if (me->block_.size() == block_samples) {
                    // The same buffer is used for the next block, so the samples hold only during
                    // the call.
                    me->callback_(me->block_.data(), LOOPBACK_FRAMES);
                    me->block_.clear();
                }
            }
            // Only now, after copying, since the drop makes `data` invalid. A hole must be dropped
            // too, or the next peek would return it again.
            pa_stream_drop(stream);
        }
    }

    // Fills exactly what the server asks for: a request of 10000 bytes goes out as 4096, 4096 and
    // 1808. With no free callback libpulse copies the data, so the shared buffer can be reused at
    // once.
    static void on_write(pa_stream* stream, size_t bytes, void*) {
        static const char zeros[LOOPBACK_FRAMES * sizeof(float)] = {};
        while (bytes > 0) {
            const size_t n = bytes < sizeof zeros ? bytes : sizeof zeros;
            if (pa_stream_write(stream, zeros, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            bytes -= n;
        }
    }

    pa_threaded_mainloop* loop_;
    pa_context* ctx_;
    pa_stream* stream_ = nullptr;
    LoopbackCallback callback_;
    int channels_ = 1;
    std::vector<int16_t> block_;
    bool ok_ = false;
    StreamLoss loss_;  // guarded by the loop lock
};

class PulseSession final : public SoundSession {
  public:
    // Stopping the loop first ends its thread, so no callback runs during the rest; the loop is
    // freed last because the context uses its API. The null checks cover a connect() that failed
    // partway.
    ~PulseSession() override {
        if (loop_) pa_threaded_mainloop_stop(loop_);
        if (ctx_) {
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
        }
        if (loop_) pa_threaded_mainloop_free(loop_);
    }

    std::string connect() {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return "the sound server's main loop could not be made";
        ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Talvo");
        if (!ctx_) return "no connection to the sound server could be made";
        pa_context_set_state_callback(ctx_, &PulseSession::on_state, this);
        // A null server name means the user's default server, and NOAUTOSPAWN keeps libpulse from
        // launching one when none is running.
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return context_error(ctx_);
        // Taken before the thread starts, so no state change can slip in between reading the state
        // and going to sleep.
        LoopLock lock(loop_);
        if (pa_threaded_mainloop_start(loop_) < 0)
            return "the sound server's main loop did not start";
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(ctx_);
            if (state == PA_CONTEXT_READY) return {};
            if (!PA_CONTEXT_IS_GOOD(state)) return context_error(ctx_);
            pa_threaded_mainloop_wait(loop_);
        }
    }

    std::optional<LoopbackDevice> default_loopback() override {
        const std::optional<Sink> sink = find_sink(default_sink_name());
        if (!sink || sink->monitor.empty()) return std::nullopt;
        return LoopbackDevice{sink->name, sink->rate, sink->channels};
    }

    std::unique_ptr<SoundStream> open_loopback(const LoopbackDevice& device,
                                               LoopbackCallback callback,
                                               std::string* error) override {
        const std::optional<Sink> sink = find_sink(device.output);
        if (!sink || sink->monitor.empty()) return fail(error, no_output(device.output));
        auto stream = std::make_unique<PulseStream>(loop_, ctx_);
        std::string e =
            stream->open_record(sink->monitor, device.rate, device.channels, std::move(callback));
        if (!e.empty()) return fail(error, e);
        return stream;
    }

    std::unique_ptr<SoundStream> open_silence(const std::string& output, int rate,
                                              std::string* error) override {
        // A sink is named exactly: an empty name would let the server pick its default.
        if (output.empty() || !find_sink(output)) return fail(error, no_output(output));
        auto stream = std::make_unique<PulseStream>(loop_, ctx_);
        std::string e = stream->open_playback(output, rate);
        if (!e.empty()) return fail(error, e);
        return stream;
    }

  private:
    // Lets a caller store the reason and return null in one statement; `error` may be null when
    // the reason is not wanted.
    static std::unique_ptr<SoundStream> fail(std::string* error, std::string reason) {
        if (error) *error = std::move(reason);
        return nullptr;
    }

    static std::string no_output(const std::string& name) {
        return "no output device named \"" + name + "\"";
    }

    struct Query {
        PulseSession* session;
        std::optional<Sink> sink;
        std::string default_sink;
    };

    std::string default_sink_name() {
        Query q{this, {}, {}};
        LoopLock lock(loop_);
        run(pa_context_get_server_info(ctx_, &PulseSession::on_server, &q));
        return q.default_sink;
    }

    // The sink of that name as the server has it now; none when there is no such sink.
    std::optional<Sink> find_sink(const std::string& name) {
        if (name.empty()) return std::nullopt;
        Query q{this, {}, {}};
        LoopLock lock(loop_);
        run(pa_context_get_sink_info_by_name(ctx_, name.c_str(), &PulseSession::on_sink, &q));
        return std::move(q.sink);
    }

    // Under the loop lock: waits for the operation to end.
    void run(pa_operation* op) {
        if (!op) return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(op);
    }

    static void on_state(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseSession*>(self)->loop_, 0);
    }
    static void on_server(pa_context*, const pa_server_info* info, void* data) {
        auto* q = static_cast<Query*>(data);
        if (info && info->default_sink_name) q->default_sink = info->default_sink_name;
        pa_threaded_mainloop_signal(q->session->loop_, 0);
    }
    static void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* q = static_cast<Query*>(data);
        if (info && eol == 0)
            q->sink = Sink{info->name ? info->name : "",
                           info->monitor_source_name ? info->monitor_source_name : "",
                           static_cast<int>(info->sample_spec.rate),
                           static_cast<int>(info->sample_spec.channels)};
        // An unknown name ends the query with an error and no sink.
        if (eol) pa_threaded_mainloop_signal(q->session->loop_, 0);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
};

}  // namespace

// The sound server has no default sink, or its default sink has no monitor.
const char* const NO_LOOPBACK_ERROR = "No monitor of the default output device found";

// Hands out a session only once it is connected; otherwise its destructor clears up what connect()
// had made. Exceptions such as a failed allocation become an error text too, and `error` may be
// null.
std::unique_ptr<SoundSession> open_sound_session(std::string* error) {
    try {
        auto session = std::make_unique<PulseSession>();
        std::string e = session->connect();
        if (e.empty()) return session;
        if (error) *error = e;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    }
    return nullptr;
}

}  // namespace talvo::platform
