// Where the local service cuts a long take: only in the middle of pauses, never inside a word,
// into pieces that cover the take in order and are neither too short nor much longer than the
// pool asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "service/speech_set.h"
#include "speech_split.h"

namespace talvo::local {
namespace {

constexpr size_t RATE = 16000;

size_t at(double seconds) {
    return static_cast<size_t>(seconds * RATE);
}

// A take of "words" (a loud vowel-like tone) and quiet stretches on a faint noise floor, as
// spans in seconds; `words` gets where the words are.
struct Built {
    std::vector<int16_t> samples;
    std::vector<Piece> words;
};

struct Stretch {
    double seconds;
    bool word;
    double noise = 30;  // the background's amplitude under it
};

Built build(const std::vector<Stretch>& stretches) {
    Built b;
    uint32_t seed = 12345;
    for (const Stretch& s : stretches) {
        const size_t begin = b.samples.size();
        for (size_t i = 0; i < at(s.seconds); ++i) {
            seed = seed * 1664525u + 1013904223u;
            double v = (static_cast<double>(seed >> 16) / 32768.0 - 1.0) * s.noise;
            if (s.word) {
                // Loud in the middle, softer towards its edges, as a spoken word is.
                const double edge = std::min(i, at(s.seconds) - i) / (0.05 * RATE);
                v += 8000.0 * std::min(1.0, 0.1 + edge) *
                     std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / RATE);
            }
            b.samples.push_back(static_cast<int16_t>(std::lround(v)));
        }
        if (s.word) b.words.push_back({begin, b.samples.size()});
    }
    return b;
}

// Every cut lies at least `margin` seconds away from every word.
void expect_cuts_in_silence(const Built& b, const std::vector<size_t>& cuts, double margin) {
    for (size_t c : cuts)
        for (const Piece& w : b.words)
            EXPECT_TRUE(c + at(margin) <= w.begin || c >= w.end + at(margin))
                << "cut at " << c / double(RATE) << " s, word " << w.begin / double(RATE) << "-"
                << w.end / double(RATE) << " s";
}

void expect_cover(const std::vector<Piece>& pieces, size_t n) {
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.front().begin, 0u);
    EXPECT_EQ(pieces.back().end, n);
    for (size_t i = 1; i < pieces.size(); ++i) EXPECT_EQ(pieces[i].begin, pieces[i - 1].end);
    if (pieces.size() > 1) {
        for (const Piece& p : pieces) EXPECT_GE(p.end - p.begin, at(MIN_PIECE_SECONDS));
    }
}

