// The default input through WASAPI, in shared mode so that other programs keep the microphone
// too. Each stream has a thread of its own that takes the endpoint's packets once per block
// and hands them over in blocks of one fixed size, whatever packet size the endpoint uses: the
// audio engine signals every period (10 ms), and an always-on stream that woke that often would
// cost a hundred wake-ups a second while nobody dictates, where the caller's latency allows a
// few.
//
// The endpoint is asked for the caller's rate and channel count with the audio engine's own
// conversion; an endpoint that refuses delivers its mix format, which is then converted here.
// When the endpoint goes away (a headset unplugged), the stream goes on from the new default
// input as soon as there is one.
#include "platform/audio_input.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/win/wasapi.h"

namespace talvo::platform {

namespace {

using namespace wasapi;

constexpr REFERENCE_TIME BUFFER_100NS = 200 * 10000;  // 200 ms of shared buffer
constexpr double LOWEST_BLOCK_S = 0.01;
// How often the packets are taken: once per block, and at most every half of the shared buffer.
constexpr DWORD SHORTEST_POLL_MS = 10, LONGEST_POLL_MS = 100;
constexpr DWORD REOPEN_EVERY_MS = 250;  // how often a lost endpoint's successor is looked for

float sample_at(const BYTE* data, Layout layout, std::size_t i) {
    switch (layout) {
        case Layout::Float32:
            return reinterpret_cast<const float*>(data)[i];
        case Layout::Int16:
            return reinterpret_cast<const int16_t*>(data)[i] / 32768.0f;
        case Layout::Int32:
            return static_cast<float>(reinterpret_cast<const int32_t*>(data)[i] / 2147483648.0);
        case Layout::Other:
            break;
    }
    return 0.0f;
}

// Turns the endpoint's frames into the caller's: channels averaged or repeated, and the rate
// changed by linear interpolation over a box-filtered input (used only where the audio engine
// will not convert, which a microphone's speech band survives).
class Converter {
  public:
    void configure(int in_rate, int in_channels, int out_rate, int out_channels) {
        in_channels_ = in_channels;
        out_channels_ = out_channels;
        step_ = static_cast<double>(in_rate) / out_rate;
        box_ = std::max(1, static_cast<int>(step_));
        pos_ = 0.0;
        history_.assign(static_cast<std::size_t>(out_channels), {});
    }

    // Appends the converted frames of `frames` input frames to `out`.
    void convert(const BYTE* data, Layout layout, std::size_t frames, bool silent,
                 std::vector<float>& out) {
        for (std::size_t f = 0; f < frames; ++f) {
            for (int c = 0; c < out_channels_; ++c) {
                float v = 0.0f;
                if (!silent) {
                    if (out_channels_ == in_channels_) {
                        v = sample_at(data, layout, f * in_channels_ + c);
                    } else {
                        for (int k = 0; k < in_channels_; ++k)
                            v += sample_at(data, layout, f * in_channels_ + k);
                        v /= static_cast<float>(in_channels_);
                    }
                }
                auto& h = history_[static_cast<std::size_t>(c)];
                h.push_back(v);
            }
        }
        // Output frames while two filtered input frames surround the position.
        const std::size_t have = history_.empty() ? 0 : history_[0].size();
        while (pos_ + 1.0 + box_ <= static_cast<double>(have)) {
            const auto i = static_cast<std::size_t>(pos_);
            const double frac = pos_ - static_cast<double>(i);
            for (auto& h : history_) {
                const float a = box_average(h, i), b = box_average(h, i + 1);
                out.push_back(static_cast<float>(a + (b - a) * frac));
            }
            pos_ += step_;
        }
        // Keep what later output frames still need.
        const auto used = static_cast<std::size_t>(pos_);
        if (used > 0 && used <= have) {
            for (auto& h : history_) h.erase(h.begin(), h.begin() + static_cast<long>(used));
            pos_ -= static_cast<double>(used);
        }
    }

