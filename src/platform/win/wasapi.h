// What the WASAPI streams share: COM references, COM on a thread, the text of a failed call,
// an endpoint's id, its client activated with its mix format read, and the sample layout of
// that format.
#pragma once

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace talvo::platform::wasapi {

// One reference to a COM object, released when it goes.
template <class T>
struct Com {
    T* p = nullptr;
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    Com(Com&& o) noexcept : p(o.p) { o.p = nullptr; }
    ~Com() { reset(); }
    void reset() {
        if (p) p->Release();
        p = nullptr;
    }
    T** put() {
        reset();
        return &p;
    }
    T* operator->() const { return p; }
    T* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// COM for the calling thread: multithreaded where the thread has none yet; a thread that
// already has an apartment (Qt's GUI thread) keeps it.
struct ComThread {
    bool owned = false;
    ComThread() { owned = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }
    ~ComThread() {
        if (owned) CoUninitialize();
    }
    ComThread(const ComThread&) = delete;
    ComThread& operator=(const ComThread&) = delete;
};

inline std::string hr_text(const char* what, HRESULT hr) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s failed (0x%08lx)", what, static_cast<unsigned long>(hr));
    return buf;
}

// The sample layouts a mix format can have that the captures read.
enum class Layout { Float32, Int16, Int32, Other };

inline Layout layout_of(const WAVEFORMATEX* f) {
    // The two sample sub-formats of an extensible wave format (ksmedia.h), defined here so
    // that no extra import library is needed.
    constexpr GUID SUBTYPE_PCM = {
        0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    constexpr GUID SUBTYPE_IEEE_FLOAT = {
        0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    WORD tag = f->wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE && f->cbSize >= 22) {
        const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f);
        if (IsEqualGUID(ext->SubFormat, SUBTYPE_IEEE_FLOAT))
            tag = WAVE_FORMAT_IEEE_FLOAT;
        else if (IsEqualGUID(ext->SubFormat, SUBTYPE_PCM))
            tag = WAVE_FORMAT_PCM;
    }
    if (tag == WAVE_FORMAT_IEEE_FLOAT && f->wBitsPerSample == 32) return Layout::Float32;
    if (tag == WAVE_FORMAT_PCM && f->wBitsPerSample == 16) return Layout::Int16;
    if (tag == WAVE_FORMAT_PCM && f->wBitsPerSample == 32) return Layout::Int32;
    return Layout::Other;
}

// The sound system's device list, made on the calling thread (its objects stay on it).
inline std::string make_enumerator(Com<IMMDeviceEnumerator>* enumerator) {
    const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                        __uuidof(IMMDeviceEnumerator),
                                        reinterpret_cast<void**>(enumerator->put()));
    return FAILED(hr) ? hr_text("CoCreateInstance(MMDeviceEnumerator)", hr) : std::string();
}

// The endpoint's id, which names it for as long as it exists; empty when it cannot be read.
inline std::wstring id_of(IMMDevice* device) {
    LPWSTR id = nullptr;
    if (FAILED(device->GetId(&id)) || !id) return {};
    std::wstring out(id);
    CoTaskMemFree(id);
    return out;
}

struct CoTaskFree {
    void operator()(void* p) const { CoTaskMemFree(p); }
};

// An endpoint's mix format: what its audio engine mixes in.
struct MixFormat {
    std::unique_ptr<WAVEFORMATEX, CoTaskFree> format;
    int rate = 0;
    int channels = 0;
    Layout layout = Layout::Other;
};

// A new audio client of `device`, and its mix format when `mix` is given. Gives the reason on
// failure, empty on success.
inline std::string activate_client(IMMDevice* device, Com<IAudioClient>* client,
                                   MixFormat* mix = nullptr) {
    HRESULT hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                  reinterpret_cast<void**>(client->put()));
    if (FAILED(hr)) return hr_text("IMMDevice::Activate", hr);
    if (!mix) return {};
    WAVEFORMATEX* format = nullptr;
    hr = (*client)->GetMixFormat(&format);
    if (FAILED(hr) || !format) return hr_text("IAudioClient::GetMixFormat", hr);
    mix->format.reset(format);
    mix->rate = static_cast<int>(format->nSamplesPerSec);
    mix->channels = format->nChannels;
    mix->layout = layout_of(format);
    return {};
}

}  // namespace talvo::platform::wasapi
