// The meeting parts kept on disk: those that no meeting can retry go at start, and the parts
// together never hold more than six hours of audio, the oldest meeting's first, each removal
// noted in its record and logged by the file's name.
#include <gtest/gtest.h>

#include <set>

#include "store/json_file.h"
#include "store/meeting_journal.h"
#include "store/meeting_parts.h"
#include "store/record_files.h"
#include "store_fixture.h"

namespace talvo::testing {
namespace {

constexpr std::uintmax_t MB = 1'000'000;

class MeetingPartsTidy : public StoreTest {
  protected:
    // A part's file of `size` bytes (sparse: its size is what counts, not the disk it takes).
    std::string part(const std::string& id, int chunk, std::uintmax_t size = 320'000) {
        const std::string name = missing_part_name(id, chunk);
        write_bytes(file(name), "");
        fs::resize_file(file(name), size);
        return name;
    }
    static Json record(const std::vector<std::string>& files) {
        Json r = Json::object();
        r["date"] = "2026-12-21";
        r["time"] = "11:04";
        r["duration_s"] = 60;
        r["words"] = 2;
        r["transcript"] = "a b";
        if (!files.empty()) {
            Json missing = Json::array();
            int chunk = 0;
            for (const std::string& f : files) {
                Json p = Json::object();
                p["chunk"] = ++chunk;
                p["at"] = 3;
                p["file"] = f;
                missing.push_back(p);
            }
            r["missing"] = missing;
        }
        return r;
    }
    void save_meetings(const Json& records) {
        std::string error;
        ASSERT_TRUE(save_json_file(file(MEETINGS_FILE), records, FileState::Missing, &error))
            << error;
    }
    std::set<std::string> parts_on_disk() const {
        std::set<std::string> names;
        for (const fs::path& p : files_starting(data_dir_, "meeting-"))
            if (p.extension() == ".pcm") names.insert(p.filename().string());
        return names;
    }
    std::string log() const { return read_bytes(file(LOG_FILE)); }
};

TEST_F(MeetingPartsTidy, PartsNoMeetingCanRetryGoAndTheRestStay) {
    const std::string left_cards = part("20261201T080000.000Z", 1);
    const std::string orphan = part("20261202T080000.000Z", 4);  // written, then the program ended
    const std::string on_card = part("20261203T080000.000Z", 2);
    const std::string journaled = part("20261204T080000.000Z", 1);
    const std::string recording = part("20261205T080000.000Z", 1);
    std::string error;
    ASSERT_TRUE(
        save_meeting_journal(meeting_journal_name("20261204T080000.000Z"), record({}), &error));
    // Not a part's name, and a link in a part's place: neither is touched.
    write_bytes(file("meeting-notes.pcm.txt"), "mine");
    fs::create_symlink(root_ / "elsewhere", file(missing_part_name("20261206T080000.000Z", 1)));

    Json records = Json::array();
    records.push_back(record({left_cards}));
    for (int i = 0; i < 49; ++i) records.push_back(record({}));
    records.push_back(record({on_card}));
    save_meetings(records);

    const std::string running_journal = meeting_journal_name("20261205T080000.000Z");
    EXPECT_EQ(tidy_meeting_parts(50, [&](const std::string& j) { return j == running_journal; }),
              2);

    EXPECT_EQ(parts_on_disk(),
              (std::set<std::string>{on_card, journaled, recording,
                                     missing_part_name("20261206T080000.000Z", 1)}));
    EXPECT_TRUE(fs::exists(file("meeting-notes.pcm.txt")));
    const std::string text = log();
    for (const std::string& gone : {left_cards, orphan})
        EXPECT_NE(text.find("] Meeting part removed: " + gone + " (no meeting can retry it)\r\n"),
                  std::string::npos)
            << text;
    EXPECT_EQ(text.find(on_card), std::string::npos) << text;
    // The records are as they were: a part gone unnamed changes none.
    EXPECT_EQ(load_meetings(), records);
}

TEST_F(MeetingPartsTidy, PastSixHoursTheOldestMeetingsPartsGoAndItsCardSaysSo) {
    ASSERT_EQ(MAX_PARTS_BYTES, 691'200'000u);
    // A meeting still recording is the oldest, and is counted but kept.
    const std::string live = part("20261201T080000.000Z", 1, 400 * MB);
    const std::string a1 = part("20261202T080000.000Z", 1, 150 * MB);
    const std::string a2 = part("20261202T080000.000Z", 2, 150 * MB);
    const std::string a10 = part("20261202T080000.000Z", 10, 50 * MB);
    const std::string b1 = part("20261203T080000.000Z", 1, 150 * MB);
    Json records = Json::array();
    records.push_back(record({a1, a2, a10}));
    records.push_back(record({b1}));
    save_meetings(records);

    const std::string live_journal = meeting_journal_name("20261201T080000.000Z");
    const auto recording = [&](const std::string& j) { return j == live_journal; };
    // 900 MB: a1 and a2 go (chunk 2 before chunk 10), which leaves 600 MB.
    EXPECT_EQ(tidy_meeting_parts(50, recording), 2);

    EXPECT_EQ(parts_on_disk(), (std::set<std::string>{live, a10, b1}));
    const Json saved = load_meetings();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(removed_parts(saved[0]), 2);
    ASSERT_EQ(saved[0]["missing"].size(), 1u);
    EXPECT_EQ(saved[0]["missing"][0]["file"], a10);
    EXPECT_EQ(saved[1], records[1]);
    for (const std::string& gone : {a1, a2})
        EXPECT_NE(log().find("] Meeting part removed: " + gone +
                             " (the parts kept hold six hours of audio)\r\n"),
                  std::string::npos)
            << log();

    // Under the cap nothing more goes; a record whose last part goes loses its "missing".
    EXPECT_EQ(tidy_meeting_parts(50, recording), 0);
    part("20261204T080000.000Z", 1, 600 * MB);
    save_meetings([&] {
        Json more = load_meetings();
        more.push_back(record({missing_part_name("20261204T080000.000Z", 1)}));
        return more;
    }());
    // The meeting that recorded ended without a record: live is no record's part and goes as an orphan, which leaves
    // 800 MB; then a10 goes (750 MB) and b1 (600 MB).
    EXPECT_EQ(tidy_meeting_parts(50), 3);
    const Json last = load_meetings();
    EXPECT_FALSE(last[0].contains("missing"));
    EXPECT_EQ(removed_parts(last[0]), 3);
    EXPECT_EQ(removed_parts(last[1]), 1);
    EXPECT_EQ(removed_parts(last[2]), 0);
    EXPECT_EQ(parts_on_disk(), std::set<std::string>{missing_part_name("20261204T080000.000Z", 1)});
}

TEST_F(MeetingPartsTidy, AnUnreadableMeetingsFileRemovesNothing) {
    const std::string kept = part("20261201T080000.000Z", 1);
    write_bytes(file(MEETINGS_FILE), "[{");
    EXPECT_EQ(tidy_meeting_parts(50), 0);
    EXPECT_EQ(parts_on_disk(), std::set<std::string>{kept});
}

}  // namespace
}  // namespace talvo::testing
