// The Whisper recogniser in the local service, with openai/whisper-tiny, through the client's
// dictation request: a human recording comes back as its words with capitals and
// punctuation, German as German (by the request's language, or found by the model), a name of
// the vocabulary as it is spelled, silence as no text; a model that is there but broken stops
// the service at start with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "service/speech_set.h"
#include "service/transcription.h"
#include "service/whisper_model.h"
#include "service_fixture.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

constexpr const char* RECORDING = "/usr/share/pocketsphinx/test/data/goforward.raw";

// Lower-case words without punctuation, numbers as figures spelled out where the tests need.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string w;
    auto flush = [&] {
        if (w == "10") w = "ten";
        if (!w.empty()) out.push_back(w);
        w.clear();
    };
    for (unsigned char c : text) {
        if (std::isalnum(c) || c >= 0x80)
            w += static_cast<char>(std::tolower(c));
        else
            flush();
    }
    flush();
    return out;
}

bool has_word(const std::string& text, const std::string& word) {
    const auto all = words(text);
    return std::find(all.begin(), all.end(), word) != all.end();
}

class Whisper : public test::ServiceTest {
  protected:
    void SetUp() override {
        std::string error;
        model_ = test::whisper_test_model(&error);
        ASSERT_FALSE(model_.empty()) << error;
        ServiceTest::SetUp();
    }
    test::LocalService::Options service_options() override {
        test::LocalService::Options o;
        o.engine = "whisper";
        o.extra_args = {"--model", model_, "--decoders", "2"};
        return o;
    }
    std::string dictate(const std::vector<int16_t>& samples, const std::string& language,
                        const std::string& vocabulary = "") {
        const auto r = post_dictation(wav_body(samples), language, vocabulary);
        EXPECT_TRUE(r.answered) << r.kind << ": " << r.error;
        EXPECT_EQ(r.status, 200);
        const auto text = read_answer_text(r.body);
        EXPECT_TRUE(text.ok) << text.error;
        return text.text;
    }
    std::string model_;
};

TEST_F(Whisper, AHumanRecordingComesBackAsItsWordsWithACapital) {
    std::ifstream in(RECORDING, std::ios::binary);
    ASSERT_TRUE(in) << RECORDING;
    std::vector<int16_t> pcm;
    for (char b[2]; in.read(b, 2);)
        pcm.push_back(static_cast<int16_t>(static_cast<unsigned char>(b[0]) |
                                           static_cast<unsigned char>(b[1]) << 8));
    const std::string text = dictate(pcm, "en-GB");
    EXPECT_EQ(words(text), (std::vector<std::string>{"go", "forward", "ten", "meters"})) << text;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.front(), 'G') << text;
    EXPECT_EQ(text.find("<|"), std::string::npos) << text;
}

TEST_F(Whisper, GermanComesBackInGermanByItsCodeAndFoundByTheModel) {
    std::string error;
    const auto speech = test::spoken(
        "de", "Das Wetter ist heute schön, deshalb gehen wir nach dem Mittagessen in den Park.",
        &error);
    ASSERT_FALSE(speech.empty()) << error;
    // "de" is the language table's German; "xx" is no code of it, so the model finds the
    // language itself.
    for (const char* code : {"de", "xx"}) {
        const std::string text = dictate(speech, code);
        for (const char* w : {"deshalb", "gehen", "wir", "nach", "dem", "park"})
            EXPECT_TRUE(has_word(text, w)) << code << ": \"" << w << "\" not in: " << text;
    }
}

TEST_F(Whisper, AVocabularyNameIsSpelledAsWritten) {
    std::string error;
    const auto speech =
        test::spoken("en-us", "Please send the report to Quenby before lunch.", &error);
    ASSERT_FALSE(speech.empty()) << error;
    const std::string without = dictate(speech, "en-US");
    const std::string with = dictate(speech, "en-US", "Zorblatt,Quenby");
    // The model alone hears another name; with the vocabulary it writes this one.
    EXPECT_EQ(without.find("Quenby"), std::string::npos) << without;
    EXPECT_NE(with.find("Quenby"), std::string::npos) << with;
    EXPECT_TRUE(has_word(with, "report")) << with;
}

