// The chord and the paste on a real X server, with the real keyboard hook watching and the
// server's key state confirming each start: a Ctrl whose release the hook missed does not let
// the Windows key start alone; a Ctrl the user holds stays held through the paste into
// another program's text field, so a second Windows-key press records again; and when another
// program keeps the clipboard, nothing is pressed.
#include "dictation/paste.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "desktop/desktop_env.h"
#include "dictation/chord.h"
#include "platform/keyboard_hook.h"
#include "support/ui_test_app.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

std::string source_dir() {
    const char* dir = std::getenv("TALVO_SOURCE_DIR");
    return dir ? dir : ".";
}

// One desktop for the whole program: the application lives on its X server, so the desktop
// outlives it and is stopped by a watcher once this process has ended.
test::DesktopEnv& desktop() {
    static auto* d = [] {
        auto* env = new test::DesktopEnv({});
        const std::string dir = env->dir().string();
        env->run("(while kill -0 " + std::to_string(getpid()) +
                 " 2>/dev/null; do sleep 0.2; done; bash '" + source_dir() +
                 "/scripts/desktop-env' stop '" + dir + "'; rm -rf '" + dir +
                 "') </dev/null >/dev/null 2>&1 &");
        return env;
    }();
    return *d;
}

// A helper program started in the background on the desktop, ended by its PID.
class Helper {
  public:
    Helper(const std::string& command, const fs::path& ready_file) {
        desktop().run(command + " & echo $! > '" + pid_file_.path().string() + "/pid'");
        ready_ = test::wait_until([&] { return fs::exists(ready_file); }, 15000);
    }
    ~Helper() {
        const std::string pid = test::read_file(pid_file_.path() / "pid");
        if (!pid.empty()) kill(std::stoi(pid), SIGTERM);
    }
    bool ready() const { return ready_; }

  private:
    test::TempDir pid_file_;
    bool ready_ = false;
};

// The chord as the capture runs it, on the hook's thread: how many recordings it started.
struct Recorder {
    std::mutex mutex;
    Chord chord{platform::keys_reported_up};
    bool recording = false;
    int recordings = 0;
    int stops = 0;
    std::atomic<bool> ready{false};

    void press(platform::Key key) {
        std::lock_guard lock(mutex);
        if (chord.press(key) == Transition::Start && !recording) {
            recording = true;
            ++recordings;
        }
    }
    void release(platform::Key key) {
        std::lock_guard lock(mutex);
        if (chord.release(key) == Transition::Stop && recording) {
            recording = false;
            ++stops;
        }
    }
    int stops_seen() {
        std::lock_guard lock(mutex);
        return stops;
    }
    int recordings_seen() {
        std::lock_guard lock(mutex);
        return recordings;
    }
    bool holds(platform::Key key) {
        std::lock_guard lock(mutex);
        return chord.pressed_keys().count(key) > 0;
    }
};

class PasteX11Test : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(desktop().ok());
        test::ui_app(true);
        ASSERT_TRUE(start_hook());
        field_out = dir.path() / "field.txt";
        field =
            std::make_unique<Helper>("/usr/bin/python3 '" + source_dir() +
                                         "/tests/e2e/text_field.py' '" + field_out.string() + "'",
                                     fs::path(field_out.string() + ".ready"));
        ASSERT_TRUE(field->ready());
        test::pump(300);
    }
    void TearDown() override {
        desktop().run("xdotool keyup super ctrl");
        stop_hook();
    }

    bool start_hook() {
        recorder.ready = false;
        stop = std::stop_source();
        platform::KeyHandlers handlers;
        handlers.on_press = [this](platform::Key k) { recorder.press(k); };
        handlers.on_release = [this](platform::Key k) { recorder.release(k); };
        handlers.on_ready = [this] { recorder.ready = true; };
        hook = std::thread(
            [handlers, token = stop.get_token()] { platform::run_keyboard_hook(handlers, token); });
        return test::wait_until([&] { return recorder.ready.load(); });
    }
    void stop_hook() {
        stop.request_stop();
        if (hook.joinable()) hook.join();
    }

    // _paste_text on a worker, as the pipeline runs it, while this thread runs the GUI.
    std::string paste(const std::string& text) {
        std::atomic<bool> done{false};
        std::string error;
        std::thread worker([&] {
            error = _paste_text(text);
            done = true;
        });
        test::wait_until([&] { return done.load(); }, 10000);
        worker.join();
        return error;
    }
    std::string field_text() const { return test::read_file(field_out); }
    bool field_shows(const std::string& text) {
        return test::wait_until([&] { return field_text() == text; }, 5000);
    }

    test::TempDir dir;
    Recorder recorder;
    std::stop_source stop;
    std::thread hook;
    fs::path field_out;
    std::unique_ptr<Helper> field;
};

