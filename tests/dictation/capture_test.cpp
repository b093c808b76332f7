// The chord, the recording buffer and the level, driven through the hook's handlers and the
// stream callback exactly as the hook thread and the audio thread drive them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/audio_level.h"
#include "core/clock.h"
#include "dictation/capture.h"
#include "dictation/chord.h"

namespace talvo {
namespace {

using platform::Key;

struct Recordings {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<Snapshot, double>> got;

    void add(Snapshot s, double elapsed) {
        std::lock_guard lock(mutex);
        got.emplace_back(std::move(s), elapsed);
        changed.notify_all();
    }
    // Waits until `n` recordings have been handed over, or five seconds have passed.
    size_t wait_for(size_t n) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() >= n; });
        return got.size();
    }
};

class CaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_transcribe_handler([this](Snapshot s, double e) { recordings.add(std::move(s), e); });
    }
    void TearDown() override {
        set_transcribe_handler(nullptr);
        set_wall_clock_for_tests(nullptr);
    }
    static void feed(float value, size_t frames = 160) {
        std::vector<float> block(frames, value);
        _audio_cb(block.data(), block.size());
    }
    Recordings recordings;
};

Key key_named(char c) {
    switch (c) {
        case 'W':
            return platform::KEY_LWIN;
        case 'R':
            return platform::KEY_RWIN;
        case 'C':
            return platform::KEY_LCTRL;
        case 'K':
            return platform::KEY_RCTRL;
        case 'G':
            return platform::KEY_CTRL;
        case 'S':
            return platform::KEY_OTHER_BASE + 50;  // Shift
        default:
            return platform::KEY_OTHER_BASE + static_cast<Key>(c);
    }
}

// A sequence of key events ("W+" press of the left Windows key, "C-" release of left Ctrl, "b" a
// block from the stream), the block counts of the recordings it hands over, and whether a
// recording is still on at the end.
struct ChordCase {
    const char* name;
    const char* events;
    std::vector<size_t> recordings;
    bool still_recording = false;
};

void PrintTo(const ChordCase& c, std::ostream* os) {
    *os << c.events;
}

class ChordSequences : public CaptureTest, public ::testing::WithParamInterface<ChordCase> {};

