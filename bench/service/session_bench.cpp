// Dictation latency over loopback TLS against the local service: every request over the one
// kept-alive session, against a new session (so a new TCP connection and a full TLS
// handshake) for every request; the third runs both in turn and reports their ratio from the
// same run. The audio is 5 s and the language one the service does
// not transcribe, so the figures are the client's and the connection's alone.
#include <benchmark/benchmark.h>

#include <chrono>

#include "service/transcription.h"
#include "service/wav.h"
#include "support/local_service.h"

namespace {

talvo::test::LocalService& service() {
    // Stopped when the program ends.
    static talvo::test::LocalService s([] {
        talvo::test::LocalService::Options o;
        o.recognizer = false;
        return o;
    }());
    return s;
}

const std::string& body() {
    static const std::string b = talvo::wav_body(std::vector<int16_t>(5 * 16000, 100));
    return b;
}

bool dictate(const talvo::HttpSessionPtr& session, benchmark::State& state) {
    const auto r = talvo::post_dictation(session, body(), "fr-FR", "");
    if (!r.answered || r.status != 200) {
        state.SkipWithError(("request failed: " + r.kind + ": " + r.error).c_str());
        return false;
    }
    return true;
}

void BM_DictationReusedSession(benchmark::State& state) {
    if (!service().running()) {
        state.SkipWithError(service().error().c_str());
        return;
    }
    talvo::_reset_http_session();
    const auto session = talvo::_get_http_session();
    if (!dictate(session, state)) return;  // the connection is open before timing starts
    for (auto _ : state)
        if (!dictate(session, state)) return;
}

void BM_DictationNewConnection(benchmark::State& state) {
    if (!service().running()) {
        state.SkipWithError(service().error().c_str());
        return;
    }
    for (auto _ : state) {
        talvo::_reset_http_session();
        if (!dictate(talvo::_get_http_session(), state)) return;
    }
    talvo::_reset_http_session();
}

// Runs the two in one process, one after the other, and reports the ratio.
void BM_NewConnectionOverReused(benchmark::State& state) {
    if (!service().running()) {
        state.SkipWithError(service().error().c_str());
        return;
    }
    const int n = 200;
    double reused = 0, fresh = 0;
    for (auto _ : state) {
        talvo::_reset_http_session();
        const auto session = talvo::_get_http_session();
        if (!dictate(session, state)) return;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i)
            if (!dictate(session, state)) return;
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            talvo::_reset_http_session();
            if (!dictate(talvo::_get_http_session(), state)) return;
        }
        auto t2 = std::chrono::steady_clock::now();
        reused = std::chrono::duration<double>(t1 - t0).count() / n;
        fresh = std::chrono::duration<double>(t2 - t1).count() / n;
    }
    state.counters["reused_ms"] = reused * 1e3;
    state.counters["new_connection_ms"] = fresh * 1e3;
    state.counters["ratio"] = fresh / reused;
    talvo::_reset_http_session();
}

BENCHMARK(BM_DictationReusedSession)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_DictationNewConnection)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_NewConnectionOverReused)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
