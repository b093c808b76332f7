// The local service's decoder pool: takes decoded side by side each get their own texts in
// their order, the pool grows only as far as it is needed and allowed, a decoder that cannot
// be made stops the growing without losing a take, and the workers run at the pool's priority.
// The decoders here are stand-ins that name what they were given, so that every text tells
// where it came from (the recogniser's own are exercised through the service in
// recognition_test.cpp).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "decoder_pool.h"

namespace talvo::local {
namespace {

using namespace std::chrono_literals;

int own_niceness() {
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

// Says the first sample of its piece and how many samples it had, e.g. "7x3"; takes a little
// while, and records how many decoders were busy at once and at what niceness they ran.
class NamingDecoder : public Decoder {
  public:
    struct Shared {
        std::atomic<int> busy{0};
        std::atomic<int> most_busy{0};
        std::atomic<int> niceness{-100};
        std::chrono::milliseconds work{5};
        // When set, a decode waits (up to 10 s) until this is true.
        const std::atomic<bool>* hold_until = nullptr;
    };
    explicit NamingDecoder(Shared* shared) : shared_(shared) {}
    std::string decode(std::span<const int16_t> samples, const DecodeHints&) override {
        const int now = ++shared_->busy;
        for (int seen = shared_->most_busy;
             now > seen && !shared_->most_busy.compare_exchange_weak(seen, now);) {
        }
        shared_->niceness = own_niceness();
        for (int i = 0; shared_->hold_until && !*shared_->hold_until && i < 2000; ++i)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(shared_->work);
        --shared_->busy;
        return std::to_string(samples.empty() ? -1 : samples[0]) + "x" +
               std::to_string(samples.size());
    }

  private:
    Shared* shared_;
};

struct Made {
    std::mutex m;
    int count = 0;
    int fail_after = 1000;  // the factory fails once it has made this many
    std::atomic<bool> failed{false};
};

DecoderPool::Factory factory(NamingDecoder::Shared* shared, Made* made) {
    return [shared, made](std::string* error) -> std::unique_ptr<Decoder> {
        std::lock_guard lock(made->m);
        if (made->count >= made->fail_after) {
            *error = "out of memory";
            made->failed = true;
            return nullptr;
        }
        ++made->count;
        return std::make_unique<NamingDecoder>(shared);
    };
}

// Take `t` of piece count `n`: piece i holds i + 1 samples of the value t * 100 + i.
std::vector<std::vector<int16_t>> take_samples(int t, int n) {
    std::vector<std::vector<int16_t>> pieces;
    for (int i = 0; i < n; ++i)
        pieces.emplace_back(static_cast<size_t>(i + 1), static_cast<int16_t>(t * 100 + i));
    return pieces;
}

std::vector<std::string> expected_texts(int t, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(std::to_string(t * 100 + i) + "x" + std::to_string(i + 1));
    return out;
}

// The console's lines of a pool, which its grower reports after the fact.
struct Lines {
    std::mutex m;
    std::vector<std::string> lines;
    DecoderPool::Report report() {
        return [this](const std::string& line) {
            std::lock_guard lock(m);
            lines.push_back(line);
        };
    }
    // The last line, once it is `expected` (or after 5 s).
    std::string last(const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (true) {
            {
                std::lock_guard lock(m);
                if ((!lines.empty() && lines.back() == expected) ||
                    std::chrono::steady_clock::now() > deadline)
                    return lines.empty() ? "" : lines.back();
            }
            std::this_thread::sleep_for(1ms);
        }
    }
};

std::vector<std::span<const int16_t>> spans(const std::vector<std::vector<int16_t>>& pieces) {
    return {pieces.begin(), pieces.end()};
}

TEST(DecoderPool, ConcurrentTakesEachGetTheirOwnTextsInOrder) {
    NamingDecoder::Shared shared;
    Made made;
    Lines lines;
    DecoderPool pool("dictation", factory(&shared, &made), 4, 0, lines.report());
    constexpr int TAKES = 12;
    std::vector<std::vector<std::string>> got(TAKES);
    std::latch start(TAKES);
    std::vector<std::thread> threads;
    for (int t = 0; t < TAKES; ++t)
        threads.emplace_back([&, t] {
            const auto pieces = take_samples(t, 1 + t % 5);
            start.arrive_and_wait();
            got[t] = pool.decode(spans(pieces));
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < TAKES; ++t) EXPECT_EQ(got[t], expected_texts(t, 1 + t % 5)) << "take " << t;
    // Side by side, never more than the pool's size.
    EXPECT_EQ(pool.decoders(), 4u);
    EXPECT_GT(shared.most_busy, 1);
    EXPECT_LE(shared.most_busy, 4);
    const std::string line = "recogniser: 4 of 4 dictation decoders";
    EXPECT_EQ(lines.last(line), line);
    EXPECT_TRUE(pool.decode({}).empty());
}

TEST(DecoderPool, GrowsOnlyAsFarAsTheTakesNeed) {
    NamingDecoder::Shared shared;
    Made made;
    DecoderPool pool("dictation", factory(&shared, &made), 8, 0, nullptr,
                     std::make_unique<NamingDecoder>(&shared));
    // One piece at a time: the one busy decoder and one to spare.
    for (int t = 0; t < 5; ++t) {
        const auto pieces = take_samples(t, 1);
        EXPECT_EQ(pool.decode(spans(pieces)), expected_texts(t, 1));
    }
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (pool.decoders() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pool.decoders(), 2u);
    EXPECT_EQ(shared.most_busy, 1);

    // A pool without a first decoder makes none before its first piece.
    DecoderPool unused("meeting", factory(&shared, &made), 8, 0, nullptr);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(unused.decoders(), 0u);
    const auto pieces = take_samples(9, 1);
    EXPECT_EQ(unused.decode(spans(pieces)), expected_texts(9, 1));
    EXPECT_GE(unused.decoders(), 1u);
}

TEST(DecoderPool, ADecoderThatCannotBeMadeStopsTheGrowingWithoutLosingATake) {
    struct Case {
        const char* name;
        bool first_given;
        int fail_after;
        size_t decoders;  // what the pool ends with
    };
    const Case cases[] = {
        {"the third cannot be made", true, 2, 3},
        {"none can be made", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NamingDecoder::Shared shared;
        Made made;
        made.fail_after = c.fail_after;
        // The take's pieces wait for the pool to have tried growing past its last decoder, so
        // that the take cannot end before the growing does.
        shared.hold_until = &made.failed;
        Lines lines;
        DecoderPool pool("meeting", factory(&shared, &made), 6, 0, lines.report(),
                         c.first_given ? std::make_unique<NamingDecoder>(&shared) : nullptr);
        const auto pieces = take_samples(3, 6);
        const auto texts = pool.decode(spans(pieces));
        if (c.decoders > 0)
            EXPECT_EQ(texts, expected_texts(3, 6));
        else
            EXPECT_EQ(texts, std::vector<std::string>(6));  // no words, and no wait for ever
        const std::string line = "recogniser: no more meeting decoders (out of memory); keeping " +
                                 std::to_string(c.decoders);
        EXPECT_EQ(lines.last(line), line);
        EXPECT_EQ(pool.decoders(), c.decoders);
        EXPECT_EQ(pool.size(), c.decoders);
        // Later takes too.
        EXPECT_EQ(pool.decode(spans(pieces)).size(), 6u);
    }
}

TEST(DecoderPool, WorkersRunAtThePoolsPriority) {
    const int base = own_niceness();
    for (const int nice : {0, 19}) {
        SCOPED_TRACE(nice);
        NamingDecoder::Shared shared;
        Made made;
        DecoderPool pool("meeting", factory(&shared, &made), 2, nice, nullptr);
        const auto pieces = take_samples(1, 1);
        EXPECT_EQ(pool.decode(spans(pieces)), expected_texts(1, 1));
        EXPECT_EQ(shared.niceness, std::min(base + nice, 19));
        EXPECT_EQ(own_niceness(), base);  // the caller's own stays
    }
}

}  // namespace
}  // namespace talvo::local
