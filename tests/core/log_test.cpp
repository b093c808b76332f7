// The log file: its line format, its line ends, its serialisation across threads and its
// silence when it cannot write.
#include "core/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/clock.h"
#include "core/paths.h"
#include "desktop/desktop_env.h"

namespace talvo {
namespace {

// Each test logs into its own temporary folder, so a test reads back only the lines it caused.
class LogTest : public ::testing::Test {
  protected:
    void SetUp() override { set_data_dir(dir.path()); }
    // The fake clock belongs to the whole process, so it is cleared after each test, whether or
    // not that test set one.
    void TearDown() override { set_wall_clock_for_tests(nullptr); }
    std::string contents() const { return test::read_file(data_file(LOG_FILE)); }
    test::TempDir dir;
};

TEST_F(LogTest, WritesTimeStampedLinesWithCrLf) {
    // Pinning the zone keeps the expected stamps the same on any machine; tzset makes the C
    // runtime reread TZ.
    setenv("TZ", "UTC", 1);
    tzset();
    auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));  // 2026-01-01
    set_wall_clock_for_tests([t] { return t + std::chrono::hours(13) + std::chrono::seconds(5); });
    log("Talvo v2.4.0 starting — Qt");
    // A line feed inside a message stays bare and only the end of the entry gets CR LF. The empty
    // message after it still gives an entry: the stamp and its trailing space.
    log("two\nlines");
    log("");
    EXPECT_EQ(contents(),
              "[2026-01-01 13:00:05] Talvo v2.4.0 starting — Qt\r\n"
              "[2026-01-01 13:00:05] two\nlines\r\n"
              "[2026-01-01 13:00:05] \r\n");
}

TEST_F(LogTest, LinesFromManyThreadsNeverInterleave) {
    constexpr int kThreads = 16, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Each thread repeats its own letter at its own length, from 100 times 'a' for thread
            // 0 to 115 times 'p' for thread 15, so a mixture of two messages shows.
            std::string msg(100 + t, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) log(msg + " " + std::to_string(i));
        });
    for (auto& th : threads) th.join();
    std::string text = contents();
    // The back-reference \1 demands one single letter throughout the message. The range a-p covers
    // exactly the 16 threads, so a larger kThreads needs a wider range.
    std::regex line_re(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ([a-p])\1* \d+)");
    std::set<std::string> seen;
    size_t count = 0, pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "a line without its CR LF";
        std::string line = text.substr(pos, end - pos);
        ASSERT_TRUE(std::regex_match(line, line_re)) << line;
        // The stamp with its brackets and the following space takes 22 characters; without it, the
        // set compares messages alone.
        seen.insert(line.substr(22));
        ++count;
        pos = end + 2;
    }
    // 16 threads of 200 lines make 3200: the count shows that none is lost, the set that none is
    // written twice.
    EXPECT_EQ(count, static_cast<size_t>(kThreads * kLines));
    EXPECT_EQ(seen.size(), count);
}

TEST_F(LogTest, UnwritableLogIsSilent) {
    // A directory where the file should be: no line can be written, and nothing else changes.
    std::filesystem::create_directory(data_file(LOG_FILE));
    EXPECT_NO_THROW(log("lost"));
    EXPECT_TRUE(std::filesystem::is_directory(data_file(LOG_FILE)));
}

TEST_F(LogTest, DeletedDataDirectoryComesBackWithTheNextLine) {
    log("first");
    // The folder goes between two calls, so the second one has to create it again before it can
    // write.
    std::filesystem::remove_all(dir.path());
    log("second");
    const std::string text = contents();
    EXPECT_EQ(text.find("] first"), std::string::npos);
    EXPECT_NE(text.find("] second\r\n"), std::string::npos) << text;
}

TEST(PathsTest, DataDirectoryFollowsAppDataAndIsCreated) {
    test::TempDir dir;
    struct Case {
        const char* appdata;
        const char* xdg;
        std::filesystem::path expected;
    } cases[] = {
        {"APPDATA", nullptr, dir.path() / "APPDATA" / "Talvo"},
        {"APPDATA", "XDG", dir.path() / "APPDATA" / "Talvo"},
        {nullptr, "XDG", dir.path() / "XDG" / "Talvo"},
    };
    for (const auto& c : cases) {
        if (c.appdata)
            setenv("APPDATA", (dir.path() / c.appdata).c_str(), 1);
        else
            unsetenv("APPDATA");
        if (c.xdg)
            setenv("XDG_DATA_HOME", (dir.path() / c.xdg).c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        // The variables must be set before this call, which derives the directory from them;
        // APPDATA wins when both are set.
        init_paths();
        EXPECT_EQ(DATA_DIR(), c.expected);
        EXPECT_TRUE(ensure_data_dir());
        EXPECT_TRUE(std::filesystem::is_directory(c.expected));
        EXPECT_TRUE(ensure_data_dir()) << "an existing directory is fine";
    }
    unsetenv("APPDATA");
    unsetenv("XDG_DATA_HOME");
}

TEST(PathsTest, DataDirectoryThatCannotBeMadeIsReported) {
    test::TempDir dir;
    // A regular file stands where a parent folder is needed, so creation fails even for a user
    // whom permissions would not stop.
    std::ofstream(dir.path() / "file") << "x";
    set_data_dir(dir.path() / "file" / "Talvo");
    std::string error;
    EXPECT_FALSE(ensure_data_dir(&error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace talvo
