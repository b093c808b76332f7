// What the computer plays, through WASAPI: the loopback capture of the default render
// endpoint, and a render stream of silence that keeps the endpoint running (a loopback capture
// gets no packets while nothing plays). Devices are numbered as the active render endpoints in
// the enumerator's order, each followed by its loopback capture: endpoint k is 2k, its
// loopback 2k + 1.
#include "platform/system_audio.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/win/wasapi.h"

namespace talvo::platform {

namespace {

using namespace wasapi;

// REFERENCE_TIME counts units of 100 ns, so 10000 of them make a millisecond. POLL_MS has to stay
// well below this length, or captured packets are lost and the silence runs dry between polls.
constexpr REFERENCE_TIME BUFFER_100NS = 200 * 10000;  // 200 ms of shared buffer
constexpr DWORD POLL_MS = 5;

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

// One stream: a shared-mode client on an endpoint, and a thread that moves its packets.
class WasapiStream final : public SoundStream {
  public:
    // The thread uses the members below, and destroying a joinable std::thread ends the process,
    // so it is joined before they go.
    ~WasapiStream() override { stop(); }

    // At `rate` and `channels`: when the endpoint mixes in another format, the audio engine
    // converts (a capture that follows a new endpoint keeps its meeting's format).
    std::string open_capture(IMMDevice* device, int rate, int channels, LoopbackCallback callback) {
        // These members are set before init(), which reads them to choose the stream's format.
        callback_ = std::move(callback);
        capture_ = true;
        want_rate_ = rate;
        want_channels_ = channels;
        if (std::string e = init(device, AUDCLNT_STREAMFLAGS_LOOPBACK); !e.empty()) return e;
        const HRESULT hr = client_->GetService(__uuidof(IAudioCaptureClient),
                                               reinterpret_cast<void**>(capture_client_.put()));
        return FAILED(hr) ? hr_text("IAudioClient::GetService", hr) : std::string();
    }

    // Leaves the wanted rate and channels at 0, so init() takes the endpoint's own mix format.
    std::string open_render(IMMDevice* device) {
        capture_ = false;
        if (std::string e = init(device, 0); !e.empty()) return e;
        const HRESULT hr = client_->GetService(__uuidof(IAudioRenderClient),
                                               reinterpret_cast<void**>(render_client_.put()));
        return FAILED(hr) ? hr_text("IAudioClient::GetService", hr) : std::string();
    }

    // Calling it on a running stream does nothing and reports success. It needs a successful
    // open_capture() or open_render() first, as it uses their clients.
    std::string start() override {
        if (running_.load()) return {};
        if (!capture_) fill_silence();  // a render stream starts with a full buffer
        const HRESULT hr = client_->Start();
        if (FAILED(hr)) return hr_text("IAudioClient::Start", hr);
        // Set before the thread exists: run() tests the flag at once and would return if it were
        // still false.
        running_.store(true);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::exception& e) {
            // Undone so that a later start() tries again instead of taking the stream for a
            // running one.
            running_.store(false);
            client_->Stop();
            return e.what();
        }
        return {};
    }

    // The exchange lets one caller do the work, and repeated calls return at once. It waits for
    // the thread to finish its current poll, so it must not be called from the loopback or lost
    // callback: both run on that thread, which cannot join itself.
    void stop() override {
        if (!running_.exchange(false)) return;
        if (thread_.joinable()) thread_.join();
        client_->Stop();
    }

    // To be set before start(), since the stream's thread reads it without a lock.
    void set_lost_callback(LostCallback callback) override { lost_ = std::move(callback); }

