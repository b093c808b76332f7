// Encoding a recording as the pipeline does: float blocks of 512 samples joined, converted to
// 16 bits and written as a WAV body in memory.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "service/wav.h"

namespace {

std::vector<std::vector<float>> recording(double seconds) {
    const size_t total = static_cast<size_t>(seconds * 16000);
    std::vector<std::vector<float>> blocks;
    for (size_t at = 0; at < total; at += 512) {
        std::vector<float> block;
        for (size_t i = at; i < std::min(total, at + 512); ++i)
            block.push_back(0.4f * std::sin(static_cast<float>(i) * 0.05f));
        blocks.push_back(std::move(block));
    }
    return blocks;
}

void BM_WavEncode(benchmark::State& state) {
    const auto blocks = recording(static_cast<double>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string body = talvo::wav_body(talvo::convert_blocks(blocks));
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WavEncode)->Arg(10)->Arg(60)->Unit(benchmark::kMicrosecond);

}  // namespace
