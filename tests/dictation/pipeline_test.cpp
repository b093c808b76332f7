// The dictation pipeline's paths that need no server: the empty recording, the word count and
// the space that follows a pasted dictation.
#include "dictation/pipeline.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/handles.h"
#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "dictation/fakes.h"
#include "dictation/paste.h"

namespace talvo {
namespace {

// Two dictations into one field read "ten of clubs for queen" and "It works. Thanks. ", never
// "ten of clubsfor queen": a dictation that ends in a word or a sentence's punctuation is
// pasted with a space after it, except in scripts written without spaces.
TEST(TextToPaste, ASpaceAfterAWordOrASentence) {
    struct {
        const char* text;
        const char* pasted;
    } cases[] = {
        {"ten of clubs", "ten of clubs "},
        {"It works.", "It works. "},
        {"Really?", "Really? "},
        {"Stop!", "Stop! "},
        {"first, second,", "first, second, "},
        {"as follows:", "as follows: "},
        {"and so on…", "and so on… "},
        {"Straße", "Straße "},
        {"2026", "2026 "},
        {"ends in a space ", "ends in a space "},
        {"(aside)", "(aside)"},
        {"a dash —", "a dash —"},
        {"我们走吧", "我们走吧"},
        {"これです。", "これです。"},
        {"ภาษาไทย", "ภาษาไทย"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text_to_paste(c.text), c.pasted) << c.text;
}

// Checks word counting and what a dictation without audio does, with no service involved.
// _do_transcribe gets no chunks, so it skips the upload, asks for a new audio stream and tells the
// user through the tray if there is one. The restart goes on in a thread after the call returns,
// so both of those tests wait for its log line before their temporary directory goes away.
TEST(CountWords, RunsOfNonWhiteSpace) {
    struct {
        const char* text;
        long long words;
    } cases[] = {
        {"", 0},
        {"   ", 0},
        {"two words", 2},
        {"  two   words ", 2},
        {"one", 1},
        {"tab\tand\nnew line", 4},
        {"café au lait", 3},
        {"no\u00a0break\u3000space", 3},  // Unicode white space separates too
        {"emoji 🎤 counts", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(count_words(c.text), c.words) << c.text;
}

TEST(EmptyRecording, RestartsTheStreamAndAsksToTryAgain) {
    test::TempDir dir;
    set_data_dir(dir.path());
    // Qt keeps references to argc and argv, so both are declared before the application and
    // outlive it.
    int argc = 1;
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    test::FakeOverlay overlay;
    test::FakeTray tray;
    _over = &overlay;
    _tray.store(&tray);
    _do_transcribe({}, 0.4);
    // Queued Qt calls run only while events are processed, so the wait pumps the loop instead of
    // sleeping.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (tray.messages.empty() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Cleared before the first assertion: a fatal failure returns at once and would leave both
    // globals pointing at dead locals.
    _over = nullptr;
    _tray.store(nullptr);

    ASSERT_EQ(tray.messages.size(), 1u);
    EXPECT_EQ(tray.messages[0].title, "Talvo");
    EXPECT_EQ(tray.messages[0].text, "Mic reconnected — try again.");
    EXPECT_EQ(tray.messages[0].icon, TrayIcon::Warning);
    EXPECT_EQ(tray.messages[0].msecs, 3000);
    // Idle is the only state set, so the overlay never shows work in progress.
    EXPECT_EQ(overlay.states, std::vector<std::string>{"idle"});
    std::string log = test::read_file(data_file(LOG_FILE));
    EXPECT_NE(log.find("] _do_transcribe: start — 0 chunks, rec 0.4s\r\n"), std::string::npos);
    EXPECT_NE(log.find("] _do_transcribe: 0 chunks — restarting audio stream\r\n"),
              std::string::npos);
    EXPECT_EQ(log.find("sending"), std::string::npos) << "no request is sent";
    EXPECT_FALSE(std::filesystem::exists(data_file(STATS_FILE)));
    // The restart runs on its own thread; with no sound device it logs its error there.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (test::read_file(data_file(LOG_FILE)).find("Audio stream") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(test::read_file(data_file(LOG_FILE)).find("Audio stream"), std::string::npos);
}

TEST(EmptyRecording, WithoutTrayOrOverlayNothingFails) {
    test::TempDir dir;
    set_data_dir(dir.path());
    // There is no tray, overlay or Qt application here, so the pipeline must cope with both
    // pointers being null.
    EXPECT_NO_THROW(_do_transcribe({}, 0.0));
    // The stream's restart runs on a thread of its own; the test ends after it, not under it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Running into the deadline is not a failure; the loop only gives the restart time to finish
    // logging.
    while (test::read_file(data_file(LOG_FILE)).find("Audio stream") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace talvo
