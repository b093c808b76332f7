// The conversion of a system-audio chunk: the mean of each frame truncated toward zero, the
// length of the resampled chunk, clipping of the filter's overshoot, and impossible formats;
// and the cut of a chunk at a pause.
#include <gtest/gtest.h>

#include <algorithm>

#include "meetings/chunk_audio.h"
#include "meetings/resampler.h"

namespace talvo {
namespace {

// Each block holds interleaved samples, one per channel for each frame. A failed conversion marks
// the test as failed but does not stop it, so callers still get whatever is in out.
std::vector<int16_t> convert(const std::vector<std::vector<int16_t>>& blocks, int rate,
                             int channels) {
    std::vector<int16_t> out;
    std::string error;
    EXPECT_TRUE(convert_system_chunk(blocks, rate, channels, &out, &error)) << error;
    return out;
}

TEST(ChunkAudio, FrameMeansAreTruncatedTowardZero) {
    struct Case {
        std::vector<int16_t> frame;
        int16_t mean;
    };
    // {1000, -3} sums to 997, and half of that, 498.5, becomes 498; the mirrored frame gives -498,
    // where rounding down would give -499. Two samples of 32767 sum to 65534, so the sum needs
    // more than 16 bits.
    const Case cases[] = {
        {{1000, -3}, 498}, {{-1000, 3}, -498},      {{1, 0}, 0},
        {{-1, 0}, 0},      {{32767, 32767}, 32767}, {{-32768, -32768}, -32768},
        {{1, 1, 2}, 1},    {{-1, -1, -2}, -1},      {{7}, 7},
    };
    for (const Case& c : cases) {
        // One frame at 16000 Hz gives one sample, so the result is the mean alone, without
        // resampling.
        const auto out = convert({c.frame}, 16000, static_cast<int>(c.frame.size()));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], c.mean) << ::testing::PrintToString(c.frame);
    }
}

TEST(ChunkAudio, MonoAt16kPassesThroughUnchanged) {
    std::vector<int16_t> block(1024);
    // The ramp runs from -30000 to 32403 (1023 * 61 - 30000), inside the 16-bit range, so no
    // sample needs clipping.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(i * 61 - 30000);
    EXPECT_EQ(convert({block, block}, 16000, 1).size(), 2048u);
    EXPECT_EQ(convert({block}, 16000, 1), block);
}

