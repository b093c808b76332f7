// The Whisper recogniser's parts that need no decoding: the log-mel features against numpy's
// (with the mel filters the model's own preprocessor_config.json holds), and the tensor file's
// header read safely against every kind of broken header.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "log_mel.h"
#include "safetensors.h"
#include "service/whisper_model.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using local::whisper::parse_header;

// Both sides work from the same samples: a Python script reads them from a file and writes its
// features to another, and each of its values is compared with log_mel's.
TEST(WhisperFeatures, MatchNumpysSpectrogram) {
    std::string error;
    const std::string model = test::whisper_test_model(&error);
    ASSERT_FALSE(model.empty()) << error;

    // 2.5 s of a rising tone with a little noise, and a near-full-scale click at its start
    // (where the edge is mirrored); then a take of 30 s exactly.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (const size_t n : {size_t{40000}, size_t{480000}}) {
        std::vector<float> samples(n);
        // The phase 2π(200 + 600t)t gives a momentary frequency of 200 + 1200t Hz, so the short
        // take climbs from 200 to 3200 Hz and crosses many mel bands.
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / 16000.0;
            samples[i] =
                static_cast<float>(0.3 * std::sin(2 * M_PI * (200 + 600 * t) * t)) + noise(rng);
        }
        for (size_t i = 0; i < 50; ++i) samples[i] = 0.9f;
        // A frame is 160 samples, so 480,000 samples fill 3000 frames. The short take fills only
        // 250 of its 300, and the last 50 check what comes after the end of the sound.
        const int frames = n == 480000 ? 3000 : 300;

        // The process id keeps test programs running at the same time out of each other's files.
        const fs::path dir = fs::temp_directory_path() / ("talvo-mel-" + std::to_string(getpid()));
        fs::create_directories(dir);
        {
            // The inner block closes the stream, so all samples are in the file before the script
            // opens it.
            std::ofstream out(dir / "samples.f32", std::ios::binary);
            out.write(reinterpret_cast<const char*>(samples.data()),
                      static_cast<std::streamsize>(samples.size() * sizeof(float)));
        }
        const std::string command = "/usr/bin/python3 '" + std::string(TALVO_SOURCE_DIR) +
                                    "/tests/service/log_mel_reference.py' '" + model +
                                    "/preprocessor_config.json' '" +
                                    (dir / "samples.f32").string() + "' " + std::to_string(frames) +
                                    " '" + (dir / "ref.f32").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(dir / "ref.f32", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        fs::remove_all(dir);
        // 80 bands of 4-byte floats: 96,000 bytes for 300 frames. Checked before the copy below,
        // which takes its length from the file and must fit `reference`.
        ASSERT_EQ(bytes.size(), static_cast<size_t>(80 * frames) * sizeof(float));
        std::vector<float> reference(80 * static_cast<size_t>(frames));
        std::memcpy(reference.data(), bytes.data(), bytes.size());

        const auto mel = local::whisper::log_mel(samples, frames, 480000, 16000, 400, 160, 80);
        // The loop below indexes both arrays by the reference's size, so unequal sizes must stop
        // the test here.
        ASSERT_EQ(mel.values.size(), reference.size());
        double worst = 0;
        for (size_t i = 0; i < reference.size(); ++i)
            worst = std::max(worst, static_cast<double>(std::fabs(mel.values[i] - reference[i])));
        // The values span about 2 (8 decades of power, scaled by a quarter); float sums of
        // 400 products differ from double ones by about 1e-5.
        EXPECT_LT(worst, 1e-4) << n << " samples";
    }
}

// A tensor file's bytes: the 8-byte length, the header, then `data` bytes.
std::string tensor_file(const std::string& header, size_t data, uint64_t declared = 0) {
    // 0 stands for the header's true length; another value makes the file lie about it.
    const uint64_t length = declared ? declared : header.size();
    std::string out;
    // Lowest byte first: 1000, or 0x3e8, is written as e8 03 and six zero bytes.
    for (int i = 0; i < 8; ++i) out += static_cast<char>(length >> (8 * i) & 0xff);
    return out + header + std::string(data, '\0');
}

