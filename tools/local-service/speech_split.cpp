#include "speech_split.h"

#include <algorithm>
#include <cmath>

namespace talvo::local {

namespace {

// Below this gap between the background and the speech level there is nothing to tell apart
// (silence alone, or a steady noise): the take has no pause.
constexpr double MIN_CONTRAST_DB = 10.0;
constexpr double BACKGROUND_WINDOW_SECONDS = 2.0;
constexpr size_t SMOOTHING_FRAMES = 5;
// A pause is quieter than a third of the way from the background to the speech level (in
// decibels); what a piece leaves out at its edges is quieter than a quarter, so that a soft
// word at a take's end, below a pause's threshold but above the background, is kept.
constexpr double PAUSE_LOUDNESS = 1.0 / 3;
constexpr double SILENCE_LOUDNESS = 1.0 / 4;

// The level of every 10 ms frame in decibels, from its energy averaged over the frames around
// it (SMOOTHING_FRAMES), so that a noisy background's flicker does not break up a pause.
std::vector<double> frame_levels(std::span<const int16_t> samples) {
    std::vector<double> energy;
    energy.reserve(samples.size() / FRAME_SAMPLES + 1);
    for (size_t at = 0; at < samples.size(); at += FRAME_SAMPLES) {
        const size_t n = std::min(FRAME_SAMPLES, samples.size() - at);
        double sum = 0;
        for (size_t i = at; i < at + n; ++i) sum += static_cast<double>(samples[i]) * samples[i];
        energy.push_back(sum / static_cast<double>(n));
    }
    std::vector<double> levels(energy.size());
    for (size_t f = 0; f < energy.size(); ++f) {
        const size_t from = f >= SMOOTHING_FRAMES / 2 ? f - SMOOTHING_FRAMES / 2 : 0;
        const size_t to = std::min(energy.size(), f + SMOOTHING_FRAMES / 2 + 1);
        double sum = 0;
        for (size_t k = from; k < to; ++k) sum += energy[k];
        levels[f] = 10.0 * std::log10(sum / static_cast<double>(to - from) + 1.0);
    }
    return levels;
}

double percentile(std::vector<double> values, double p) {
    const auto k = static_cast<size_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

// How loud each 10 ms frame is against its moment: 0 at the background level around it, 1 at
// the take's speech level (its loudest twentieth). The background is taken around every 100 ms
// block, as the quietest tenth of the frames within BACKGROUND_WINDOW_SECONDS on either side,
// so that a take whose noise changes (a window opened, another room) is judged against the
// noise of the moment. Where background and speech are too close to tell apart, every frame
// counts as speech (infinitely loud).
std::vector<double> frame_loudness(std::span<const int16_t> samples) {
    const std::vector<double> levels = frame_levels(samples);
    std::vector<double> loudness(levels.size(), HUGE_VAL);
    if (levels.empty()) return loudness;
    const double speech = percentile(levels, 0.95);
    constexpr size_t BLOCK_FRAMES = 10;
    const auto reach = static_cast<size_t>(BACKGROUND_WINDOW_SECONDS * SPLIT_SAMPLE_RATE /
                                           static_cast<double>(FRAME_SAMPLES));
    for (size_t b = 0; b < levels.size(); b += BLOCK_FRAMES) {
        const size_t from = b > reach ? b - reach : 0;
        const size_t to = std::min(levels.size(), b + BLOCK_FRAMES + reach);
        const double background =
            percentile(std::vector<double>(levels.begin() + static_cast<std::ptrdiff_t>(from),
                                           levels.begin() + static_cast<std::ptrdiff_t>(to)),
                       0.10);
        if (speech - background < MIN_CONTRAST_DB) continue;
        for (size_t f = b; f < std::min(levels.size(), b + BLOCK_FRAMES); ++f)
            loudness[f] = (levels[f] - background) / (speech - background);
    }
    return loudness;
}

std::vector<size_t> middles_of_pauses(const std::vector<double>& loudness, size_t samples) {
    std::vector<size_t> middles;
    auto quiet = [&](size_t f) { return loudness[f] < PAUSE_LOUDNESS; };
    const auto min_frames = static_cast<size_t>(
        std::lround(MIN_PAUSE_SECONDS * SPLIT_SAMPLE_RATE / static_cast<double>(FRAME_SAMPLES)));
    for (size_t f = 0; f < loudness.size();) {
        if (!quiet(f)) {
            ++f;
            continue;
        }
        size_t end = f;
        while (end < loudness.size() && quiet(end)) ++end;
        if (end - f >= min_frames)
            middles.push_back(std::min(samples, (f + end) * FRAME_SAMPLES / 2));
        f = end;
    }
    return middles;
}

std::vector<Piece> split_at(size_t n, const std::vector<size_t>& middles, size_t target_samples) {
    std::vector<Piece> pieces;
    if (n == 0) return pieces;
    const auto min_piece = static_cast<size_t>(MIN_PIECE_SECONDS * SPLIT_SAMPLE_RATE);
    const size_t target = std::max(target_samples, min_piece);
    // Only cuts that leave at least a minimum piece on both sides.
    std::vector<size_t> cuts;
    for (size_t c : middles)
        if (c >= min_piece && n - c >= min_piece) cuts.push_back(c);

    // Distances from the target length, in samples.
    auto off = [](size_t a, size_t b) { return a > b ? a - b : b - a; };
    size_t begin = 0;
    auto next = cuts.begin();
    while (true) {
        while (next != cuts.end() && *next - begin < min_piece) ++next;
        if (next == cuts.end()) break;
        const size_t goal = begin + target;
        // The first usable cut at or past the target length, or the one before it when that
        // one is nearer; none when the rest of the take is nearer the target than either.
        auto after = std::find_if(next, cuts.end(), [&](size_t c) { return c >= goal; });
        auto chosen = after;
        if (after == cuts.end() || (after != next && off(*(after - 1), goal) < off(*after, goal)))
            chosen = after - 1;
        if (off(n, goal) <= off(*chosen, goal)) break;
        pieces.push_back({begin, *chosen});
        begin = *chosen;
        next = chosen + 1;
    }
    pieces.push_back({begin, n});
    return pieces;
}

}  // namespace

std::vector<size_t> pause_middles(std::span<const int16_t> samples) {
    return middles_of_pauses(frame_loudness(samples), samples.size());
}

std::vector<Piece> split_at_pauses(std::span<const int16_t> samples, size_t target_samples) {
    return split_at(samples.size(), pause_middles(samples), target_samples);
}

std::vector<Piece> speech_pieces(std::span<const int16_t> samples, size_t target_samples) {
    const std::vector<double> loudness = frame_loudness(samples);
    std::vector<Piece> pieces =
        split_at(samples.size(), middles_of_pauses(loudness, samples.size()), target_samples);
    auto silent = [&](size_t f) { return loudness[f] < SILENCE_LOUDNESS; };
    const auto lead = static_cast<size_t>(LEAD_SECONDS * SPLIT_SAMPLE_RATE);
    const auto tail = static_cast<size_t>(TAIL_SECONDS * SPLIT_SAMPLE_RATE);
    for (Piece& p : pieces) {
        size_t first = p.begin / FRAME_SAMPLES;
        size_t last = (p.end + FRAME_SAMPLES - 1) / FRAME_SAMPLES;  // one past
        while (first < last && silent(first)) ++first;
        while (last > first && silent(last - 1)) --last;
        if (first == last) continue;  // nothing but silence: left as it is
        p.begin =
            std::max(p.begin, first * FRAME_SAMPLES > lead ? first * FRAME_SAMPLES - lead : 0);
        p.end = std::min(p.end, last * FRAME_SAMPLES + tail);
    }
    return pieces;
}

bool sound_stands_out(std::span<const int16_t> samples) {
    const std::vector<double> levels = frame_levels(samples);
    if (levels.empty()) return false;
    return percentile(levels, 0.95) - percentile(levels, 0.10) >= MIN_CONTRAST_DB;
}

std::vector<Piece> limit_pieces(std::span<const int16_t> samples, const std::vector<Piece>& pieces,
                                size_t max_samples) {
    if (max_samples < 2 * FRAME_SAMPLES) return pieces;
    const std::vector<double> levels = frame_levels(samples);
    std::vector<Piece> out;
    for (Piece p : pieces) {
        while (p.end - p.begin > max_samples) {
            // Frames that lie wholly in [begin + max / 2, begin + max).
            const size_t first = (p.begin + max_samples / 2 + FRAME_SAMPLES - 1) / FRAME_SAMPLES;
            const size_t last = (p.begin + max_samples) / FRAME_SAMPLES;  // one past
            size_t cut = p.begin + max_samples;
            double quietest = 0;
            for (size_t f = first; f < last && f < levels.size(); ++f) {
                if (cut == p.begin + max_samples || levels[f] < quietest) {
                    quietest = levels[f];
                    cut = f * FRAME_SAMPLES + FRAME_SAMPLES / 2;
                }
            }
            out.push_back({p.begin, cut});
            p.begin = cut;
        }
        out.push_back(p);
    }
    return out;
}

}  // namespace talvo::local
