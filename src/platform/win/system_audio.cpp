// What the computer plays, through WASAPI: the loopback capture of the default render
// endpoint, and a render stream of silence that keeps the endpoint running (a loopback capture
// gets no packets while nothing plays). An output is carried by its endpoint id.
//
// COM objects are used only on the thread that made them: a session makes its device list
// afresh for each question, on the asking thread, and lets go of it before it answers; each
// stream has a thread of its own that opens the endpoint, runs it and closes it, and the
// stream's calls are handed to that thread.
//
// A stream's thread waits on the audio engine's event, which it signals once a period. A
// loopback client in event mode is not signalled on every version of Windows (older ones never
// signal it), so the wait is bounded: with no signal the thread still takes the packets every
// LONGEST_WAIT_MS, well within the shared buffer.
#include "platform/system_audio.h"

#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/wasapi.h"
#include "platform/win/wide_text.h"

namespace talvo::platform {

namespace {

using namespace wasapi;

constexpr REFERENCE_TIME BUFFER_100NS = 200 * 10000;  // 200 ms of shared buffer
constexpr DWORD LONGEST_WAIT_MS = 40;

// Scales by 32767 and clamps: 1.0 gives 32767, -1.0 gives -32767, and -1.5 scales to -49150.5 and
// gives -32768. NaN is caught first because it fails both range tests and would reach lrintf,
// whose result for it is unspecified.
int16_t to_int16(float v) {
    const float scaled = v * 32767.0f;
    if (!(scaled == scaled)) return 0;
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    return static_cast<int16_t>(std::lrintf(scaled));
}

std::string no_output(const std::string& name) {
    return "no output device named \"" + name + "\"";
}

// The active render endpoint of that id, on the calling thread; null with `*error` set when
// there is none.
Com<IMMDevice> render_endpoint(IMMDeviceEnumerator* enumerator, const std::string& id,
                               std::string* error) {
    Com<IMMDevice> device;
    Com<IMMEndpoint> endpoint;
    EDataFlow flow = eCapture;
    DWORD state = 0;
    if (id.empty() || FAILED(enumerator->GetDevice(win::to_wide(id).c_str(), device.put())) ||
        FAILED(device->QueryInterface(__uuidof(IMMEndpoint),
                                      reinterpret_cast<void**>(endpoint.put()))) ||
        FAILED(endpoint->GetDataFlow(&flow)) || flow != eRender ||
        FAILED(device->GetState(&state)) || state != DEVICE_STATE_ACTIVE) {
        *error = no_output(id);
        device.reset();
    }
    return device;
}

// One stream: a shared-mode client on a render endpoint (its loopback capture, or silence
// played on it), on a thread of its own that makes, uses and releases every COM object of it.
class WasapiStream final : public SoundStream {
  public:
    // A capture of what the endpoint plays, at `rate` and `channels`: when the endpoint mixes in
    // another format, the audio engine converts (a capture that follows a new endpoint keeps its
    // meeting's format).
    WasapiStream(std::string endpoint, int rate, int channels, LoopbackCallback callback)
        : endpoint_(std::move(endpoint)),
          capture_(true),
          want_rate_(rate),
          want_channels_(channels),
          callback_(std::move(callback)) {}
    // Silence played on the endpoint.
    explicit WasapiStream(std::string endpoint) : endpoint_(std::move(endpoint)), capture_(false) {}

    ~WasapiStream() override {
        if (thread_.joinable()) {
            ask(Command::Quit);
            thread_.join();
        }
        if (command_event_) CloseHandle(command_event_);
        if (audio_event_) CloseHandle(audio_event_);
    }

    // Starts the stream's thread and opens the endpoint there. Gives the reason on failure.
    std::string open() {
        command_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        audio_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!command_event_ || !audio_event_) return "the stream's events could not be made";
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::exception& e) {
            return e.what();
        }
        return ask(Command::Open);
    }

    std::string start() override { return ask(Command::Start); }
    void stop() override { ask(Command::Stop); }
    void set_lost_callback(LostCallback callback) override {
        std::lock_guard lock(mutex_);
        lost_ = std::move(callback);
    }

