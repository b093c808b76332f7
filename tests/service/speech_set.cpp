/*
 * Loads recorded speech or makes spoken sentences, pairs the 16 kHz samples with the words said,
 * and measures how far a recognised text is from them. Recordings come from a raw file and from
 * WAV files named by a transcription; synthetic speech comes from the output of a shell pipeline.
 * Both loaders stop at the first failure and return an empty list with the error set, so a caller
 * gets no partial set. Other functions build longer takes or background noise from an utterance,
 * and split and compare texts word by word.
 */
#include "speech_set.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace talvo::test {

namespace {

constexpr const char* DATA = "/usr/share/pocketsphinx/test/data";

// Low byte first: 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives -1. The unsigned casts stop a byte
// above 0x7F from spreading its sign into the other half. An odd last byte is dropped, so 5 bytes
// give 2 samples.
std::vector<int16_t> little_endian_samples(const std::string& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                      static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return out;
}

std::string read_file(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The samples of a 16-bit mono WAV file's data chunk.
std::vector<int16_t> wav_samples(const std::string& bytes) {
    // The chunks start after the 12-byte RIFF/WAVE header; each has a 4-byte name, a 4-byte size
    // and then its body.
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint32_t size = static_cast<unsigned char>(bytes[at + 4]) |
                              static_cast<unsigned char>(bytes[at + 5]) << 8 |
                              static_cast<unsigned char>(bytes[at + 6]) << 16 |
                              static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 7]))
                                  << 24;
        // substr stops at the end of the file, so a size larger than what is left gives the
        // samples that are there.
        if (bytes.compare(at, 4, "data") == 0)
            return little_endian_samples(bytes.substr(at + 8, size));
        // Chunk bodies are padded to an even length: one of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return {};
}

// The lines "<s> words </s> (name)" of the librivox transcription.
std::vector<std::pair<std::string, std::string>> librivox_lines(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // The last pair of parentheses holds the name. Lines without one are skipped, which also
        // keeps the length taken below from wrapping.
        const size_t open = line.rfind('(');
        const size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::string words;
        // words_of has already lowered the case, so the markers are compared in lower case. "<s>
        // Go On </s> (a1)" becomes the pair "a1", "go on".
        for (const std::string& w : words_of(line.substr(0, open)))
            if (w != "<s>" && w != "</s>") words += (words.empty() ? "" : " ") + w;
        out.emplace_back(line.substr(open + 1, close - open - 1), words);
    }
    return out;
}

}  // namespace

std::vector<Utterance> recorded_speech(std::string* error) {
    std::vector<Utterance> out;
    bool ok = false;
    const std::string go = read_file(std::string(DATA) + "/goforward.raw", &ok);
    // The flag tells whether the file opened, not whether it holds anything.
    if (!ok) {
        *error = std::string("cannot read ") + DATA + "/goforward.raw";
        return {};
    }
    out.push_back({"goforward", little_endian_samples(go), "go forward ten meters"});
    const std::string folder = std::string(DATA) + "/librivox/";
    const std::string transcription = read_file(folder + "transcription", &ok);
    const auto lines = librivox_lines(transcription);
    if (!ok || lines.empty()) {
        *error = "cannot read " + folder + "transcription";
        return {};
    }
    for (const auto& [name, words] : lines) {
        const std::string wav = read_file(folder + name + ".wav", &ok);
        std::vector<int16_t> samples = wav_samples(wav);
        // An unopened file reads as empty bytes, which wav_samples turns into no samples, so
        // parsing before this check does no harm. A WAV without a data chunk fails here too.
        if (!ok || samples.empty()) {
            *error = "cannot read " + folder + name + ".wav";
            return {};
        }
        out.push_back({name, std::move(samples), words});
    }
    return out;
}

const std::vector<std::string>& speech_texts() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<std::string> texts = {
        "please send the report to the team before the meeting on monday",
        "the weather is nice today so we will walk to the park after lunch",
        "i need to buy milk bread and eggs on the way home",
        "can you call me back when you have a few minutes",
        "the new office opens next week in the center of the city",
        "we should book the hotel for three nights in june",
    };
    return texts;
}

const std::vector<Voice>& speech_voices() {
    static const std::vector<Voice> voices = {
        {"en-us+klatt", 150},  {"en-us+klatt", 175},  {"en-us+klatt2", 150},
        {"en-us+klatt2", 175}, {"en-us+klatt4", 150}, {"en-us+klatt4", 175},
    };
    return voices;
}

