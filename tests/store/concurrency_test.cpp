// Several threads on one file: no update is lost and no reader sees half a file.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "store/record_files.h"
#include "store_fixture.h"

namespace talvo::testing {
namespace {

class StoreConcurrencyTest : public StoreTest {};

TEST_F(StoreConcurrencyTest, WordCountFromSixteenThreadsLosesNothing) {
    constexpr int THREADS = 16;
    constexpr int ADDS = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < ADDS; ++i) add_words_today(1);
        });
    // The GUI thread's changes interleave with the workers' counts.
    for (int i = 0; i < 50; ++i) set_usage("language_code", i % 2 ? "de-DE" : "fr-FR");
    for (auto& t : threads) t.join();
    const Json usage = load_usage();
    EXPECT_EQ(usage["words_today"], THREADS * ADDS);
    EXPECT_EQ(usage["words_today_date"], today_str());
}

// Eight dictation workers append while the dashboard reads through the store and another
// program reads the file directly; every record arrives and every read is a whole array.
TEST_F(StoreConcurrencyTest, AppendingTranscriptionsLosesNoRecordAndReadersSeeWholeFiles) {
    constexpr int THREADS = 8;
    constexpr int EACH = 24;  // 192 records: within the cap
    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};
    std::atomic<size_t> last_seen{0};
    std::thread store_reader([&] {
        while (!done) {
            const size_t n = load_stats().size();
            if (n < last_seen) ++bad_reads;  // the history never shrinks below the cap
            last_seen = n;
        }
    });
    std::thread file_reader([&] {
        while (!done) {
            if (!fs::exists(file(STATS_FILE))) continue;
            // Read as the program reads (a reader that shares the file for deleting, so that a
            // save can replace it meanwhile).
            const std::optional<std::string> bytes = platform::read_whole_file(file(STATS_FILE));
            const Json v = Json::parse(bytes.value_or(""), nullptr, false);
            if (v.is_discarded() || !v.is_array()) ++bad_reads;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < EACH; ++i) {
                Json r = Json::object();
                r["time"] = "10:00";
                r["date"] = "2025-03-14";
                r["text"] = std::to_string(t) + "/" + std::to_string(i);
                r["words"] = 1;
                r["duration_s"] = 0.5;
                append_transcription(r);
            }
        });
    for (auto& w : writers) w.join();
    done = true;
    store_reader.join();
    file_reader.join();
    EXPECT_EQ(bad_reads, 0);

    const Json stats = load_stats();
    ASSERT_EQ(stats.size(), static_cast<size_t>(THREADS * EACH));
    // Each writer's records are all there, in the order that writer added them.
    std::vector<int> next(THREADS, 0);
    for (const Json& r : stats) {
        const std::string text = r["text"];
        const int t = std::stoi(text.substr(0, text.find('/')));
        const int i = std::stoi(text.substr(text.find('/') + 1));
        EXPECT_EQ(i, next[t]++) << text;
    }
}

TEST_F(StoreConcurrencyTest, TokenAndMeetingsUnderConcurrentUse) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 20; ++i) {
                std::string error;
                save_token("token-" + std::to_string(t), &error);
                const std::string seen = load_token();
                EXPECT_EQ(seen.rfind("token-", 0), 0u) << seen;
                Json m = Json::object();
                m["words"] = t * 100 + i;
                append_meeting(m);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(load_meetings().size(), 80u);
}

}  // namespace
}  // namespace talvo::testing
