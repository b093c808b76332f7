// The monitor of the default sink through the sound server: what plays there is captured
// sample for sample, in blocks of 1024 frames at the sink's own format; the silence plays on
// the sink listed before the monitor; indices of the wrong kind fail with a reason; nothing
// arrives after the stop.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/desktop_env.h"
#include "platform/system_audio.h"

namespace talvo::platform {
namespace {

// The sink that the sink input named `name` plays on, and the input's sample format, from the
// sound server's own listing; empty when there is no such input.
struct SinkInput {
    std::string sink;
    std::string format;
};
SinkInput sink_input(const test::DesktopEnv& env, const std::string& name) {
    const auto inputs =
        nlohmann::json::parse(env.output("pactl -f json list sink-inputs"), nullptr, false);
    const auto sinks =
        nlohmann::json::parse(env.output("pactl -f json list short sinks"), nullptr, false);
    if (!inputs.is_array() || !sinks.is_array()) return {};
    for (const auto& input : inputs) {
        if (input.value("properties", nlohmann::json::object()).value("media.name", "") != name)
            continue;
        for (const auto& sink : sinks)
            if (sink.value("index", -1) == input.value("sink", -2))
                return {sink.value("name", ""), input.value("sample_specification", "")};
    }
    return {};
}

TEST(SystemAudio, CapturesWhatPlaysOnTheDefaultSink) {
    test::DesktopEnv env({.pulse = true});
    ASSERT_TRUE(env.ok());
    // Three sinks: the default one in the middle, in a format of its own.
    ASSERT_EQ(env.run("pactl load-module module-null-sink sink_name=speakers rate=48000 "
                      "channels=2 format=s16le >/dev/null && "
                      "pactl load-module module-null-sink sink_name=after rate=44100 "
                      "channels=1 >/dev/null && pactl set-default-sink speakers"),
              0);
    ASSERT_TRUE(loopback_available());
    std::string error;
    auto session = open_sound_session(&error);
    ASSERT_TRUE(session) << error;
    const auto device = session->default_loopback();
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->index, 3);
    EXPECT_EQ(device->rate, 48000);
    EXPECT_EQ(device->channels, 2);

    EXPECT_FALSE(session->open_silence(device->index, device->rate, &error));
    EXPECT_NE(error.find("is not an output device"), std::string::npos);
    EXPECT_FALSE(session->open_loopback({device->index - 1, device->rate, device->channels},
                                        nullptr, &error));
    EXPECT_NE(error.find("is not a loopback capture"), std::string::npos);

    // The silence goes to the output it is given, whichever sink is the default by then.
    ASSERT_EQ(env.run("pactl set-default-sink after"), 0);
    auto silence_session = open_sound_session(&error);
    ASSERT_TRUE(silence_session) << error;
    auto silence = silence_session->open_silence(device->index - 1, device->rate, &error);
    ASSERT_TRUE(silence) << error;
    EXPECT_EQ(silence->start(), "");
    const SinkInput played = sink_input(env, "Meeting silence");
    EXPECT_EQ(played.sink, "speakers");
    EXPECT_EQ(played.format, "float32le 1ch 48000Hz");

    // A second and a half of noise, each channel its own; the sink and the capture share its
    // format, so it arrives unchanged. The server may drop the first moments of a new playback
    // while it makes room for it: from a quarter of a second on, every frame must arrive.
    std::vector<int16_t> noise(2 * 72000);
    uint32_t seed = 12345;
    for (int16_t& s : noise) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int>(seed >> 16) % 24001 - 12000);
    }
    const auto checked = noise.begin() + 2 * 12000;
    const auto file = env.dir() / "noise.raw";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(noise.data()),
               static_cast<std::streamsize>(noise.size() * sizeof(int16_t)));

    const auto channels = static_cast<std::size_t>(device->channels);
    std::mutex m;
    std::vector<int16_t> captured;
    std::size_t blocks = 0, other_sizes = 0;
    auto capture = session->open_loopback(
        *device,
        [&](const int16_t* s, std::size_t frames) {
            std::lock_guard lock(m);
            ++blocks;
            if (frames != LOOPBACK_FRAMES) ++other_sizes;
            captured.insert(captured.end(), s, s + frames * channels);
        },
        &error);
    ASSERT_TRUE(capture) << error;
    EXPECT_EQ(capture->start(), "");
    EXPECT_EQ(env.run("paplay --raw --rate=48000 --format=s16le --channels=2 --device=speakers '" +
                      file.string() + "'"),
              0);
    // Under the lock: where the checked part begins in the capture (its first eight frames),
    // and whether all of it has arrived.
    const auto checked_start = [&] {
        return std::search(captured.begin(), captured.end(), checked, checked + 16);
    };
    const auto all_there = [&] {
        std::lock_guard lock(m);
        return captured.end() - checked_start() >= noise.end() - checked;
    };
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !all_there() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    capture->stop();
    std::size_t at_stop;
    {
        std::lock_guard lock(m);
        at_stop = blocks;
        EXPECT_EQ(other_sizes, 0u) << blocks << " blocks";
        const auto start = checked_start();
        ASSERT_TRUE(start != captured.end()) << "the noise was not captured";
        EXPECT_EQ((start - captured.begin()) % device->channels, 0) << "channels out of step";
        ASSERT_GE(captured.end() - start, noise.end() - checked) << "the capture ends early";
        const auto differs = std::mismatch(checked, noise.end(), start);
        EXPECT_TRUE(differs.first == noise.end())
            << "sample " << differs.first - noise.begin() << " of the noise arrived as "
            << *differs.second << " instead of " << *differs.first;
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
