// The monitor of the default sink through the sound server: what plays there is captured in
// blocks of 1024 frames at the sink's own format; the silence plays on the sink listed before
// the monitor; indices of the wrong kind fail with a reason; nothing arrives after the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "desktop/desktop_env.h"
#include "platform/system_audio.h"

namespace talvo::platform {
namespace {

TEST(SystemAudio, CapturesWhatPlaysOnTheDefaultSink) {
    test::DesktopEnv env({.pulse = true});
    ASSERT_TRUE(env.ok());
    ASSERT_TRUE(loopback_available());
    std::string error;
    auto session = open_sound_session(&error);
    ASSERT_TRUE(session) << error;
    const auto device = session->default_loopback();
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->index % 2, 1);
    EXPECT_GT(device->rate, 0);
    EXPECT_GT(device->channels, 0);

    EXPECT_FALSE(session->open_silence(device->index, device->rate, &error));
    EXPECT_NE(error.find("is not an output device"), std::string::npos);
    EXPECT_FALSE(session->open_loopback({device->index - 1, device->rate, device->channels},
                                        nullptr, &error));
    EXPECT_NE(error.find("is not a loopback capture"), std::string::npos);

    auto silence_session = open_sound_session(&error);
    ASSERT_TRUE(silence_session) << error;
    auto silence =
        silence_session->open_silence(std::max(0, device->index - 1), device->rate, &error);
    ASSERT_TRUE(silence) << error;
    EXPECT_EQ(silence->start(), "");

    std::mutex m;
    std::size_t blocks = 0, loud = 0;
    bool whole = true;
    auto capture = session->open_loopback(
        *device,
        [&](const int16_t* s, std::size_t frames) {
            int peak = 0;
            for (std::size_t i = 0; i < frames * static_cast<std::size_t>(device->channels); ++i)
                peak = std::max(peak, std::abs(static_cast<int>(s[i])));
            std::lock_guard lock(m);
            whole = whole && frames == LOOPBACK_FRAMES;
            ++blocks;
            if (peak > 1000) ++loud;
        },
        &error);
    ASSERT_TRUE(capture) << error;
    EXPECT_EQ(capture->start(), "");
    EXPECT_EQ(env.run("paplay --raw --rate=16000 --format=s16le --channels=1 --device=vmic "
                      "/usr/share/pocketsphinx/test/data/goforward.raw"),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    capture->stop();
    std::size_t at_stop;
    {
        std::lock_guard lock(m);
        at_stop = blocks;
        EXPECT_TRUE(whole);
        EXPECT_GT(loud, 10u) << blocks << " blocks";
        // About the length of the recording (3.6 s) in blocks, give or take the start.
        EXPECT_GT(blocks, static_cast<std::size_t>(2.5 * device->rate / 1024));
    }
    capture.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        std::lock_guard lock(m);
        EXPECT_EQ(blocks, at_stop);
    }
    silence->stop();
    silence.reset();
    silence_session.reset();
    session.reset();
}

}  // namespace
}  // namespace talvo::platform
