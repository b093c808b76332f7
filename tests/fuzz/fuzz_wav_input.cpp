// Any bytes as an uploaded WAV file: accepted only as RIFF/WAVE whose chunks, walked by their
// sizes, reach a "data" chunk behind a "fmt " chunk of 16-bit PCM, one channel, 16000 Hz; the
// samples are then the data chunk's bytes (cut to the file). The same file with two channels
// is refused. A refusal says why and gives no samples.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "wav_input.h"

namespace {

using talvo::fuzz::require;

uint32_t le(std::string_view b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(b[at + k]);
    return v;
}

struct Chunk {
    std::string_view id;
    size_t body;      // offset of the body in the file
    size_t declared;  // the size in its header
    size_t present;   // how much of the body the file holds
};

// The chunks after the RIFF header, each one's start given by the sizes before it.
std::vector<Chunk> chunks_of(std::string_view b) {
    std::vector<Chunk> out;
    for (size_t at = 12; at + 8 <= b.size();) {
        const Chunk c{b.substr(at, 4), at + 8, le(b, at + 4, 4),
                      std::min<size_t>(le(b, at + 4, 4), b.size() - at - 8)};
        out.push_back(c);
        if (c.present < c.declared) break;
        at = c.body + c.declared + c.declared % 2;  // bodies are padded to an even size
    }
    return out;
}

void check_accepted(std::string_view b, const std::vector<int16_t>& samples) {
    require(b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WAVE",
            "a RIFF/WAVE file");
    std::string stereo(b);
    bool have_fmt = false;
    for (const Chunk& c : chunks_of(b)) {
        if (c.id == "fmt ") {
            require(c.present >= 16, "the format chunk is whole");
            require(le(b, c.body, 2) == 1 && le(b, c.body + 14, 2) == 16, "16-bit PCM");
            require(le(b, c.body + 2, 2) == 1, "one channel");
            require(le(b, c.body + 4, 4) == 16000, "16000 Hz");
            have_fmt = true;
            stereo[c.body + 2] = 2;
        } else if (c.id == "data") {
            require(have_fmt, "the format comes before the data");
            require(samples.size() == c.present / 2, "every whole sample the file holds");
            for (size_t i = 0; i < samples.size(); ++i)
                require(static_cast<uint16_t>(samples[i]) == le(b, c.body + 2 * i, 2),
                        "the samples are the data's bytes");
            std::vector<int16_t> other;
            std::string error;
            require(!talvo::local::read_wav(stereo, &other, &error), "two channels are refused");
            return;
        }
    }
    talvo::fuzz::fail("an accepted file has a data chunk");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<int16_t> samples{1, 2, 3};
    std::string error;
    if (talvo::local::read_wav(bytes, &samples, &error)) {
        check_accepted(bytes, samples);
    } else {
        require(!error.empty(), "a refusal says why");
        require(samples.empty(), "a refusal gives no samples");
    }
    return 0;
}
