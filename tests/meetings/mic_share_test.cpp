// Push-to-talk and a meeting from the microphone share one stream of a real sound server: a
// dictation during the meeting gets its audio and the meeting keeps its chunks, and the end of
// one meeting leaves the stream of the next alone. Opening a device never holds up the GUI
// thread: with a sound server that is slow to answer, its event loop keeps running.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/log.h"
#include "core/microphone.h"
#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "dictation/capture.h"
#include "meetings/meeting_recorder.h"
#include "service/endpoints.h"
#include "support/local_service.h"

namespace talvo {
namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "mic_share_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

bool wait_until(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

class MicShareTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        service = new test::LocalService;
        env = new test::DesktopEnv({.pulse = true});
    }
    static void TearDownTestSuite() {
        _close_dictate_stream();
        delete env;
        env = nullptr;
        delete service;
        service = nullptr;
    }
    void SetUp() override {
        app();
        ASSERT_TRUE(env->ok());
        ASSERT_TRUE(service->running()) << service->error();
        set_data_dir(data.path());
        set_service_endpoints_for_tests(service->endpoints());
        service->reset_counters();
    }
    // The sound server's capture streams, by their index.
    static std::string source_outputs() {
        return env->output("pactl list short source-outputs | cut -f1 | tr '\\n' ' '");
    }
    // A push-to-talk take of `ms` milliseconds; its number of blocks.
    static std::size_t take(int ms) {
        std::mutex m;
        std::condition_variable cv;
        std::optional<std::size_t> blocks;
        set_transcribe_handler([&](Snapshot s, double) {
            std::lock_guard lock(m);
            blocks = s.size();
            cv.notify_all();
        });
        start_recording();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        stop_and_transcribe();
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(2), [&] { return blocks.has_value(); });
        lock.unlock();
        set_transcribe_handler(nullptr);
        return blocks.value_or(0);
    }
    std::string log_text() const { return test::read_file(data_file(LOG_FILE)); }

    static test::LocalService* service;
    static test::DesktopEnv* env;
    test::TempDir data;
};
test::LocalService* MicShareTest::service = nullptr;
test::DesktopEnv* MicShareTest::env = nullptr;

TEST_F(MicShareTest, PushToTalkDuringAMeetingAndTheNextMeetingKeepTheOneStream) {
    _open_dictate_stream();
    ASSERT_TRUE(dictate_stream_open());
    const std::string stream = source_outputs();
    ASSERT_FALSE(stream.empty());

    MeetingRecorder recorder;
    recorder.set_intervals(std::chrono::hours(24), std::chrono::hours(24));
    recorder.start(QStringLiteral("mic"));
    microphone().settle();
    // The sound server's idle virtual microphone may take its time with the first blocks.
    ASSERT_TRUE(wait_until([&] { return take(200) > 0; }, 8000));
    const std::size_t blocks = take(1000);
    EXPECT_GE(blocks, 5u) << "the dictation gets its audio during the meeting";
    EXPECT_EQ(source_outputs(), stream) << "one stream, never reopened";
    recorder._send_chunk();
    ASSERT_TRUE(wait_until([&] { return service->requests("/meeting/transcribe") == 1; }));

    // A second meeting starts right after the first stops; the first's finalize step ends
    // while the second records, and the stream stays as it was.
    for (int i = 0; i < 6; ++i) recorder._tick();
    recorder.stop();
    recorder.start(QStringLiteral("mic"));
    ASSERT_TRUE(wait_until([&] { return recorder.finalizing() == 0; }, 30000));
    microphone().settle();
    EXPECT_EQ(source_outputs(), stream);
    EXPECT_TRUE(dictate_stream_open());
    wait_until([] { return false; }, 500);
    recorder._send_chunk();
    ASSERT_TRUE(wait_until([&] { return service->requests("/meeting/transcribe") == 2; }))
        << "the second meeting gets its audio";
    recorder.stop();
    ASSERT_TRUE(wait_until([&] { return recorder.idle(); }, 30000));
    EXPECT_GT(take(500), 0u) << "push-to-talk after the meetings";
    EXPECT_EQ(source_outputs(), stream);
}

// A sound server that takes its connections and answers nothing for two seconds: every open
// waits that long, on the microphone's or the recorder's device thread.
TEST_F(MicShareTest, AMeetingStartsWhileTheSoundServerIsSlowAndTheEventLoopRunsOn) {
    const std::string port = env->output(
        "python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); "
        "print(s.getsockname()[1])'");
    ASSERT_FALSE(port.empty());
    // Each connection is held for 2 s, then closed. The server says when it listens.
    const std::filesystem::path ready = data.path() / "listening";
    const std::string pid = env->output(
        "python3 -c 'import socket,threading,time\n"
        "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind((\"127.0.0.1\", " +
        port +
        ")); s.listen(16)\n"
        "open(\"" +
        ready.string() +
        "\", \"w\").close()\n"
        "def hold(c):\n    time.sleep(2); c.close()\n"
        "while True:\n    c,_=s.accept(); threading.Thread(target=hold, args=(c,), "
        "daemon=True).start()\n"
        "' >/dev/null 2>&1 & echo $!");
    ASSERT_FALSE(pid.empty());
    for (int i = 0; i < 200 && !std::filesystem::exists(ready); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(ready)) << "the slow server did not start";
    const char* before = std::getenv("PULSE_SERVER");
    const std::string kept = before ? before : "";
    setenv("PULSE_SERVER", ("tcp:127.0.0.1:" + port).c_str(), 1);

    struct Case {
        const char* source;
        const char* logged;  // once the slow open has failed
    };
    const Case cases[] = {{"mic", "Meeting mic stream: "}, {"system", "Loopback stream error: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Microphone mic;
        MeetingRecorder recorder(mic);
        recorder.set_intervals(std::chrono::hours(24), std::chrono::hours(24));
        recorder.ask_loopback([] { return true; });
        ASSERT_TRUE(wait_until([&] { return recorder.loopback_known(); }));
        int fired = 0;
        QTimer timer;
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
        timer.start();
        QElapsedTimer clock;
        clock.start();
        recorder.start(QString::fromUtf8(c.source));
        EXPECT_LT(clock.elapsed(), 500) << "the start does not wait for the device";
        ASSERT_TRUE(
            wait_until([&] { return log_text().find(c.logged) != std::string::npos; }, 10000))
            << log_text();
        const qint64 took = clock.elapsed();
        EXPECT_GE(took, 1500) << "the open waited for the sound server";
        // About one firing every 20 ms all along.
        EXPECT_GE(fired, took / 20 / 2) << took << " ms";
        recorder.stop();
        EXPECT_TRUE(wait_until([&] { return recorder.idle(); }, 15000));
    }
    if (kept.empty())
        unsetenv("PULSE_SERVER");
    else
        setenv("PULSE_SERVER", kept.c_str(), 1);
    env->run("kill " + pid);
}

}  // namespace
}  // namespace talvo
