// Real speech through the whole client path (float blocks, 16-bit conversion, WAV body,
// HTTPS) into the local service's recogniser: a human recording comes back as its words,
// takes sent at once each get their own text, a long take cut at its pauses loses and doubles
// no word, and a dictation is not held behind a meeting chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <latch>
#include <regex>
#include <sstream>
#include <thread>

#include "service/speech_set.h"
#include "service/transcription.h"
#include "service/whisper_model.h"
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

// A service whose pools hold `decoders` decoders each.
class PooledRecognition : public test::ServiceTest {
  protected:
    test::LocalService::Options service_options() override {
        test::LocalService::Options o;
        o.extra_args = {"--decoders", std::to_string(decoders_)};
        return o;
    }
    size_t decoders_ = 3;

    struct Heard {
        std::string text;
        std::string error;
    };
    static Heard heard(const TranscribeResult& r) {
        if (!r.answered) return {"", r.kind + ": " + r.error};
        if (r.status != 200) return {"", "status " + std::to_string(r.status)};
        const auto text = read_answer_text(r.body);
        return {text.text, text.error};
    }
    static Heard transcribe(const std::vector<int16_t>& samples, bool meeting) {
        return heard(meeting ? post_meeting_chunk(samples, "en-US")
                             : post_dictation(_get_http_session(), wav_body(samples), "en-US", ""));
    }
    // The pieces the service's last answer to `path` was decoded in, from its console.
    // The pieces of the last request to `path`, from the service's console. The service writes
    // its line after the answer has gone out, so the line is waited for (up to 5 s).
    size_t last_pieces(const std::string& path) {
        const std::regex line("POST " + path + " 200 in [0-9.]+, pieces: ([0-9]+)");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            const std::string console = service().console();
            size_t pieces = 0;
            for (std::sregex_iterator i(console.begin(), console.end(), line), end; i != end; ++i)
                pieces = std::stoul((*i)[1]);
            if (pieces > 0 || std::chrono::steady_clock::now() > deadline) return pieces;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Each take alone, then all of them at once: every one gets the text it got alone.
    void expect_takes_at_once_get_their_own_text() {
        std::string error;
        auto speech = test::recorded_speech(&error);
        ASSERT_FALSE(speech.empty()) << error;
        // goforward and the two shortest read sentences, and a sentence espeak-ng says.
        speech.erase(std::remove_if(speech.begin(), speech.end(),
                                    [](const test::Utterance& u) { return u.seconds() > 3.5; }),
                     speech.end());
        const auto spoken =
            test::synthetic_speech({test::speech_texts()[3]}, {test::speech_voices()[3]}, &error);
        ASSERT_EQ(spoken.size(), 1u) << error;
        speech.push_back(spoken[0]);
        ASSERT_EQ(speech.size(), 4u);

        // Each alone first, then every one twice at once, on both endpoints: more takes than the
        // pools have decoders.
        std::vector<std::string> alone;
        for (size_t i = 0; i < speech.size(); ++i) {
            const Heard h = transcribe(speech[i].samples, i % 2 == 1);
            ASSERT_EQ(h.error, "") << speech[i].name;
            ASSERT_FALSE(h.text.empty()) << speech[i].name;
            alone.push_back(h.text);
        }
        std::vector<std::string> distinct = alone;
        std::sort(distinct.begin(), distinct.end());
        ASSERT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());

        const size_t n = 2 * speech.size();
        std::vector<Heard> together(n);
        std::latch start(static_cast<std::ptrdiff_t>(n));
        std::vector<std::thread> threads;
        for (size_t k = 0; k < n; ++k)
            threads.emplace_back([&, k] {
                const size_t i = k % speech.size();
                start.arrive_and_wait();
                together[k] = transcribe(speech[i].samples, i % 2 == 1);
            });
        for (auto& t : threads) t.join();
        for (size_t k = 0; k < n; ++k) {
            SCOPED_TRACE(speech[k % speech.size()].name);
            EXPECT_EQ(together[k].error, "");
            EXPECT_EQ(together[k].text, alone[k % speech.size()]);
        }
    }
};