  private:
    // Activates the client, settles the sample format, then initializes a shared-mode buffer. The
    // order is fixed: GetBufferSize and GetService work only on an initialized client.
    std::string init(IMMDevice* device, DWORD flags) {
        HRESULT hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                      reinterpret_cast<void**>(client_.put()));
        if (FAILED(hr)) return hr_text("IMMDevice::Activate", hr);
        WAVEFORMATEX* mix = nullptr;
        hr = client_->GetMixFormat(&mix);
        if (FAILED(hr)) return hr_text("IAudioClient::GetMixFormat", hr);
        layout_ = layout_of(mix);
        channels_ = mix->nChannels;
        // Conversion is asked for only when a wanted format is given and differs: 44100 Hz stereo
        // wanted on a 48000 Hz stereo endpoint converts, 48000 Hz stereo does not.
        const bool convert = capture_ && want_rate_ > 0 && want_channels_ > 0 &&
                             (static_cast<int>(mix->nSamplesPerSec) != want_rate_ ||
                              static_cast<int>(mix->nChannels) != want_channels_);
        // drain_capture() reads just these two layouts. A render stream writes no samples itself
        // and a converted capture arrives as 16-bit, so neither is held to this test.
        if (capture_ && !convert && layout_ != Layout::Float32 && layout_ != Layout::Int16) {
            CoTaskMemFree(mix);
            return "the device's format is not supported";
        }
        if (convert) {
            WAVEFORMATEX pcm{};
            pcm.wFormatTag = WAVE_FORMAT_PCM;
            pcm.nChannels = static_cast<WORD>(want_channels_);
            pcm.nSamplesPerSec = static_cast<DWORD>(want_rate_);
            pcm.wBitsPerSample = 16;
            // Two bytes for each channel's sample: stereo gives 4 bytes a frame, and at 48000 Hz
            // 192000 bytes a second.
            pcm.nBlockAlign = static_cast<WORD>(2 * want_channels_);
            pcm.nAvgBytesPerSec = pcm.nSamplesPerSec * pcm.nBlockAlign;
            CoTaskMemFree(mix);
            // From here on the layout and channel count describe what the engine delivers, no
            // longer the endpoint's mix.
            layout_ = Layout::Int16;
            channels_ = static_cast<std::size_t>(want_channels_);
            hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                     flags | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                         AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                                     BUFFER_100NS, 0, &pcm, nullptr);
        } else {
            // The mix format is passed on as it is, so it can be freed only after this call.
            hr =
                client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, BUFFER_100NS, 0, mix, nullptr);
            CoTaskMemFree(mix);
        }
        if (FAILED(hr)) return hr_text("IAudioClient::Initialize", hr);
        hr = client_->GetBufferSize(&buffer_frames_);
        if (FAILED(hr)) return hr_text("IAudioClient::GetBufferSize", hr);
        // Room for one full block. clear() keeps the capacity, so the capture loop does not
        // allocate while it fills blocks.
        block_.reserve(LOOPBACK_FRAMES * channels_);
        return {};
    }

    // The body of the stream's thread, which needs COM set up for itself. When a capture is lost
    // it returns with running_ still true, so that stop() still joins the thread and stops the
    // client.
    void run() {
        ComThread com;
        while (running_.load()) {
            if (capture_) {
                if (std::string lost = drain_capture(); !lost.empty()) {
                    // The endpoint went away (AUDCLNT_E_DEVICE_INVALIDATED: unplugged,
                    // disabled) or the audio service stopped: the capture has ended.
                    if (lost_) lost_(lost);
                    return;
                }
            } else {
                fill_silence();
            }
            Sleep(POLL_MS);
        }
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

    // A failure that ends the capture for good; others are passing and the next poll retries.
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

    Com<IAudioClient> client_;
    Com<IAudioCaptureClient> capture_client_;
    Com<IAudioRenderClient> render_client_;
    LoopbackCallback callback_;
    LostCallback lost_;
    int want_rate_ = 0;
    int want_channels_ = 0;
    bool capture_ = true;
    Layout layout_ = Layout::Other;
    // Samples per frame in the format the client was initialized with, which after a conversion is
    // the wanted count.
    std::size_t channels_ = 1;
    UINT32 buffer_frames_ = 0;
    std::vector<int16_t> block_;
    // Shared between the stream's thread and the callers of start() and stop(), hence atomic.
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// Turns device numbers into endpoints and opens streams on them. A session is to be destroyed on
// the thread that made it, because its COM set-up belongs to that thread.
class WasapiSession final : public SoundSession {
  public:
    // Has to succeed before the other methods are used, as they call through the enumerator
    // without a test.
    std::string open() {
        const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                            __uuidof(IMMDeviceEnumerator),
                                            reinterpret_cast<void**>(enumerator_.put()));
        return FAILED(hr) ? hr_text("CoCreateInstance(MMDeviceEnumerator)", hr) : std::string();
    }

    // Finds the default endpoint's place in the list by comparing ids. At place 2 its loopback is
    // number 2 * 2 + 1 = 5. Gives nothing when a step fails or the endpoint is not in the list.
    std::optional<LoopbackDevice> default_loopback() override {
        Com<IMMDevice> def;
        if (FAILED(enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, def.put()))) return {};
        const std::wstring id = id_of(def.p);
        const std::vector<std::wstring> ids = endpoint_ids();
        const auto at = std::find(ids.begin(), ids.end(), id);
        // id_of() gives an empty id on failure, for list entries too, so without this test two
        // failures would count as a match.
        if (id.empty() || at == ids.end()) return {};
        // This client serves only to read the mix format; it is never initialized and goes at the
        // end of the call.
        Com<IAudioClient> client;
        if (FAILED(def->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                 reinterpret_cast<void**>(client.put()))))
            return {};
        WAVEFORMATEX* mix = nullptr;
        if (FAILED(client->GetMixFormat(&mix))) return {};
        LoopbackDevice device{static_cast<int>(2 * (at - ids.begin()) + 1),
                              static_cast<int>(mix->nSamplesPerSec), mix->nChannels};
        CoTaskMemFree(mix);
        return device;
    }

    // The number is looked up in the endpoint list as it is now: 5 is odd, and 5 / 2 = 2 picks the
    // third endpoint. The error names the output device, here 4.
    std::unique_ptr<SoundStream> open_loopback(const LoopbackDevice& device,
                                               LoopbackCallback callback,
                                               std::string* error) override {
        if (device.index < 0 || device.index % 2 != 1)
            return fail(error,
                        "device " + std::to_string(device.index) + " is not a loopback capture");
        Com<IMMDevice> endpoint = endpoint_at(device.index / 2);
        if (!endpoint) return fail(error, "no output device " + std::to_string(device.index - 1));
        auto stream = std::make_unique<WasapiStream>();
        if (std::string e =
                stream->open_capture(endpoint.p, device.rate, device.channels, std::move(callback));
            !e.empty())
            return fail(error, e);
        return stream;
    }

    // Output numbers are even, so 4 means endpoint 2. The unnamed parameter is not used, since the
    // stream takes the endpoint's own format.
    std::unique_ptr<SoundStream> open_silence(int output_index, int, std::string* error) override {
        // The sign needs its own test: -2 % 2 is 0 and would pass as even.
        if (output_index < 0 || output_index % 2 != 0)
            return fail(error,
                        "device " + std::to_string(output_index) + " is not an output device");
        Com<IMMDevice> endpoint = endpoint_at(output_index / 2);
        if (!endpoint) return fail(error, "no output device " + std::to_string(output_index));
        auto stream = std::make_unique<WasapiStream>();
        if (std::string e = stream->open_render(endpoint.p); !e.empty()) return fail(error, e);
        return stream;
    }

  private:
    // The caller may pass a null error when it does not want the reason.
    static std::unique_ptr<SoundStream> fail(std::string* error, std::string reason) {
        if (error) *error = std::move(reason);
        return nullptr;
    }

    static std::wstring id_of(IMMDevice* device) {
        LPWSTR id = nullptr;
        if (FAILED(device->GetId(&id)) || !id) return {};
        std::wstring out(id);
        // GetId allocates the text with the COM allocator, so it is copied and then freed here.
        CoTaskMemFree(id);
        return out;
    }

    std::vector<std::wstring> endpoint_ids() {
        std::vector<std::wstring> ids;
        Com<IMMDeviceCollection> all;
        if (FAILED(enumerator_->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, all.put())))
            return ids;
        UINT count = 0;
        all->GetCount(&count);
        for (UINT i = 0; i < count; ++i) {
            Com<IMMDevice> d;
            if (SUCCEEDED(all->Item(i, d.put()))) ids.push_back(id_of(d.p));
        }
        return ids;
    }

    // Gives an empty reference when the list cannot be read or k is past its end; the callers test
    // for that.
    Com<IMMDevice> endpoint_at(int k) {
        Com<IMMDevice> d;
        Com<IMMDeviceCollection> all;
        if (FAILED(enumerator_->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, all.put())))
            return d;
        all->Item(static_cast<UINT>(k), d.put());
        return d;
    }

    // Declared before the enumerator so that it is destroyed after it: the enumerator has to be
    // released while COM is still up on this thread.
    ComThread com_;
    Com<IMMDeviceEnumerator> enumerator_;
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