std::vector<Utterance> synthetic_speech(const std::vector<std::string>& texts,
                                        const std::vector<Voice>& voices, std::string* error) {
    std::vector<Utterance> out;
    for (const Voice& v : voices) {
        for (const std::string& text : texts) {
            // The texts and voices are the set's own: letters, digits, '+', '-' and spaces.
            const std::string command = "espeak-ng -v " + v.name + " -s " +
                                        std::to_string(v.speed) + " --stdout '" + text +
                                        "' | sox -R -q -t wav - -t raw -r 16000 -c 1 -b 16 "
                                        "-e signed-integer - gain -3";
            FILE* pipe = popen(command.c_str(), "r");
            if (!pipe) {
                *error = "cannot run espeak-ng and sox";
                return {};
            }
            std::string bytes;
            char buf[65536];
            // Reads until the pipeline closes its output, which has to happen before pclose waits
            // for it to end.
            for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) bytes.append(buf, n);
            const int status = pclose(pipe);
            // The shell's status is that of sox, the last program in the pipe, so a failure of
            // espeak-ng may show just as too little output. 16000 bytes are 8000 samples, half a
            // second.
            if (status != 0 || bytes.size() < 16000) {
                *error = "espeak-ng and sox made no speech of \"" + text + "\" (" + command + ")";
                return {};
            }
            out.push_back({v.name + "-" + std::to_string(v.speed) + ": " + text,
                           little_endian_samples(bytes), text});
        }
    }
    return out;
}

// Nothing is put between the parts, so each one starts at the sum of the lengths before it. A part
// without words adds its samples but no extra space.
Utterance joined(const std::vector<Utterance>& parts, const std::string& name) {
    Utterance u{name, {}, ""};
    for (const Utterance& p : parts) {
        u.samples.insert(u.samples.end(), p.samples.begin(), p.samples.end());
        if (!p.words.empty()) u.words += (u.words.empty() ? "" : " ") + p.words;
    }
    return u;
}

std::vector<int16_t> background_of(const Utterance& u, double seconds) {
    // The quietest 0.2 s of the utterance (in steps of 10 ms), repeated.
    constexpr size_t STRETCH = 3200, STEP = 160;
    // Too short to hold one stretch: the result is digital silence of the length asked for.
    if (u.samples.size() < STRETCH)
        return std::vector<int16_t>(static_cast<size_t>(seconds * 16000));
    size_t best = 0;
    double best_energy = -1;
    for (size_t at = 0; at + STRETCH <= u.samples.size(); at += STEP) {
        double e = 0;
        for (size_t i = at; i < at + STRETCH; ++i)
            e += static_cast<double>(u.samples[i]) * u.samples[i];
        // The negative start value marks that nothing has been measured yet. The strict comparison
        // keeps the earliest stretch when two are equally quiet.
        if (best_energy < 0 || e < best_energy) {
            best_energy = e;
            best = at;
        }
    }
    std::vector<int16_t> out;
    const auto want = static_cast<size_t>(seconds * 16000);
    // The last copy is cut to fit: 0.5 s wants 8000 samples, taken as 3200, 3200 and 1600.
    while (out.size() < want) {
        const size_t n = std::min(STRETCH, want - out.size());
        out.insert(out.end(), u.samples.begin() + static_cast<std::ptrdiff_t>(best),
                   u.samples.begin() + static_cast<std::ptrdiff_t>(best + n));
    }
    return out;
}

// Splits at white space and keeps punctuation, so "Ten, Meters" gives "ten," and "meters".
std::vector<std::string> words_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        std::transform(w.begin(), w.end(), w.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        out.push_back(w);
    }
    return out;
}

// Keeps two rows of the edit distance table: prev[j] is the cost of turning the reference words
// before the current one into the first j words of hyp. For "go ten" against "go" the rows are 0
// 1, then 1 0, then 2 1, so the result is 1.
size_t word_errors(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
    std::vector<size_t> prev(hyp.size() + 1), cur(hyp.size() + 1);
    for (size_t j = 0; j <= hyp.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= ref.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= hyp.size(); ++j)
            cur[j] = std::min(
                {prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
        // The finished row is now in prev, which is why the result is read there; with an empty
        // reference it is still the first row, one insertion per word.
        std::swap(prev, cur);
    }
    return prev[hyp.size()];
}

}  // namespace talvo::test