TEST_F(Whisper, SilenceGivesNoText) {
    std::mt19937 rng(3);
    std::normal_distribution<float> hiss(0.0f, 1.0f);
    struct Case {
        const char* name;
        size_t samples;
        float noise;  // standard deviation, of full scale 32768
    };
    const Case cases[] = {
        {"digital silence", 48000, 0.0f},
        {"a quiet microphone", 80000, 4.0f},
        {"a noisy room", 64000, 150.0f},
    };
    for (const Case& c : cases) {
        std::vector<int16_t> samples(c.samples);
        for (auto& s : samples) s = static_cast<int16_t>(std::lround(hiss(rng) * c.noise));
        EXPECT_EQ(dictate(samples, "en-GB"), "") << c.name;
    }
}

TEST_F(Whisper, ATakeLongerThanItsWindowComesBackWholeFromItsPieces) {
    std::string error;
    const auto recorded = test::recorded_speech(&error);
    ASSERT_FALSE(recorded.empty()) << error;
    // The recordings twice over with short pauses between them: about 60 s, twice the
    // model's window.
    const test::Utterance pause{"pause", test::background_of(recorded.front(), 0.4), ""};
    std::vector<test::Utterance> parts;
    for (int round = 0; round < 2; ++round)
        for (const auto& u : recorded) {
            parts.push_back(u);
            parts.push_back(pause);
        }
    const auto take = test::joined(parts, "take");
    ASSERT_GT(take.seconds(), 2 * 30.0 - 5);
    const std::string text = dictate(take.samples, "en-US");
    // The same words in the same order, none lost or doubled at a cut (the model writes
    // "Mr." for "mister": two words of a hundred and twenty).
    auto reference = words(take.words);
    std::erase(reference, "mister");
    auto heard = words(text);
    std::erase(heard, "mr");
    EXPECT_LE(test::word_errors(reference, heard), reference.size() / 10) << text;
    // The service writes its console line after the answer has gone out: it is waited for.
    const std::regex line("POST /transcribe 200 in [0-9.]+, pieces: ([0-9]+)");
    std::smatch m;
    std::string console;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!std::regex_search(console = service().console(), m, line) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::regex_search(console, m, line)) << console;
    EXPECT_GE(std::stoul(m[1]), 3u);
}

// A copy of the model folder (links to its files) with one file replaced.
fs::path broken_copy(const fs::path& model, const std::string& file, const std::string& content) {
    const fs::path dir =
        fs::temp_directory_path() / ("talvo-broken-model-" + std::to_string(getpid()) + "-" + file);
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& entry : fs::directory_iterator(model))
        if (entry.path().filename() != file)
            fs::create_symlink(fs::canonical(entry.path()), dir / entry.path().filename());
    std::ofstream(dir / file, std::ios::binary) << content;
    return dir;
}

TEST(WhisperModel, ABrokenModelStopsTheServiceAtStart) {
    std::string error;
    const std::string model = test::whisper_test_model(&error);
    ASSERT_FALSE(model.empty()) << error;
    std::ifstream weights(fs::path(model) / "model.safetensors", std::ios::binary);
    std::string head(1 << 20, '\0');
    weights.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ifstream config_in(fs::path(model) / "config.json");
    std::stringstream config;
    config << config_in.rdbuf();
    std::string wider = config.str();
    const auto at = wider.find("\"d_model\": 384");
    ASSERT_NE(at, std::string::npos);
    wider.replace(at, 14, "\"d_model\": 768");

    struct Case {
        const char* name;
        std::string file, content, message;
    };
    const Case cases[] = {
        {"cut short", "model.safetensors", head, "model.safetensors"},
        {"of another size", "config.json", wider, "has the shape [384"},
        {"without its tokenizer", "tokenizer.json", "", "tokenizer"},
    };
    for (const Case& c : cases) {
        const fs::path dir = broken_copy(model, c.file, c.content);
        if (c.file == "tokenizer.json") fs::remove(dir / "vocab.json");
        test::LocalService::Options o;
        o.engine = "whisper";
        o.point_client = false;
        o.extra_args = {"--model", dir.string()};
        test::LocalService service(o);
        EXPECT_FALSE(service.running()) << c.name;
        EXPECT_NE(service.error().find("ended at start"), std::string::npos)
            << c.name << ": " << service.error();
        EXPECT_NE(service.error().find(c.message), std::string::npos)
            << c.name << ": " << service.error();
        fs::remove_all(dir);
    }
}

}  // namespace
}  // namespace talvo
