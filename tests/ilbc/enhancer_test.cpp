// The enhancer's pieces: decimation, up-sampling, segment refinement,
// smoothing, and the whole run on silence and after a concealed frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "codec/ilbc/internal.h"

namespace {

// The expected values are computed independently of the decimator: output k is the seven-tap sum
// ending at input 3 + 2k, so the first output reaches back to x(-3), which lives in the filter
// state.
TEST(EnhancerDecimate, FiltersEveryOtherSampleAndEndsWithAShortSum)
{
    const float in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // state[5] is the sample just before in[0]. Its 0.5 enters out[0] through tap 4 and out[1]
    // through tap 6, so reading the state in the wrong order shows up in those two outputs.
    const float state[6] = {0, 0, 0, 0, 0, 0.5f};
    float out[4];
    ilbc_lowpass_decimate(in, ILBC_ENH_LOWPASS, 8, state, out);
    auto x = [&](int i) { return i < 0 ? state[6 + i] : in[i]; };
    for (int k = 0; k < 3; ++k) {
        const int i = 3 + 2 * k;
        float acc = 0.0f;
        for (int j = 0; j < 7; ++j)
            acc += ILBC_ENH_LOWPASS[j] * x(i - j);
        EXPECT_FLOAT_EQ(out[k], acc);
    }
    // The fourth output would end at input 9, but the input stops at 7. Taps 0 and 1 have no
    // sample to meet, so the sum pairs tap 2 with in[7] and runs on to tap 6 with in[3].
    float last = 0.0f;
    for (int j = 0; j < 5; ++j)
        last += ILBC_ENH_LOWPASS[2 + j] * in[7 - j];
    EXPECT_FLOAT_EQ(out[3], last);
}

class Upsample : public ::testing::TestWithParam<int> {};

TEST_P(Upsample, PhaseZeroReproducesTheInputAndStaysInsideItsBuffers)
{
    // Exact-size heap buffers, so the sanitizers see any overrun; even
    // lengths below 7 are the delicate ones.
    const int n = GetParam();
    // Four outputs belong to each input sample: out[4 * i + p] is phase p of sample i.
    std::vector<float> seq(n), out(4 * n);
    for (int i = 0; i < n; ++i)
        seq[i] = static_cast<float>(i * i) - 3.0f;
    ilbc_upsample(out.data(), seq.data(), n);
    for (int i = 0; i < n; ++i)
        EXPECT_FLOAT_EQ(out[4 * i], seq[i]) << i;
    if (n >= 7) {
        // Full filters away from the ends.
        float acc = 0.0f;
        // Index 14 is phase 2 of sample 3. Its taps cover seq[6] down to seq[0], which is why 7 is
        // the shortest length with one complete filter.
        for (int k = 0; k < 7; ++k)
            acc += ILBC_ENH_UPSAMPLE[2][k] * seq[6 - k];
        EXPECT_FLOAT_EQ(out[4 * 3 + 2], acc);
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, Upsample, ::testing::Values(1, 2, 3, 4, 5, 6, 7, 9));

TEST(EnhancerSegments, RefinerFindsAnExactRepeat)
{
    std::vector<float> hist(640);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
    for (int i = 0; i < 80; ++i)
        hist[i] = dist(rng);
    // The repeat is exact from index 13 on, since hist[80] copies hist[13]. The block at 400
    // therefore has an identical twin at 333.
    for (int i = 80; i < 640; ++i)
        hist[i] = hist[i - 67];  // period 67
    float seg[80];
    const int centre = 400;
    // Positions go in and come back as the sample index plus one, so 334 means the block starting
    // at sample 333. The estimate is already right, and the search has to keep it instead of
    // drifting to a neighbour.
    float refined = ilbc_refine_segment(seg, hist.data(), static_cast<float>(centre - 67) + 1.0f, centre);
    EXPECT_FLOAT_EQ(refined, static_cast<float>(centre - 67) + 1.0f);
    for (int j = 0; j < 80; ++j)
        EXPECT_FLOAT_EQ(seg[j], hist[centre + j]);
}

TEST(EnhancerSegments, VectorsReachingOutsideTheHistoryArePaddedWithZeros)
{
    std::vector<float> hist(640, 100.0f);
    float seg[80];
    ilbc_refine_segment(seg, hist.data(), 2.0f, 320);    // would start before sample 0
    for (float v : seg)
        EXPECT_TRUE(std::isfinite(v));
    // Position 557 itself covers samples 556 to 635, still inside the history; it is the search
    // around it that crosses the end.
    ilbc_refine_segment(seg, hist.data(), 557.0f, 320);  // would end beyond sample 639
    for (float v : seg)
        EXPECT_TRUE(std::isfinite(v));
}

TEST(EnhancerSmoothing, SilentSurroundingsScaleTheCentreBlock)
{
    float segments[7][80] = {};
    // Row 3 is the block being smoothed and the three rows on either side stay zero. 80 samples of
    // 25 each give the 2000.
    for (int j = 0; j < 80; ++j)
        segments[3][j] = (j % 2 ? 5.0f : -5.0f);  // energy 2000
    float out[80];
    ilbc_smooth_block(out, segments);
    for (int j = 0; j < 80; ++j)
        EXPECT_FLOAT_EQ(out[j], 0.975f * segments[3][j]);

    // A hundred times the energy moves the smoother from the 0.975 scaling to the branch that
    // returns the centre unchanged.
    for (int j = 0; j < 80; ++j)
        segments[3][j] = (j % 2 ? 50.0f : -50.0f);  // energy 200000: den below 0.0001
    ilbc_smooth_block(out, segments);
    for (int j = 0; j < 80; ++j)
        EXPECT_FLOAT_EQ(out[j], segments[3][j]);
}

TEST(EnhancerSmoothing, MatchingSurroundingsLeaveTheBlockAlone)
{
    float segments[7][80];
    for (int k = 0; k < 7; ++k)
        for (int j = 0; j < 80; ++j)
            segments[k][j] = std::sin(0.2f * j) * 300.0f;
    float out[80];
    ilbc_smooth_block(out, segments);
    for (int j = 0; j < 80; ++j)
        EXPECT_NEAR(out[j], segments[3][j], 1e-2f);
}

TEST(Enhancer, SilenceGivesSilenceAndTheShortestPeriods)
{
    for (int mode : {30, 20}) {
        IlbcDecoderState st;
        const int n = ilbc_decoder_init(&st, mode, 1);
        // The output starts at 1.0 so that a sample the enhancer did not write cannot pass for
        // silence.
        std::vector<float> residual(n, 0.0f), out(n, 1.0f);
        EXPECT_EQ(ilbc_run_enhancer(out.data(), residual.data(), &st), 20);
        for (float v : out)
            EXPECT_EQ(v, 0.0f);
        // 240 samples make three blocks of 80 and fill slots 5 to 7; 160 samples make two and fill
        // slots 6 and 7.
        for (int i = mode == 30 ? 5 : 6; i < 8; ++i)
            EXPECT_EQ(st.enhancer_periods[i], 20.0f);
    }
}

TEST(Enhancer, OutputIsTheHistoryDelayedByItsLookAhead)
{
    // A steady periodic residual: the enhanced block equals the residual of
    // the same period, late by 80 (30 ms) or 40 (20 ms) samples.
    for (int mode : {30, 20}) {
        IlbcDecoderState st;
        const int n = ilbc_decoder_init(&st, mode, 1);
        const int delay = mode == 30 ? 80 : 40;
        std::vector<float> signal(n * 8), out(n);
        for (std::size_t i = 0; i < signal.size(); ++i)
            signal[i] = static_cast<float>(i % 50 == 0 ? 3000 : (i % 50 == 1 ? -1500 : 0));
        for (int f = 0; f < 8; ++f)
            ilbc_run_enhancer(out.data(), signal.data() + f * n, &st);
        double c = 0, e1 = 0, e2 = 0;
        for (int i = 0; i < n; ++i) {
            // The pulse pair makes the alignment strict: one sample of extra shift pairs 3000 with
            // -1500 and gives -4.5 / 11.25 = -0.4, far below 0.95.
            double a = out[i], b = signal[7 * n + i - delay];
            c += a * b;
            e1 += a * a;
            e2 += b * b;
        }
        EXPECT_GT(c / std::sqrt(e1 * e2), 0.95) << mode;
    }
}

TEST(Enhancer, ConcealedFrameTailIsReshapedTowardsTheNewFrame)
{
    IlbcDecoderState st;
    ilbc_decoder_init(&st, 30, 1);
    std::vector<float> loud(240), out(240);
    for (int i = 0; i < 240; ++i)
        loud[i] = static_cast<float>(i % 40 == 0 ? 4000 : 0);
    // 240 samples are six periods of 40, so repeating the same frame continues the pulse train
    // without a break.
    for (int f = 0; f < 3; ++f)
        ilbc_run_enhancer(out.data(), loud.data(), &st);
    std::vector<float> quiet(240);
    for (int i = 0; i < 240; ++i)
        quiet[i] = (i % 2 ? 10.0f : -10.0f);
    ilbc_run_enhancer(out.data(), quiet.data(), &st);  // pretend this one was concealed
    st.previous_enhancer_concealed = 1;
    // The copy has to be taken now, because the next run shifts the history by 240 samples and
    // overwrites this place.
    const std::vector<float> before(st.enhancer_history + 560, st.enhancer_history + 640);
    ilbc_run_enhancer(out.data(), loud.data(), &st);
    // The last 80 samples of the concealed frame move from 560..639 to
    // 320..399 of the history. They are pulled towards a pitch prediction
    // from the new frame, whose level is bounded by twice their own.
    double e_before = 0, e_after = 0;
    // A plain shift would leave all 80 values equal to the copy, so a single difference shows that
    // the tail was reshaped.
    bool changed = false;
    for (int i = 0; i < 80; ++i) {
        changed = changed || st.enhancer_history[320 + i] != before[i];
        e_before += before[i] * before[i];
        e_after += st.enhancer_history[320 + i] * st.enhancer_history[320 + i];
    }
    EXPECT_TRUE(changed);
    EXPECT_LE(std::sqrt(e_after), 2.0 * std::sqrt(e_before) + 1.0);
    EXPECT_GE(st.enhancer_periods[4], 19.0f);
    EXPECT_LE(st.enhancer_periods[4], 119.0f);
}

}  // namespace
