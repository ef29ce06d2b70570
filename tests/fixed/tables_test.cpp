/*
 * Checks the constant tables of the fixed-point library. Tables with a formula are recomputed
 * entry by entry; the codebooks have none, so their first two rows are pinned and the rest must
 * keep properties that the decoder and the searches rely on, such as order, range, distinct rows
 * and products that match the taps. The check templates take the tables as array references, which
 * lets one body serve different widths and row counts.
 */
#include "primitives/fixed/fixed_prims.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace {

TEST(Tables, NormalisationTables)
{
    EXPECT_EQ(NORM_SHIFT_HI[0], 7);
    EXPECT_EQ(NORM_SHIFT_LO[0], 15);
    // The shift follows from the top set bit of the byte: i = 1 gives 6 and 14, i = 64 gives 0 and
    // 8, and i >= 128 gives -1 in the high table. Zero has no logarithm, so its entries are
    // checked apart.
    for (int i = 1; i < 256; ++i) {
        const int lg = static_cast<int>(std::floor(std::log2(i)));
        EXPECT_EQ(NORM_SHIFT_HI[static_cast<size_t>(i)], 6 - lg);
        EXPECT_EQ(NORM_SHIFT_LO[static_cast<size_t>(i)], 14 - lg);
    }
}

TEST(Tables, CosineTableIsRoundedQ14Cosine)
{
    for (int i = 0; i < 512; ++i)
        EXPECT_EQ(COSINE_TABLE_512[static_cast<size_t>(i)], std::lround(16384.0 * std::cos(2.0 * M_PI * i / 512.0))) << i;
}

template <size_t D>
void check_band(const std::int16_t (&band)[256][D], int first, const std::vector<std::int16_t>& row1)
{
    for (size_t k = 0; k < D; ++k) {
        EXPECT_EQ(band[0][k], 0);
        EXPECT_EQ(band[1][k], row1[k]);
    }
    std::set<std::vector<std::int16_t>> distinct;
    for (int r = 0; r < 256; ++r) {
        std::vector<std::int16_t> row(band[r], band[r] + D);
        distinct.insert(row);
        // Around the mean vector the band stays ordered and inside 0..pi.
        for (size_t k = 0; k < D; ++k) {
            // Added as int, so a sum outside the 16-bit range is seen by the limits below and does
            // not wrap back into them. The order check covers neighbours within one band, not the
            // step from one band to the next.
            const int v = LSP_DC[static_cast<size_t>(first) + k] + band[r][k];
            EXPECT_GT(v, 0);
            EXPECT_LT(v, 32768);
            if (k > 0) {
                EXPECT_GT(v, LSP_DC[static_cast<size_t>(first) + k - 1] + band[r][k - 1]) << "row " << r;
            }
        }
    }
    EXPECT_EQ(distinct.size(), 256u);
}

TEST(Tables, LspBandsKeepTellingRowsAndOrder)
{
    check_band(LSP_BAND0, 0, {-270, -1372, -1032});
    check_band(LSP_BAND1, 3, {-2114, -1302, 76});
    check_band(LSP_BAND2, 6, {0, 601, 512, -542});
}

TEST(Tables, EveryCodebookRowDecodesStablyFromTheMean)
{
    for (int r = 0; r < 256; ++r) {
        // 7 is odd, so r * 7 mod 256 takes each value once, as r and 255 - r do. 256 passes thus
        // put every row number in all three positions, in changing combinations.
        const std::int16_t idx[3] = {static_cast<std::int16_t>(r), static_cast<std::int16_t>(255 - r),
                                     static_cast<std::int16_t>((r * 7) % 256)};
        std::int16_t out[10];
        EXPECT_EQ(lsp_decode_i16(idx, LSP_DC.data(), 0, out), PRIM_OK) << r;
    }
}

// Peak over frequency of |B(e^jw)| for the five Q14 taps.
double peak_gain(const std::int16_t* b)
{
    // Samples the response at 2049 points from 0 to pi, enough because real taps give a symmetric
    // magnitude. The result is in Q14 units like the taps, so 16384 means a gain of 1.
    double best = 0;
    for (int i = 0; i <= 2048; ++i) {
        const double w = M_PI * i / 2048;
        double re = 0, im = 0;
        for (int k = 0; k < 5; ++k) {
            re += b[k] * std::cos(w * k);
            im -= b[k] * std::sin(w * k);
        }
        best = std::max(best, std::hypot(re, im));
    }
    return best;
}

template <size_t R>
void check_gains(const std::int16_t (&t)[R][20], const std::vector<std::int16_t>& row1)
{
    static const int pairs[10][2] = {{1, 0}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}, {4, 0}, {4, 1}, {4, 2}, {4, 3}};
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(t[0][k], 0);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(t[1][k], row1[static_cast<size_t>(k)]);
    std::set<std::vector<std::int16_t>> distinct;
    for (size_t r = 0; r < R; ++r) {
        const std::int16_t* b = t[r];
        distinct.insert(std::vector<std::int16_t>(b, b + 5));
        // Words 5..19 follow from the taps by one rule for every row.
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(b[5 + c], -((b[c] * b[c] + 8192) >> 14)) << r;
        // The product is rounded first and negated after, and the order matters for halves: prod =
        // 8192 gives -1, while rounding -8192 the same way would give 0.
        for (int p = 0; p < 10; ++p) {
            const int prod = b[pairs[p][0]] * b[pairs[p][1]];
            EXPECT_EQ(b[10 + p], -((prod + 8192) >> 14)) << r;
            EXPECT_NEAR(b[10 + p], -prod / 16384.0, 2.0);
        }
        // Rows 0 and 1 are exempt: row 0 sums to 0, and row 1 of the 170-row table has its largest
        // tap, 809, at the end.
        if (r >= 2) {
            // A pitch predictor: positive gain up to about 1.2, the largest
            // tap on the middle three.
            const int sum = b[0] + b[1] + b[2] + b[3] + b[4];
            EXPECT_GT(sum, 0);
            EXPECT_LT(sum, 20000);
            int big = 0;
            for (int k = 1; k < 5; ++k)
                big = std::abs(b[k]) > std::abs(b[big]) ? k : big;
            EXPECT_GE(big, 1);
            EXPECT_LE(big, 3);
        }
        // Starts at row 3 so that the row before is also a real predictor. The slack of 4 is in
        // Q14 units and allows for an order that was set on coarser, rounded-down values.
        if (r >= 3) {
            // Gentle predictors first: the encoder's limited searches use
            // only the first rows. Gentle is a low peak gain (ordered by
            // its Q13 value rounded down).
            EXPECT_GE(peak_gain(b) + 4.0, peak_gain(t[r - 1])) << r;
        }
    }
    EXPECT_EQ(distinct.size(), R);
}

TEST(Tables, GainRowsKeepTellingRowsAndDerivedWords)
{
    check_gains(ACBK_GAINS_85, {800, 1496, 167, -256, -338});
    check_gains(ACBK_GAINS_170, {776, 212, 715, 670, 809});
}

}  // namespace
