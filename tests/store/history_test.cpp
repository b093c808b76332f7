// The dictation history (capped at 200) and the saved meetings (never capped).
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>

#include "store/record_files.h"
#include "store_fixture.h"

namespace talvo::testing {
namespace {

// Checks the two record lists by writing through the store's append, insert and save calls, or
// straight to the files, and reading back what the next load gives. The sample builders put a
// number into each record, in the text of a transcription and in the duration of a meeting, so the
// first and last elements of a list tell which records survived. Some tests write raw bytes first,
// because the save calls could not produce those starting files. The last test lowers a limit of
// the whole process and has to put it back before it ends.
Json transcription(int n) {
    Json r = Json::object();
    r["time"] = "10:00";
    r["date"] = "2025-03-14";
    r["text"] = "record " + std::to_string(n);
    r["words"] = 2;
    r["duration_s"] = 1.5;
    return r;
}

Json meeting(int n) {
    Json r = Json::object();
    r["date"] = "2025-03-14";
    r["time"] = "11:00";
    r["duration_s"] = n;
    r["words"] = 0;
    r["transcript"] = "";
    return r;
}

// Numbers run from 1 to count, so in a list of 300 the oldest is record 1 and the newest record
// 300.
Json array_of(int count, Json (*make)(int)) {
    Json a = Json::array();
    for (int i = 1; i <= count; ++i) a.push_back(make(i));
    return a;
}

class HistoryTest : public StoreTest {};

TEST_F(HistoryTest, MissingFilesLoadEmpty) {
    EXPECT_EQ(load_stats(), Json::array());
    EXPECT_EQ(load_meetings(), Json::array());
    // Loading a missing file must not create it: after both loads the directory still holds
    // nothing.
    EXPECT_TRUE(fs::is_empty(data_dir_));
}

// 200 records plus one, and a hand-made file of 300: both end as the newest 200, the new
// record last.
TEST_F(HistoryTest, CapKeepsTheNewest200) {
    for (int existing : {200, 300}) {
        SCOPED_TRACE(existing);
        // Written as raw bytes because save_stats keeps only the last 200, so a file of 300 could
        // not be made through it.
        write_bytes(file(STATS_FILE), array_of(existing, transcription).dump());
        EXPECT_EQ(load_stats().size(), static_cast<size_t>(existing)) << "loads whole";
        append_transcription(transcription(existing + 1));
        const Json stats = load_stats();
        ASSERT_EQ(stats.size(), MAX_STATS_RECORDS);
        // The oldest survivor is the new number less 199: with 200 existing, 201 - 199 gives
        // record 2; with 300, 301 - 199 gives record 102, and 102 to 301 are 200 records.
        EXPECT_EQ(stats.front()["text"], "record " + std::to_string(existing + 1 - 199));
        EXPECT_EQ(stats.back()["text"], "record " + std::to_string(existing + 1));
    }
}

// A record transcribed long after it was spoken goes among the others by its time.
TEST_F(HistoryTest, InsertedRecordsTakeTheirPlaceByTheirTime) {
    // A null date or time leaves the member out altogether; it is not stored as a JSON null.
    auto at = [](const char* date, const char* time, const char* text) {
        Json r = Json::object();
        if (date) r["date"] = date;
        if (time) r["time"] = time;
        r["text"] = text;
        return r;
    };
    // On equal minutes the newcomer goes after the one already there: 09:30 lands behind b, also
    // 09:30, and before c at 17:05. Without a time the date alone does not count, and the record
    // goes last.
    struct Case {
        const char* name;
        Json inserted;
        std::vector<std::string> order;
    } cases[] = {
        {"between two days", at("2026-12-21", "08:00", "new"), {"a", "new", "b", "c"}},
        {"before every one", at("2026-12-19", "23:59", "new"), {"new", "a", "b", "c"}},
        {"after every one", at("2026-12-23", "00:00", "new"), {"a", "b", "c", "new"}},
        {"after those of its minute", at("2026-12-22", "09:30", "new"), {"a", "b", "new", "c"}},
        {"no time: at the end", at("2026-12-21", nullptr, "new"), {"a", "b", "c", "new"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from a, b, c, since the insertion before it changed the file.
        save_stats(Json::array({at("2026-12-20", "10:00", "a"), at("2026-12-22", "09:30", "b"),
                                at("2026-12-22", "17:05", "c")}));
        insert_transcription(c.inserted);
        std::vector<std::string> order;
        for (const Json& r : load_stats()) order.push_back(r["text"].get<std::string>());
        EXPECT_EQ(order, c.order);
    }
    // A record without a time stops the search: what lies before it is not reordered.
    save_stats(Json::array({at("2026-12-22", "10:00", "a"), at(nullptr, nullptr, "untimed")}));
    // The untimed record is the last one, so the new record stays behind it although 21 December
    // is earlier than a's 22 December.
    insert_transcription(at("2026-12-21", "10:00", "new"));
    EXPECT_EQ(load_stats().back()["text"], "new");
}

TEST_F(HistoryTest, SaveStatsWritesTheLast200) {
    save_stats(array_of(250, transcription));
    const Json stats = load_stats();
    ASSERT_EQ(stats.size(), MAX_STATS_RECORDS);
    // Of 250 records the first 50 are dropped, which leaves 51 to 250.
    EXPECT_EQ(stats.front()["text"], "record 51");
    // Saving an empty list replaces the earlier records and leaves a file holding just the two
    // brackets; it does not remove the file.
    save_stats(Json::array());
    EXPECT_EQ(read_bytes(file(STATS_FILE)), "[]");
}

TEST_F(HistoryTest, ElementsAreNotValidated) {
    // Only the outer array matters to the load. The number, the string, the null and the object
    // with a wrong type inside all count as elements and survive the append in their places.
    write_bytes(file(STATS_FILE), R"([1, "two", null, {"words": "many"}])");
    EXPECT_EQ(load_stats().size(), 4u);
    append_transcription(transcription(5));
    const Json stats = load_stats();
    ASSERT_EQ(stats.size(), 5u);
    EXPECT_EQ(stats[1], "two");
}

TEST_F(HistoryTest, MeetingsAreNeverCapped) {
    write_bytes(file(MEETINGS_FILE), array_of(300, meeting).dump());
    append_meeting(meeting(301));
    const Json meetings = load_meetings();
    ASSERT_EQ(meetings.size(), 301u);
    EXPECT_EQ(meetings.front()["duration_s"], 1);
    EXPECT_EQ(meetings.back()["duration_s"], 301);
}

// A file of the wrong kind reads as the empty list; the next append writes one record and the
// old content stays on disk beside it.
TEST_F(HistoryTest, WrongContentIsSetAsideOnAppend) {
    struct Case {
        std::string_view name;
        void (*append)(const Json&);
        Json (*load)();
        Json record;
    };
    // Both files go through the same steps by way of plain function pointers; the lambda captures
    // nothing, so it converts to one.
    const Case cases[] = {
        {STATS_FILE, append_transcription, load_stats, transcription(1)},
        {MEETINGS_FILE, [](const Json& r) { append_meeting(r); }, load_meetings, meeting(1)},
    };
    for (const Case& c : cases) {
        // One complete value of the wrong kind, one array cut short, and a bare null: all three
        // must read as an empty list.
        for (const std::string content : {R"({"records": []})", "[1, 2", "null"}) {
            SCOPED_TRACE(std::string(c.name) + " " + content);
            // Emptied for every round, or a file set aside earlier would be counted again below,
            // where exactly one is expected.
            for (const auto& f : fs::directory_iterator(data_dir_)) fs::remove(f.path());
            write_bytes(file(c.name), content);
            EXPECT_EQ(c.load(), Json::array());
            c.append(c.record);
            EXPECT_EQ(c.load(), Json::array({c.record}));
            const auto aside = files_starting(data_dir_, std::string(c.name) + ".unreadable-");
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(read_bytes(aside[0]), content);
        }
    }
}

#ifndef _WIN32  // a file-size limit on the process is a Linux one
TEST_F(HistoryTest, FailedWritesLoseTheRecordAndOnlyMeetingsLogIt) {
    append_transcription(transcription(1));
    append_meeting(meeting(1));
    const std::string stats_before = read_bytes(file(STATS_FILE));
    const std::string meetings_before = read_bytes(file(MEETINGS_FILE));
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the store can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered, so the process may raise it again afterwards. The
    // 500-character texts below exceed 400 bytes on their own.
    small.rlim_cur = 400;
    setrlimit(RLIMIT_FSIZE, &small);
    Json big = transcription(2);
    big["text"] = std::string(500, 'x');
    append_transcription(big);
    Json long_meeting = meeting(2);
    long_meeting["transcript"] = std::string(500, 'y');
    append_meeting(long_meeting);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(read_bytes(file(STATS_FILE)), stats_before);
    EXPECT_EQ(read_bytes(file(MEETINGS_FILE)), meetings_before);
    const std::string log_text = read_bytes(file(LOG_FILE));
    EXPECT_NE(log_text.find("] Meeting save: File too large\r\n"), std::string::npos) << log_text;
    // The first and the last line break are the same one, so the failed transcription added no
    // line of its own.
    EXPECT_EQ(log_text.find("\r\n"), log_text.rfind("\r\n")) << "one line only: " << log_text;
}
#endif

}  // namespace
}  // namespace talvo::testing
