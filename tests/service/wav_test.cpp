// The WAV body and the float-to-16-bit conversion.
#include "service/wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace talvo {
namespace {

// Walks from the highest byte down, so the byte at `at` ends up lowest: 24 00 00 00 (hex) reads as
// 36. The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
// upper bits. The caller makes sure that four bytes exist from `at` on.
uint32_t u32_at(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Gives the raw unsigned value; a caller that wants a sample casts it to int16_t, so fe ff reads
// as 65534 and becomes -2.
uint16_t u16_at(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 static_cast<unsigned char>(b[at + 1]) << 8);
}

TEST(SampleConversion, MultipliesTruncatesAndClamps) {
    struct Case {
        float in;
        int16_t out;
    };
    // The product with 32767 is cut toward zero, then clamped: 0.5 gives 16383.5 and so 16383.
    // Full scale is symmetric, and -32768 is reached only from below -1: -1.00003 gives about
    // -32767.98, cut to -32767, while -1.0001 gives about -32770.3, clamped to -32768.
    const Case cases[] = {
        {1.0f, 32767},
        {-1.0f, -32767},
        {1.5f, 32767},
        {-1.5f, -32768},
        {0.5f, 16383},
        {-0.5f, -16383},
        {0.0f, 0},
        {-0.0f, 0},
        // The product formed in single precision: 0.1f * 32767 is 3276.7002 -> 3276.
        {0.1f, 3276},
        {-0.1f, -3276},
        {1e-6f, 0},
        {-1e-6f, 0},
        {-1.00003f, -32767},
        {-1.0001f, -32768},
        {1.0001f, 32767},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {3.0e38f, 32767},
    };
    for (const auto& c : cases) EXPECT_EQ(float_to_pcm16(c.in), c.out) << "input " << c.in;
}

TEST(SampleConversion, JoinsBlocksInOrder) {
    // The empty block in the middle must add no sample and shift none.
    const std::vector<std::vector<float>> blocks = {{0.5f, -0.5f}, {}, {1.0f}, {-1.0f, 0.0f}};
    EXPECT_EQ(convert_blocks(blocks), (std::vector<int16_t>{16383, -16383, 32767, -32767, 0}));
    const std::vector<float> flat = {0.5f, -0.5f, 1.0f, -1.0f, 0.0f};
    EXPECT_EQ(convert_samples(flat), convert_blocks(blocks));
    EXPECT_TRUE(convert_blocks({}).empty());
}

TEST(WavBody, HasTheCanonicalHeaderAndTheSamples) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{16000}}) {
        std::vector<int16_t> samples(n);
        // The unsigned sum wraps for small i and the cast keeps its low 16 bits, so i = 0 gives
        // -30000 and i = 3 gives -6243; longer runs cover both signs.
        for (size_t i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(i * 7919 - 30000);
        const std::string body = wav_body(samples);
        // Fatal on a mismatch, because the fixed offsets below would read past the end of a short
        // body.
        ASSERT_EQ(body.size(), 44 + 2 * n);
        EXPECT_EQ(body.substr(0, 4), "RIFF");
        // This size leaves out the first eight bytes: 44 + 2n - 8, so three samples give 42.
        EXPECT_EQ(u32_at(body, 4), 36 + 2 * n);
        EXPECT_EQ(body.substr(8, 4), "WAVE");
        EXPECT_EQ(body.substr(12, 4), "fmt ");
        EXPECT_EQ(u32_at(body, 16), 16u);
        EXPECT_EQ(u16_at(body, 20), 1);
        EXPECT_EQ(u16_at(body, 22), 1);
        EXPECT_EQ(u32_at(body, 24), 16000u);
        EXPECT_EQ(u32_at(body, 28), 32000u);
        EXPECT_EQ(u16_at(body, 32), 2);
        EXPECT_EQ(u16_at(body, 34), 16);
        EXPECT_EQ(body.substr(36, 4), "data");
        EXPECT_EQ(u32_at(body, 40), 2 * n);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(static_cast<int16_t>(u16_at(body, 44 + 2 * i)), samples[i]) << "sample " << i;
    }
}

TEST(WavBody, OfBlocksIsTheBodyOfTheirSamples) {
    // No blocks and only empty blocks must both give a bare header.
    const std::vector<std::vector<float>> cases[] = {
        {},
        {{}, {}},
        {{0.5f, -0.5f}, {}, {1.0f}, {-1.0f, 0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()}},
    };
    for (const auto& blocks : cases)
        EXPECT_EQ(wav_body(blocks), wav_body(convert_blocks(blocks))) << blocks.size() << " blocks";
}

TEST(WavBody, WritesNegativeSamplesLittleEndian) {
    const std::vector<int16_t> samples = {-2, 0x1234, -32768, 32767};
    const std::string body = wav_body(samples);
    const unsigned char expected[] = {0xfe, 0xff, 0x34, 0x12, 0x00, 0x80, 0xff, 0x7f};
    ASSERT_EQ(body.size(), 44u + sizeof expected);
    EXPECT_EQ(std::memcmp(body.data() + 44, expected, sizeof expected), 0);
}

}  // namespace
}  // namespace talvo
