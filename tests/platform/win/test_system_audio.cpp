// The loopback capture of the default output through WASAPI, as far as Wine's audio allows:
// the sound system answers; the default output it names has an endpoint id, a rate and a
// channel count; when there is one, its capture delivers blocks of 1024 frames while the
// silence plays on it. Names of no output fail with a reason. The session is asked on one
// thread and its streams run on others: each stream's COM objects live on its own thread.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "check.h"
#include "platform/system_audio.h"
#include "platform/win/wasapi.h"
#include "platform/win/wide_text.h"

using namespace talvo::platform;
using namespace talvo::platform::wasapi;

int main() {
    // A single-threaded apartment, as the GUI thread has: what is made here stays here.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::string error;
    auto session = open_sound_session(&error);
    CHECK(session != nullptr);
    if (!session) {
        std::fprintf(stderr, "  no session: %s\n", error.c_str());
        return check::summary("system audio");
    }
    const auto device = session->default_loopback();
    CHECK_EQ(loopback_available(), device.has_value());

    // Names of no output, whatever the devices: none, one never made, and the default
    // input's id (an endpoint, but one that captures).
    std::vector<std::string> no_outputs = {"", "{0.0.0.00000000}.{no-such-endpoint}"};
    {
        Com<IMMDeviceEnumerator> enumerator;
        Com<IMMDevice> input;
        if (make_enumerator(&enumerator).empty() &&
            SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, input.put())))
            no_outputs.push_back(win::to_utf8(id_of(input.get())));
    }
    for (const std::string& name : no_outputs) {
        const std::string want = "no output device named \"" + name + "\"";
        error.clear();
        CHECK(session->open_silence(name, 48000, &error) == nullptr);
        CHECK_EQ(error, want);
        error.clear();
        CHECK(session->open_loopback(LoopbackDevice{name, 48000, 2}, nullptr, &error) == nullptr);
        CHECK_EQ(error, want);
    }

    if (!device) {
        std::printf("system audio: Wine has no default output here; only the answers checked\n");
        return check::summary("system audio");
    }
    std::printf("system audio: loopback of %s, %d Hz, %d channels\n", device->output.c_str(),
                device->rate, device->channels);
    CHECK(!device->output.empty());
    CHECK(device->rate >= 8000);
    CHECK(device->channels >= 1);

    auto silence_session = open_sound_session(&error);
    CHECK(silence_session != nullptr);
    std::unique_ptr<SoundStream> silence;
    if (silence_session)
        silence = silence_session->open_silence(device->output, device->rate, &error);
    if (silence) {
        CHECK_EQ(silence->start(), std::string());
    } else {
        std::printf("system audio: no silence renderer under Wine: %s\n", error.c_str());
    }

    std::atomic<int> blocks{0};
    std::atomic<bool> whole{true};
    auto capture = session->open_loopback(
        *device,
        [&](const int16_t*, std::size_t frames) {
            if (frames != LOOPBACK_FRAMES) whole = false;
            ++blocks;
        },
        &error);
    if (!capture) {
        // Wine's audio drivers may lack loopback capture; the reason must say what failed.
        std::printf("system audio: no loopback capture under Wine: %s\n", error.c_str());
        CHECK(!error.empty());
    } else {
        CHECK_EQ(capture->start(), std::string());
        check::pump_until([&] { return blocks.load() >= 3; }, 4000);
        capture->stop();
        const int after_stop = blocks.load();
        Sleep(200);
        CHECK_EQ(blocks.load(), after_stop);  // nothing is delivered after the stop
        CHECK(whole.load());
        std::printf("system audio: %d blocks captured\n", after_stop);
    }
    // The release order: the silence stream, its session, the capture, its session.
    if (silence) silence->stop();
    silence.reset();
    silence_session.reset();
    capture.reset();
    session.reset();
    CoUninitialize();
    return check::summary("system audio");
}