  private:
    float box_average(const std::vector<float>& h, std::size_t i) const {
        float sum = 0.0f;
        for (int k = 0; k < box_; ++k) sum += h[i + static_cast<std::size_t>(k)];
        return sum / static_cast<float>(box_);
    }

    int in_channels_ = 1, out_channels_ = 1, box_ = 1;
    double step_ = 1.0, pos_ = 0.0;
    std::vector<std::vector<float>> history_;
};

class WasapiInput final : public AudioInput {
  public:
    WasapiInput(const InputFormat& format, InputCallback callback, InputLostCallback on_lost)
        : format_(format), callback_(std::move(callback)), lost_(std::move(on_lost)) {
        double frames = static_cast<double>(format.frames_per_block);
        if (frames == 0)
            frames = std::max(format.suggested_latency_s / 2, LOWEST_BLOCK_S) * format.rate;
        block_frames_ = std::max<std::size_t>(1, static_cast<std::size_t>(frames));
        if (format.rate > 0)
            poll_ms_ = static_cast<DWORD>(
                std::clamp<double>(1000.0 * static_cast<double>(block_frames_) / format.rate,
                                   SHORTEST_POLL_MS, LONGEST_POLL_MS));
    }

    ~WasapiInput() override {
        running_.store(false);
        if (wake_) SetEvent(wake_);
        if (thread_.joinable()) thread_.join();
        if (wake_) CloseHandle(wake_);
    }

    // Opens the endpoint on the stream's own thread (COM objects stay on the thread that made
    // them) and waits for the answer. Gives the reason on failure, empty on success.
    std::string open() {
        if (format_.rate <= 0 || format_.channels <= 0 || format_.channels > 8)
            return "Invalid sample rate or channel count";
        wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!wake_) return "the capture's events could not be made";
        HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!opened) return "the capture's events could not be made";
        std::string reason;
        running_.store(true);
        try {
            thread_ = std::thread([this, opened, &reason] {
                ComThread com;
                reason = connect();
                const bool ok = reason.empty();
                SetEvent(opened);  // `reason` is not touched after this
                if (ok) run();
                disconnect();
            });
        } catch (const std::exception& e) {
            running_.store(false);
            CloseHandle(opened);
            return e.what();
        }
        WaitForSingleObject(opened, INFINITE);
        CloseHandle(opened);
        if (!reason.empty()) {
            running_.store(false);
            thread_.join();
        }
        return reason;
    }

  private:
    // Connects to the default input endpoint and starts it.
    std::string connect() {
        Com<IMMDeviceEnumerator> enumerator;
        if (std::string e = make_enumerator(&enumerator); !e.empty()) return e;
        Com<IMMDevice> device;
        HRESULT hr = enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, device.put());
        if (hr == static_cast<HRESULT>(E_NOTFOUND) || !device) return "no input device found";
        if (FAILED(hr)) return hr_text("IMMDeviceEnumerator::GetDefaultAudioEndpoint", hr);
        if (std::string e = activate_client(device.get(), &client_); !e.empty()) return e;

