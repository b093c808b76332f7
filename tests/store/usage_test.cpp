// The usage record: defaults, foreign keys, unreadable files set aside, the day's count.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>

#include "store/json_file.h"
#include "store/record_files.h"
#include "store_fixture.h"

namespace talvo::testing {
namespace {

// Lists the keys in the object's own order. The tests compare whole lists, so a key in the wrong
// place fails just as a missing one does.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// The order counts here too: a record built from defaults must list its keys in exactly this
// sequence.
const std::vector<std::string> DEFAULT_KEYS = {"licence_email", "language_code", "words_today",
                                               "words_today_date"};

// Builds a moment from local calendar fields. struct tm counts years from 1900 and months from 0,
// so (2025, 3, 14) becomes 125, 2, 14. Noon stays well clear of midnight, where a small shift
// would change the date, and tm_isdst = -1 lets mktime work out whether summer time applies.
WallTime local_noon(int y, unsigned m, unsigned d) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = static_cast<int>(m) - 1;
    tm.tm_mday = static_cast<int>(d);
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class UsageTest : public StoreTest {};

TEST_F(UsageTest, MissingFileLoadsDefaultAndWritesNothing) {
    const Json usage = load_usage();
    EXPECT_EQ(keys_of(usage), DEFAULT_KEYS);
    EXPECT_TRUE(usage["licence_email"].is_null());
    EXPECT_EQ(usage["language_code"], "en-GB");
    EXPECT_EQ(usage["words_today"], 0);
    EXPECT_EQ(usage["words_today_date"], "");
    EXPECT_EQ(usage_language_code(), "en-GB");
    EXPECT_TRUE(fs::is_empty(data_dir_));
}

// Keys already in the file come first, in file order, and the missing defaults follow in
// DEFAULT_KEYS order. Here that gives theme and language_code, then the three defaults that the
// file lacks.
TEST_F(UsageTest, ForeignKeyKeepsItsPlaceAndValue) {
    write_bytes(file(USAGE_FILE), R"({"theme": {"accent": [1, 2]}, "language_code": "de-DE"})");
    const Json usage = load_usage();
    EXPECT_EQ(keys_of(usage), (std::vector<std::string>{"theme", "language_code", "licence_email",
                                                        "words_today", "words_today_date"}));
    set_usage("licence_email", "a@b.c");
    const Json saved = Json::parse(read_bytes(file(USAGE_FILE)));
    EXPECT_EQ(keys_of(saved), keys_of(usage));
    EXPECT_EQ(saved["theme"], Json::parse(R"({"accent": [1, 2]})"));
    EXPECT_EQ(saved["licence_email"], "a@b.c");
    EXPECT_EQ(usage_language_code(), "de-DE");
}

// A key stored as null counts as present, so loading does not fill in its default. The fallback to
// en-GB happens only in usage_language_code().
TEST_F(UsageTest, PresentNullStaysAndWrongTypedLanguageFallsBack) {
    write_bytes(file(USAGE_FILE), R"({"licence_email": null, "language_code": null})");
    EXPECT_TRUE(load_usage()["language_code"].is_null());
    EXPECT_EQ(usage_language_code(), "en-GB");
    // Updating another key must not quietly repair the null, and a key that is new to the record
    // goes at the end.
    set_usage("new_key", 5);
    const Json saved = Json::parse(read_bytes(file(USAGE_FILE)));
    EXPECT_TRUE(saved["language_code"].is_null());
    EXPECT_EQ(keys_of(saved).back(), "new_key");
}

// Content that is not a usable object loads as the default; the next update writes a whole
// record and keeps the old bytes in a file beside it.
TEST_F(UsageTest, UnreadableContentIsSetAsideOnNextUpdate) {
    // The arrays alone nest one level past MAX_JSON_DEPTH, so this entry is well-formed JSON that
    // is refused for its depth only.
    const std::string deep =
        std::string(MAX_JSON_DEPTH + 1, '[') + std::string(MAX_JSON_DEPTH + 1, ']');
    const std::string contents[] = {
        "[1, 2]",
        "\"just text\"",
        "{\"language_code\": \"de-DE\"",
        "",
        "42",
        "{\"a\": \"\xff\xfe\"}",  // not UTF-8
        "{\"deep\": " + deep + "}",
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content.substr(0, 40));
        // Each round starts with an empty folder. Otherwise copies set aside for earlier contents
        // would break the count of exactly one below.
        for (const auto& f : fs::directory_iterator(data_dir_)) fs::remove(f.path());
        write_bytes(file(USAGE_FILE), content);
        EXPECT_EQ(keys_of(load_usage()), DEFAULT_KEYS);
        EXPECT_EQ(read_bytes(file(USAGE_FILE)), content) << "a load never writes";
        add_words_today(3);
        const Json saved = Json::parse(read_bytes(file(USAGE_FILE)));
        EXPECT_EQ(keys_of(saved), DEFAULT_KEYS);
        EXPECT_EQ(saved["words_today"], 3);
        const auto aside = files_starting(data_dir_, "usage.json.unreadable-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_bytes(aside[0]), content);
    }
}

// Writes two more broken files than are kept, so rounds 0 and 1 must be gone at the end. The clock
// moves only after odd rounds: rounds 0 and 1 share one moment, 2 and 3 the next, so copies made
// at the same instant must neither overwrite each other nor lose their order.
TEST_F(UsageTest, OnlyTheNewestSetAsideCopiesAreKept) {
    auto t = std::chrono::system_clock::now();
    // The lambda reads t by reference, so advancing t in the loop moves the clock without setting
    // it again.
    set_wall_clock_for_tests([&t] { return t; });
    for (int round = 0; round < KEEP_SET_ASIDE + 2; ++round) {
        write_bytes(file(USAGE_FILE), "broken " + std::to_string(round));
        set_usage("language_code", "fr-FR");
        if (round % 2 == 1) t += std::chrono::seconds(1);  // copies of one moment, and later ones
    }
    const auto aside = files_starting(data_dir_, "usage.json.unreadable-");
    ASSERT_EQ(aside.size(), static_cast<size_t>(KEEP_SET_ASIDE));
    // Relies on the listing running from oldest to newest: index 0 must hold "broken 2", also
    // within a pair that shares its time.
    for (int i = 0; i < KEEP_SET_ASIDE; ++i)
        EXPECT_EQ(read_bytes(aside[i]), "broken " + std::to_string(i + 2));
}

TEST_F(UsageTest, WordsTodayAddsUpAndRestartsOnANewDay) {
    WallTime now = local_noon(2025, 3, 14);
    set_wall_clock_for_tests([&now] { return now; });
    write_bytes(file(USAGE_FILE),
                R"({"words_today": 12, "words_today_date": "2025-03-13", "licence_email": "x"})");
    // The stored 12 belongs to the day before, so it is dropped and the count becomes 5, not 17.
    // Adding 7 and then 0 on the same day gives 12, and the move to the 15th starts again from 1.
    add_words_today(5);
    Json usage = load_usage();
    EXPECT_EQ(usage["words_today"], 5);
    EXPECT_EQ(usage["words_today_date"], "2025-03-14");
    EXPECT_EQ(usage["licence_email"], "x");
    add_words_today(7);
    add_words_today(0);
    EXPECT_EQ(load_usage()["words_today"], 12);
    now = local_noon(2025, 3, 15);
    add_words_today(1);
    usage = load_usage();
    EXPECT_EQ(usage["words_today"], 1);
    EXPECT_EQ(usage["words_today_date"], "2025-03-15");
}

TEST_F(UsageTest, WrongTypedCountIsTakenAsANumberOrZero) {
    struct Case {
        const char* stored;
        long long add;
        Json expected;
    };
    // Text and null count as 0, so "12" plus 2 gives 2, not 14. The fraction of 7.9 is cut, giving
    // 7 + 1 = 8. Sums past the largest signed 64-bit value stop there, also when the stored number
    // is already above it, and adding -3 leaves 4 as it was.
    const Case cases[] = {
        {R"("12")", 2, 2},
        {"null", 2, 2},
        {"7.9", 1, 8},
        {"18446744073709551615", 5, 9223372036854775807LL},
        {"9223372036854775806", 5, 9223372036854775807LL},
        {"4", -3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The stored date must be today's. With another date the count would restart, and the
        // stored value under test would play no part in the result.
        write_bytes(file(USAGE_FILE), std::string(R"({"words_today": )") + c.stored +
                                          R"(, "words_today_date": ")" + today_str() + "\"}");
        add_words_today(c.add);
        EXPECT_EQ(load_usage()["words_today"], c.expected);
    }
}

#ifndef _WIN32  // a file-size limit on the process is a Linux one
// A write that the file system refuses (here: past the process's file-size limit) loses the
// change, is logged, and leaves the old file whole.
TEST_F(UsageTest, FailedWriteIsLoggedAndKeepsTheOldFile) {
    set_usage("language_code", "de-DE");
    const std::string before = read_bytes(file(USAGE_FILE));
    // Going past the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // the write fails with EFBIG instead, the "File too large" expected in the log.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // 300 bytes cannot hold a record with a 400-character value. Only the soft limit is lowered,
    // because a process without privileges cannot raise its hard limit again.
    small.rlim_cur = 300;
    setrlimit(RLIMIT_FSIZE, &small);
    set_usage("licence_email", std::string(400, 'x'));
    // Put back at once, since the limit covers every file this process writes, including those of
    // later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(read_bytes(file(USAGE_FILE)), before);
    const std::string log_text = read_bytes(file(LOG_FILE));
    EXPECT_NE(log_text.find("] save_usage: File too large\r\n"), std::string::npos) << log_text;
    // The prefix also matches usage.json itself, so a count of 1 means that nothing else with that
    // prefix lies beside it.
    EXPECT_EQ(files_starting(data_dir_, "usage.json").size(), 1u) << "no temporary file left";
}
#endif

}  // namespace
}  // namespace talvo::testing
