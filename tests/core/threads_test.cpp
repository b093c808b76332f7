// The program's workers: a thread that the system cannot start is logged and dropped, never a
// crash; the stop asks every worker and owned thread to end and joins them within its bound,
// names those that do not end, and starts nothing afterwards; a worker that waits for the GUI
// thread gives up at the stop; a result for a window that has gone is dropped.
#include "core/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/gui_thread.h"
#include "core/paths.h"
#include "desktop/desktop_env.h"

namespace talvo {
namespace {

using namespace std::chrono_literals;

class ThreadsTest : public ::testing::Test {
  protected:
    void SetUp() override { set_data_dir(dir.path()); }
    void TearDown() override { restart_workers_for_tests(); }
    std::string log_text() const { return test::read_file(data_file(LOG_FILE)); }
    test::TempDir dir;
};

TEST_F(ThreadsTest, ThreadThatCannotStartIsLoggedAndDropped) {
    // Every new thread asks for a stack larger than the address space can give.
    pthread_attr_t normal, huge;
    // The default attributes apply to the whole process, so the current ones are saved before the
    // huge stack size replaces them.
    ASSERT_EQ(pthread_getattr_default_np(&normal), 0);
    ASSERT_EQ(pthread_attr_init(&huge), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&huge, size_t{1} << 46), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    std::atomic<bool> ran{false};
    const bool started = start_thread("Stream restart", [&] { ran = true; });
    // The defaults come back before the first check, so the threads of later tests start normally
    // whatever the outcome here.
    pthread_setattr_default_np(&normal);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&normal);

    EXPECT_FALSE(started);
    // Gives a thread that was started after all the time to set the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ran.load());
    EXPECT_NE(log_text().find("] Stream restart: cannot start a thread: "), std::string::npos)
        << log_text();
}

TEST_F(ThreadsTest, FailureInsideTheThreadIsLoggedAndEndsItAlone) {
    std::atomic<bool> done{false};
    ASSERT_TRUE(start_thread("Update check", [&] {
        done = true;
        throw std::runtime_error("no version file");
    }));
    // There is no handle to join, so the log is polled for up to 200 times 10 ms, about two
    // seconds. The lambda sets the flag before it throws, so once the message is logged the flag
    // is no longer touched.
    for (int i = 0; i < 200 && log_text().find("no version file") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done.load());
    // An exception leaving a std::thread's function would end the process, so getting here with
    // this line logged shows it was caught inside.
    EXPECT_NE(log_text().find("] Update check: no version file\r\n"), std::string::npos)
        << log_text();
}

TEST_F(ThreadsTest, StopEndsJobsAndOwnedThreadsInFlightAndStartsNothingAfter) {
    // A job that waits for the stop, one that works in short steps, and an owned loop.
    std::atomic<bool> waiter_ended{false}, stepper_ended{false}, loop_ended{false};
    ASSERT_TRUE(start_job("Waiter", [&](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        waiter_ended = true;
    }));
    ASSERT_TRUE(start_thread("Stepper", [&] {
        while (!stopping()) std::this_thread::sleep_for(1ms);
        stepper_ended = true;
    }));
    OwnedThread loop;
    ASSERT_TRUE(loop.start(
        "Loop",
        [&](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
            loop_ended = true;
        },
        true));
    EXPECT_EQ(running_workers(), 2);

    const auto left = stop_workers(StopClock::now() + 5s);
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(waiter_ended && stepper_ended && loop_ended);
    EXPECT_EQ(running_workers(), 0);
    EXPECT_FALSE(loop.running());
    EXPECT_TRUE(program_stop_token().stop_requested());

    std::atomic<bool> ran{false};
    EXPECT_FALSE(start_thread("Late refresh", [&] { ran = true; }));
    EXPECT_FALSE(loop.start("Loop", [&](std::stop_token) { ran = true; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran.load());
    EXPECT_NE(log_text().find("] Late refresh: not started, Talvo is stopping\r\n"),
              std::string::npos)
        << log_text();
}

TEST_F(ThreadsTest, StopNamesWhatOutlivesItsBoundAndReturnsThen) {
    std::atomic<bool> release{false};
    ASSERT_TRUE(start_thread("Stuck save", [&] {
        while (!release) std::this_thread::sleep_for(1ms);
    }));
    ASSERT_TRUE(start_thread("Quick read", [] {}));
    const auto t0 = StopClock::now();
    const auto left = stop_workers(t0 + 200ms);
    const auto took = StopClock::now() - t0;
    EXPECT_EQ(left, std::vector<std::string>{"Stuck save"});
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 3s);
    // Once it ends, a later stop joins it.
    release = true;
    EXPECT_TRUE(stop_workers(StopClock::now() + 5s).empty());
    EXPECT_EQ(running_workers(), 0);
}

TEST_F(ThreadsTest, OwnedThreadJoinsWithinItsBoundOrSaysItStillRuns) {
    std::atomic<bool> release{false};
    OwnedThread deaf;
    ASSERT_TRUE(deaf.start("Deaf loop", [&](std::stop_token) {
        while (!release) std::this_thread::sleep_for(1ms);
    }));
    EXPECT_TRUE(deaf.running());
    EXPECT_FALSE(deaf.join_until(StopClock::now() + 50ms));
    release = true;
    EXPECT_TRUE(deaf.join_until(StopClock::now() + 5s));
    EXPECT_FALSE(deaf.running());
}

// The GUI thread of these cases: an application object whose events run only when a case
// processes them.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "threads-test";
    static char* argv[] = {name, nullptr};
    static auto* a = new QCoreApplication(argc, argv);
    return *a;
}

TEST_F(ThreadsTest, AWorkerWaitingForTheGuiThreadDoesNotHoldTheStop) {
    app();
    std::atomic<bool> waited{false}, gave_up{false};
    std::atomic<bool> ran{false};
    ASSERT_TRUE(start_thread("Clipboard step", [&] {
        waited = true;
        gave_up = !run_on_gui_and_wait([&] { ran = true; });
    }));
    while (!waited) std::this_thread::sleep_for(1ms);
    // The GUI thread stops the workers instead of running the events.
    EXPECT_TRUE(stop_workers(StopClock::now() + 2s).empty());
    EXPECT_TRUE(gave_up.load());
    // The call it left behind runs nothing once its caller has gone.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran.load());
}

TEST_F(ThreadsTest, AResultReachesItsObjectOnTheGuiThreadOnlyWhileTheObjectLives) {
    app();
    auto kept = std::make_unique<QObject>();
    auto gone = std::make_unique<QObject>();
    const GuiTarget<QObject> to_kept(kept.get()), to_gone(gone.get());
    std::atomic<int> delivered{0};
    std::atomic<bool> on_gui{true};
    ASSERT_TRUE(start_thread("Dashboard refresh", [&, to_kept, to_gone] {
        to_kept.post([&](QObject&) {
            on_gui = on_gui && on_gui_thread();
            ++delivered;
        });
        to_gone.post([&](QObject&) { delivered += 10; });
    }));
    EXPECT_TRUE(stop_workers(StopClock::now() + 5s).empty());
    gone.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered.load(), 1);
    EXPECT_TRUE(on_gui.load());
}

}  // namespace
}  // namespace talvo
