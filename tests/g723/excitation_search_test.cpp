// The encoder's excitation search around the codebook primitives: the
// 5.3 kbit/s gain quantiser, the taming bounds and their table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>

#include "codec/g723/internal.h"

namespace {

struct GainOut {
    std::int16_t gain;
    std::int32_t index;
};

GainOut quantize(const std::int16_t* t, const std::int16_t* y)
{
    std::int16_t scratch[60];
    GainOut out{-1, -1};
    g723_quantize_fcb_gain(t, y, &out.gain, &out.index, scratch);
    return out;
}

}  // namespace

TEST(G723FixedGain, NormalisationOfZeroEnds)
{
    EXPECT_EQ(g723_doublings(0), 0);
    EXPECT_EQ(g723_doublings(-5), 0);
    EXPECT_EQ(g723_doublings(1), 30);
    EXPECT_EQ(g723_doublings(0x3FFFFFFF), 1);
    EXPECT_EQ(g723_doublings(0x40000000), 0);
}

TEST(G723FixedGain, QuantisesTheGainThatFitsTheTarget)
{
    // A filtered codeword (a unit pulse through a decaying response, at the
    // halved scale the search uses) and targets it explains with gain g:
    // t = g (y >> 3) / 512.
    std::int16_t y[60];
    for (int n = 0; n < 60; ++n) {
        y[n] = static_cast<std::int16_t>(4096.0 * std::exp(-n / 6.0) * std::cos(n * 0.9));
    }
    for (const std::int32_t index : {6, 12, 17, 20, 23}) {
        const std::int32_t g = G723_FCB_GAINS[static_cast<std::size_t>(index)];
        std::int16_t t[60];
        for (int n = 0; n < 60; ++n) {
            t[n] = static_cast<std::int16_t>(((y[n] >> 3) * g + 256) >> 9);
        }
        const GainOut q = quantize(t, y);
        EXPECT_EQ(q.index, index);
        EXPECT_EQ(q.gain, g);
    }

    // No correlation, a negative one, or no codeword at all: the smallest gain.
    const std::int16_t zeros[60] = {};
    std::int16_t negative[60];
    std::transform(y, y + 60, negative, [](std::int16_t v) { return static_cast<std::int16_t>(-v); });
    using Pair = std::pair<const std::int16_t*, const std::int16_t*>;
    for (const auto& [t, c] : {Pair{zeros, y}, Pair{negative, y}, Pair{y, zeros}}) {
        const GainOut q = quantize(t, c);
        EXPECT_EQ(q.index, 0);
        EXPECT_EQ(q.gain, 1);
    }
}

TEST(G723Taming, ErrorBoundsFollowTheLagZones)
{
    // W(w) = 4 w bound / 2^15 + 4, for the small errors used here.
    const auto grow = [](std::int32_t w, std::int32_t bound) { return 4 * ((w * bound) >> 15) + 4; };
    const std::int32_t start[5] = {5000, 1000, 4000, 2000, 3000};
    struct Case {
        std::int16_t L, l;
        std::int32_t rate;
        std::int32_t w0, w1;
        std::int32_t bound;  // row 1: 1308 in the 85-row table, 1591 in the 170-row one
    };
    for (const Case& c : {
             Case{18, 0, 0, 5000, 5000, 1308},  // T = 17: the newest zone only
             Case{18, 0, 1, 5000, 5000, 1591},  // 5.3 kbit/s: always the 170-row bound
             Case{31, 0, 0, 5000, 5000, 1308},  // T = 30
             Case{57, 3, 0, 5000, 5000, 1308},  // T = 59: zones 0 and 1 together
             Case{60, 1, 0, 5000, 1000, 1591},  // T = 60: zones 0 and 1 apart; lag 60 takes the 170-row bound
             Case{94, 2, 0, 4000, 4000, 1591},  // T = 95: zones 1 to 3
             Case{119, 2, 1, 4000, 2000, 1591}, // T = 120: zones 2 and 3 apart
             Case{143, 3, 1, 4000, 3000, 1591}, // T = 145, the longest lag of comfort noise
         }) {
        std::int32_t e[5];
        std::copy(start, start + 5, e);
        g723_update_taming_error(e, c.L, c.l, 1, c.rate);
        const std::int32_t want[5] = {grow(c.w0, c.bound), grow(c.w1, c.bound), 5000, 1000, 4000};
        EXPECT_TRUE(std::equal(e, e + 5, want)) << "L " << c.L << " l " << c.l << ": " << e[0] << " " << e[1];
    }
    // Large bounds saturate.
    std::int32_t big[5] = {0x7FFFFFFF, 0x7FFFFFFF, 0, 0, 0};
    g723_update_taming_error(big, 60, 1, 169, 1);
    EXPECT_EQ(big[0], 0x7FFFFFFF);
}

// Each row's bound is the peak gain of its five taps, in Q13 and rounded down,
// at least 1024.
TEST(G723Taming, BoundsAreThePeakGainsOfTheGainRows)
{
    const auto peak = [](const std::int16_t* taps) {
        double best = 0;
        for (int i = 0; i <= 4096; ++i) {
            const double w = M_PI * i / 4096;
            std::complex<double> b = 0;
            for (int k = 0; k < 5; ++k) {
                b += static_cast<double>(taps[k]) * std::polar(1.0, -w * k);
            }
            best = std::max(best, std::abs(b));
        }
        return best / 2;  // Q14 taps, Q13 bound
    };
    for (std::size_t g = 0; g < 170; ++g) {
        const double bound170 = std::max(1024.0, peak(ACBK_GAINS_170[g]));
        EXPECT_NEAR(G723_TAMING_GAINS[g].bound170, bound170, 1.0) << "row " << g;
        if (g < 85) {
            EXPECT_NEAR(G723_TAMING_GAINS[g].bound85, std::max(1024.0, peak(ACBK_GAINS_85[g])), 1.0) << "row " << g;
        } else {
            EXPECT_EQ(G723_TAMING_GAINS[g].bound85, 0) << "row " << g;
        }
    }
    // The rows given with the format.
    EXPECT_EQ(G723_TAMING_GAINS[0].bound85, 1024);
    EXPECT_EQ(G723_TAMING_GAINS[0].bound170, 1024);
    EXPECT_EQ(G723_TAMING_GAINS[1].bound85, 1308);
    EXPECT_EQ(G723_TAMING_GAINS[1].bound170, 1591);
    EXPECT_EQ(G723_TAMING_GAINS[2].bound85, 1906);
    EXPECT_EQ(G723_TAMING_GAINS[2].bound170, 1678);
    EXPECT_EQ(G723_TAMING_GAINS[169].bound170, 18409);
    const auto largest85 = std::max_element(G723_TAMING_GAINS.begin(), G723_TAMING_GAINS.end(),
                                            [](G723TamingRow a, G723TamingRow b) { return a.bound85 < b.bound85; });
    EXPECT_EQ(largest85 - G723_TAMING_GAINS.begin(), 84);
    EXPECT_EQ(largest85->bound85, 15255);
}
