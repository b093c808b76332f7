// The shared session across threads: overlapping requests, a reset during another thread's
// request, and hand-outs, resets and header reads racing each other.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/auth.h"
#include "service/transcription.h"
#include "service_fixture.h"

namespace talvo {
namespace {

using test::ServiceTest;
using namespace std::chrono_literals;

// Waits until the service has counted `n` requests to `path`.
bool wait_for_requests(test::LocalService& s, const std::string& path, long n) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (s.requests(path) >= n) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The requests of many threads that did not end in a 200, each described by who sent it, what
// it got (libcurl's code and words, or the HTTP status), how long it took and over which
// connection, so that a failure message shows what went wrong with each.
class FailedRequests {
  public:
    // Makes one dictation and counts it; true when it was answered with 200.
    bool dictate(int thread, int index, const std::string& wav, const std::string& vocabulary) {
        const auto start = std::chrono::steady_clock::now();
        const TranscribeResult r = post_dictation(wav, "fr-FR", vocabulary);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (r.answered && r.status == 200) return true;
        char line[512];
        std::snprintf(line, sizeof line, "thread %d, request %d: %s after %.2f s, %s\n", thread,
                      index, what_it_got(r).c_str(), took.count(), connection(r).c_str());
        std::lock_guard lock(lock_);
        lines_ += line;
        return false;
    }
    std::string described() {
        std::lock_guard lock(lock_);
        return lines_;
    }

  private:
    static std::string what_it_got(const TranscribeResult& r) {
        if (r.answered) return "HTTP " + std::to_string(r.status);
        return r.kind + " (curl " + std::to_string(r.curl_code) + ": " + r.error + ")";
    }
    static std::string connection(const TranscribeResult& r) {
        if (r.local_port == 0) return "no connection stood";
        return std::string(r.new_connection ? "a new" : "a kept-alive") + " connection from port " +
               std::to_string(r.local_port);
    }

    std::mutex lock_;
    std::string lines_;
};

TEST_F(ServiceTest, OverlappingRequestsOnOneSessionBothSucceed) {
    const HttpSessionPtr session = _get_http_session();
    ASSERT_TRUE(service().inject_stall(1.0, 1, "/transcribe"));
    TranscribeResult slow, fast;
    std::thread a([&] { slow = post_dictation(session, wav_of(16000), "fr-FR", ""); });
    ASSERT_TRUE(wait_for_requests(service(), "/transcribe", 1));
    std::thread b([&] { fast = post_dictation(session, wav_of(8000), "fr-FR", "Talvo"); });
    a.join();
    b.join();
    EXPECT_TRUE(slow.answered) << slow.kind << ": " << slow.error;
    EXPECT_TRUE(fast.answered) << fast.kind << ": " << fast.error;
    EXPECT_EQ(slow.status, 200);
    EXPECT_EQ(fast.status, 200);
    // They overlapped, so each had a connection; later requests reuse those two.
    EXPECT_EQ(service().tls_handshakes(), 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(post_dictation(session, wav_of(10), "fr-FR", "").status, 200);
    EXPECT_EQ(service().tls_handshakes(), 2);
}

TEST_F(ServiceTest, AResetLeavesAnotherThreadsRequestUnharmed) {
    ASSERT_TRUE(service().inject_stall(1.0, 1, "/transcribe"));
    TranscribeResult in_flight;
    std::thread worker([&] { in_flight = post_dictation(wav_of(16000), "fr-FR", ""); });
    ASSERT_TRUE(wait_for_requests(service(), "/transcribe", 1));
    _reset_http_session();  // while the worker's request waits for its answer
    const HttpSessionPtr fresh = _get_http_session();
    worker.join();
    EXPECT_TRUE(in_flight.answered) << in_flight.kind << ": " << in_flight.error;
    EXPECT_EQ(in_flight.status, 200);
    // The next dictation goes over the new session and its own connection.
    EXPECT_EQ(post_dictation(fresh, wav_of(10), "fr-FR", "").status, 200);
    EXPECT_EQ(service().tls_handshakes(), 2);
}

// Eight threads, each making request after request over the one shared session: every request
// borrows a connection that no other thread is using at that moment, so there are never more
// connections than requests at once, and each connection, once made, keeps being reused.
TEST_F(ServiceTest, EightThreadsOfOverlappingRequestsUseAtMostEightConnections) {
    constexpr int THREADS = 8;
    constexpr int EACH = 50;
    // The first requests wait a little at the service, so that all eight overlap.
    ASSERT_TRUE(service().inject_stall(0.3, THREADS, "/transcribe"));
    std::atomic<int> answered{0};
    FailedRequests failed;
    std::latch start(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            const std::string wav = wav_of(200 + static_cast<size_t>(t));
            start.arrive_and_wait();
            for (int i = 0; i < EACH; ++i)
                if (failed.dictate(t, i, wav, i % 2 ? "a,b" : "")) ++answered;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(answered.load(), THREADS * EACH) << failed.described();
    EXPECT_EQ(service().requests("/transcribe"), THREADS * EACH);
    const long connections = service().tcp_connections();
    EXPECT_GE(connections, 2);
    EXPECT_LE(connections, THREADS);
    EXPECT_EQ(service().tls_handshakes(), connections);
    std::printf("%d requests from %d threads went over %ld connections\n", THREADS * EACH, THREADS,
                connections);

    // One more dictation within the idle time makes no new handshake.
    EXPECT_EQ(post_dictation(wav_of(10), "fr-FR", "").status, 200);
    EXPECT_EQ(service().tls_handshakes(), connections);
}

TEST_F(ServiceTest, ManyThreadsDictateResetAndReadTheHeaderAtOnce) {
    data_dir_.write_token_file(
        test::make_jwt("RS256", {{"exp", static_cast<long long>(test::now_seconds()) + 600}},
                       test::build_jwt_private_pem()));
    std::atomic<int> answered{0};
    FailedRequests failed;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) {
                if (failed.dictate(t, i, wav_of(400 + 10 * t), i % 2 ? "a,b" : "")) ++answered;
                if (i % 3 == t % 3) _reset_http_session();
            }
        });
    std::thread headers([&] {
        while (!stop) EXPECT_EQ(_durazod_headers().name, "Authorization");
    });
    std::thread handouts([&] {
        while (!stop) {
            _get_http_session();
            _reset_http_session();
        }
    });
    for (auto& t : threads) t.join();
    stop = true;
    headers.join();
    handouts.join();
    EXPECT_EQ(answered.load(), 48) << failed.described();
    EXPECT_EQ(service().requests("/transcribe"), 48);
}

}  // namespace
}  // namespace talvo
