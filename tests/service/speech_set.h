// Speech with known words for the recogniser's tests and its benchmark: the human recordings
// of Debian's pocketsphinx-testdata, and sentences spoken here by espeak-ng in several voices
// and at several speeds (made when asked for, nothing is stored).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talvo::test {

struct Utterance {
    std::string name;
    std::vector<int16_t> samples;  // 16 kHz mono
    std::string words;             // what is said, lower case, single spaces
    double seconds() const { return static_cast<double>(samples.size()) / 16000.0; }
};

// goforward.raw ("go forward ten meters") and the five read sentences of the librivox folder,
// in that order; empty with `*error` set when a file cannot be read.
std::vector<Utterance> recorded_speech(std::string* error);

struct Voice {
    std::string name;  // an espeak-ng voice, e.g. "en-us+klatt2"
    int speed;         // words per minute
};
// The sentences and voices of the set: the voices are the ones PocketSphinx hears best of
// espeak-ng's (its formant voices in US English), so that the word error rate says something.
const std::vector<std::string>& speech_texts();
const std::vector<Voice>& speech_voices();

// Each text in each voice (voice by voice), made with espeak-ng and resampled to 16 kHz by
// sox (whose dither gives the quiet a microphone's faint noise); empty with `*error` set when
// the programs fail.
std::vector<Utterance> synthetic_speech(const std::vector<std::string>& texts,
                                        const std::vector<Voice>& voices, std::string* error);

// The utterances one after another, their own quiet edges making the pauses between them.
Utterance joined(const std::vector<Utterance>& parts, const std::string& name);
// `seconds` of the utterance's own background: its quietest 0.2 s, repeated.
std::vector<int16_t> background_of(const Utterance& u, double seconds);

// The words of a text, lower case.
std::vector<std::string> words_of(const std::string& text);
// Word-level edit distance (substitutions, insertions, deletions) from `ref` to `hyp`.
size_t word_errors(const std::vector<std::string>& ref, const std::vector<std::string>& hyp);

}  // namespace talvo::test
