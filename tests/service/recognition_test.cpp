// A real recording of human speech through the whole client path (float blocks, 16-bit
// conversion, WAV body, HTTPS) into the local service's recogniser.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "service/transcription.h"
#include "service_fixture.h"

namespace talvo {
namespace {

constexpr const char* RECORDING = "/usr/share/pocketsphinx/test/data/goforward.raw";

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        std::transform(w.begin(), w.end(), w.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        out.push_back(w);
    }
    return out;
}

// Word error rate: the edit distance between the word lists over the reference length.
double word_error_rate(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
    std::vector<size_t> prev(hyp.size() + 1), cur(hyp.size() + 1);
    for (size_t j = 0; j <= hyp.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= ref.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= hyp.size(); ++j)
            cur[j] = std::min(
                {prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    return ref.empty() ? 0.0 : static_cast<double>(prev[hyp.size()]) / ref.size();
}

class Recognition : public test::ServiceTest {
  protected:
    test::LocalService::Options service_options() override { return {}; }  // with the recogniser
};

TEST_F(Recognition, AHumanRecordingComesBackAsItsWords) {
    std::ifstream in(RECORDING, std::ios::binary);
    ASSERT_TRUE(in) << RECORDING;
    std::vector<int16_t> pcm;
    for (char b[2]; in.read(b, 2);)
        pcm.push_back(static_cast<int16_t>(static_cast<unsigned char>(b[0]) |
                                           static_cast<unsigned char>(b[1]) << 8));
    ASSERT_GT(pcm.size(), 16000u);

    // As the microphone delivers it: float blocks of 512 samples.
    std::vector<std::vector<float>> blocks;
    for (size_t i = 0; i < pcm.size(); i += 512) {
        std::vector<float> block;
        for (size_t k = i; k < std::min(pcm.size(), i + 512); ++k)
            block.push_back(pcm[k] / 32768.0f);
        blocks.push_back(std::move(block));
    }
    const std::string wav = wav_body(convert_blocks(blocks));

    const std::vector<std::string> reference = {"go", "forward", "ten", "meters"};
    for (const char* language : {"en-GB", "en-US"}) {
        const auto r = post_dictation(wav, language, "");
        ASSERT_TRUE(r.answered) << r.kind << ": " << r.error;
        ASSERT_EQ(r.status, 200);
        const auto text = read_answer_text(r.body);
        ASSERT_TRUE(text.ok) << text.error;
        const double wer = word_error_rate(reference, words(text.text));
        std::printf("%s: heard \"%s\", word error rate %.2f\n", language, text.text.c_str(), wer);
        EXPECT_LE(wer, 0.25);
    }
    // Another language gets an empty text.
    const auto other = post_dictation(wav, "de-DE", "");
    ASSERT_EQ(other.status, 200);
    EXPECT_EQ(read_answer_text(other.body).text, "");
}

}  // namespace
}  // namespace talvo
