// The journals that a program ended mid-meeting leaves beside meetings.json: the next start
// appends their records, oldest first and once; a journal that cannot be read stays where it
// is, and a journal whose record was saved already is only removed.
#include <gtest/gtest.h>

#include "core/paths.h"
#include "store/json_file.h"
#include "store/meeting_journal.h"
#include "store/record_files.h"
#include "store_fixture.h"

namespace talvo::testing {
namespace {

Json meeting(const std::string& transcript, int seconds) {
    Json r = Json::object();
    r["date"] = "2026-12-21";
    r["time"] = "11:04";
    r["duration_s"] = seconds;
    r["words"] = 2;
    r["transcript"] = transcript;
    return r;
}

class MeetingJournalTest : public StoreTest {
  protected:
    void journal(const std::string& id, const Json& record) {
        std::string error;
        ASSERT_TRUE(save_meeting_journal(meeting_journal_name(id), record, &error)) << error;
    }
    std::vector<std::string> journals() const {
        std::vector<std::string> names;
        for (const fs::path& p : files_starting(data_dir_, "meeting-"))
            if (is_meeting_journal_name(p.filename().string()))
                names.push_back(p.filename().string());
        return names;
    }
    std::string log() const { return read_bytes(file(LOG_FILE)); }
    static std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

TEST_F(MeetingJournalTest, JournalsLeftBehindAreAppendedOldestFirstAndOnce) {
    const Json earlier = meeting("an earlier meeting", 40);
    append_meeting(earlier);
    const Json first = meeting("first words\nsecond words", 20);
    Json second = meeting("late chunk", 30);
    second["missing"] = Json::array({Json::object(
        {{"chunk", 2}, {"at", 10}, {"file", "meeting-20261221T100000.000Z-part-2.pcm"}})});
    // Written in the other order: the names, which hold the starts, decide.
    journal("20261221T100000.000Z", second);
    journal("20261221T090000.000Z", first);
#ifndef _WIN32
    EXPECT_EQ(fs::status(file(meeting_journal_name("20261221T090000.000Z"))).permissions() &
                  fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
    // Neither a save's temporary file, nor a meeting's part, nor a journal still in use is one.
    write_bytes(file(".meeting-20261221T080000.000Z-journal.json.talvo-save-0a1b2c3d"), "{");
    write_bytes(file("meeting-20261221T100000.000Z-part-2.pcm"), "ab");
    journal("20261221T110000.000Z", meeting("still recording", 12));
    const std::string running = meeting_journal_name("20261221T110000.000Z");

    EXPECT_EQ(recover_meeting_journals([&](const std::string& name) { return name == running; }),
              2);
    EXPECT_EQ(load_meetings(), Json::array({earlier, first, second}));
    EXPECT_EQ(journals(), std::vector<std::string>{running});
    EXPECT_TRUE(fs::exists(file(".meeting-20261221T080000.000Z-journal.json.talvo-save-0a1b2c3d")));
    EXPECT_TRUE(fs::exists(file("meeting-20261221T100000.000Z-part-2.pcm")));
    const std::string text = log();
    EXPECT_EQ(count(text, "] Meeting recovered: meeting-20261221T090000.000Z-journal.json\r\n"), 1u)
        << text;
    EXPECT_EQ(count(text, "] Meeting recovered: meeting-20261221T100000.000Z-journal.json\r\n"), 1u)
        << text;
    for (const char* words : {"first words", "late chunk"})
        EXPECT_EQ(text.find(words), std::string::npos) << "the log never holds a transcript";

    // The next start finds nothing more.
    fs::remove(file(running));
    EXPECT_EQ(recover_meeting_journals(), 0);
    EXPECT_EQ(load_meetings().size(), 3u);
}

// The program ended between the save of the meeting and the removal of its journal.
TEST_F(MeetingJournalTest, AJournalWhoseMeetingIsSavedIsOnlyRemoved) {
    const Json saved = meeting("saved words", 25);
    append_meeting(meeting("another", 7));
    append_meeting(saved);
    journal("20261221T090000.000Z", saved);
    EXPECT_EQ(recover_meeting_journals(), 0);
    EXPECT_EQ(load_meetings(), Json::array({meeting("another", 7), saved}));
    EXPECT_TRUE(journals().empty());
}

TEST_F(MeetingJournalTest, AJournalThatCannotBeReadStaysAndTheOthersAreRecovered) {
    const char* contents[] = {R"({"date": "2026-12-21", "transcript": "cut)", "[]", "", "null"};
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        for (const auto& f : fs::directory_iterator(data_dir_)) fs::remove(f.path());
        const std::string bad = meeting_journal_name("20261221T090000.000Z");
        write_bytes(file(bad), content);
        journal("20261221T080000.000Z", meeting("before it", 11));
        journal("20261221T100000.000Z", meeting("after it", 12));

        EXPECT_EQ(recover_meeting_journals(), 2);
        EXPECT_EQ(load_meetings(),
                  Json::array({meeting("before it", 11), meeting("after it", 12)}));
        EXPECT_EQ(journals(), std::vector<std::string>{bad});
        EXPECT_EQ(read_bytes(file(bad)), content);
        EXPECT_EQ(count(log(), "Meeting journal unreadable, left in place: " + bad + "\r\n"), 1u)
            << log();
        // Still there at the next start, and still not added.
        EXPECT_EQ(recover_meeting_journals(), 0);
        EXPECT_EQ(load_meetings().size(), 2u);
    }
}

// meetings.json that is not a list is set aside, as append_meeting does, and the journal's
// record starts the new one.
TEST_F(MeetingJournalTest, AnUnreadableMeetingsFileIsSetAsideFirst) {
    write_bytes(file(MEETINGS_FILE), "{broken");
    journal("20261221T090000.000Z", meeting("kept words", 20));
    EXPECT_EQ(recover_meeting_journals(), 1);
    EXPECT_EQ(load_meetings(), Json::array({meeting("kept words", 20)}));
    const auto aside = files_starting(data_dir_, std::string(MEETINGS_FILE) + ".unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_bytes(aside[0]), "{broken");
}

}  // namespace
}  // namespace talvo::testing
