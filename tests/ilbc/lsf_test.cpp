// LSF dequantisation, stabilisation, interpolation and LSF-to-LPC, with the
// designed tables' structure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "codec/ilbc/internal.h"

namespace {

// The codebook is one flat array with the three splits back to back, so the offsets 192 and 576
// used in these tests depend on the split sizes and dimensions staying as they are.
TEST(LsfTables, DesignedCodebookKeepsItsFixedRowsAndRange)
{
    const float first1[3] = {0.155396f, 0.273193f, 0.451172f};
    const float first2[3] = {0.390503f, 0.648071f, 1.002075f};
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(ILBC_LSF_CB[j], first1[j]);
        EXPECT_EQ(ILBC_LSF_CB[192 + j], first2[j]);
    }
    // The starting values lie outside the table's range, so the first entry replaces both.
    float lo = 10.0f, hi = 0.0f;
    for (float v : ILBC_LSF_CB) {
        lo = std::fmin(lo, v);
        hi = std::fmax(hi, v);
    }
    EXPECT_EQ(lo, 0.155396f);
    EXPECT_EQ(hi, 2.963623f);
    // Every vector of every split rises.
    int start = 0;
    for (int k = 0; k < 3; ++k) {
        for (int e = 0; e < ILBC_LSF_CB_SIZE[k]; ++e) {
            const float* v = ILBC_LSF_CB + start + e * ILBC_LSF_DIM[k];
            for (int j = 1; j < ILBC_LSF_DIM[k]; ++j)
                EXPECT_GE(v[j], v[j - 1]) << "split " << k << " entry " << e;
        }
        start += ILBC_LSF_CB_SIZE[k] * ILBC_LSF_DIM[k];
    }
    // 64 * 3 + 128 * 3 + 128 * 4 = 192 + 384 + 512 = 1088, so the walk ends exactly at the end of
    // the last split.
    EXPECT_EQ(start, 1088);
}

// The entries are base-10 exponents: the start-state test divides ten to this power by 4.5 to get
// the level. Entry 0 gives about 2.2 and entry 63 about 2800.
TEST(LsfTables, StateScalesRiseAndKeepTheKnownEntries)
{
    EXPECT_EQ(ILBC_STATE_SCALES[0], 1.000085f);
    EXPECT_EQ(ILBC_STATE_SCALES[23], 2.332967f);
    EXPECT_EQ(ILBC_STATE_SCALES[60], 3.740994f);
    EXPECT_EQ(ILBC_STATE_SCALES[63], 4.101764f);
    for (int i = 1; i < 64; ++i)
        EXPECT_GT(ILBC_STATE_SCALES[i], ILBC_STATE_SCALES[i - 1]) << i;
}

// Each set of ten values takes three indices, one per split, filling places 0 to 2, 3 to 5 and 6
// to 9. Set s starts at lsf[10 * s].
TEST(LsfDequantize, IndexZeroGivesTheFirstVectorOfEachSplit)
{
    const int index[6] = {0, 0, 0, 0, 0, 0};
    float lsf[20];
    ilbc_lsf_dequantize(lsf, index, 2);
    for (int s = 0; s < 2; ++s) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(lsf[10 * s + j], ILBC_LSF_CB[j]);
            EXPECT_EQ(lsf[10 * s + 3 + j], ILBC_LSF_CB[192 + j]);
        }
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(lsf[10 * s + 6 + j], ILBC_LSF_CB[576 + j]);
    }
    // The largest index of each split comes first and reaches the table's last entry, 576 + 127 *
    // 4 + 3 = 1087. The second set uses small, different indices, so a mix-up between sets or
    // splits would show.
    const int other[6] = {63, 127, 127, 1, 2, 3};
    ilbc_lsf_dequantize(lsf, other, 2);
    EXPECT_EQ(lsf[0], ILBC_LSF_CB[63 * 3]);
    EXPECT_EQ(lsf[9], ILBC_LSF_CB[576 + 127 * 4 + 3]);
    EXPECT_EQ(lsf[13], ILBC_LSF_CB[192 + 2 * 3]);
    EXPECT_EQ(lsf[16], ILBC_LSF_CB[576 + 3 * 4]);
}

