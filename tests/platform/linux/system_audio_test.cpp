// The monitor of the default sink through the sound server: what plays there is captured
// sample for sample, in blocks of 1024 frames at the sink's own format; the silence plays on
// the sink it names; names of no output fail with a reason; nothing arrives after the stop.
// An output is carried by its name while other sinks come and go around it, and a capture that
// loses its output finds the new default one. Whether loopback capture exists is asked afresh
// each time: a sound server started after the first answer turns it from no to yes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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

// The device that the stream named `name` uses, and the stream's sample format, from the sound
// server's own listing; empty when there is no such stream. Playback streams are sink inputs on
// sinks, capture streams source outputs on sources.
struct StreamDevice {
    std::string device;
    std::string format;
};
StreamDevice stream_device(const test::DesktopEnv& env, const std::string& name,
                           bool playback = true) {
    const std::string streams = playback ? "sink-inputs" : "source-outputs";
    const std::string devices = playback ? "sinks" : "sources";
    const std::string key = playback ? "sink" : "source";
    const auto inputs =
        nlohmann::json::parse(env.output("pactl -f json list " + streams), nullptr, false);
    const auto sinks =
        nlohmann::json::parse(env.output("pactl -f json list short " + devices), nullptr, false);
    if (!inputs.is_array() || !sinks.is_array()) return {};
    for (const auto& input : inputs) {
        if (input.value("properties", nlohmann::json::object()).value("media.name", "") != name)
            continue;
        for (const auto& sink : sinks)
            if (sink.value("index", -1) == input.value(key, -2))
                return {sink.value("name", ""), input.value("sample_specification", "")};
    }
    return {};
}
// The module of the null sink named `sink`.
std::string module_of(const test::DesktopEnv& env, const std::string& sink) {
    std::string id = env.output(
        "pactl list short modules | awk '{for (i = 1; i <= NF; i++) if ($i == \"sink_name=" + sink +
        "\") print $1}'");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

StreamDevice sink_input(const test::DesktopEnv& env, const std::string& name) {
    return stream_device(env, name, true);
}
StreamDevice capture_source(const test::DesktopEnv& env) {
    return stream_device(env, "Meeting system audio", false);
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
    EXPECT_EQ(device->output, "speakers");
    EXPECT_EQ(device->rate, 48000);
    EXPECT_EQ(device->channels, 2);

    // Names of no output: a source, an empty name (the server's default), a sink never loaded.
    for (const std::string name : {"speakers.monitor", "", "gone"}) {
        error.clear();
        EXPECT_FALSE(session->open_silence(name, device->rate, &error)) << name;
        EXPECT_NE(error.find("no output device named \"" + name + "\""), std::string::npos)
            << error;
        error.clear();
        EXPECT_FALSE(
            session->open_loopback({name, device->rate, device->channels}, nullptr, &error))
            << name;
        EXPECT_NE(error.find("no output device named \"" + name + "\""), std::string::npos)
            << error;
    }

    // The silence goes to the output it is given, whichever sink is the default by then.
    ASSERT_EQ(env.run("pactl set-default-sink after"), 0);
    auto silence_session = open_sound_session(&error);
    ASSERT_TRUE(silence_session) << error;
    auto silence = silence_session->open_silence(device->output, device->rate, &error);
    ASSERT_TRUE(silence) << error;
    EXPECT_EQ(silence->start(), "");
    const StreamDevice played = sink_input(env, "Meeting silence");
    EXPECT_EQ(played.device, "speakers");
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

// The capture and its silence stay on the output they name while a sink listed before it goes
// and another comes; when that output itself goes (as the default moves on and the list shifts
// again), the capture says so, and the new default output is found and captured.
TEST(SystemAudio, AnOutputIsCarriedByItsNameWhileSinksComeAndGo) {
    test::DesktopEnv env({.pulse = true});
    ASSERT_TRUE(env.ok());
    ASSERT_EQ(env.run("pactl load-module module-null-sink sink_name=first >/dev/null && "
                      "pactl load-module module-null-sink sink_name=speakers >/dev/null && "
                      "pactl set-default-sink speakers"),
              0);
    std::string error;
    auto session = open_sound_session(&error);
    ASSERT_TRUE(session) << error;
    const auto device = session->default_loopback();
    ASSERT_TRUE(device.has_value());
    ASSERT_EQ(device->output, "speakers");

    // Between the answer and the open, a sink before it goes and one after it comes.
    const std::string first_module = module_of(env, "first");
    ASSERT_EQ(env.run("pactl unload-module " + first_module +
                      " && pactl load-module module-null-sink sink_name=later >/dev/null"),
              0);
    auto silence_session = open_sound_session(&error);
    ASSERT_TRUE(silence_session) << error;
    auto silence = silence_session->open_silence(device->output, device->rate, &error);
    ASSERT_TRUE(silence) << error;
    EXPECT_EQ(silence->start(), "");
    std::atomic<int> blocks{0};
    auto capture = session->open_loopback(
        *device, [&](const int16_t*, std::size_t) { ++blocks; }, &error);
    ASSERT_TRUE(capture) << error;
    std::mutex m;
    std::condition_variable told;
    std::string lost_reason;
    bool lost = false;
    capture->set_lost_callback([&](const std::string& reason) {
        std::lock_guard lock(m);
        lost = true;
        lost_reason = reason;
        told.notify_all();
    });
    EXPECT_EQ(capture->start(), "");
    EXPECT_EQ(capture_source(env).device, "speakers.monitor");
    EXPECT_EQ(sink_input(env, "Meeting silence").device, "speakers");

    // Its output goes; a new default comes, and a sink before it goes too.
    const std::string speakers_module = module_of(env, "speakers");
    ASSERT_EQ(env.run("pactl load-module module-null-sink sink_name=headset >/dev/null && "
                      "pactl set-default-sink headset && pactl unload-module " +
                      speakers_module),
              0);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(told.wait_for(lock, std::chrono::seconds(5), [&] { return lost; }));
        EXPECT_FALSE(lost_reason.empty());
    }
    capture.reset();
    silence->stop();
    silence.reset();
    const auto next = session->default_loopback();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->output, "headset");
    const std::string vmic_module = module_of(env, "vmic");
    ASSERT_EQ(env.run("pactl unload-module " + vmic_module), 0);
    blocks = 0;
    capture = session->open_loopback(
        {next->output, device->rate, device->channels},
        [&](const int16_t*, std::size_t) { ++blocks; }, &error);
    ASSERT_TRUE(capture) << error;
    EXPECT_EQ(capture->start(), "");
    EXPECT_EQ(capture_source(env).device, "headset.monitor");
    // The new capture delivers (a sleeping null sink hands its first blocks over late).
    ASSERT_EQ(env.run("timeout 3 pacat --latency-msec=20 -d headset /dev/zero >/dev/null 2>&1 &"),
              0);
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         blocks.load() < 3 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(blocks.load(), 3);
    capture.reset();
    silence_session.reset();
    session.reset();
}

// With no sound server the answer is no; once one runs with an output, asking again says yes,
// and once it has gone, no again.
TEST(SystemAudio, WhetherLoopbackExistsIsAskedAfresh) {
    test::DesktopEnv env({});
    ASSERT_TRUE(env.ok());
    // Where the server will listen, so that no other server answers in the meantime.
    const std::string socket = "unix:" + (env.dir() / "runtime" / "pulse" / "native").string();
    setenv("PULSE_SERVER", socket.c_str(), 1);
    EXPECT_FALSE(loopback_available());
    ASSERT_TRUE(env.start_pulse());
    EXPECT_TRUE(loopback_available());
    ASSERT_EQ(env.run("kill $(cat '" + (env.dir() / "pulse.pid").string() +
                      "') && for i in $(seq 100); do pactl info >/dev/null 2>&1 || exit 0; "
                      "sleep 0.05; done; exit 1"),
              0);
    EXPECT_FALSE(loopback_available());
}

}  // namespace
}  // namespace talvo::platform
