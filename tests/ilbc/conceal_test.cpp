// Packet-loss concealment: lag choice, loss gains, the quiet-noise rule and
// the record kept by good frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codec/ilbc/internal.h"

namespace {

// Drives concealment through the frame decoder once and by direct calls otherwise. The decoder
// state links the calls: a good frame stores its residual and filter there, and a lost frame
// extrapolates from them. The lag, periodicity and loss count also persist, so the result of a
// loss depends on how many came before it. Most tests therefore preset the previous residual with
// a signal whose continuation is predictable.
TEST(Concealment, FirstLossAfterInitIsSilentAndSearchesBelowTheInitialLag)
{
    for (int mode : {30, 20}) {
        IlbcDecoderState st;
        const int n = ilbc_decoder_init(&st, mode, 0);
        float out[240];
        ilbc_decode_frame(out, nullptr, &st, 0);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(out[i], 0.0f);
        EXPECT_EQ(st.plc_lag, 17);
        EXPECT_EQ(st.concealed_count, 1);
        EXPECT_EQ(st.previous_concealed, 1);
        EXPECT_EQ(st.previous_enhancer_concealed, 1);
    }
}

struct GainCase {
    int mode;
    std::vector<float> gains;  // loss gain of each consecutive lost frame
};

class LossGain : public ::testing::TestWithParam<GainCase> {};

TEST_P(LossGain, FadesWithTheNumberOfConcealedSamples)
{
    const auto c = GetParam();
    IlbcDecoderState st;
    const int n = ilbc_decoder_init(&st, c.mode, 0);
    for (int i = 0; i < n; ++i)
        st.previous_residual[i] = 1.0e6f;  // fully periodic, and loud enough to stay above the noise rule
    for (std::size_t k = 0; k < c.gains.size(); ++k) {
        float before[240], out[240], lpc[11];
        // The expected gain is relative to the residual held just before this call, so it is
        // copied before the call can replace it.
        std::memcpy(before, st.previous_residual, sizeof before);
        ilbc_conceal(out, lpc, 1, nullptr, nullptr, 40, &st);
        // The lag of 37 is doubled to 74, so the first output sample is predicted from index 240 -
        // 74 = 166 in 30 ms mode and 160 - 74 = 86 in 20 ms mode.
        const int use_lag = 2 * st.plc_lag;  // lags below 80 repeat twice the period
        // A constant residual matches itself equally well at every lag, so the search settles 3
        // below the 40 passed in.
        EXPECT_EQ(st.plc_lag, 37);
        EXPECT_FLOAT_EQ(out[0], c.gains[k] * before[n - use_lag]) << "loss " << k + 1;
    }
}

// The fade follows samples, not frames: 480 concealed samples are two 30 ms losses or three 20 ms
// ones, and both rows give 0.9 there. At 960 samples both give 0.7.
INSTANTIATE_TEST_SUITE_P(Modes, LossGain,
                         ::testing::Values(GainCase{30, {1.0f, 0.9f, 0.7f, 0.7f, 0.5f}},
                                           GainCase{20, {1.0f, 1.0f, 0.9f, 0.9f, 0.7f, 0.7f, 0.5f, 0.5f}}));

TEST(Concealment, SixthLossTurnsIntoThePlainNoiseComponent)
{
    IlbcDecoderState st;
    ilbc_decoder_init(&st, 30, 0);
    for (int i = 0; i < 240; ++i)
        st.previous_residual[i] = (i % 2 ? 1000.0f : -1000.0f);
    float out[240], lpc[11];
    // Six losses make 1440 concealed samples. Each call overwrites out, so only the sixth frame is
    // measured below.
    for (int k = 0; k < 6; ++k)
        ilbc_conceal(out, lpc, 1, nullptr, nullptr, 40, &st);
    // The gain is 0, so the silence rule hands over the noise, which is still loud.
    double e = 0;
    for (float v : out)
        e += v * v;
    EXPECT_GT(std::sqrt(e / 240), 30.0);
}

TEST(Concealment, QuietResidualContinuesAsNoise)
{
    IlbcDecoderState st;
    ilbc_decoder_init(&st, 30, 0);
    // Every stored sample is 10, so the noise has the same value whichever samples it is drawn
    // from, and exact comparison works.
    for (int i = 0; i < 240; ++i)
        st.previous_residual[i] = 10.0f;
    float out[240], lpc[11];
    ilbc_conceal(out, lpc, 1, nullptr, nullptr, 40, &st);
    // rms below 30: the noise component alone, neither faded nor damped.
    for (int i = 0; i < 240; ++i)
        EXPECT_EQ(out[i], 10.0f) << i;
}

TEST(Concealment, ConsecutiveLossesKeepTheFirstLag)
{
    IlbcDecoderState st;
    ilbc_decoder_init(&st, 30, 0);
    for (int i = 0; i < 240; ++i)
        st.previous_residual[i] = std::sin(6.2831855f * i / 50.0f) * 2000.0f;
    float out[240], lpc[11];
    ilbc_conceal(out, lpc, 1, nullptr, nullptr, 50, &st);
    EXPECT_EQ(st.plc_lag, 50);
    const float periodicity = st.periodicity;
    EXPECT_GT(periodicity, 0.9f);
    // 100 is twice the period and would match the sine just as well, so a fresh search could move
    // the lag. Staying at 50 shows that a consecutive loss reuses the stored lag and periodicity.
    ilbc_conceal(out, lpc, 1, nullptr, nullptr, 100, &st);
    EXPECT_EQ(st.plc_lag, 50);
    EXPECT_EQ(st.periodicity, periodicity);
    EXPECT_EQ(st.concealed_count, 2);
}

TEST(Concealment, GoodFrameRecordsItsResidualAndFilter)
{
    IlbcDecoderState st;
    ilbc_decoder_init(&st, 30, 0);
    // Pretend three losses came before, so that the zeros checked below prove a reset.
    st.concealed_count = 3;
    st.previous_concealed = 1;
    float residual[240], lpc[11] = {1.0f, 0.25f, -0.125f}, out[240], lpc_out[11];
    // A ramp makes every sample distinct, so a shifted or shortened copy would show.
    for (int i = 0; i < 240; ++i)
        residual[i] = static_cast<float>(i);
    ilbc_conceal(out, lpc_out, 0, residual, lpc, 20, &st);
    EXPECT_EQ(std::memcmp(out, residual, sizeof out), 0);
    EXPECT_EQ(std::memcmp(st.previous_residual, residual, sizeof residual), 0);
    EXPECT_EQ(std::memcmp(st.previous_lpc, lpc, sizeof lpc), 0);
    EXPECT_EQ(st.concealed_count, 0);
    EXPECT_EQ(st.previous_concealed, 0);
}

TEST(Concealment, LagsOutsideTheRangeNeverReadBeforeThePreviousResidual)
{
    // Run under the sanitizers: a 20 ms state with lags far beyond its frame.
    for (int lag : {-50, 0, 300, 1000}) {
        IlbcDecoderState st;
        ilbc_decoder_init(&st, 20, 0);
        // 37 and 200 share no factor, so the pattern repeats only after 200 samples, longer than
        // the 160-sample frame, and offers no true period.
        for (int i = 0; i < 160; ++i)
            st.previous_residual[i] = static_cast<float>((i * 37) % 200) - 100.0f;
        float out[240], lpc[11];
        ilbc_conceal(out, lpc, 1, nullptr, nullptr, lag, &st);
        EXPECT_GE(st.plc_lag, 17);
        EXPECT_LE(st.plc_lag, 122);
    }
}

}  // namespace
