// The always-on stream against a real sound server: a private PulseAudio whose default input
// is a virtual microphone.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "dictation/capture.h"
#include "dictation/stream_ready.h"

namespace talvo {
namespace {

class StreamTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        env = new test::DesktopEnv({.pulse = true});
        data = new test::TempDir;
        set_data_dir(data->path());
    }
    static void TearDownTestSuite() {
        _close_dictate_stream();
        delete env;
        delete data;
    }
    static int source_outputs() {
        return std::stoi(env->output("pactl list short source-outputs | wc -l"));
    }
    static test::DesktopEnv* env;
    static test::TempDir* data;
};
test::DesktopEnv* StreamTest::env = nullptr;
test::TempDir* StreamTest::data = nullptr;

TEST_F(StreamTest, ReopeningLeavesExactlyOneStreamAndEachBlockOnce) {
    ASSERT_TRUE(env->ok());
    _open_dictate_stream();
    _open_dictate_stream();
    _restart_audio_stream();
    ASSERT_TRUE(dictate_stream_open());
    EXPECT_EQ(source_outputs(), 1);
    EXPECT_NE(test::read_file(data_file(LOG_FILE)).find("Always-on audio stream ready"),
              std::string::npos);

    ASSERT_TRUE(test::wait_for_stream_blocks());

    std::mutex m;
    std::condition_variable cv;
    Snapshot got;
    bool done = false;
    double elapsed = 0;
    set_transcribe_handler([&](Snapshot s, double e) {
        std::lock_guard lock(m);
        got = std::move(s);
        elapsed = e;
        done = true;
        cv.notify_all();
    });
    start_recording();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stop_and_transcribe();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(2), [&] { return done; }));
    }
    set_transcribe_handler(nullptr);
    size_t samples = 0;
    for (const auto& b : got) samples += b.size();
    std::printf("%.2f s gave %zu blocks, %zu samples\n", elapsed, got.size(), samples);
    // The recording's length in samples from one stream, within the delivery of a few blocks;
    // two streams would give twice as many.
    const double expected = elapsed * 16000;
    EXPECT_GT(static_cast<double>(samples), expected - 0.25 * 16000);
    EXPECT_LT(static_cast<double>(samples), expected + 0.25 * 16000);
}

// Beside a client that keeps the server at 20 ms (a browser, a call), the server hands over
// fragments of a few samples. The blocks still have the stream's fixed size, so the block cap
// of a recording means half an hour of speech and a long take keeps its end.
TEST_F(StreamTest, BlocksKeepTheirSizeBesideALowLatencyClient) {
    ASSERT_TRUE(env->ok());
    const std::string pid =
        env->output("pacat --latency-msec=20 -d vmic /dev/zero >/dev/null 2>&1 & echo $!");
    ASSERT_FALSE(pid.empty());
    _open_dictate_stream();
    ASSERT_TRUE(test::wait_for_stream_blocks());

    std::mutex m;
    std::condition_variable cv;
    Snapshot got;
    bool done = false;
    double elapsed = 0;
    set_transcribe_handler([&](Snapshot s, double e) {
        std::lock_guard lock(m);
        got = std::move(s);
        elapsed = e;
        done = true;
        cv.notify_all();
    });
    start_recording();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stop_and_transcribe();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(2), [&] { return done; }));
    }
    set_transcribe_handler(nullptr);
    env->run("kill " + pid);

    ASSERT_FALSE(got.empty());
    const std::size_t block = got.front().size();
    std::size_t samples = 0, other_sizes = 0;
    for (const auto& b : got) {
        samples += b.size();
        if (b.size() != block) ++other_sizes;
    }
    std::printf("%.2f s gave %zu blocks of %zu samples\n", elapsed, got.size(), block);
    EXPECT_EQ(other_sizes, 0u);
    // At least 20 levels a second for the overlay's waveform.
    EXPECT_LE(block, static_cast<std::size_t>(SAMPLE_RATE / 20));
    // The cap holds at least 30 minutes.
    EXPECT_GE(static_cast<double>(MAX_CHUNKS) * static_cast<double>(block) / SAMPLE_RATE,
              30 * 60.0);
    // The take's whole length arrives.
    EXPECT_NEAR(static_cast<double>(samples) / SAMPLE_RATE, elapsed, 0.3);
}

TEST_F(StreamTest, ClosedStreamGivesEmptyRecordings) {
    ASSERT_TRUE(env->ok());
    _close_dictate_stream();
    EXPECT_FALSE(dictate_stream_open());
    EXPECT_EQ(source_outputs(), 0);
    std::mutex m;
    std::condition_variable cv;
    std::optional<size_t> blocks;
    set_transcribe_handler([&](Snapshot s, double) {
        std::lock_guard lock(m);
        blocks = s.size();
        cv.notify_all();
    });
    start_recording();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop_and_transcribe();
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(2), [&] { return blocks.has_value(); }));
    EXPECT_EQ(*blocks, 0u);
    lock.unlock();
    set_transcribe_handler(nullptr);
}

}  // namespace
}  // namespace talvo