TEST(ChunkAudio, LengthIsTheRoundedUpRatio) {
    struct Case {
        int rate, channels;
        std::size_t frames, samples;
    };
    // The length is frames * 16000 / rate, rounded up: 1024 frames at 48000 Hz give 341.3, so 342.
    // The 3072 frames arrive as three blocks yet give 1024, not 3 * 342, so rounding happens once
    // per chunk and not per block.
    const Case cases[] = {
        {48000, 2, 3 * 1024, 1024}, {48000, 2, 1024, 342}, {44100, 2, 1024, 372}, {44100, 1, 1, 1},
        {22050, 2, 1024, 744},      {96000, 2, 7, 2},      {8000, 1, 1024, 2048}, {48000, 2, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<int16_t>> blocks;
        // Zero frames leave the block list empty, which must convert successfully to no samples.
        for (std::size_t left = c.frames; left > 0;) {
            const std::size_t n = std::min<std::size_t>(left, 1024);
            blocks.emplace_back(n * static_cast<std::size_t>(c.channels), int16_t{100});
            left -= n;
        }
        EXPECT_EQ(convert(blocks, c.rate, c.channels).size(), c.samples)
            << c.rate << " " << c.frames;
    }
}

TEST(ChunkAudio, FilterOvershootIsClippedNotWrapped) {
    // A full-scale square wave at 48 kHz: the low-pass rings beyond the 16-bit range at every
    // edge, and those values must end at the range's ends.
    std::vector<int16_t> block;
    for (int i = 0; i < 4096; ++i) {
        // The sign flips every 48 frames, and both channels carry the same value so that their
        // mean keeps the full scale.
        const int16_t v = (i / 48) % 2 ? int16_t{-32768} : int16_t{32767};
        block.push_back(v);
        block.push_back(v);
    }
    std::vector<float> stereo_mean;
    for (std::size_t i = 0; i < block.size(); i += 2)
        stereo_mean.push_back((static_cast<float>(block[i]) + block[i + 1]) / 2.0f);
    // 48000 to 16000 Hz is the ratio 1/3. This unclipped result is the reference, and the two
    // assertions below make sure it really overshoots at both ends; otherwise the loop could pass
    // without checking a sample.
    const std::vector<float> raw = resample_poly(stereo_mean, 1, 3);
    ASSERT_GT(*std::max_element(raw.begin(), raw.end()), 32767.5f);
    ASSERT_LT(*std::min_element(raw.begin(), raw.end()), -32768.5f);

    const auto out = convert({block}, 48000, 2);
    ASSERT_EQ(out.size(), raw.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (raw[i] > 32767.0f) {
            EXPECT_EQ(out[i], 32767) << i;
        }
        if (raw[i] < -32768.0f) {
            EXPECT_EQ(out[i], -32768) << i;
        }
    }
}

TEST(ChunkAudio, ImpossibleFormatsFailWithAReason) {
    std::vector<int16_t> out;
    std::string error;
    // Called directly, since convert() expects success.
    EXPECT_FALSE(convert_system_chunk({{1, 2}}, 0, 2, &out, &error));
    EXPECT_NE(error.find("0 Hz"), std::string::npos);
    EXPECT_FALSE(convert_system_chunk({{1, 2}}, 48000, 0, &out, &error));
}

TEST(ChunkAudio, MicrophoneChunksGetTheUploadConversion) {
    Chunk chunk;
    chunk.mic = {{1.0f, -1.0f}, {0.5f, 1.5f}};
    std::vector<int16_t> out;
    std::string error;
    ASSERT_TRUE(convert_chunk(chunk, CaptureFormat{}, &out, &error));
    // 0.5 * 32767 is 16383.5, cut to 16383; -1.0 gives -32767, not -32768; 1.5 is held to 32767.
    // The two blocks come out joined in order.
    EXPECT_EQ(out, (std::vector<int16_t>{32767, -32767, 16383, 32767}));
}

// Ten seconds of loud sound with pauses of 100 ms: the chunk ends in the middle of the pause
// within its last second, every frame kept once and in order; a pause earlier than that last
// second, a short chunk and a chunk of both sources are not cut.
TEST(ChunkAudio, AChunkEndsInTheMiddleOfThePauseOfItsLastSecond) {
    struct Case {
        const char* name;
        bool system;
        int rate, channels, block_frames;
        double seconds;
        std::vector<double> pauses;  // where each 100 ms pause begins, in seconds
        double cut;                  // where the chunk ends, in seconds; 0 for not cut
    } cases[] = {
        {"microphone", false, 16000, 1, 1600, 10.0, {3.0, 9.3}, 9.35},
        {"system audio, stereo at 48 kHz", true, 48000, 2, 1024, 10.0, {9.05}, 9.1},
        {"a pause only before the last second", false, 16000, 1, 1600, 10.0, {8.5}, -1},
        {"short", false, 16000, 1, 1600, 1.5, {1.0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = static_cast<std::size_t>(c.seconds * c.rate);
        auto quiet = [&](std::size_t f) {
            for (double p : c.pauses)
                if (f >= p * c.rate && f < (p + 0.1) * c.rate) return true;
            return false;
        };
        Chunk chunk;
        for (std::size_t at = 0; at < frames; at += static_cast<std::size_t>(c.block_frames)) {
            std::vector<float> mic;
            std::vector<int16_t> sys;
            for (std::size_t f = at; f < std::min(frames, at + c.block_frames); ++f)
                for (int ch = 0; ch < c.channels; ++ch) {
                    // Loud frames alternate in sign; quiet ones are near zero.
                    const float v = quiet(f) ? 0.001f : ((f % 2) ? 0.5f : -0.5f);
                    mic.push_back(v);
                    sys.push_back(static_cast<int16_t>(v * 32767));
                }
            if (c.system)
                chunk.system.push_back(sys);
            else
                chunk.mic.push_back(mic);
        }
        const Chunk whole = chunk;
        Chunk rest;
        cut_at_pause(&chunk, CaptureFormat{c.system, c.rate, c.channels}, &rest);
        auto frames_of = [&](const Chunk& k) {
            std::size_t n = 0;
            for (const auto& b : k.mic) n += b.size();
            for (const auto& b : k.system) n += b.size();
            return n / static_cast<std::size_t>(c.channels);
        };
        if (c.cut == 0) {
            EXPECT_TRUE(rest.empty());
            continue;
        }
        const std::size_t kept = frames_of(chunk);
        if (c.cut < 0) {
            // Loud alike all through, the last second is cut somewhere.
            EXPECT_GE(kept, frames - static_cast<std::size_t>(c.rate));
        } else {
            EXPECT_NEAR(static_cast<double>(kept) / c.rate, c.cut, 0.011);
        }
        EXPECT_EQ(kept + frames_of(rest), frames);
        // Joined again, the two are the chunk as it came.
        auto join = [](const Chunk& a, const Chunk& b) {
            std::vector<float> m;
            std::vector<int16_t> s;
            for (const Chunk* k : {&a, &b}) {
                for (const auto& blk : k->mic) m.insert(m.end(), blk.begin(), blk.end());
                for (const auto& blk : k->system) s.insert(s.end(), blk.begin(), blk.end());
            }
            return std::make_pair(m, s);
        };
        EXPECT_EQ(join(chunk, rest), join(whole, Chunk()));
    }
    // Both sources: the chunk goes whole.
    Chunk both;
    both.system = {std::vector<int16_t>(48000 * 3, 1000)};
    both.mic = {std::vector<float>(16000, 0.5f)};
    Chunk rest;
    cut_at_pause(&both, CaptureFormat{true, 48000, 1}, &rest);
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(both.system[0].size(), 48000u * 3);
}

}  // namespace
}  // namespace talvo