// The return value tells whether anything was moved. A well-spaced vector must come back bit for
// bit, hence the byte comparison.
TEST(LsfStabilise, EqualNeighboursArePushedApart)
{
    float lsf[10];
    std::memcpy(lsf, ILBC_LSF_MEAN, sizeof lsf);
    EXPECT_EQ(ilbc_lsf_stabilise(lsf, 10, 1), 0);
    EXPECT_EQ(std::memcmp(lsf, ILBC_LSF_MEAN, sizeof lsf), 0);

    lsf[4] = lsf[3] = 1.0f;
    EXPECT_EQ(ilbc_lsf_stabilise(lsf, 10, 1), 1);
    // The pair separates evenly around its common value, to 0.9805 and 1.0195, a gap of 0.039.
    EXPECT_NEAR(lsf[3], 1.0f - 0.0195f, 1e-5f);
    EXPECT_NEAR(lsf[4], 1.0f + 0.0195f, 1e-5f);
}

TEST(LsfStabilise, ClampsAllButTheLastValue)
{
    // The first value is raised to the lower limit of 0.01, while 3.3 in the last place survives
    // although it is above the upper limit of 3.14.
    float lsf[10] = {0.001f, 0.3f, 0.6f, 0.9f, 1.2f, 1.5f, 1.8f, 2.1f, 2.4f, 3.3f};
    EXPECT_EQ(ilbc_lsf_stabilise(lsf, 10, 1), 1);
    EXPECT_EQ(lsf[0], 0.01f);
    EXPECT_EQ(lsf[9], 3.3f);
    // Here 3.2 stands in the last place but one, where the upper limit does apply.
    float high[10] = {0.3f, 0.6f, 0.9f, 1.2f, 1.5f, 1.8f, 2.1f, 2.4f, 3.2f, 3.5f};
    ilbc_lsf_stabilise(high, 10, 1);
    EXPECT_EQ(high[8], 3.14f);
    EXPECT_EQ(high[9], 3.5f);
}

// Callers go on using the vector after the conversion, for example as the previous vector of the
// next frame, so corrections must not be written back into it.
TEST(LsfToLpc, LeavesItsInputAlone)
{
    float lsf[10];
    std::memcpy(lsf, ILBC_LSF_MEAN, sizeof lsf);
    float lpc[11];
    ilbc_lsf_to_lpc(lpc, lsf);
    EXPECT_EQ(std::memcmp(lsf, ILBC_LSF_MEAN, sizeof lsf), 0);
    EXPECT_EQ(lpc[0], 1.0f);
}

TEST(LsfToLpc, RoundTripsThroughTheLsfAnalysis)
{
    float lpc[11], back[10];
    ilbc_lsf_to_lpc(lpc, ILBC_LSF_MEAN);
    ilbc_lpc_to_lsf(back, lpc);
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(back[i], ILBC_LSF_MEAN[i], 0.006f) << i;
}

