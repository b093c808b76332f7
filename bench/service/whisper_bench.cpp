// talvo-whisper-bench: the Whisper recogniser alone, without the service: the time to text of
// takes of the speech set on one decoder, and its word error rate, with the encoder over the
// whole 30 s window or over the audio only.
//
//   talvo-whisper-bench --model DIR [--span audio|window] [--threads N] [--decoders N]
//                       [--rounds N] [--long] [--language CODE] [--vocabulary WORDS]
//                       [--long-only] [FILE.raw ...]
//
// --threads is the threads one decode's matrix work is split over, --decoders the decoders of
// the pool that decodes the long takes' pieces side by side (1: one after another).
//
// With files (16 kHz 16-bit mono, raw), decodes those and prints their texts; otherwise the
// speech set (recorded and espeak-ng speech), and with --long also a 7.5 s and a 75 s take
// made of it.
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "recognizer.h"
#include "service/speech_set.h"
#include "speech_split.h"
#include "whisper_decoder.h"

namespace {

using namespace talvo;
using Clock = std::chrono::steady_clock;

// Splits a text into the units the word error rate counts: lower-cased runs of ASCII letters,
// digits and apostrophes, with anything else in ASCII ending a word. "Don't re-send it!" gives
// don't, re, send, it, so case and punctuation cost no errors.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string w;
    auto flush = [&] {
        if (!w.empty()) out.push_back(w);
        w.clear();
    };
    // Read as unsigned char because std::isalnum and std::tolower are undefined for negative
    // values, which bytes of UTF-8 letters can be as plain char. Those bytes, 0x80 and up, count
    // as part of the word, so "café" stays whole.
    for (unsigned char ch : text) {
        if (std::isalnum(ch) || ch == '\'' || ch >= 0x80)
            w += static_cast<char>(std::tolower(ch));
        else
            flush();
    }
    // The last word has no separator after it to flush it.
    flush();
    return out;
}

// The least number of words to drop, add or replace to turn a into b, kept in two rows: when row i
// is filled, prev[j] holds the distance from the first i - 1 words of a to the first j of b. "send
// the notes" against "send notes" gives 1.
size_t edit_distance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1])});
        // Leaves the finished row in prev, where the return reads it; with an empty a the loop
        // never runs and the answer is b.size(), all insertions.
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

