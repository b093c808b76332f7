// A thread that the system cannot start is logged and dropped, never a crash.
#include "core/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/paths.h"
#include "desktop/desktop_env.h"

namespace talvo {
namespace {

class ThreadsTest : public ::testing::Test {
  protected:
    void SetUp() override { set_data_dir(dir.path()); }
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

}  // namespace
}  // namespace talvo
