// The loopback capture of the default output through WASAPI, as far as Wine's audio allows:
// the sound system answers; the loopback capture it names has an odd index, a rate and a
// channel count; when there is one, its capture delivers blocks of 1024 frames while the
// silence plays on the output device listed before it. Indices of the wrong kind fail with a
// reason.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "check.h"
#include "platform/system_audio.h"

using namespace talvo::platform;

int main() {
    std::string error;
    auto session = open_sound_session(&error);
    CHECK(session != nullptr);
    if (!session) {
        std::fprintf(stderr, "  no session: %s\n", error.c_str());
        return check::summary("system audio");
    }
    const auto device = session->default_loopback();
    CHECK_EQ(loopback_available(), device.has_value());

    // Indices of the wrong kind, whatever the devices.
    error.clear();
    CHECK(session->open_silence(1, 48000, &error) == nullptr);
    CHECK(error.find("is not an output device") != std::string::npos);
    error.clear();
    CHECK(session->open_loopback(LoopbackDevice{0, 48000, 2}, nullptr, &error) == nullptr);
    CHECK(error.find("is not a loopback capture") != std::string::npos);

    if (!device) {
        std::printf("system audio: Wine has no default output here; only the answers checked\n");
        return check::summary("system audio");
    }
    std::printf("system audio: loopback %d, %d Hz, %d channels\n", device->index, device->rate,
                device->channels);
    CHECK_EQ(device->index % 2, 1);
    CHECK(device->rate >= 8000);
    CHECK(device->channels >= 1);

    auto silence_session = open_sound_session(&error);
    CHECK(silence_session != nullptr);
    std::unique_ptr<SoundStream> silence;
    if (silence_session)
        silence = silence_session->open_silence(device->index - 1, device->rate, &error);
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
    return check::summary("system audio");
}