TEST(WhisperTensorFile, HeadersAreCheckedAgainstTheFile) {
    struct Case {
        const char* name;
        std::string file;
        const char* error;  // nullptr: accepted
    };
    // Consistent in itself: 2 x 3 floats of 4 bytes are the 24 bytes of its offsets. Cases that
    // use it are broken elsewhere.
    const std::string a = R"("a":{"dtype":"F32","shape":[2,3],"data_offsets":[0,24]})";
    // Several numbers are chosen to wrap in 64 bits. A length of 2^64 - 1 plus its own 8 bytes
    // would come to 7, inside the file. 2^32 x 2^32 elements would come to 0, and so would 2^62
    // elements of 8 bytes, which is just what the offsets [0,0] span. In the overlapping case both
    // tensors fill their shapes and lie within the 24 data bytes; only bytes 16 to 24, claimed
    // twice, are wrong.
    const Case cases[] = {
        {"two tensors and metadata",
         tensor_file(R"({"__metadata__":{"format":"pt"},)" + a +
                         R"(,"b":{"dtype":"F16","shape":[4],"data_offsets":[24,32]}})",
                     32),
         nullptr},
        {"an empty tensor",
         tensor_file(R"({"e":{"dtype":"F32","shape":[0,5],"data_offsets":[0,0]}})", 0), nullptr},
        {"shorter than its length", std::string("\x10\0\0", 3), "8-byte"},
        {"a length past the end", tensor_file("{}", 0, 1000), "passes its end"},
        {"a length of 2^64 - 1", tensor_file("{}", 0, ~uint64_t{0}), "passes its end"},
        {"not JSON", tensor_file("{\"a\":", 0), "not a JSON object"},
        {"a JSON array", tensor_file("[1,2]", 0), "not a JSON object"},
        {"data past the end", tensor_file("{" + a + "}", 23), "outside the file's data"},
        {"offsets reversed",
         tensor_file(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[8,4]}})", 8), "outside"},
        {"a shape that does not fill its bytes",
         tensor_file(R"({"a":{"dtype":"F32","shape":[2,2],"data_offsets":[0,24]}})", 24),
         "for the shape [2, 2]"},
        {"a shape whose size overflows",
         tensor_file(
             R"({"a":{"dtype":"F32","shape":[4294967296,4294967296,16],"data_offsets":[0,0]}})", 0),
         "too large"},
        {"a size that overflows with its type",
         tensor_file(R"({"a":{"dtype":"F64","shape":[4611686018427387904],"data_offsets":[0,0]}})",
                     0),
         "bytes for the shape"},
        {"a negative dimension",
         tensor_file(R"({"a":{"dtype":"F32","shape":[-1],"data_offsets":[0,4]}})", 4),
         "whole numbers"},
        {"an unknown type",
         tensor_file(R"({"a":{"dtype":"F12","shape":[1],"data_offsets":[0,4]}})", 4),
         "unknown type"},
        {"no offsets", tensor_file(R"({"a":{"dtype":"F32","shape":[1]}})", 4), "lacks"},
        {"overlapping tensors",
         tensor_file("{" + a + R"(,"b":{"dtype":"F32","shape":[2],"data_offsets":[16,24]}})", 24),
         "share bytes"},
        {"metadata that is not an object", tensor_file(R"({"__metadata__":3})", 0), "__metadata__"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.file.data());
        // The bytes are passed as a view into the case's string, with the file's size given
        // separately.
        const auto index = parse_header({bytes, c.file.size()}, c.file.size(), &error);
        if (!c.error) {
            ASSERT_TRUE(index) << c.name << ": " << error;
            // Accepted offsets must also be usable: in order, so that end minus begin cannot wrap,
            // and not past the file's size.
            for (const auto& [name, t] : index->tensors) {
                EXPECT_LE(t.begin, t.end) << c.name;
                EXPECT_LE(t.end, c.file.size()) << c.name;
            }
            continue;
        }
        EXPECT_FALSE(index) << c.name;
        // The text is checked as well as the refusal, so a header turned down for some other
        // reason does not pass.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

}  // namespace
}  // namespace talvo
