/*
 * Checks the integer routines that take NLSFs, line positions on a scale where 32768 stands for
 * pi, to LPC coefficients. Codebook vectors are summed and pushed apart to minimum gaps, the lines
 * become a Q12 predictor, and the inverse prediction gain judges whether that predictor is stable.
 * The conversion tests lean on that verdict, where a return of 0 means stable, so its own edge
 * cases are pinned here too. Chirping and the partial sorts are tried alone on small vectors.
 * Random inputs come from fixed seeds, so a failing trial number can be reproduced.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "codec/silk/internal.h"

namespace {

TEST(SilkNlsf, SpacingAtTheMinimumIsLeftAlone) {
    // Ten lines have eleven gaps: d[0] is measured up from 0 and d[10] down from 32768.
    const std::int32_t d[11] = {563, 3, 22, 20, 3, 3, 132, 119, 358, 86, 964};
    std::int32_t x[10];
    std::int32_t pos = 0;
    // Running sums make each gap exactly its minimum: 563, 566, 588 and so on up to 1309, far
    // below the upper limit of 32768 - 964. A spacing check that rejected equality would move
    // them.
    for (int i = 0; i < 10; ++i) x[i] = (pos += d[i]);
    std::int32_t y[10];
    std::copy(x, x + 10, y);
    silk_nlsf_enforce_spacing(y, d, 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(y[i], x[i]);
}

TEST(SilkNlsf, EqualNeighboursAreMovedApartAboutTheirCentre) {
    std::int32_t d[11];
    for (auto& v : d) v = 100;
    std::int32_t x[10] = {1000, 3000, 5000, 7001, 7001, 11000, 14000, 17000, 20000, 23000};
    silk_nlsf_enforce_spacing(x, d, 10);
    // The pair has no gap where 100 is required, so each line moves half of that from the centre,
    // to 6951 and 7051. The neighbours are already far enough away and must stay put.
    EXPECT_EQ(x[3], 7001 - 50);
    EXPECT_EQ(x[4], 7001 + 50);
    EXPECT_EQ(x[2], 5000);
    EXPECT_EQ(x[5], 11000);
}

TEST(SilkNlsf, ArbitraryInputEndsSortedAndSpaced) {
    std::mt19937 rng(5);
    const SilkNlsfCodebook* books[2] = {&silk::SILK_NLSF_CB_10_VOICED, &silk::SILK_NLSF_CB_16_UNVOICED};
    const int orders[2] = {10, 16};
    for (int trial = 0; trial < 2000; ++trial) {
        const int b = trial & 1;
        const int d = orders[b];
        const std::int32_t* sp = books[b]->min_spacing_q15;
        std::int32_t x[16];
        // Values run from -4000 to 35999, unsorted and past both ends of the scale. The cast comes
        // before the subtraction so that it is done in signed arithmetic.
        for (int i = 0; i < d; ++i) x[i] = static_cast<std::int32_t>(rng() % 40000) - 4000;
        silk_nlsf_enforce_spacing(x, sp, d);
        ASSERT_GE(x[0], sp[0]);
        for (int i = 1; i < d; ++i) ASSERT_GE(x[i] - x[i - 1], sp[i]) << trial;
        ASSERT_LE(x[d - 1], 32768 - sp[d]);
    }
}

TEST(SilkNlsf, EvenlySpacedLinesGiveAFlatFilter) {
    for (int d : {10, 16}) {
        std::int32_t x[16];
        for (int i = 0; i < d; ++i) x[i] = (i + 1) * 32768 / (d + 1);
        std::int16_t a[16];
        silk_nlsf_to_lpc(a, x, d);
        // In Q12 a tolerance of 8 is about 0.002, which leaves room for the truncated positions,
        // such as 2978 for 32768 / 11.
        for (int i = 0; i < d; ++i) EXPECT_LE(std::abs(a[i]), 8) << d << " " << i;
    }
}

TEST(SilkNlsf, TopLineUsesTheLastTableEntries) {
    std::int32_t x[10];
    for (int i = 0; i < 10; ++i) x[i] = 3000 * (i + 1);
    x[9] = 32767;
    std::int16_t a[10];
    silk_nlsf_to_lpc_stable(a, x, 10);
    std::int32_t g = 0;
    EXPECT_EQ(silk_inverse_prediction_gain(&g, a, 10), 0);
}

TEST(SilkNlsf, StableConversionAlwaysGivesAStableFilter) {
    std::mt19937 rng(9);
    for (int trial = 0; trial < 3000; ++trial) {
        const int d = trial % 2 ? 16 : 10;
        std::int32_t x[16];
        // Tightly packed pairs make sharp resonances that need the chirp loop.
        std::int32_t pos = 100 + static_cast<std::int32_t>(rng() % 500);
        for (int i = 0; i < d; ++i) {
            // Even i opens a new pair 200 to 3199 above the last line; odd i follows only 3 to 42
            // behind its partner.
            pos += (i % 2 ? 3 + rng() % 40 : 200 + rng() % 3000);
            x[i] = std::min<std::int32_t>(pos, 32700 - (d - i));
        }
        for (int i = 1; i < d; ++i) x[i] = std::max(x[i], x[i - 1] + 1);
        std::int16_t a[16];
        silk_nlsf_to_lpc_stable(a, x, d);
        std::int32_t g = 0;
        bool zero = true;
        for (int i = 0; i < d; ++i) zero = zero && a[i] == 0;
        // All-zero coefficients pass without a gain check: A(z) = 1 has no feedback that could
        // grow.
        ASSERT_TRUE(zero || silk_inverse_prediction_gain(&g, a, d) == 0) << trial;
    }
}

TEST(SilkNlsf, InversePredictionGainEdges) {
    std::int16_t a[10] = {};
    std::int32_t g = 0;
    EXPECT_EQ(silk_inverse_prediction_gain(&g, a, 10), 0);
    // Each order loses four units to the 0x3FFFFFFF factor: just under 2^30.
    EXPECT_EQ(g, (1 << 30) - 40);
    // A last coefficient of 1.0 is a reflection coefficient of magnitude one, the edge of
    // stability, so the filter is rejected. g held 2^30 - 40 before the call, so the value
    // expected next shows that it is written on rejection too.
    a[9] = 4096;
    EXPECT_EQ(silk_inverse_prediction_gain(&g, a, 10), 1);
    EXPECT_EQ(g, 1 << 30);
    std::int16_t b[2] = {2048, 0};  // 1 - 0.5 z^-1: inverse gain 0.75
    EXPECT_EQ(silk_inverse_prediction_gain(&g, b, 2), 0);
    EXPECT_NEAR(g / static_cast<double>(1 << 30), 0.75, 1e-3);
    // Shifting by 12 takes Q12 to Q24, so this is the same 0.5 and both entry points must agree to
    // the bit.
    std::int32_t b24[2] = {2048 << 12, 0};
    std::int32_t g24 = 0;
    EXPECT_EQ(silk_inverse_prediction_gain_q24(&g24, b24, 2), 0);
    EXPECT_EQ(g24, g);
}

TEST(SilkNlsf, ChirpByOneLeavesAnyVectorAlone) {
    std::mt19937 rng(1);
    std::int16_t a[16], b[16];
    for (int i = 0; i < 16; ++i) a[i] = b[i] = static_cast<std::int16_t>(rng());
    // 65536 is 1.0 in Q16. The result must be exact for negative and extreme values as well, so a
    // rounding bias would show.
    silk_chirp_i16(a, 16, 65536);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a[i], b[i]);
}

TEST(SilkNlsf, ChirpShrinksCoefficientsGeometrically) {
    std::int32_t a[4] = {1 << 20, 1 << 20, 1 << 20, 1 << 20};
    // 32768 is 0.5 in Q16, and coefficient i is scaled by 0.5 to the power i + 1: 2^20 becomes
    // 2^19, 2^18, 2^17 and 2^16.
    silk_chirp_i32(a, 4, 32768);
    EXPECT_EQ(a[0], 1 << 19);
    EXPECT_EQ(a[1], 1 << 18);
    EXPECT_EQ(a[3], 1 << 16);
}

TEST(SilkNlsf, StageSumOfFirstVectorsMatchesTheCodebook) {
    const std::int32_t idx[6] = {0, 0, 0, 0, 0, 0};
    std::int32_t x[10];
    silk_nlsf_stage_sum(x, &silk::SILK_NLSF_CB_10_VOICED, idx, 10);
    const auto* cb = &silk::SILK_NLSF_CB_10_VOICED;
    std::int32_t want[10];
    for (int i = 0; i < 10; ++i) {
        want[i] = 0;
        // Index 0 selects the vector at the start of a stage's table, so element i needs no
        // offset.
        for (int s = 0; s < cb->stage_count; ++s) want[i] += cb->stages[s].vectors[i];
    }
    // The stage sum hands back lines already spaced, so the expected sum needs the same step
    // before the two are compared.
    silk_nlsf_enforce_spacing(want, cb->min_spacing_q15, 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(x[i], want[i]);
}

TEST(SilkSort, InsertionSortsKeepTheBestK) {
    std::int32_t v[8] = {5, 3, 9, 1, 7, 2, 8, 0};
    std::int32_t idx[3];
    // Only the first three places are specified afterwards; idx gives where each kept value stood
    // in the input.
    silk_insertion_sort_increasing_i32(v, idx, 8, 3);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(v[2], 2);
    EXPECT_EQ(idx[0], 7);
    EXPECT_EQ(idx[1], 3);
    EXPECT_EQ(idx[2], 5);
    std::int16_t w[6] = {4, 9, -2, 11, 0, 9};
    std::int32_t wi[2];
    silk_insertion_sort_decreasing_i16(w, wi, 6, 2);
    EXPECT_EQ(w[0], 11);
    EXPECT_EQ(w[1], 9);
    EXPECT_EQ(wi[0], 3);
    // The value 9 stands at positions 1 and 5; the earlier one is kept.
    EXPECT_EQ(wi[1], 1);
    std::int32_t all[5] = {3, -1, 3, 2, -5};
    silk_insertion_sort_i32(all, 5);
    EXPECT_EQ(all[0], -5);
    EXPECT_EQ(all[4], 3);
}

}  // namespace

namespace {

// |1 / A(e^jw)| with A(z) = 1 - sum a_k z^-k, a in Q12.
double synthesis_gain(const std::int16_t* a, int d, double w) {
    double re = 1.0, im = 0.0;
    for (int k = 0; k < d; ++k) {
        // e^-jw is cos w - j sin w, so subtracting the taps lowers the real part and raises the
        // imaginary one.
        re -= a[k] / 4096.0 * std::cos(w * (k + 1));
        im += a[k] / 4096.0 * std::sin(w * (k + 1));
    }
    return 1.0 / std::sqrt(re * re + im * im);
}

TEST(SilkNlsf, CloseLinePairMakesAResonanceAtItsFrequency) {
    for (int d : {10, 16}) {
        for (double f : {0.15, 0.3, 0.6}) {
            std::int32_t x[16];
            for (int i = 0; i < d; ++i) x[i] = (i + 1) * 32768 / (d + 1);
            // Move the pair nearest f together around f.
            int k = 0;
            while (k + 2 < d && x[k + 1] < f * 32768) ++k;
            // For d = 10 and f = 0.3 the target is 9830 and the search stops at k = 2, where 8936
            // and 11915 enclose it. They become 9680 and 9980, still in order between 5957 and
            // 14894.
            x[k] = static_cast<std::int32_t>(f * 32768) - 150;
            x[k + 1] = static_cast<std::int32_t>(f * 32768) + 150;
            std::int16_t a[16];
            silk_nlsf_to_lpc_stable(a, x, d);
            const double at = synthesis_gain(a, d, f * M_PI);
            for (double g : {0.05, 0.9}) {
                // Probes within 0.1 of the peak may sit on its skirt and are skipped: f = 0.15 is
                // compared only with 0.9.
                if (std::abs(g - f) > 0.1) {
                    EXPECT_GT(at, 4 * synthesis_gain(a, d, g * M_PI)) << d << " " << f;
                }
            }
        }
    }
}

}  // namespace
