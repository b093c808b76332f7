// Every save stays inside the data directory and touches no file it did not make: a link in a
// file's place is replaced, never written through; a deleted data directory comes back; a
// user's own file beside ours survives; a file-size limit fails a save instead of ending the
// process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>

#include "core/log.h"
#include "platform/process.h"
#include "store/corrections.h"
#include "store/json_file.h"
#include "store/record_files.h"
#include "store/vocabulary.h"
#include "store_fixture.h"

namespace talvo::testing {
namespace {

struct Save {
    std::string_view file;
    std::function<void()> run;
};

// One save of each file the store writes.
std::vector<Save> every_save() {
    return {
        {USAGE_FILE, [] { set_usage("language_code", "de-DE"); }},
        {STATS_FILE,
         [] {
             append_transcription(Json::object({{"text", "hello"}}));
         }},
        {MEETINGS_FILE,
         [] {
             append_meeting(Json::object({{"transcript", "hi"}}));
         }},
        {JWT_FILE, [] { save_token("eyJ.token.sig", nullptr); }},
        {VOCAB_FILE, [] { save_vocab({"Talvo"}, nullptr); }},
        {CORRECTIONS_FILE,
         [] {
             save_corrections({{"teh", "the"}}, nullptr);
         }},
    };
}

class FileSafetyTest : public StoreTest {};

TEST_F(FileSafetyTest, LinkInAFilesPlaceIsReplacedAndItsTargetLeftAlone) {
    const fs::path outside = root_ / "outside";
    fs::create_directories(outside);
    for (const Save& save : every_save()) {
        SCOPED_TRACE(std::string(save.file));
        const fs::path target = outside / save.file;
        write_bytes(target, "a file of someone else's");
        fs::create_symlink(target, file(save.file));
        save.run();
        EXPECT_EQ(read_bytes(target), "a file of someone else's");
        EXPECT_FALSE(fs::is_symlink(file(save.file)));
        EXPECT_TRUE(fs::is_regular_file(file(save.file)));
    }
    // The log, too, writes a file of its own in the link's place.
    write_bytes(outside / "system.conf", "key=value\n");
    fs::create_symlink(outside / "system.conf", file(LOG_FILE));
    log("a line");
    EXPECT_EQ(read_bytes(outside / "system.conf"), "key=value\n");
    EXPECT_FALSE(fs::is_symlink(file(LOG_FILE)));
    EXPECT_NE(read_bytes(file(LOG_FILE)).find("] a line\r\n"), std::string::npos);
}

TEST_F(FileSafetyTest, DeletedDataDirectoryComesBackAtTheNextWrite) {
    for (const Save& save : every_save()) {
        SCOPED_TRACE(std::string(save.file));
        fs::remove_all(data_dir_);
        save.run();
        EXPECT_TRUE(fs::is_regular_file(file(save.file)));
    }
    fs::remove_all(data_dir_);
    log("after the folder went");
    EXPECT_NE(read_bytes(file(LOG_FILE)).find("] after the folder went\r\n"), std::string::npos);
}

TEST_F(FileSafetyTest, OnlyTheSavesOwnLeftoverTemporariesAreSwept) {
    // Names a user (or another program) may give files beside ours, all old.
    const std::vector<std::string> theirs = {
        "stats.json.backup",
        "stats.json.abc123",
        "stats.json.ABCDEF",
        ".stats.json.swp",
        ".stats.json.talvo-save-",
        ".stats.json.talvo-save-123",
        "stats.json.talvo-save-12345678",
    };
    // What a save killed before its rename leaves.
    const std::string ours = ".stats.json.talvo-save-0badf00d";
    for (const std::string& name : theirs) write_bytes(file(name), "mine");
    write_bytes(file(ours), "[]");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::directory_iterator(data_dir_)) fs::last_write_time(entry, old);

    append_transcription(Json::object({{"text", "hello"}}));
    for (const std::string& name : theirs) {
        EXPECT_TRUE(fs::exists(file(name))) << name;
        EXPECT_EQ(read_bytes(file(name)), "mine") << name;
    }
    EXPECT_FALSE(fs::exists(file(ours)));

    // A temporary file younger than a minute may be another save's, still running.
    write_bytes(file(ours), "[]");
    append_transcription(Json::object({{"text", "hello"}}));
    EXPECT_TRUE(fs::exists(file(ours)));
}

TEST_F(FileSafetyTest, FileSizeLimitFailsTheWriteInsteadOfEndingTheProcess) {
    set_usage("language_code", "de-DE");
    const std::string before = read_bytes(file(USAGE_FILE));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As the program sets itself up at start; the signal's default action ends a process.
        std::signal(SIGXFSZ, SIG_DFL);
        platform::ignore_file_size_signal();
        rlimit small{};
        getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = 300;
        setrlimit(RLIMIT_FSIZE, &small);
        for (int i = 0; i < 20; ++i) log(std::string(40, 'x'));
        set_usage("licence_email", std::string(400, 'x'));
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_bytes(file(USAGE_FILE)), before);
    const std::string log_text = read_bytes(file(LOG_FILE));
    EXPECT_LE(log_text.size(), 300u);
    EXPECT_EQ(log_text.size() % (22 + 40 + 2), 0u) << "no line is cut: " << log_text;
    EXPECT_EQ(files_starting(data_dir_, ".usage.json").size(), 0u) << "no temporary file left";
}

}  // namespace
}  // namespace talvo::testing