TEST(LsfToLpc, OutOfRangeEndsBecomeAUniformSpread)
{
    // Starting at 0: the whole vector is replaced by an even spread from
    // 0.022 (normalised) up to the last value.
    float lsf[10] = {0.0f, 0.4f, 0.5f, 0.6f, 1.0f, 1.1f, 2.0f, 2.2f, 2.5f, 2.8f};
    float spread[10];
    // 0.15915494 is 1 / (2 * pi) and turns radians into cycles per sample, so 2.8 becomes about
    // 0.4456. The ten values then rise in steps of about 0.047 and are turned back into radians.
    const float f0 = 0.022f, f9 = 2.8f * 0.15915494f;
    for (int i = 0; i < 10; ++i)
        spread[i] = (f0 + (f9 - f0) * static_cast<float>(i) / 9.0f) / 0.15915494f;
    float a[11], b[11];
    ilbc_lsf_to_lpc(a, lsf);
    ilbc_lsf_to_lpc(b, spread);
    for (int i = 0; i < 11; ++i)
        EXPECT_NEAR(a[i], b[i], 1e-4f) << i;

    // 3.2 radians is about 0.509 cycles per sample, past the half-cycle limit. The last value
    // becomes 0.499 and the spread starts from the vector's own first value, 0.2.
    float high[10] = {0.2f, 0.4f, 0.5f, 0.6f, 1.0f, 1.1f, 2.0f, 2.2f, 2.5f, 3.2f};
    for (int i = 0; i < 10; ++i)
        spread[i] = (0.2f * 0.15915494f + (0.499f - 0.2f * 0.15915494f) * static_cast<float>(i) / 9.0f) / 0.15915494f;
    ilbc_lsf_to_lpc(a, high);
    ilbc_lsf_to_lpc(b, spread);
    for (int i = 0; i < 11; ++i)
        EXPECT_NEAR(a[i], b[i], 1e-4f) << i;
}

TEST(SubblockFilters, ThirtyMsInterpolatesBetweenItsTwoVectors)
{
    IlbcDecoderState st;
    // A fresh decoder has the mean as its previous vector, which is why the first sub-block can be
    // predicted.
    ilbc_decoder_init(&st, 30, 0);
    const int index[6] = {10, 20, 30, 40, 50, 60};
    float lsf[20];
    ilbc_lsf_dequantize(lsf, index, 2);
    ilbc_lsf_stabilise(lsf, 10, 2);
    float lpc[6][11], first[11], second[11], blend[11];
    ilbc_subblock_lpcs(lpc, lsf, 10, &st);
    ilbc_lsf_to_lpc(first, lsf);
    ilbc_lsf_to_lpc(second, lsf + 10);
    ilbc_lsf_blend_to_lpc(blend, ILBC_LSF_MEAN, lsf, 0.5f, 10);  // the first frame blends with the mean
    for (int k = 0; k < 11; ++k) {
        EXPECT_FLOAT_EQ(lpc[0][k], blend[k]);
        EXPECT_FLOAT_EQ(lpc[1][k], first[k]);
        EXPECT_FLOAT_EQ(lpc[4][k], second[k]);
        EXPECT_FLOAT_EQ(lpc[5][k], second[k]);
    }
    // The second vector is kept, because the next frame's first sub-block starts from it.
    EXPECT_EQ(std::memcmp(st.previous_lsf, lsf + 10, sizeof st.previous_lsf), 0);
}

TEST(SubblockFilters, TwentyMsEndsOnTheFrameVector)
{
    IlbcDecoderState st;
    ilbc_decoder_init(&st, 20, 0);
    // One set is dequantised, so the last three indices are not used and lsf[10] onwards stays
    // unset.
    const int index[6] = {5, 6, 7, 0, 0, 0};
    float lsf[20];
    ilbc_lsf_dequantize(lsf, index, 1);
    float lpc[6][11], own[11], quarter[11];
    ilbc_subblock_lpcs(lpc, lsf, 10, &st);
    ilbc_lsf_to_lpc(own, lsf);
    ilbc_lsf_blend_to_lpc(quarter, ILBC_LSF_MEAN, lsf, 0.75f, 10);
    for (int k = 0; k < 11; ++k) {
        EXPECT_FLOAT_EQ(lpc[3][k], own[k]);
        EXPECT_FLOAT_EQ(lpc[0][k], quarter[k]);
    }
    // With a single vector per frame, that vector is the one handed on to the next frame.
    EXPECT_EQ(std::memcmp(st.previous_lsf, lsf, sizeof st.previous_lsf), 0);
}

}  // namespace
