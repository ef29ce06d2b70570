// Printed and designed tables of the G.729 decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include "codec/g729/internal.h"

namespace {

// Checks the decoder's constant tables without running the codec. Taps quoted as literals are
// compared exactly, while properties such as unity gain, flat magnitude and mirror symmetry are
// tested by formula, with tolerances where sums are rounded. The index maps and pulse positions
// are checked against the encoder's tables, so editing one side alone makes these tests fail.
TEST(G729Tables, PostFilterInterpolationKeepsPrintedTapsAndMirrors)
{
    const float short1[4] = {-0.005772f, 0.087669f, 0.965882f, -0.048753f};
    const float short4[4] = {-0.045567f, 0.550847f, 0.550847f, -0.045567f};
    for (int v = 0; v < 4; ++v) {
        EXPECT_EQ(G729_PF_SHORT_INTERP[0][v], short1[v]);
        EXPECT_EQ(G729_PF_SHORT_INTERP[3][v], short4[v]);
    }
    EXPECT_EQ(G729_PF_LONG_INTERP[0][0], -0.001246f);
    EXPECT_EQ(G729_PF_LONG_INTERP[0][1], 0.0022f);
    EXPECT_EQ(G729_PF_LONG_INTERP[0][2], -0.004791f);
    EXPECT_EQ(G729_PF_LONG_INTERP[0][8], 0.973955f);
    // Phase 3 is its own mirror, and phase 6 is phase 0 reversed, so its short taps run -0.048753,
    // 0.965882, 0.087669, -0.005772.
    for (int ph = 0; ph < 7; ++ph) {
        for (int v = 0; v < 4; ++v)
            EXPECT_EQ(G729_PF_SHORT_INTERP[ph][v], G729_PF_SHORT_INTERP[6 - ph][3 - v]);
        for (int v = 0; v < 16; ++v)
            EXPECT_EQ(G729_PF_LONG_INTERP[ph][v], G729_PF_LONG_INTERP[6 - ph][15 - v]);
        // Interpolators pass a constant nearly unchanged.
        float s4 = 0.0f, s16 = 0.0f;
        for (float t : G729_PF_SHORT_INTERP[ph])
            s4 += t;
        for (float t : G729_PF_LONG_INTERP[ph])
            s16 += t;
        EXPECT_NEAR(s4, 1.0f, 0.08f);
        EXPECT_NEAR(s16, 1.0f, 0.02f);
        // The main lobe moves towards the earlier tap as the phase grows.
        if (ph > 0) {
            // Short tap 2 falls from 0.965882 at phase 0 through 0.550847 at phase 3 to 0.087669
            // at phase 6.
            EXPECT_LT(G729_PF_SHORT_INTERP[ph][2], G729_PF_SHORT_INTERP[ph - 1][2]);
            EXPECT_LT(G729_PF_LONG_INTERP[ph][8], G729_PF_LONG_INTERP[ph - 1][8]);
        }
    }
}

TEST(G729Tables, DispersionResponsesKeepPrintedTapsAndAreNearlyAllPass)
{
    EXPECT_EQ(G729_DISPERSION_STRONG[0], 0.4483f);
    EXPECT_EQ(G729_DISPERSION_STRONG[1], 0.3515f);
    EXPECT_EQ(G729_DISPERSION_STRONG[2], 0.0387f);
    EXPECT_EQ(G729_DISPERSION_MEDIUM[0], 0.9239f);
    EXPECT_EQ(G729_DISPERSION_MEDIUM[1], 0.1169f);
    EXPECT_EQ(G729_DISPERSION_MEDIUM[2], -0.1232f);
    for (const float* h : {G729_DISPERSION_STRONG, G729_DISPERSION_MEDIUM}) {
        // A 40-point DFT of each response: a magnitude near 1 in every bin means the filter shifts
        // phase but hardly alters the spectrum's level.
        for (int k = 0; k < 40; ++k) {
            std::complex<double> sum = 0.0;
            for (int t = 0; t < 40; ++t)
                sum += static_cast<double>(h[t]) * std::polar(1.0, -2.0 * M_PI * k * t / 40.0);
            EXPECT_NEAR(std::abs(sum), 1.0, 0.05) << "bin " << k;
        }
    }
}

TEST(G729Tables, GainMapsArePermutations)
{
    // The range test must come first, since it guards the index into seen. The post-increment
    // yields the old count, so a repeated value fails: n distinct values within 0 to n - 1 must
    // cover them all.
    auto is_perm = [](const std::int32_t* m, int n) {
        std::vector<int> seen(n, 0);
        for (int i = 0; i < n; ++i)
            if (m[i] < 0 || m[i] >= n || seen[m[i]]++)
                return false;
        return true;
    };
    EXPECT_TRUE(is_perm(G729_GAIN_MAP1_8K, 8));
    EXPECT_TRUE(is_perm(G729_GAIN_MAP2_8K, 16));
    EXPECT_TRUE(is_perm(G729_GAIN_MAP1_6K4, 8));
    EXPECT_TRUE(is_perm(G729_GAIN_MAP2_6K4, 8));
    // The decoder's maps undo the encoder's index maps.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(G729_GAIN_MAP1_8K[GAIN_INDEX_A8[i]], i);
        EXPECT_EQ(G729_GAIN_MAP1_6K4[GAIN_INDEX_A6[i]], i);
        EXPECT_EQ(G729_GAIN_MAP2_6K4[GAIN_INDEX_B6[i]], i);
    }
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(G729_GAIN_MAP2_8K[GAIN_INDEX_B8[i]], i);
    EXPECT_TRUE(std::is_sorted(std::begin(G729_SID_GAINS), std::end(G729_SID_GAINS)));
}

TEST(G729Tables, PulsePositionsByWordMatchTheSearchTables)
{
    // The 6.4 kbit/s word carries the Gray code of the search's table index.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(G729_POSITIONS_6K4_A[i ^ (i >> 1)], FCB_6K4_POSITIONS_A[i]) << i;
    // For example, index 5 is stored at word 5 ^ 2 = 7 and index 31 at 31 ^ 15 = 16. The mapping
    // is one to one, so all 32 entries are visited.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(G729_POSITIONS_6K4_B[i ^ (i >> 1)], FCB_6K4_POSITIONS_B[i]) << i;
}

}  // namespace
