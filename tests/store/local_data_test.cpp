// Deleting all local data: everything inside the data directory goes, links are removed as
// links, nothing outside is touched, and what cannot be removed is logged while the rest goes.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "core/single_instance.h"
#include "store/local_data.h"
#include "store_fixture.h"

namespace talvo::testing {
namespace {

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// Gives up the capabilities that let root write where the permissions forbid it, so that a
// read-only folder holds for this process as it does for a user.
bool drop_file_override() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const unsigned drop =
        (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    data[0].effective &= ~drop;
    data[0].permitted &= ~drop;
    data[0].inheritable &= ~drop;
    return syscall(SYS_capset, &header, data) == 0;
}

// Runs the deletion in a child process without those capabilities.
void delete_as_user() {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!drop_file_override()) _exit(2);
        delete_local_data();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
}

class LocalDataTest : public StoreTest {
  protected:
    void fill_data_dir() {
        for (std::string_view name : {USAGE_FILE, STATS_FILE, MEETINGS_FILE, JWT_FILE, VOCAB_FILE,
                                      CORRECTIONS_FILE, LOG_FILE})
            write_bytes(file(name), "old");
        write_bytes(file("usage.json.unreadable-20250101T000000.000Z"), "[");
        // A meeting's part not transcribed, and the journal of a meeting a killed run left.
        write_bytes(file("meeting-20250101T000000.000Z-part-1.pcm"), "ab");
        write_bytes(file("meeting-20250101T000000.000Z-journal.json"), "{}");
        fs::create_directories(file("nested/deeper"));
        write_bytes(file("nested/deeper/notes.txt"), "x");
        write_bytes(file("read-only.json"), "{}");
        fs::permissions(file("read-only.json"), fs::perms::owner_read | fs::perms::group_read);
    }
    // A folder beside the data directory, with links to it from inside.
    void make_outside() {
        make_outside_folder();
        fs::create_directory_symlink(outside_, file("link-to-folder"));
        fs::create_symlink(outside_ / "precious.txt", file("link-to-file"));
        fs::create_symlink(root_ / "nowhere", file("dangling-link"));
        fs::create_directory_symlink(outside_ / "folder", file("nested/link-inside"));
    }
    void make_outside_folder() {
        outside_ = root_ / "outside";
        fs::create_directories(outside_ / "folder");
        write_bytes(outside_ / "precious.txt", "keep me");
        write_bytes(outside_ / "folder" / "inner.txt", "keep me too");
    }
    void expect_outside_untouched() {
        EXPECT_EQ(read_bytes(outside_ / "precious.txt"), "keep me");
        EXPECT_EQ(read_bytes(outside_ / "folder" / "inner.txt"), "keep me too");
        EXPECT_EQ(names_in(outside_), (std::set<std::string>{"folder", "precious.txt"}));
    }
    fs::path outside_;
};

TEST_F(LocalDataTest, EverythingInsideGoesLinksAsLinks) {
    fill_data_dir();
    make_outside();
    delete_local_data();
    ASSERT_TRUE(fs::is_directory(data_dir_));
    EXPECT_TRUE(names_in(data_dir_).empty()) << "nothing failed, so nothing was logged";
    expect_outside_untouched();
}

TEST_F(LocalDataTest, WhatCannotBeRemovedStaysAndIsLogged) {
    fill_data_dir();
    make_outside();
    // A folder the user may not change: its file cannot be removed, nor the folder itself.
    fs::create_directory(file("locked"));
    write_bytes(file("locked/held.txt"), "held");
    fs::permissions(file("locked"), fs::perms::owner_read | fs::perms::owner_exec);

    delete_as_user();
    fs::permissions(file("locked"), fs::perms::owner_all);

    EXPECT_EQ(names_in(data_dir_), (std::set<std::string>{"locked", std::string(LOG_FILE)}));
    EXPECT_EQ(names_in(file("locked")), std::set<std::string>{"held.txt"});
    expect_outside_untouched();
    // The old log went with the rest; the new one holds the failure alone.
    const std::string log = read_bytes(file(LOG_FILE));
    const std::string line = "] Delete Account: cannot remove " + file("locked/held.txt").string() +
                             ": Permission denied\r\n";
    EXPECT_EQ(log.find("old"), std::string::npos) << log;
    ASSERT_GT(log.size(), line.size()) << log;
    EXPECT_EQ(log.substr(log.size() - line.size()), line) << log;
    EXPECT_EQ(log.find("\r\n"), log.size() - 2) << "one line: " << log;
}

// A user who moved the data directory to another drive and linked it back: what the moved
// folder holds goes, the token included, the link stays, and links inside are not followed.
TEST_F(LocalDataTest, DataDirectoryThatIsALinkIsEmptiedWhereItLies) {
    make_outside_folder();
    const fs::path moved = root_ / "other-drive" / "Talvo";
    fs::create_directories(moved.parent_path());
    fs::rename(data_dir_, moved);
    fs::create_directory_symlink(moved, data_dir_);
    fill_data_dir();
    make_outside();
    ASSERT_TRUE(fs::exists(moved / JWT_FILE));

    delete_local_data();

    EXPECT_TRUE(fs::is_symlink(data_dir_));
    EXPECT_EQ(fs::read_symlink(data_dir_), moved);
    EXPECT_TRUE(names_in(moved).empty());
    expect_outside_untouched();
}

TEST_F(LocalDataTest, DataDirectoryIsThereAfterwards) {
    fs::remove_all(data_dir_);
    delete_local_data();
    EXPECT_TRUE(fs::is_directory(data_dir_));
    EXPECT_TRUE(names_in(data_dir_).empty());
}

// The running copy's lock goes with everything else and is made again: a later start still
// finds this copy running.
TEST_F(LocalDataTest, TheRunningCopysLockStands) {
    ASSERT_EQ(take_instance_lock(nullptr), InstanceLock::Held);
    delete_local_data();
    EXPECT_TRUE(fs::exists(file(INSTANCE_LOCK_FILE)));
    EXPECT_TRUE(instance_lock_held());
    release_instance_lock();
    EXPECT_FALSE(fs::exists(file(INSTANCE_LOCK_FILE)));
}

}  // namespace
}  // namespace talvo::testing