// Returns 2 without a model directory, 1 when the model does not load or there is no speech to
// decode, otherwise 0: recognition errors are printed but do not change the exit status.
int main(int argc, char** argv) {
    std::string model_dir;
    local::whisper::DecodeSettings settings;
    int threads = 1, rounds = 3, decoders = 1;
    bool long_takes = false, long_only = false;
    local::DecodeHints hints;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--model" && i + 1 < argc) {
            model_dir = argv[++i];
        } else if (a == "--span" && i + 1 < argc) {
            settings.span = std::string(argv[++i]) == "window" ? local::whisper::EncoderSpan::window
                                                               : local::whisper::EncoderSpan::audio;
        } else if (a == "--language" && i + 1 < argc) {
            hints.language = argv[++i];
        } else if (a == "--vocabulary" && i + 1 < argc) {
            hints.vocabulary = argv[++i];
        } else if (a == "--min-seconds" && i + 1 < argc) {
            settings.min_encoder_seconds = std::atof(argv[++i]);
        } else if (a == "--threads" && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else if (a == "--decoders" && i + 1 < argc) {
            decoders = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (a == "--long") {
            long_takes = true;
        } else if (a == "--long-only") {
            long_takes = true;
            long_only = true;
        } else {
            files.push_back(a);
        }
    }
    if (model_dir.empty()) {
        std::fprintf(stderr,
                     "usage: talvo-whisper-bench --model DIR [--span audio|window] "
                     "[--threads N] [--decoders N] [--rounds N] [--long] [FILE.raw ...]\n");
        return 2;
    }
    // Keeps OpenBLAS from adding threads of its own to those asked for with --threads and
    // --decoders, which would distort the timings.
    openblas_set_num_threads(1);
    settings.threads = threads;
    std::string error;
    const auto t_load = Clock::now();
    auto engine = local::whisper::WhisperEngine::load(model_dir, &error);
    if (!engine) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("loaded %s in %.2f s\n", model_dir.c_str(), seconds_since(t_load));
    local::whisper::WhisperDecoder decoder(engine, settings);

    if (!files.empty()) {
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), {});
            std::vector<int16_t> pcm(bytes.size() / 2);
            // Low byte first: 0x34 0x12 becomes 0x1234. Without the unsigned casts a low byte of
            // 0x80 or more would be sign-extended and overwrite the high byte. An odd last byte is
            // dropped by the halved size.
            for (size_t k = 0; k < pcm.size(); ++k)
                pcm[k] = static_cast<int16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                              static_cast<unsigned char>(bytes[2 * k + 1]) << 8);
            const auto t0 = Clock::now();
            const std::string text = decoder.decode(pcm, hints);
            // Describes the decode just made, so it is read after decode().
            const auto& d = decoder.details();
            std::printf(
                "%s: %.2f s of audio in %.3f s (%s, no speech %.3f, %d tokens, %d "
                "positions): \"%s\"\n",
                file.c_str(), pcm.size() / 16000.0, seconds_since(t0), d.language.c_str(),
                d.no_speech, d.tokens, d.encoder_positions, text.c_str());
        }
        return 0;
    }

    std::vector<test::Utterance> set = test::recorded_speech(&error);
    auto synthetic = test::synthetic_speech(test::speech_texts(), test::speech_voices(), &error);
    set.insert(set.end(), synthetic.begin(), synthetic.end());
    // One of the two sources may be empty; the long takes below need at least one utterance to
    // repeat.
    if (set.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    size_t errors = 0, total = 0;
    double busy = 0, audio = 0;
    for (const auto& u : set) {
        if (long_only) break;
        const auto t0 = Clock::now();
        const std::string text = decoder.decode(u.samples, {"en-US", ""});
        busy += seconds_since(t0);
        audio += u.seconds();
        const auto ref = words(u.words), hyp = words(text);
        // Errors and reference words are summed over the set before dividing, so a long take
        // weighs more than a short one: 1 error in 2 words and 1 in 98 make 2 %, not the mean of
        // the two rates. Extra words count too, so the rate can pass 100 %.
        errors += edit_distance(ref, hyp);
        total += ref.size();
        if (ref != hyp)
            std::printf("  %s: \"%s\" for \"%s\"\n", u.name.c_str(), text.c_str(), u.words.c_str());
    }
    if (!long_only)
        std::printf("speech set: %zu takes, %.1f s of audio in %.2f s, word error rate %.1f %%\n",
                    set.size(), audio, busy, 100.0 * errors / std::max<size_t>(total, 1));
    if (!long_takes) return 0;
    std::unique_ptr<local::DecoderPool> pool;
    if (decoders > 1) {
        // Captures engine and settings by reference; both are declared before the pool in main and
        // so outlive it. Every decoder shares the one loaded engine.
        auto make = [&](std::string*) -> std::unique_ptr<local::Decoder> {
            return std::make_unique<local::whisper::WhisperDecoder>(engine, settings);
        };
        std::string unused;
        pool = std::make_unique<local::DecoderPool>(
            "bench", make, static_cast<size_t>(decoders), 0, [](const std::string&) {},
            make(&unused));
    }
    for (double target : {7.5, 75.0}) {
        std::vector<test::Utterance> parts;
        double s = 0;
        // Goes round the set until the target is reached: with takes of 4 s, two make 8 s for the
        // 7.5 s target, and the resize below trims them to 120000 samples.
        for (size_t i = 0; s < target; i = (i + 1) % set.size()) {
            parts.push_back(set[i]);
            s += set[i].seconds();
        }
        test::Utterance take = test::joined(parts, "long");
        take.samples.resize(std::min(take.samples.size(), static_cast<size_t>(target * 16000)));
        // Cut as the service cuts it for one decoder: pieces of the window at most.
        const size_t window = static_cast<size_t>(local::WHISPER_WINDOW_SECONDS * 16000);
        const size_t piece = static_cast<size_t>(local::WHISPER_PIECE_SECONDS * 16000);
        const auto cut = local::limit_pieces(
            take.samples,
            local::speech_pieces(take.samples, take.samples.size() <= window ? window : piece),
            window);
        // Views into take.samples, not copies, so the samples must not be resized from here on.
        std::vector<std::span<const int16_t>> spans;
        for (const auto& p : cut)
            spans.push_back(std::span(take.samples).subspan(p.begin, p.end - p.begin));
        std::vector<double> times;
        for (int r = 0; r < rounds; ++r) {
            const auto t0 = Clock::now();
            if (pool)
                pool->decode(spans, {"en-US", ""});
            else
                for (const auto& sp : spans) decoder.decode(sp, {"en-US", ""});
            times.push_back(seconds_since(t0));
        }
        std::sort(times.begin(), times.end());
        // The middle of the sorted times: index 1 of 3 rounds, and the upper of the two middle
        // ones for an even number.
        std::printf("%.1f s take in %zu pieces, %d at a time: median %.3f s\n", take.seconds(),
                    spans.size(), decoders, times[times.size() / 2]);
    }
    return 0;
}