  private:
    enum class Command { None, Open, Start, Stop, Quit };

    // Hands a command to the stream's thread and waits for its answer.
    std::string ask(Command command) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return command_ == Command::None; });
        command_ = command;
        answered_ = false;
        SetEvent(command_event_);
        done_.wait(lock, [this] { return answered_; });
        std::string answer = std::move(answer_);
        command_ = Command::None;
        done_.notify_all();
        return answer;
    }

    // The stream's thread: commands, and the packets while the stream runs.
    void run() {
        ComThread com;
        bool quit = false;
        while (!quit) {
            const HANDLE events[2] = {command_event_, audio_event_};
            WaitForMultipleObjects(running_ ? 2 : 1, events, FALSE,
                                   running_ ? LONGEST_WAIT_MS : INFINITE);
            Command command;
            {
                std::lock_guard lock(mutex_);
                command = answered_ ? Command::None : command_;
            }
            if (command != Command::None) {
                std::string answer = execute(command);
                quit = command == Command::Quit;
                std::lock_guard lock(mutex_);
                answer_ = std::move(answer);
                answered_ = true;
                done_.notify_all();
            }
            if (running_ && !quit) move_packets();
        }
    }

    std::string execute(Command command) {
        switch (command) {
            case Command::Open:
                return connect();
            case Command::Start: {
                if (running_) return {};
                if (!client_) return "the stream is not open";
                if (!capture_) fill_silence();  // a render stream starts with a full buffer
                const HRESULT hr = client_->Start();
                if (FAILED(hr)) return hr_text("IAudioClient::Start", hr);
                running_ = true;
                return {};
            }
            case Command::Stop:
                if (running_) client_->Stop();
                running_ = false;
                return {};
            case Command::Quit:
                if (running_) client_->Stop();
                running_ = false;
                capture_client_.reset();
                render_client_.reset();
                client_.reset();
                return {};
            case Command::None:
                break;
        }
        return {};
    }

    // On the stream's thread: finds the endpoint by its id and makes its client there.
    std::string connect() {
        Com<IMMDeviceEnumerator> enumerator;
        if (std::string e = make_enumerator(&enumerator); !e.empty()) return e;
        std::string error;
        Com<IMMDevice> device = render_endpoint(enumerator.get(), endpoint_, &error);
        if (!device) return error;
        if (std::string e = init(device.get()); !e.empty()) return e;
        HRESULT hr;
        if (capture_)
            hr = client_->GetService(__uuidof(IAudioCaptureClient),
                                     reinterpret_cast<void**>(capture_client_.put()));
        else
            hr = client_->GetService(__uuidof(IAudioRenderClient),
                                     reinterpret_cast<void**>(render_client_.put()));
        return FAILED(hr) ? hr_text("IAudioClient::GetService", hr) : std::string();
    }

    // The client, signalled by the audio engine where the endpoint allows it; otherwise (a
    // new client: each is initialised once) paced by the bounded wait alone.
    std::string init(IMMDevice* device) {
        HRESULT hr = E_FAIL;
        for (const bool events : {true, false}) {
            MixFormat mix;
            if (std::string e = activate_client(device, &client_, &mix); !e.empty()) return e;
            if (capture_ && !converts(mix) && mix.layout != Layout::Float32 &&
                mix.layout != Layout::Int16)
                return "the device's format is not supported";
            hr = initialize(mix, events ? AUDCLNT_STREAMFLAGS_EVENTCALLBACK : 0);
            if (FAILED(hr)) continue;
            if (events && FAILED(client_->SetEventHandle(audio_event_))) continue;
            return buffer_size();
        }
        return hr_text("IAudioClient::Initialize", hr);
    }

    // Whether a capture asks the audio engine for a format other than the endpoint's own.
    bool converts(const MixFormat& mix) const {
        return capture_ && want_rate_ > 0 && want_channels_ > 0 &&
               (mix.rate != want_rate_ || mix.channels != want_channels_);
    }

    HRESULT initialize(const MixFormat& mix, DWORD events) {
        const DWORD flags = (capture_ ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0) | events;
        layout_ = mix.layout;
        channels_ = static_cast<std::size_t>(mix.channels);
        if (!converts(mix)) {
            return client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, BUFFER_100NS, 0,
                                       mix.format.get(), nullptr);
        }
        WAVEFORMATEX pcm{};
        pcm.wFormatTag = WAVE_FORMAT_PCM;
        pcm.nChannels = static_cast<WORD>(want_channels_);
        pcm.nSamplesPerSec = static_cast<DWORD>(want_rate_);
        pcm.wBitsPerSample = 16;
        pcm.nBlockAlign = static_cast<WORD>(2 * want_channels_);
        pcm.nAvgBytesPerSec = pcm.nSamplesPerSec * pcm.nBlockAlign;
        layout_ = Layout::Int16;
        channels_ = static_cast<std::size_t>(want_channels_);
        return client_->Initialize(
            AUDCLNT_SHAREMODE_SHARED,
            flags | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
            BUFFER_100NS, 0, &pcm, nullptr);
    }

    std::string buffer_size() {
        const HRESULT hr = client_->GetBufferSize(&buffer_frames_);
        if (FAILED(hr)) return hr_text("IAudioClient::GetBufferSize", hr);
        block_.reserve(LOOPBACK_FRAMES * channels_);
        return {};
    }

    void move_packets() {
        if (!capture_) {
            fill_silence();
            return;
        }
        const std::string lost = drain_capture();
        if (lost.empty()) return;
        // The endpoint went away (AUDCLNT_E_DEVICE_INVALIDATED: unplugged, disabled) or the
        // audio service stopped: the capture has ended.
        client_->Stop();
        running_ = false;
        LostCallback tell;
        {
            std::lock_guard lock(mutex_);
            tell = lost_;
        }
        if (tell) tell(lost);
    }

    // Every packet that is ready, cut into blocks of LOOPBACK_FRAMES frames. Gives the reason
    // when the capture has ended, empty otherwise.
    std::string drain_capture() {
        UINT32 packet = 0;
        for (;;) {
            HRESULT hr = capture_client_->GetNextPacketSize(&packet);
            // ended() gives an empty text for a passing failure, which run() takes as nothing
            // lost: this poll ends and the next one tries again.
            if (FAILED(hr)) return ended(hr_text("IAudioCaptureClient::GetNextPacketSize", hr), hr);
            if (packet == 0) return {};
            BYTE* data = nullptr;
            UINT32 frames = 0;
            DWORD flags = 0;
            hr = capture_client_->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
            if (FAILED(hr)) return ended(hr_text("IAudioCaptureClient::GetBuffer", hr), hr);
            const bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
            // Counts samples, not frames: 480 stereo frames are 960 interleaved values.
            const std::size_t n = static_cast<std::size_t>(frames) * channels_;
            for (std::size_t i = 0; i < n; ++i) {
                int16_t v = 0;
                // With the silent flag set, the packet's bytes mean nothing and are not read.
                // Zeros are still pushed, so the blocks keep pace with time.
                if (!silent) {
                    // The other branch may assume 16-bit samples because init() lets a capture
                    // through with Float32 or Int16 only.
                    v = layout_ == Layout::Float32
                            ? to_int16(reinterpret_cast<const float*>(data)[i])
                            : reinterpret_cast<const int16_t*>(data)[i];
                }
                block_.push_back(v);
                // Blocks do not follow packet borders: what is left of a packet stays in block_
                // until later packets fill it up. The callback gets a pointer into block_, whose
                // contents are overwritten afterwards, so it must copy what it keeps.
                if (block_.size() == LOOPBACK_FRAMES * channels_) {
                    callback_(block_.data(), LOOPBACK_FRAMES);
                    block_.clear();
                }
            }
            // Hands the packet back before the next one is asked for. The callback has run while
            // the packet was held, so a slow callback holds up the capture.
            capture_client_->ReleaseBuffer(frames);
        }
    }

    // A failure that ends the capture for good; others are passing and the next wake retries.
    static std::string ended(std::string text, HRESULT hr) {
        if (hr == AUDCLNT_E_DEVICE_INVALIDATED) return "the output device went away (" + text + ")";
        if (hr == AUDCLNT_E_SERVICE_NOT_RUNNING) return "the audio service stopped (" + text + ")";
        return {};
    }

    // Tops the render buffer up with silence.
    void fill_silence() {
        // Padding is what is still queued to play: with a buffer of 9600 frames and 9360 queued,
        // 240 are added. A full buffer or a failed call adds nothing until the next poll.
        UINT32 padding = 0;
        if (FAILED(client_->GetCurrentPadding(&padding)) || padding >= buffer_frames_) return;
        const UINT32 frames = buffer_frames_ - padding;
        BYTE* data = nullptr;
        if (FAILED(render_client_->GetBuffer(frames, &data))) return;
        // The silent flag makes the engine treat these frames as silence, so the buffer is not
        // written.
        render_client_->ReleaseBuffer(frames, AUDCLNT_BUFFERFLAGS_SILENT);
    }

    const std::string endpoint_;
    const bool capture_;
    const int want_rate_ = 0;
    const int want_channels_ = 0;
    const LoopbackCallback callback_;

    // The stream's thread only.
    Com<IAudioClient> client_;
    Com<IAudioCaptureClient> capture_client_;
    Com<IAudioRenderClient> render_client_;
    Layout layout_ = Layout::Other;
    std::size_t channels_ = 1;
    UINT32 buffer_frames_ = 0;
    std::vector<int16_t> block_;
    bool running_ = false;

    // Between the caller and the stream's thread, under the mutex.
    std::mutex mutex_;
    std::condition_variable done_;
    Command command_ = Command::None;
    bool answered_ = false;
    std::string answer_;
    LostCallback lost_;

    HANDLE command_event_ = nullptr;  // a command is waiting
    HANDLE audio_event_ = nullptr;    // the audio engine's signal
    std::thread thread_;
};

