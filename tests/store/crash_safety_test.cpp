// A process killed while it saves never leaves a file that fails to parse: saves go through
// a temporary file and a rename.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "store/record_files.h"
#include "store_fixture.h"

namespace talvo::testing {
namespace {

class CrashSafetyTest : public StoreTest {};

// Saves in a loop; after its first whole round it tells the parent through `ready_fd`.
[[noreturn]] void save_forever(int ready_fd) {
    for (long long i = 0;; ++i) {
        set_usage("counter", i);
        Json r = Json::object();
        r["time"] = "10:00";
        r["date"] = "2025-03-14";
        r["text"] = std::string(static_cast<size_t>(i % 97) * 13, 'w') + " caf\u00e9";
        r["words"] = i;
        r["duration_s"] = 1.5;
        append_transcription(r);
        Json m = Json::object();
        m["transcript"] = std::string(static_cast<size_t>(i % 89) * 17, 'm');
        append_meeting(m);
        if (i == 0) {
            [[maybe_unused]] ssize_t n = write(ready_fd, "r", 1);
        }
    }
}

TEST_F(CrashSafetyTest, KilledWhileSavingLeavesWholeFiles) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay_us(0, 30000);
    for (int round = 0; round < 40; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) save_forever(ready[1]);
        close(ready[1]);
        // The kills fall at random moments after the child's first saves, however slow a
        // loaded machine makes its start.
        pollfd pfd{ready[0], POLLIN, 0};
        ASSERT_EQ(poll(&pfd, 1, 60000), 1) << "the child never finished a save";
        close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        struct Check {
            std::string_view name;
            bool object;
        };
        for (const Check c :
             {Check{USAGE_FILE, true}, Check{STATS_FILE, false}, Check{MEETINGS_FILE, false}}) {
            if (!fs::exists(file(c.name))) continue;
            const std::string bytes = read_bytes(file(c.name));
            const Json value = Json::parse(bytes, nullptr, false);
            ASSERT_FALSE(value.is_discarded())
                << "round " << round << ": " << c.name << " is cut: " << bytes.substr(0, 200);
            EXPECT_EQ(value.is_object(), c.object);
        }
        ASSERT_TRUE(fs::exists(file(USAGE_FILE)));
        EXPECT_TRUE(files_starting(data_dir_, "usage.json.unreadable-").empty());
    }

    // A killed save may leave its temporary file; once it is old, the next saves remove it.
    for (const fs::path& left : files_starting(data_dir_, ""))
        fs::last_write_time(left, fs::last_write_time(left) - std::chrono::minutes(2));
    set_usage("counter", 0);
    append_transcription(Json::object());
    append_meeting(Json::object());
    std::vector<std::string> names;
    for (const fs::path& left : files_starting(data_dir_, "")) names.push_back(left.filename());
    EXPECT_EQ(names, (std::vector<std::string>{"meetings.json", "stats.json", "usage.json"}));
}

}  // namespace
}  // namespace talvo::testing