TEST_P(ChordSequences, HandOverTheExpectedRecordings) {
    const ChordCase& c = GetParam();
    std::istringstream events(c.events);
    std::vector<Key> held;
    float block_number = 0;  // each block carries its number, so recordings can be ordered
    for (std::string ev; events >> ev;) {
        if (ev == "b") {
            wait_for_transitions();
            feed(++block_number, 1);
            continue;
        }
        Key key = key_named(ev[0]);
        if (ev[1] == '+') {
            on_press(key);
            held.push_back(key);
        } else {
            on_release(key);
            std::erase(held, key);
        }
    }
    wait_for_transitions();
    EXPECT_EQ(is_recording(), c.still_recording);
    // Leave no key held and no recording on for the next case.
    for (Key key : held) on_release(key);
    if (is_recording()) {
        on_press(platform::KEY_LWIN);
        on_release(platform::KEY_LWIN);
    }
    wait_for_transitions();
    size_t expected = c.recordings.size() + (c.still_recording ? 1 : 0);
    ASSERT_EQ(recordings.wait_for(expected), expected);
    // Each recording is handed over on a thread of its own, so they may arrive in any order;
    // their blocks' numbers tell the order in which they were made.
    std::lock_guard lock(recordings.mutex);
    auto first_block = [](const auto& r) { return r.first.empty() ? 0.0f : r.first.front()[0]; };
    std::sort(recordings.got.begin(), recordings.got.end(),
              [&](const auto& a, const auto& b) { return first_block(a) < first_block(b); });
    for (size_t i = 0; i < c.recordings.size(); ++i)
        EXPECT_EQ(recordings.got[i].first.size(), c.recordings[i]) << "recording " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Chord, ChordSequences,
    ::testing::Values(
        ChordCase{"CtrlThenWin", "C+ W+ b b W- C-", {2}},
        ChordCase{"WinThenCtrl", "W+ C+ b W- C-", {1}},
        ChordCase{"RightKeysAndGenericCodes", "R+ G+ b R- G- K+ W+ b b W- K-", {1, 2}},
        ChordCase{"ThirdKeyHeld", "S+ W+ C+ b S- b W- C-", {2}},
        ChordCase{"CtrlReleasedFirstKeepsRecording", "W+ C+ b C- b b", {}, true},
        ChordCase{"CtrlReleasedFirstStopsAtWin", "W+ C+ b C- b W-", {2}},
        ChordCase{"AutoRepeatGivesOneRecording", "W+ C+ b C+ b C+ W+ b C+ b W- C-", {4}},
        ChordCase{"WinReleaseWithoutRecording", "W+ W- S+ S-", {}},
        ChordCase{"WinWithoutCtrl", "S+ W+ b W- S-", {}},
        ChordCase{"ReleaseThenPressAtOnce", "C+ W+ b W- W+ b b W- C-", {1, 2}},
        ChordCase{"QuickPressAndRelease", "C+ W+ W- C-", {0}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(CaptureTest, CapDropsBlocksAndKeepsTheLevel) {
    start_recording();
    for (size_t i = 0; i < MAX_CHUNKS; ++i) feed(0.05f, 4);  // RMS 0.05: level 0.5
    EXPECT_FLOAT_EQ(current_audio_lvl.load(), 0.5f);
    for (int i = 0; i < 10; ++i) feed(1.0f, 4);  // past the cap: dropped, level unchanged
    EXPECT_FLOAT_EQ(current_audio_lvl.load(), 0.5f);
    stop_and_transcribe();
    ASSERT_EQ(recordings.wait_for(1), 1u);
    ASSERT_EQ(recordings.got[0].first.size(), MAX_CHUNKS);
    EXPECT_EQ(recordings.got[0].first.back(), AudioBlock(4, 0.05f));
}

TEST_F(CaptureTest, LevelIsTenTimesTheRmsCappedAtOne) {
    struct {
        std::vector<float> block;
        float level;
    } cases[] = {
        {{0.0f, 0.0f}, 0.0f}, {{0.03f, -0.03f, 0.03f, -0.03f}, 0.3f}, {{0.1f, -0.1f}, 1.0f},
        {{0.5f, 0.5f}, 1.0f}, {{0.06f, 0.0f, 0.0f, 0.0f}, 0.3f},  // RMS of (0.06, 0, 0, 0) is 0.03
    };
    start_recording();
    for (const auto& c : cases) {
        _audio_cb(c.block.data(), c.block.size());
        EXPECT_NEAR(current_audio_lvl.load(), c.level, 1e-6);
    }
    stop_and_transcribe();
    EXPECT_EQ(current_audio_lvl.load(), 0.0f);
    ASSERT_EQ(recordings.wait_for(1), 1u);
}

TEST_F(CaptureTest, LevelIsZeroAtEveryStartAndStopAndBlocksOutsideRecordingsAreIgnored) {
    feed(0.5f);
    EXPECT_EQ(current_audio_lvl.load(), 0.0f);
    start_recording();
    EXPECT_EQ(current_audio_lvl.load(), 0.0f);
    feed(0.5f);
    EXPECT_EQ(current_audio_lvl.load(), 1.0f);
    stop_and_transcribe();
    EXPECT_EQ(current_audio_lvl.load(), 0.0f);
    feed(0.5f);
    EXPECT_EQ(current_audio_lvl.load(), 0.0f);
    ASSERT_EQ(recordings.wait_for(1), 1u);
    EXPECT_EQ(recordings.got[0].first.size(), 1u);
}

TEST_F(CaptureTest, ElapsedTimeComesFromTheTransitionsNotTheBlocks) {
    using namespace std::chrono;
    auto t0 = system_clock::time_point(seconds(1'800'000'000));
    set_wall_clock_for_tests([t0] { return t0; });
    start_recording();
    feed(0.1f, 16000);  // one second of audio
    set_wall_clock_for_tests([t0] { return t0 + milliseconds(3250); });
    stop_and_transcribe();
    ASSERT_EQ(recordings.wait_for(1), 1u);
    EXPECT_NEAR(recordings.got[0].second, 3.25, 1e-6);
}

TEST_F(CaptureTest, TransitionsAreIdempotent) {
    stop_and_transcribe();  // no recording: nothing
    start_recording();
    feed(0.1f);
    start_recording();  // during a recording: the buffer is kept
    feed(0.1f);
    stop_and_transcribe();
    stop_and_transcribe();
    ASSERT_EQ(recordings.wait_for(1), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(recordings.wait_for(1), 1u);
    EXPECT_EQ(recordings.got[0].first.size(), 2u);
}

// Blocks arriving from the audio thread while the transitions run: each block lands in at most
// one recording, recordings hold runs of consecutive blocks, and no block is lost from a run.
TEST_F(CaptureTest, BlocksDuringSnapshotsAreNeitherLostNorDuplicated) {
    std::atomic<bool> done{false};
    std::thread audio([&] {
        float seq = 1.0f;
        while (!done.load()) {
            _audio_cb(&seq, 1);
            seq += 1.0f;
        }
    });
    constexpr int kRecordings = 200;
    for (int i = 0; i < kRecordings; ++i) {
        start_recording();
        std::this_thread::yield();
        stop_and_transcribe();
    }
    done = true;
    audio.join();
    ASSERT_EQ(recordings.wait_for(kRecordings), static_cast<size_t>(kRecordings));
    std::vector<std::pair<float, float>> runs;
    for (auto& [snapshot, elapsed] : recordings.got) {
        for (size_t i = 1; i < snapshot.size(); ++i)
            ASSERT_EQ(snapshot[i][0], snapshot[i - 1][0] + 1.0f) << "a gap inside a recording";
        if (!snapshot.empty()) runs.emplace_back(snapshot.front()[0], snapshot.back()[0]);
    }
    std::sort(runs.begin(), runs.end());
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_GT(runs[i].first, runs[i - 1].second) << "a block in two recordings";
}

}  // namespace
}  // namespace talvo