TEST(SpeechSplit, PausesAreFoundOnlyWhereTheQuietIsLongEnough) {
    struct Case {
        const char* name;
        std::vector<Stretch> take;
        size_t pauses;  // between the words (the quiet at both ends counts too, when long)
    };
    const Case cases[] = {
        {"long pauses between words",
         {{0.2, false},
          {0.8, true},
          {0.5, false},
          {0.6, true},
          {0.4, false},
          {0.7, true},
          {0.2, false}},
         2},
        {"short gaps are no pauses",
         {{0.2, false},
          {0.8, true},
          {0.15, false},
          {0.6, true},
          {0.25, false},
          {0.7, true},
          {0.2, false}},
         0},
        {"the quiet at the ends counts when long",
         {{0.6, false}, {0.8, true}, {0.5, false}, {0.6, true}, {0.6, false}},
         3},
        // (It grows louder while a word is spoken, and stays so for longer than the 2 s over
        // which the background is judged.)
        {"a louder background later in the take",
         {{0.2, false},
          {0.8, true},
          {0.5, false},
          {0.6, true},
          {1.5, true, 1500},
          {0.5, false, 1500},
          {0.7, true, 1500},
          {0.5, false, 1500},
          {0.7, true, 1500},
          {0.2, false, 1500}},
         3},
        {"noise alone", {{3.0, false, 2000}}, 0},
        {"digital silence", {{3.0, false, 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Built b = build(c.take);
        const auto middles = pause_middles(b.samples);
        EXPECT_EQ(middles.size(), c.pauses);

        expect_cuts_in_silence(b, middles, MIN_PAUSE_SECONDS / 2 - 0.02);
    }
    EXPECT_TRUE(pause_middles({}).empty());
}

TEST(SpeechSplit, PiecesCoverTheTakeAndComeNearTheTarget) {
    // Twenty 1.2 s words, each followed by a 0.4 s pause: 32 s.
    std::vector<Stretch> take;
    for (int i = 0; i < 20; ++i) {
        take.push_back({1.2, true});
        take.push_back({0.4, false});
    }
    const Built b = build(take);
    struct Case {
        double target_s;
        size_t pieces;
    };
    const Case cases[] = {
        {0.0, 10},  // the minimum length rules: two words and their pauses each, 3.2 s
        {5.0, 7},   // three words each (the nearest pause to 5 s), the last 3.4 s
        {8.0, 4},   // five words each, the last 8.2 s
        {32.0, 1},  // the whole take
        {100.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target_s);
        const auto pieces = split_at_pauses(b.samples, at(c.target_s));
        expect_cover(pieces, b.samples.size());
        EXPECT_EQ(pieces.size(), c.pieces);
        std::vector<size_t> cuts;
        for (size_t i = 1; i < pieces.size(); ++i) cuts.push_back(pieces[i].begin);
        expect_cuts_in_silence(b, cuts, 0.15);
    }
}

TEST(SpeechSplit, ATakeWithoutPausesOrTooShortStaysWhole) {
    const Built continuous = build({{0.1, false}, {6.0, true}, {0.1, false}});
    const std::vector<Piece> whole = {{0, continuous.samples.size()}};
    EXPECT_EQ(split_at_pauses(continuous.samples, at(2)), whole);
    // A pause, but pieces on either side of it would be shorter than the minimum.
    const Built short_take = build({{1.0, true}, {0.5, false}, {1.0, true}});
    EXPECT_EQ(split_at_pauses(short_take.samples, 0).size(), 1u);
    EXPECT_TRUE(split_at_pauses({}, at(2)).empty());
}

TEST(SpeechSplit, PiecesToDecodeLeaveOutOnlySilenceAroundTheirSound) {
    struct Case {
        const char* name;
        std::vector<Stretch> take;
        double target_s;
        // Each piece's bounds, in seconds.
        std::vector<std::pair<double, double>> pieces;
    };
    // A soft, breathy sound (noise, as an "h" or an "s" is): three tenths of a word's loudness
    // in decibels above the background, below what counts as a pause's quiet but above what
    // counts as silence.
    const double soft = 30 * std::pow(8000.0 / 30, 0.3);
    const Case cases[] = {
        {"long silence before and after",
         {{1.0, false}, {1.5, true}, {1.2, false}},
         100,
         {{1.0 - LEAD_SECONDS, 2.5 + TAIL_SECONDS}}},
        {"a margin's worth or less stays",
         {{0.1, false}, {1.5, true}, {0.2, false}},
         100,
         {{0, 1.8}}},
        {"a soft sound at the end is kept",
         {{1.0, false}, {1.2, true}, {0.35, false}, {0.4, false, soft}, {1.0, false}},
         100,
         {{1.0 - LEAD_SECONDS, 2.95 + TAIL_SECONDS}}},
        {"each piece of a cut take",
         {{0.8, false}, {2.0, true}, {1.0, false}, {2.0, true}, {0.8, false}},
         3,
         {{0.8 - LEAD_SECONDS, 2.8 + TAIL_SECONDS}, {3.8 - LEAD_SECONDS, 5.8 + TAIL_SECONDS}}},
        {"noise alone stays whole", {{3.0, false, 2000}}, 100, {{0, 3.0}}},
        {"digital silence stays whole", {{3.0, false, 0}}, 100, {{0, 3.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Built b = build(c.take);
        const auto pieces = speech_pieces(b.samples, at(c.target_s));
        ASSERT_EQ(pieces.size(), c.pieces.size());
        for (size_t i = 0; i < pieces.size(); ++i) {
            // Within the smoothing of the levels (50 ms) and a word's soft edges.
            EXPECT_NEAR(pieces[i].begin / double(RATE), c.pieces[i].first, 0.06) << i;
            EXPECT_NEAR(pieces[i].end / double(RATE), c.pieces[i].second, 0.06) << i;
            if (i > 0) {
                EXPECT_GE(pieces[i].begin, pieces[i - 1].end);
            }
        }
        // No word's sample is left out.
        for (const Piece& w : b.words) {
            bool inside = false;
            for (const Piece& p : pieces) inside |= p.begin <= w.begin && w.end <= p.end;
            EXPECT_TRUE(inside) << "word " << w.begin / double(RATE) << " s";
        }
    }
    EXPECT_TRUE(speech_pieces({}, at(2)).empty());
}

// A human recording said four times in a row: every cut falls in the quiet between two of
// them, after the end of one's last word and before the next one's first sound.
TEST(SpeechSplit, RecordedSpeechIsCutBetweenItsSentences) {
    std::string error;
    const auto recorded = test::recorded_speech(&error);
    ASSERT_FALSE(recorded.empty()) << error;
    const test::Utterance& go = recorded.front();
    ASSERT_EQ(go.words, "go forward ten meters");
    const auto take = test::joined({go, go, go, go}, "four times");
    const size_t len = go.samples.size();
    // In goforward.raw "go" starts at 0.50 s and "meters" ends at 2.65 s.
    const auto pieces = split_at_pauses(take.samples, 0);
    ASSERT_EQ(pieces.size(), 4u);
    expect_cover(pieces, take.samples.size());
    for (size_t k = 1; k < pieces.size(); ++k) {
        EXPECT_GT(pieces[k].begin, (k - 1) * len + at(2.65));
        EXPECT_LT(pieces[k].begin, k * len + at(0.50));
    }
    // What is decoded of it starts shortly before "go" and keeps the end of "meters".
    const auto decoded = speech_pieces(take.samples, 0);
    ASSERT_EQ(decoded.size(), 4u);
    for (size_t k = 0; k < decoded.size(); ++k) {
        EXPECT_GE(decoded[k].begin, k * len + at(0.50 - LEAD_SECONDS - 0.1)) << k;
        EXPECT_LE(decoded[k].begin, k * len + at(0.50 - LEAD_SECONDS / 2)) << k;
        EXPECT_GE(decoded[k].end, k * len + at(2.65)) << k;
    }
}

// A piece longer than the recogniser's window is cut where the sound is quietest: a take of
// words with gaps too short to be pauses is cut in one of those gaps, never inside a word, and
// no piece passes the limit.
TEST(LimitPieces, CutsOverlongPiecesAtTheirQuietestPoint) {
    std::vector<Stretch> stretches;
    for (int i = 0; i < 40; ++i) {
        stretches.push_back({0.9, true});
        stretches.push_back({0.15, false});  // shorter than a pause
    }
    const Built b = build(stretches);  // 42 s
    const size_t limit = at(10.0);
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
    };
    const Case cases[] = {
        {"the whole take", {{0, b.samples.size()}}},
        {"a short piece, then a long one", {{0, at(3.0)}, {at(3.0), b.samples.size()}}},
    };
    for (const Case& c : cases) {
        const auto out = limit_pieces(b.samples, c.pieces, limit);
        ASSERT_FALSE(out.empty()) << c.name;
        EXPECT_EQ(out.front().begin, c.pieces.front().begin) << c.name;
        EXPECT_EQ(out.back().end, c.pieces.back().end) << c.name;
        std::vector<size_t> cuts;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_LE(out[i].end - out[i].begin, limit) << c.name << " piece " << i;
            if (i + 1 < out.size() && out[i].end != at(3.0)) {
                EXPECT_GE(out[i].end - out[i].begin, limit / 2) << c.name << " piece " << i;
            }
            if (i > 0) {
                EXPECT_EQ(out[i].begin, out[i - 1].end) << c.name;
                cuts.push_back(out[i].begin);
            }
        }
        if (c.pieces.size() == 2) std::erase(cuts, at(3.0));  // the given cut stays
        expect_cuts_in_silence(b, cuts, 0.0);
    }
    // Pieces within the limit are left as they are.
    const std::vector<Piece> short_ones = {{0, at(4.0)}, {at(4.0), at(9.0)}};
    EXPECT_EQ(limit_pieces(b.samples, short_ones, limit), short_ones);
}

TEST(SoundStandsOut, SpeechDoesSteadyNoiseAndSilenceDoNot) {
    EXPECT_TRUE(sound_stands_out(build({{1.0, false}, {1.0, true}, {1.0, false}}).samples));
    EXPECT_FALSE(sound_stands_out(build({{3.0, false, 0}}).samples));
    EXPECT_FALSE(sound_stands_out(build({{3.0, false, 2000}}).samples));
    EXPECT_FALSE(sound_stands_out({}));
}

}  // namespace
}  // namespace talvo::local