// A session holds no COM object: each question makes the device list on the asking thread and
// lets go of it before answering, so that any thread may ask.
class WasapiSession final : public SoundSession {
  public:
    std::string open() {
        ComThread com;
        Com<IMMDeviceEnumerator> enumerator;
        return make_enumerator(&enumerator);
    }

    std::optional<LoopbackDevice> default_loopback() override {
        ComThread com;
        Com<IMMDeviceEnumerator> enumerator;
        if (!make_enumerator(&enumerator).empty()) return std::nullopt;
        Com<IMMDevice> def;
        if (FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, def.put())) || !def)
            return std::nullopt;
        const std::wstring id = id_of(def.get());
        Com<IAudioClient> client;
        MixFormat mix;
        if (id.empty() || !activate_client(def.get(), &client, &mix).empty()) return std::nullopt;
        return LoopbackDevice{win::to_utf8(id), mix.rate, mix.channels};
    }

    std::unique_ptr<SoundStream> open_loopback(const LoopbackDevice& device,
                                               LoopbackCallback callback,
                                               std::string* error) override {
        return opened(std::make_unique<WasapiStream>(device.output, device.rate, device.channels,
                                                     std::move(callback)),
                      error);
    }

    std::unique_ptr<SoundStream> open_silence(const std::string& output, int,
                                              std::string* error) override {
        return opened(std::make_unique<WasapiStream>(output), error);
    }

  private:
    static std::unique_ptr<SoundStream> opened(std::unique_ptr<WasapiStream> stream,
                                               std::string* error) {
        std::string e = stream->open();
        if (e.empty()) return stream;
        if (error) *error = std::move(e);
        return nullptr;
    }
};

}  // namespace

const char* const NO_LOOPBACK_ERROR = "No WASAPI loopback device found";

// Gives null on failure, with the reason in error unless that is null. Standard exceptions are
// turned into the same result.
std::unique_ptr<SoundSession> open_sound_session(std::string* error) {
    try {
        auto session = std::make_unique<WasapiSession>();
        std::string e = session->open();
        if (e.empty()) return session;
        if (error) *error = e;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    }
    return nullptr;
}

}  // namespace talvo::platform
