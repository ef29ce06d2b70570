// Encoder-side analysis and quantisers.
#include <gtest/gtest.h>

#include <cmath>

#include "codec/ilbc/internal.h"

namespace {

// Feeds the encoder's analysis steps and quantisers small inputs whose answers can be worked out
// by hand. The recursion turns autocorrelations into a filter, which the spectral test then
// converts to line frequencies and back. Quantiser tests pin down the index as well as the value,
// including which entry wins a tie.
TEST(Levinson, ZeroEnergyGivesTheUnitFilter)
{
    const float r[11] = {};
    float a[11], k[10];
    ilbc_levinson(a, k, r, 10);
    EXPECT_EQ(a[0], 1.0f);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(a[i + 1], 0.0f);
        EXPECT_EQ(k[i], 0.0f);
    }
}

TEST(Levinson, RecoversAFirstOrderProcess)
{
    // 0.9^i is the autocorrelation of x[n] = 0.9 x[n-1] + noise. One coefficient of -0.9 predicts
    // it fully, so the higher orders should find nothing left and stay near 0.
    float r[11];
    for (int i = 0; i <= 10; ++i)
        r[i] = std::pow(0.9f, static_cast<float>(i));
    float a[11], k[10];
    ilbc_levinson(a, k, r, 10);
    EXPECT_NEAR(a[1], -0.9f, 1e-5f);
    EXPECT_NEAR(k[0], -0.9f, 1e-5f);
    for (int i = 2; i <= 10; ++i)
        EXPECT_NEAR(a[i], 0.0f, 1e-4f) << i;
}

TEST(Levinson, SecondOrderMatchesTheClosedForm)
{
    // AR(2) with poles giving r1 = 0.5, r2 = 0.1.
    const float r[3] = {1.0f, 0.5f, 0.1f};
    float a[3], k[2];
    ilbc_levinson(a, k, r, 2);
    // Yule-Walker: a1 = -(r1 - r1 r2) / (1 - r1^2), a2 = -(r2 - r1^2) / (1 - r1^2)
    EXPECT_NEAR(a[1], -(0.5f - 0.05f) / 0.75f, 1e-6f);
    // With these numbers a1 = -0.45 / 0.75 = -0.6 and a2 = 0.15 / 0.75 = 0.2.
    EXPECT_NEAR(a[2], -(0.1f - 0.25f) / 0.75f, 1e-6f);
}

TEST(BandwidthExpand, ScalesByPowersOfTheChirp)
{
    // Tap i is scaled by 0.5^i, so 2 * 0.25 = 0.5 and -4 * 0.125 = -0.5. Powers of two are exact
    // in floating point, which allows exact comparison.
    const float in[4] = {1.0f, 1.0f, 2.0f, -4.0f};
    float out[4];
    ilbc_bandwidth_expand(out, in, 0.5f, 4);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 0.5f);
    EXPECT_EQ(out[2], 0.5f);
    EXPECT_EQ(out[3], -0.5f);
}

TEST(LpcToLsf, GivesRisingFrequenciesInsideZeroToPi)
{
    // A decaying cosine gives a resonance near 0.6 rad. The extra 0.01 at lag 0 acts as a small
    // noise floor that keeps the recursion well conditioned.
    float r[11], a[11], k[10], lsf[10];
    for (int i = 0; i <= 10; ++i)
        r[i] = std::cos(0.6f * i) * std::pow(0.95f, static_cast<float>(i)) + (i == 0 ? 0.01f : 0.0f);
    ilbc_levinson(a, k, r, 10);
    ilbc_lpc_to_lsf(lsf, a);
    for (int i = 0; i < 10; ++i) {
        EXPECT_GT(lsf[i], 0.0f);
        EXPECT_LT(lsf[i], 3.1416f);
        if (i) {
            EXPECT_GT(lsf[i], lsf[i - 1]);
        }
    }
    // And back: the filter is rebuilt closely.
    float back[11];
    ilbc_lsf_to_lpc(back, lsf);
    for (int i = 0; i < 11; ++i)
        EXPECT_NEAR(back[i], a[i], 0.05f) << i;
}

struct ScalarRow {
    float x;
    int expected;
};

class ScalarQuantize : public ::testing::TestWithParam<ScalarRow> {};

TEST_P(ScalarQuantize, PicksTheNearestLevelAndTheLowerOneOnATie)
{
    const float cb[4] = {-1.0f, 0.0f, 1.0f, 3.0f};
    float q;
    int index;
    ilbc_scalar_quantize(&q, &index, GetParam().x, cb, 4);
    EXPECT_EQ(index, GetParam().expected);
    EXPECT_EQ(q, cb[index]);
}

// -0.5 lies midway between levels -1 and 0, and 2.0 midway between 1 and 3; both go to the lower
// index. Inputs beyond the ends take the end level.
INSTANTIATE_TEST_SUITE_P(Rows, ScalarQuantize,
                         ::testing::Values(ScalarRow{-5.0f, 0}, ScalarRow{-1.0f, 0}, ScalarRow{-0.5f, 0},
                                           ScalarRow{-0.49f, 1}, ScalarRow{2.0f, 2}, ScalarRow{2.01f, 3},
                                           ScalarRow{100.0f, 3}));

TEST(VectorQuantize, FirstOfEqualEntriesWins)
{
    // Four two-dimensional entries, of which 1 and 2 are identical and both match x exactly.
    const float cb[8] = {0, 0, 1, 1, 1, 1, 2, 2};
    const float x[2] = {1.0f, 1.0f};
    float q[2];
    int index = -1;
    ilbc_vector_quantize(q, &index, cb, x, 4, 2);
    EXPECT_EQ(index, 1);
    const int dims[3] = {3, 3, 4};
    const int sizes[3] = {64, 128, 128};
    int idx[3];
    float lsf[10];
    // The table serves as both codebook and input, so the first three input values are the first
    // split's own entry 0. Only that split is asserted.
    ilbc_split_vector_quantize(lsf, idx, ILBC_LSF_CB, ILBC_LSF_CB, 3, dims, sizes);
    EXPECT_EQ(idx[0], 0);  // the first vector of each split matches itself
    EXPECT_EQ(lsf[0], ILBC_LSF_CB[0]);
}

TEST(GainQuantize, NegativePreviousGainScalesByAFloor)
{
    int index = -1;
    // The previous gain's sign counts: -2.0 gives the floor scale 0.1, not its magnitude 2.0.
    float g = ilbc_gain_quantize(0.05f, -2.0f, 32, &index);
    EXPECT_EQ(index, 12);  // 0.5 of the 0.1 scale is nearest 0.487488
    EXPECT_FLOAT_EQ(g, 0.1f * 0.487488f);
    // The scale is now 0.5; -0.375 is 0.025 away from the input and -0.45 is 0.05 away.
    g = ilbc_gain_quantize(-0.4f, 0.5f, 16, &index);
    EXPECT_EQ(index, 2);  // -0.375 beats -0.45
    g = ilbc_gain_quantize(0.3f, 0.5f, 8, &index);
    EXPECT_EQ(index, 5);
    EXPECT_FLOAT_EQ(g, 0.25f);
}

}  // namespace
