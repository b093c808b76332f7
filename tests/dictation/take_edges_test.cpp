// The edges of a take through the always-on stream and a real sound server: speech that ends
// just before the Windows key is let go, and speech that begins just after the chord, reach the
// recogniser whole. The stream hands over its audio in fragments; a fragment still in flight
// at the release, or one that began before the chord, must not cost a word.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "dictation/capture.h"
#include "dictation/pipeline.h"
#include "dictation/stream_ready.h"
#include "support/local_service.h"

namespace talvo {
namespace {

// Human speech with its silence cut off at both ends: "go forward ten meters" from its first
// sound to its last.
const char* const SPEECH = "/usr/share/pocketsphinx/test/data/goforward.raw";
constexpr std::size_t SPEECH_FROM = 7680;  // 0.48 s
constexpr std::size_t SPEECH_TO = 38400;   // 2.40 s

class TakeEdges : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        env = new test::DesktopEnv({.pulse = true});
        data = new test::TempDir;
        service = new test::LocalService;
        set_data_dir(data->path());
        set_paste_for_tests([](const std::string& text) {
            std::lock_guard lock(m);
            pasted.push_back(text);
            cv.notify_all();
            return std::string();
        });
        _open_dictate_stream();
    }
    static void TearDownTestSuite() {
        _close_dictate_stream();
        set_paste_for_tests(nullptr);
        delete service;
        delete data;
        delete env;
    }

    // The speech alone, as 16-bit samples in a file for paplay and as one block.
    static void cut_speech(const std::filesystem::path& raw, AudioBlock* block) {
        const std::string bytes = test::read_file(SPEECH);
        ASSERT_GE(bytes.size(), SPEECH_TO * 2);
        std::ofstream(raw, std::ios::binary)
            .write(bytes.data() + SPEECH_FROM * 2,
                   static_cast<std::streamsize>((SPEECH_TO - SPEECH_FROM) * 2));
        for (std::size_t i = SPEECH_FROM; i < SPEECH_TO; ++i) {
            int16_t s;
            std::memcpy(&s, bytes.data() + i * 2, 2);
            block->push_back(static_cast<float>(s) / 32768.0f);
        }
    }

    // What the pipeline pastes for a recording of `block` alone.
    static std::string transcribe(AudioBlock block) {
        const std::size_t before = count();
        _do_transcribe(Snapshot{std::move(block)}, 2.0);
        return next_paste(before);
    }

    // Holds the chord for `lead` before the speech and `tail` after its last sound.
    static std::string take(const std::filesystem::path& raw, std::chrono::milliseconds lead,
                            std::chrono::milliseconds tail) {
        const std::size_t before = count();
        start_recording();
        wait_for_transitions();
        std::this_thread::sleep_for(lead);
        // paplay returns once the server has played its last sample.
        env->run("paplay --raw --rate=16000 --format=s16le --channels=1 --device=vmic '" +
                 raw.string() + "'");
        std::this_thread::sleep_for(tail);
        stop_and_transcribe();
        return next_paste(before);
    }

    static std::size_t count() {
        std::lock_guard lock(m);
        return pasted.size();
    }
    static std::string next_paste(std::size_t before) {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return pasted.size() > before; }))
            return "(nothing pasted)";
        return pasted[before];
    }

    static test::DesktopEnv* env;
    static test::TempDir* data;
    static test::LocalService* service;
    static std::mutex m;
    static std::condition_variable cv;
    static std::vector<std::string> pasted;
};
test::DesktopEnv* TakeEdges::env = nullptr;
test::TempDir* TakeEdges::data = nullptr;
test::LocalService* TakeEdges::service = nullptr;
std::mutex TakeEdges::m;
std::condition_variable TakeEdges::cv;
std::vector<std::string> TakeEdges::pasted;

TEST_F(TakeEdges, LastAndFirstWordsAreKept) {
    ASSERT_TRUE(env->ok());
    ASSERT_TRUE(service->running()) << service->error();
    ASSERT_TRUE(dictate_stream_open());
    ASSERT_TRUE(test::wait_for_stream_blocks());
    const std::filesystem::path raw = data->path() / "speech.raw";
    AudioBlock speech;
    ASSERT_NO_FATAL_FAILURE(cut_speech(raw, &speech));
    // What the recogniser makes of the speech itself is what every take must give.
    const std::string whole = transcribe(speech);
    ASSERT_NE(whole.find("meters"), std::string::npos) << whole;

    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        milliseconds lead, tail;
    };
    const Case cases[] = {
        {"the last word ends 100 ms before the release", milliseconds(300), milliseconds(100)},
        {"the first word starts 50 ms after the chord", milliseconds(50), milliseconds(400)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(take(raw, c.lead, c.tail), whole);
    }
}

}  // namespace
}  // namespace talvo
