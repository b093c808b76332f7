// talvo-convert-chunk: converts a file of 16-bit interleaved samples as one system-audio chunk
// (blocks of 1024 frames) to 16-bit mono at 16000 Hz, the way a meeting's chunk thread does.
//
//   talvo-convert-chunk <in.s16> <rate> <channels> <out.s16> [repeats]
//
// Prints the fastest of `repeats` conversions in seconds (the input is read, and the output
// written, outside the timing).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "meetings/chunk_audio.h"
#include "platform/system_audio.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: talvo-convert-chunk <in.s16> <rate> <channels> <out.s16> "
                     "[repeats]\n");
        return 2;
    }
    const int rate = std::atoi(argv[2]);
    const int channels = std::atoi(argv[3]);
    const int repeats = argc > 5 ? std::max(1, std::atoi(argv[5])) : 1;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    const std::size_t per_block =
        talvo::platform::LOOPBACK_FRAMES * static_cast<std::size_t>(channels);
    std::vector<std::vector<int16_t>> blocks;
    const auto* samples = reinterpret_cast<const int16_t*>(bytes.data());
    const std::size_t n = bytes.size() / 2;
    for (std::size_t at = 0; at < n; at += per_block)
        blocks.emplace_back(samples + at, samples + std::min(n, at + per_block));

    std::vector<int16_t> out;
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        std::string error;
        const auto t0 = std::chrono::steady_clock::now();
        if (!talvo::convert_system_chunk(blocks, rate, channels, &out, &error)) {
            std::fprintf(stderr, "talvo-convert-chunk: %s\n", error.c_str());
            return 1;
        }
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::ofstream(argv[4], std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()),
               static_cast<std::streamsize>(out.size() * 2));
    std::printf("%.6f\n", best);
    return 0;
}