        // The caller's format, converted by the audio engine.
        WAVEFORMATEX want{};
        want.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        want.nChannels = static_cast<WORD>(format_.channels);
        want.nSamplesPerSec = static_cast<DWORD>(format_.rate);
        want.wBitsPerSample = 32;
        want.nBlockAlign = static_cast<WORD>(want.nChannels * sizeof(float));
        want.nAvgBytesPerSec = want.nSamplesPerSec * want.nBlockAlign;
        const DWORD flags =
            AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
        hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, BUFFER_100NS, 0, &want, nullptr);
        if (SUCCEEDED(hr)) {
            layout_ = Layout::Float32;
            converter_.configure(format_.rate, format_.channels, format_.rate, format_.channels);
        } else {
            // The endpoint's own mix format, converted here.
            MixFormat mix;
            if (std::string e = activate_client(device.get(), &client_, &mix); !e.empty()) return e;
            layout_ = mix.layout;
            if (layout_ == Layout::Other) return "the device's format is not supported";
            hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, BUFFER_100NS, 0, mix.format.get(),
                                     nullptr);
            if (FAILED(hr)) return hr_text("IAudioClient::Initialize", hr);
            converter_.configure(mix.rate, mix.channels, format_.rate, format_.channels);
        }
        hr = client_->GetService(__uuidof(IAudioCaptureClient),
                                 reinterpret_cast<void**>(capture_.put()));
        if (FAILED(hr)) return hr_text("IAudioClient::GetService", hr);
        hr = client_->Start();
        if (FAILED(hr)) return hr_text("IAudioClient::Start", hr);
        return {};
    }

    void disconnect() {
        if (client_) client_->Stop();
        capture_.reset();
        client_.reset();
    }

    void run() {
        while (running_.load()) {
            WaitForSingleObject(wake_, poll_ms_);
            if (!running_.load()) break;
            std::string gone;
            if (drain(&gone)) continue;
            disconnect();
            // The endpoint is gone: its owner hears of it and opens the new default itself,
            if (lost_) {
                lost_(gone);
                return;
            }
            // or this stream goes on from the default input once there is one again.
            while (running_.load() && !connect().empty()) {
                disconnect();
                WaitForSingleObject(wake_, REOPEN_EVERY_MS);
            }
        }
    }

    // Every packet that is ready, in blocks of the fixed size. False when the endpoint is gone,
    // with the reason in `*gone`.
    bool drain(std::string* gone) {
        auto lasting = [gone](const char* what, HRESULT hr) {
            if (hr != AUDCLNT_E_DEVICE_INVALIDATED && hr != AUDCLNT_E_SERVICE_NOT_RUNNING)
                return true;
            *gone = hr == AUDCLNT_E_DEVICE_INVALIDATED ? "the input device went away ("
                                                       : "the audio service stopped (";
            *gone += hr_text(what, hr) + ")";
            return false;
        };
        UINT32 packet = 0;
        for (;;) {
            HRESULT hr = capture_->GetNextPacketSize(&packet);
            if (FAILED(hr)) return lasting("IAudioCaptureClient::GetNextPacketSize", hr);
            if (packet == 0) return true;
            BYTE* data = nullptr;
            UINT32 frames = 0;
            DWORD flags = 0;
            hr = capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
            if (FAILED(hr)) return lasting("IAudioCaptureClient::GetBuffer", hr);
            converter_.convert(data, layout_, frames, (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0,
                               pending_);
            capture_->ReleaseBuffer(frames);
            hand_over();
        }
    }

    void hand_over() {
        const std::size_t block_samples =
            block_frames_ * static_cast<std::size_t>(format_.channels);
        std::size_t at = 0;
        while (pending_.size() - at >= block_samples) {
            callback_(pending_.data() + at, block_frames_);
            at += block_samples;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(at));
    }

    InputFormat format_;
    InputCallback callback_;
    InputLostCallback lost_;
    std::size_t block_frames_ = 0;
    DWORD poll_ms_ = SHORTEST_POLL_MS;
    std::vector<float> pending_;
    Converter converter_;
    Layout layout_ = Layout::Float32;
    Com<IAudioClient> client_;
    Com<IAudioCaptureClient> capture_;
    HANDLE wake_ = nullptr;  // set to end the stream's wait at once
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<AudioInput> open_default_input(const InputFormat& format, InputCallback callback,
                                               std::string* error, InputLostCallback on_lost) {
    std::string reason;
    try {
        auto stream =
            std::make_unique<WasapiInput>(format, std::move(callback), std::move(on_lost));
        reason = stream->open();
        if (reason.empty()) return stream;
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (error) *error = reason;
    return nullptr;
}

}  // namespace talvo::platform