// The hook is away while one key of the chord goes up, as when a release is lost to a switch
// of virtual terminals: the chord still counts the key as held, and the other key alone must
// not start a recording. The server's key state puts the missed key right at that press.
TEST_F(PasteX11Test, AKeyWhoseReleaseWasMissedDoesNotStartTheChordAlone) {
    struct Case {
        const char* missed;  // the key whose release the hook never sees
        platform::Key missed_key;
        const char* alone;  // then pressed and released alone
    };
    const Case cases[] = {{"Control_L", platform::KEY_LCTRL, "Super_L"},
                          {"Super_L", platform::KEY_LWIN, "Control_L"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missed);
        const int before = recorder.recordings_seen();
        ASSERT_EQ(desktop().run(std::string("xdotool keydown ") + c.missed), 0);
        ASSERT_TRUE(test::wait_until([&] { return recorder.holds(c.missed_key); }));
        stop_hook();
        ASSERT_EQ(desktop().run(std::string("xdotool keyup ") + c.missed), 0);
        ASSERT_TRUE(start_hook());
        EXPECT_TRUE(recorder.holds(c.missed_key));

        ASSERT_EQ(desktop().run(std::string("xdotool keydown ") + c.alone + " keyup " + c.alone),
                  0);
        test::pump(300);
        EXPECT_EQ(recorder.recordings_seen(), before) << "the missed key let the other start alone";
        EXPECT_FALSE(recorder.holds(c.missed_key));

        // The chord itself still records.
        ASSERT_EQ(desktop().run("xdotool keydown ctrl keydown super keyup super keyup ctrl"), 0);
        EXPECT_TRUE(test::wait_until([&] { return recorder.recordings_seen() == before + 1; }));
        EXPECT_TRUE(test::wait_until([&] { return recorder.stops_seen() == before + 1; }));
        std::lock_guard lock(recorder.mutex);
        EXPECT_TRUE(recorder.chord.pressed_keys().empty());
    }
}

TEST_F(PasteX11Test, HeldCtrlSurvivesThePasteAndTheNextPressRecordsAgain) {
    ASSERT_EQ(desktop().run("xdotool keydown ctrl keydown super keyup super"), 0);
    ASSERT_TRUE(test::wait_until([&] { return recorder.stops_seen() == 1; }));
    EXPECT_EQ(paste("one "), "");
    EXPECT_TRUE(field_shows("one ")) << field_text();

    // Ctrl still held: the Windows key alone starts the next recording.
    ASSERT_EQ(desktop().run("xdotool keydown super keyup super"), 0);
    ASSERT_TRUE(test::wait_until([&] { return recorder.stops_seen() == 2; }));
    EXPECT_EQ(paste("two"), "");
    EXPECT_TRUE(field_shows("one two")) << field_text();
    {
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.recordings, 2);
        EXPECT_TRUE(recorder.chord.pressed_keys().count(platform::KEY_LCTRL))
            << "the paste's keys reached the hook as the user's";
    }
    ASSERT_EQ(desktop().run("xdotool keyup ctrl"), 0);

    // Without a held Ctrl the paste presses its own, and the hook hears nothing of it.
    EXPECT_EQ(paste("!"), "");
    EXPECT_TRUE(field_shows("one two!")) << field_text();
    test::pump(200);
    std::lock_guard lock(recorder.mutex);
    EXPECT_TRUE(recorder.chord.pressed_keys().empty());
}

TEST_F(PasteX11Test, NothingIsPressedWhileAnotherProgramKeepsTheClipboard) {
    const fs::path ready = dir.path() / "owner.ready";
    Helper owner("/usr/bin/python3 '" + source_dir() +
                     "/tests/dictation/clipboard_owner.py' 'old text' '" + ready.string() + "'",
                 ready);
    ASSERT_TRUE(owner.ready());
    EXPECT_EQ(paste("dictated"), "the clipboard does not hold the text");
    test::pump(500);
    EXPECT_EQ(field_text(), "") << "Ctrl+V was pressed and pasted the other program's text";
}

}  // namespace
}  // namespace talvo
