// A meeting's journal as it records: its saves reach the file in the order given, however fast
// they come and whichever thread gives them, the newest last; the finalize step's record is the
// last word, and the journal then goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/paths.h"
#include "meetings/meeting_journal.h"
#include "store/json_file.h"
#include "support/temp_dir.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

Json record(int seconds) {
    Json r = Json::object();
    r["date"] = "2026-12-21";
    r["time"] = "11:04";
    r["duration_s"] = seconds;
    r["words"] = 0;
    r["transcript"] = std::string(static_cast<std::size_t>(seconds % 50) * 40, 'w');
    return r;
}

class MeetingJournalWrites : public testing::Test {
  protected:
    void SetUp() override {
        dir = test::make_temp_dir("talvo-journal-");
        ASSERT_FALSE(dir.empty());
        set_data_dir(dir);
        journal = MeetingJournal::open("20261221T110400.000Z");
    }
    void TearDown() override {
        journal.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The journal's seconds on disk; -1 while there is none.
    int on_disk() const {
        const JsonRead read = read_json_file(data_file(journal->name()), JsonKind::Object);
        return read.state == FileState::Ok ? read.value["duration_s"].get<int>() : -1;
    }
    void wait_written() const {
        for (int i = 0; i < 3000 && journal->writing(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(journal->writing());
    }

    fs::path dir;
    std::shared_ptr<MeetingJournal> journal;
};

TEST_F(MeetingJournalWrites, AnOlderRecordNeverOverwritesANewerOne) {
    std::atomic<bool> done{false};
    std::atomic<int> went_back{0};
    std::thread reader([&] {
        int last = -1;
        while (!done.load()) {
            const int now = on_disk();
            if (now < last) ++went_back;
            last = std::max(last, now);
        }
    });
    for (int s = 1; s <= 3000; ++s) {
        journal->save(record(s));
        if (s % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    wait_written();
    done = true;
    reader.join();
    EXPECT_EQ(went_back.load(), 0);
    EXPECT_EQ(on_disk(), 3000) << "the newest record is written last";
    EXPECT_EQ(fs::status(data_file(journal->name())).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// The finalize step ends the journal while texts still come: its record stays, and the journal
// then goes for good.
TEST_F(MeetingJournalWrites, TheFinalRecordIsTheLastAndTheRemovalIsFinal) {
    std::atomic<bool> done{false};
    std::thread texts([&] {
        for (int s = 1; !done.load(); s = s % 9000 + 1) journal->save(record(s));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(journal->end_with(record(9999)));
    EXPECT_EQ(on_disk(), 9999);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(journal->writing());
    EXPECT_EQ(on_disk(), 9999);
    journal->remove();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    done = true;
    texts.join();
    journal->save(record(1));
    EXPECT_FALSE(journal->writing());
    EXPECT_FALSE(fs::exists(data_file(journal->name())));
}

}  // namespace
}  // namespace talvo
