// Cutting a long take into pieces that can be decoded side by side. A cut is made only in the
// middle of a pause, so no word is ever split between two pieces: a pause is a stretch of at
// least MIN_PAUSE_SECONDS whose 10 ms frames (their energy averaged over 50 ms) all stay below
// the speech threshold, a third of the way (in decibels) from the background level of the
// moment (the quietest tenth of the frames within 2 s) to the take's speech level (its
// loudest twentieth).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace talvo::local {

inline constexpr size_t SPLIT_SAMPLE_RATE = 16000;
inline constexpr size_t FRAME_SAMPLES = 160;  // 10 ms
// Shorter quiet stretches (a stop consonant's closure, a breath between words) are not cut.
inline constexpr double MIN_PAUSE_SECONDS = 0.3;
// No piece is shorter than this: the recogniser needs some speech around a word to hear it
// as well as in the whole take.
inline constexpr double MIN_PIECE_SECONDS = 2.0;
// The silence a piece to decode keeps before its first sound and after its last: room for a
// soft onset or ending (a breathy "h", a trailing "s") and for the recogniser's silence model.
// Silence is left out beyond that (a frame is silent below a quarter of the way from the
// background to the speech level), because at the start it costs the recogniser dearly, its
// search being at its widest before the first word: 0.6 s of it add about a third to the
// decoding of a 3 s sentence.
inline constexpr double LEAD_SECONDS = 0.2;
inline constexpr double TAIL_SECONDS = 0.3;

// Samples [begin, end) of a take.
struct Piece {
    size_t begin = 0;
    size_t end = 0;
    bool operator==(const Piece&) const = default;
};

// The sample positions of the middles of the take's pauses, in order.
std::vector<size_t> pause_middles(std::span<const int16_t> samples);

// The take cut at pause middles into pieces of about `target_samples` each (never shorter than
// MIN_PIECE_SECONDS, the last one included): at every step the cut is the pause middle nearest
// to the target length, and the cutting stops when the rest of the take is nearer to it. The
// pieces cover the take in order without gap or overlap; a take without a usable pause is one
// piece, and an empty take none.
std::vector<Piece> split_at_pauses(std::span<const int16_t> samples, size_t target_samples);

// What the recogniser decodes of a take: the pieces of split_at_pauses, each narrowed to its
// sound with LEAD_SECONDS and TAIL_SECONDS of silence around it. The pieces stay in order and
// apart; what is left out between and around them is silence only. A piece that is silent
// throughout, and every piece of a take whose speech cannot be told from its background, stays
// whole.
std::vector<Piece> speech_pieces(std::span<const int16_t> samples, size_t target_samples);

// Whether anything in the take stands out from its background: its speech level is at least
// the contrast a pause needs above its quietest tenth. Silence and a steady noise (a hum, a
// room's hiss) do not; a take with a word in it does.
bool sound_stands_out(std::span<const int16_t> samples);

// The pieces with every one longer than `max_samples` cut, until none is, at its quietest
// 10 ms frame (by its level over 50 ms) in the second half of its first `max_samples`: where
// a take has no pause for longer than that, the cut falls between words as far as the sound
// can tell. The pieces still cover what they covered, in order.
std::vector<Piece> limit_pieces(std::span<const int16_t> samples, const std::vector<Piece>& pieces,
                                size_t max_samples);

}  // namespace talvo::local