TEST_F(PooledRecognition, TakesSentAtOnceEachGetTheirOwnText) {
    expect_takes_at_once_get_their_own_text();
}

// The same with Whisper (whisper-tiny): decoders side by side over one model in memory.
class PooledWhisper : public PooledRecognition {
  protected:
    void SetUp() override {
        std::string error;
        model_ = test::whisper_test_model(&error);
        ASSERT_FALSE(model_.empty()) << error;
        PooledRecognition::SetUp();
    }
    test::LocalService::Options service_options() override {
        test::LocalService::Options o = PooledRecognition::service_options();
        o.engine = "whisper";
        o.extra_args.insert(o.extra_args.end(), {"--model", model_});
        return o;
    }
    std::string model_;
};

TEST_F(PooledWhisper, TakesSentAtOnceEachGetTheirOwnText) {
    expect_takes_at_once_get_their_own_text();
}

TEST_F(PooledRecognition, ALongTakeCutAtItsPausesLosesAndDoublesNoWord) {
    std::string error;
    const auto recorded = test::recorded_speech(&error);
    ASSERT_FALSE(recorded.empty()) << error;
    const test::Utterance& go = recorded.front();
    // A sentence the recogniser hears without a fault in every voice of the set.
    const auto office = test::synthetic_speech(
        {test::speech_texts()[4]}, {test::speech_voices()[3], test::speech_voices()[0]}, &error);
    ASSERT_EQ(office.size(), 2u) << error;
    // goforward and the sentence in turns, with short pauses between (14 s): four pieces for
    // the three decoders, which must come back whole and in order.
    const test::Utterance pause{"pause", test::background_of(go, 0.4), ""};
    const auto take = test::joined({go, pause, office[0], pause, go, pause, office[1]}, "take");
    const Heard h = transcribe(take.samples, false);
    ASSERT_EQ(h.error, "");
    EXPECT_EQ(h.text, take.words);
    EXPECT_EQ(last_pieces("/transcribe"), 4u);
}

// Pools of one decoder each: the dictation pool's decoder stays free while a meeting chunk
// holds the meeting pool's.
class OneDecoderPerPool : public PooledRecognition {
  protected:
    OneDecoderPerPool() { decoders_ = 1; }
};

TEST_F(OneDecoderPerPool, ADictationSentDuringAMeetingChunkIsAnsweredFirst) {
    std::string error;
    const auto recorded = test::recorded_speech(&error);
    ASSERT_FALSE(recorded.empty()) << error;
    const test::Utterance& go = recorded.front();
    std::vector<test::Utterance> parts;
    while (static_cast<double>(parts.size()) * go.seconds() < 10.0) parts.push_back(go);
    const auto chunk = test::joined(parts, "chunk");

    // The meeting pool makes its decoder on its first take. Then the chunk alone: how long it
    // takes says when a second one is surely decoding.
    ASSERT_EQ(transcribe(go.samples, true).error, "");
    const auto before = std::chrono::steady_clock::now();
    const Heard alone = transcribe(chunk.samples, true);
    const auto took = std::chrono::steady_clock::now() - before;
    ASSERT_EQ(alone.error, "");
    ASSERT_FALSE(alone.text.empty());

    std::atomic<int> answers{0};
    int chunk_answer = -1;
    Heard meeting;
    std::thread sender([&] {
        meeting = transcribe(chunk.samples, true);
        chunk_answer = answers++;
    });
    std::this_thread::sleep_for(took / 8);
    const Heard dictation = transcribe(go.samples, false);
    const int dictation_answer = answers++;
    sender.join();
    EXPECT_EQ(dictation.error, "");
    EXPECT_FALSE(dictation.text.empty());
    EXPECT_EQ(meeting.error, "");
    EXPECT_EQ(meeting.text, alone.text);
    EXPECT_EQ(dictation_answer, 0) << "the dictation waited for the meeting chunk's decoder";
    EXPECT_EQ(chunk_answer, 1);
}

}  // namespace
}  // namespace talvo
