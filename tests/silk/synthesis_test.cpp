/*
 * Drives the decoder's filters, frame synthesis, loss concealment and comfort noise with small
 * hand-built inputs, and checks exact or bounded results. In the frame tests, fresh_state gives a
 * decoder at a chosen rate, a parameter block and a pulse array go into silk_synthesize_frame, and
 * the output or the state left behind is examined. The loss tests plant state fields directly
 * instead of decoding packets. The last part runs each scalar routine and its chosen counterpart
 * on the same data and demands identical buffers. Random generators have fixed seeds, so a failing
 * case can be repeated.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "codec/silk/fixed_bodies.h"
#include "codec/silk/internal.h"

namespace {

// The rate is in kHz and is set on an already initialised state. Each test takes its own state,
// since synthesis and concealment carry results from one call to the next.
std::unique_ptr<SilkDecoderState> fresh_state(std::int32_t khz) {
    auto st = std::make_unique<SilkDecoderState>();
    silk_decoder_init(st.get());
    silk_set_internal_rate(st.get(), khz);
    return st;
}

// A voiced frame with a flat predictor and a single centre LTP tap at `lag`.
SilkFrameParams single_tap_voiced(std::int32_t lag, std::int32_t gain_q16, std::int16_t tap_q14,
                                  std::int32_t ltp_scale_q14) {
    SilkFrameParams p{};
    p.signal_type = 0;
    // In Q2 a 4 is a weight of 1.0, so no part of the frame blends its predictor with the previous
    // frame's.
    p.nlsf_interp_q2 = 4;
    p.ltp_scale_q14 = ltp_scale_q14;
    for (int k = 0; k < 4; ++k) {
        p.pitch_lags[k] = lag;
        p.gains_q16[k] = gain_q16;
        // Each subframe owns five taps, so 5 * k + 2 is its middle one. The other four stay zero
        // from the braces, which makes the prediction a plain copy from `lag` samples back, scaled
        // by the tap.
        p.ltp_q14[5 * k + 2] = tap_q14;
    }
    return p;
}

// An unvoiced frame with a flat predictor, decoded right after a concealed
// voiced one whose lag was `prev_lag`.
SilkFrameParams unvoiced_after_loss(SilkDecoderState* st, std::int32_t prev_lag, std::int32_t gain_q16) {
    // These three fields stand in for a real concealed frame: a nonzero loss count, voiced as the
    // previous type (0) and the lag to carry on with. Together with the unvoiced type (1) in the
    // parameters they lead synthesis to keep the old lag, so the call must come before
    // silk_synthesize_frame on the same state.
    st->loss_count = 1;
    st->prev_signal_type = 0;
    st->prev_lag = prev_lag;
    SilkFrameParams p{};
    p.signal_type = 1;
    p.nlsf_interp_q2 = 4;
    for (auto& g : p.gains_q16) g = gain_q16;
    return p;
}

TEST(SilkHighPass, ZerosBecomeOnesAndFullScaleBecomes32000) {
    std::int32_t s[2] = {0, 0};
    std::int16_t x[8] = {};
    silk_biquad_filter(x, silk::SILK_HP_B.data(), silk::SILK_HP_A[0].data(), s, x, 8);
    for (auto v : x) EXPECT_EQ(v, 1);
    std::int32_t s2[2] = {0, 0};
    std::int16_t y[1] = {32767};
    // With zero memory the first output depends on the first feed-forward coefficient alone, so
    // this one sample measures it: 32000 / 32767 is a gain of about 0.977.
    silk_biquad_filter(y, silk::SILK_HP_B.data(), silk::SILK_HP_A[3].data(), s2, y, 1);
    EXPECT_EQ(y[0], 32000);
}

TEST(SilkHighPass, RemovesAConstantOffset) {
    std::int32_t s[2] = {0, 0};
    std::vector<std::int16_t> x(4000, 5000);
    // Only the last of the 4000 samples is checked, because the filter needs time to settle: the
    // first outputs still carry most of the offset. Input and output are one buffer, so the filter
    // must also work in place.
    silk_biquad_filter(x.data(), silk::SILK_HP_B.data(), silk::SILK_HP_A[2].data(), s, x.data(), 4000);
    EXPECT_LE(std::abs(x.back()), 20);
}

TEST(SilkSynthesis, ExcitationSignsFollowTheGenerator) {
    auto st = fresh_state(8);
    SilkFrameParams p{};
    p.signal_type = 1;
    p.offset_type = 0;
    p.seed = 0;
    p.nlsf_interp_q2 = 4;
    for (auto& g : p.gains_q16) g = 65536;
    std::int32_t pulses[160] = {};
    std::int16_t out[160];
    silk_synthesize_frame(st.get(), &p, out, pulses);
    // Replays the generator beside the decoder. It steps once before each sample, and the sign of
    // the new seed decides the sign of the excitation. With no pulses only the offset is left, 100
    // in Q10. Starting from 0, the first step gives 907633515, which is positive, so sample 0 must
    // be +100.
    std::int32_t seed = 0;
    for (int i = 0; i < 160; ++i) {
        seed = silk_next_random(seed);
        EXPECT_EQ(st->excitation_q10[i], seed < 0 ? -100 : 100) << i;
    }
    EXPECT_EQ(silk_next_random(0), 907633515);
    EXPECT_EQ(st->excitation_q10[0], 100);
}

TEST(SilkSynthesis, ZeroGainIsInvertedAsOneAndCapped) {
    auto st = fresh_state(16);
    SilkFrameParams p{};
    p.signal_type = 1;
    p.nlsf_interp_q2 = 4;
    std::int32_t pulses[320] = {};
    std::int16_t out[320];
    silk_synthesize_frame(st.get(), &p, out, pulses);
    // A gain of 0 has no inverse. Taken as 1, it gives 2^32, far above the limit, and 32767 is
    // what must be stored. The output still uses the real gain of 0 and is silent.
    EXPECT_EQ(st->prev_inv_gain_q16, 32767);
    for (auto v : out) EXPECT_EQ(v, 0);
}

TEST(SilkSynthesis, LargestLagAt8kHzRewhitensFromTheStartOfHistory) {
    auto st = fresh_state(8);
    std::mt19937 rng(2);
    for (auto& h : st->history) h = static_cast<std::int16_t>(rng() % 2000 - 1000);
    // The taps around a lag of 146 reach back 148 samples, so of the 160 samples before the frame
    // only 12 are left for the short-term filter's own past. A slip in the start index would read
    // outside the history here first.
    SilkFrameParams p = single_tap_voiced(146, 1 << 20, 8000, 15565);
    std::int32_t pulses[160] = {};
    std::int16_t out[160];
    silk_synthesize_frame(st.get(), &p, out, pulses);
    bool any = false;
    for (auto v : out) any = any || v != 0;
    EXPECT_TRUE(any);
}

// Between two re-whitenings a gain change scales the LTP memory's last lag + 2
// values and the LPC memory's history by the ratio of the inverse gains; an
// unchanged gain leaves both exactly as they were.
TEST(SilkSynthesis, RescalingFollowsTheGainRatioOverTheLagOnly) {
    // The previous gain is 2^20, whose inverse is 2^32 / 2^20 = 4096. A gain of 2^21 has the
    // inverse 2048, a ratio of 0.5, and 2^19 has 8192, a ratio of 2. The memories hold values
    // divided by the gain, so a louder subframe shrinks them.
    const struct {
        std::int32_t gain_q16;
        double ratio;
    } cases[] = {{1 << 20, 1.0}, {1 << 21, 0.5}, {1 << 19, 2.0}};
    const std::int32_t lag = 100, end = 400;
    for (const auto& c : cases) {
        auto st = fresh_state(16);
        std::mt19937 rng(5);
        for (auto& v : st->lpc_state_q14) v = static_cast<std::int32_t>(rng() % 2000001) - 1000000;
        for (auto& v : st->ltp_state_q16) v = static_cast<std::int32_t>(rng() % 2000001) - 1000000;
        st->prev_inv_gain_q16 = silk_inverse32(1 << 20, 32);
        // The rescaling works in place, so a full copy is taken first to compare with.
        const auto before = std::make_unique<SilkDecoderState>(*st);
        SilkFrameParams p{};
        p.signal_type = 0;
        p.nlsf_interp_q2 = 4;
        p.gains_q16[1] = c.gain_q16;
        silk_rescale_to_subframe_gain(st.get(), &p, 1, lag, end, 1);

        auto expect_scaled = [&](std::int32_t after, std::int32_t was, const char* what, int i) {
            if (c.ratio == 1.0) {
                EXPECT_EQ(after, was) << what << " " << i;
            } else {
                // The small fixed part allows for rounding, and the 0.1 percent for the limited
                // precision of the fixed-point ratio. The unchanged gain above gets no such
                // allowance.
                EXPECT_NEAR(after, was * c.ratio, 2 + std::abs(was) * 1e-3) << what << " " << i;
            }
        };
        for (int j = 0; j < 16; ++j) expect_scaled(st->lpc_state_q14[j], before->lpc_state_q14[j], "lpc", j);
        for (int i = 0; i < 960; ++i) {
            // With a lag of 100 and an end of 400 the scaled range is 298 to 399: the lag plus two
            // values for the taps beyond the centre. Values on either side must not change by even
            // one bit.
            if (i >= end - lag - 2 && i < end) {
                expect_scaled(st->ltp_state_q16[i], before->ltp_state_q16[i], "ltp", i);
            } else {
                EXPECT_EQ(st->ltp_state_q16[i], before->ltp_state_q16[i]) << "ltp " << i;
            }
        }
        EXPECT_EQ(st->prev_inv_gain_q16, silk_inverse32(c.gain_q16, 32));
    }
}

TEST(SilkFilters, Order16SynthesisMatchesTheGeneralForm) {
    std::mt19937 rng(4);
    std::int16_t a[16], in[200], o1[200], o2[200];
    for (auto& c : a) c = static_cast<std::int16_t>(static_cast<int>(rng() % 1200) - 600);
    // Full-range input pushes the sums towards the limits, so the two forms have to agree on
    // saturation as well as on ordinary values. The final states are compared too, because a
    // difference there would show only in the next call.
    for (auto& x : in) x = static_cast<std::int16_t>(rng());
    std::int32_t s1[16] = {}, s2[16] = {};
    silk_lpc_synthesis_even(in, a, 1 << 26, s1, o1, 200, 16);
    silk_lpc_synthesis_order16(in, a, 1 << 26, s2, o2, 200);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(o1[i], o2[i]);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s1[i], s2[i]);
}

TEST(SilkFilters, MovingAverageUndoesSynthesis) {
    // Synthesis 1/A(z) followed by A(z) gives the input back (within rounding).
    std::mt19937 rng(8);
    std::int16_t a[10] = {1200, -300, 200, -100, 50, 0, 0, 0, 0, 0};
    std::int16_t in[300], y[300], back[300];
    // The input is kept small because a clipped sample could not be undone. The coefficient
    // magnitudes add up to 1850 / 4096, about 0.45, so the synthesis can grow the signal by at
    // most 1 / (1 - 0.45), about 1.8 times, far below 16 bits.
    for (auto& x : in) x = static_cast<std::int16_t>(static_cast<int>(rng() % 4000) - 2000);
    std::int32_t s[16] = {};
    silk_lpc_synthesis_even(in, a, 1 << 26, s, y, 300, 10);
    std::int32_t m[10] = {};
    std::int16_t neg[10];
    // The values are copied without a change of sign: silk_ma_filter takes the same coefficients
    // as the synthesis and does the subtraction itself.
    for (int i = 0; i < 10; ++i) neg[i] = a[i];
    silk_ma_filter(y, neg, m, back, 300, 10);
    for (int i = 0; i < 300; ++i) EXPECT_NEAR(back[i], in[i], 3) << i;
    std::int16_t st16[10] = {};
    std::int16_t back2[300];
    // The second analysis filter keeps its memory in 16-bit samples instead of 32-bit sums, but it
    // has to undo the same synthesis within the same tolerance.
    silk_lpc_analysis_i16(y, a, st16, back2, 300, 10);
    for (int i = 0; i < 300; ++i) EXPECT_NEAR(back2[i], in[i], 3) << i;
}

// One loss-update case: the sum of a subframe's taps in Q14, and the single centre tap expected to
// replace them.
struct TapCase {
    std::int32_t sum;
    std::int16_t centre;
};
class SilkLossTaps : public ::testing::TestWithParam<TapCase> {};
// The sum is split over two neighbouring taps, 8000 into 4000 and 4000, to show that the update
// adds up the whole subframe and puts the result in the centre. A sum of 8000 is raised to 11468,
// 20000 is lowered to 15563 and 13000 stays as it is. The lag is stored in Q8, so 100 becomes
// 25600.
TEST_P(SilkLossTaps, StrongestSubframeTapIsScaledIntoRange) {
    auto st = fresh_state(16);
    SilkFrameParams p{};
    p.signal_type = 0;
    for (int k = 0; k < 4; ++k) {
        p.pitch_lags[k] = 100;
        p.ltp_q14[5 * k + 2] = static_cast<std::int16_t>(GetParam().sum / 2);
        p.ltp_q14[5 * k + 1] = static_cast<std::int16_t>(GetParam().sum - GetParam().sum / 2);
    }
    silk_loss_update(st.get(), &p);
    EXPECT_EQ(st->plc.ltp_q14[2], GetParam().centre);
    EXPECT_EQ(st->plc.pitch_lag_q8, 100 << 8);
}
INSTANTIATE_TEST_SUITE_P(Cases, SilkLossTaps,
                         ::testing::Values(TapCase{8000, 11468}, TapCase{20000, 15563}, TapCase{100, -1332},
                                           TapCase{13000, 13000}));

TEST(SilkLoss, EnergyOfFullScaleFrameKeepsTwoLeadingZeros) {
    std::vector<std::int16_t> x(160);
    for (int i = 0; i < 160; ++i) x[i] = i % 2 ? 32767 : -32767;
    std::int32_t e = 0, s = 0;
    // The true energy, 160 * 32767^2, is about 1.7e11 and does not fit in 32 bits. Shifted right
    // by 8 it is about 6.7e8, below 2^30. The lower bound rejects a shift so large that precision
    // is thrown away.
    silk_energy_with_shift(&e, &s, x.data(), 160);
    EXPECT_GT(s, 0);
    EXPECT_LT(e, 1 << 30);
    EXPECT_GE(e, 1 << 27);
    // An odd length leaves one sample without a partner, which must still be counted: 9 + 16 + 25
    // = 50. So small a sum needs no shift.
    std::int16_t odd[3] = {3, 4, 5};
    silk_energy_with_shift(&e, &s, odd, 3);
    EXPECT_EQ(e, 50);
    EXPECT_EQ(s, 0);
}

TEST(SilkLoss, GlueFadesInALouderFrameOnly) {
    auto st = fresh_state(8);
    std::vector<std::int16_t> loud(160, 8000);
    st->plc.last_frame_lost = 1;
    // This is the energy of 160 samples at level 100, against a new frame at level 8000. The fade
    // therefore has to start low and be almost complete by the last sample. As the input is
    // constant, any drop from one sample to the next would be a fault in the gain ramp.
    st->plc.conc_energy = 160 * 100 * 100;
    st->plc.conc_energy_shift = 0;
    silk_loss_glue(st.get(), nullptr, loud.data(), 160);
    EXPECT_LT(loud[0], 8000 / 4);
    EXPECT_GE(loud[159], 7800);
    for (int i = 1; i < 160; ++i) EXPECT_GE(loud[i], loud[i - 1]);
    EXPECT_EQ(st->plc.last_frame_lost, 0);

    std::vector<std::int16_t> quiet(160, 10);
    // The first call cleared the flag, so it is set again; without it this half would not exercise
    // the comparison. Level 10 is below the concealed level 100, and a quieter frame must pass
    // unchanged.
    st->plc.last_frame_lost = 1;
    st->plc.conc_energy = 160 * 100 * 100;
    st->plc.conc_energy_shift = 0;
    silk_loss_glue(st.get(), nullptr, quiet.data(), 160);
    for (auto v : quiet) EXPECT_EQ(v, 10);
}

TEST(SilkLoss, ConcealmentFadesOverARunOfLosses) {
    auto st = fresh_state(16);
    std::mt19937 rng(6);
    SilkFrameParams p{};
    p.signal_type = 0;
    p.ltp_scale_q14 = 15565;
    for (int k = 0; k < 4; ++k) {
        p.pitch_lags[k] = 120;
        p.gains_q16[k] = 1 << 22;
        p.ltp_q14[5 * k + 2] = 12000;
    }
    // Concealment builds its output from the past, so the excitation and the long-term memory are
    // filled with noise in place of a decoded frame.
    for (auto& e : st->excitation_q10) e = static_cast<std::int32_t>(rng() % 20000) - 10000;
    for (auto& e : st->ltp_state_q16) e = static_cast<std::int32_t>(rng() % 2000000) - 1000000;
    // Records the voiced frame as the last good one. It has to run before the losses, because the
    // loop below starts from the tap and lag stored here.
    silk_loss_update(st.get(), &p);
    std::int16_t before = st->plc.ltp_q14[2];
    std::int16_t out[320];
    for (int f = 0; f < 5; ++f) {
        // The parameters start empty on each loss, so the lags read afterwards were written by the
        // handler. The stored tap must shrink with every loss, the first and last subframe must
        // share one lag, and that lag may not pass 18 ms, 288 samples at 16 kHz.
        SilkFrameParams q{};
        silk_loss_handler(st.get(), &q, out, 320, 1);
        EXPECT_EQ(st->loss_count, f + 1);
        EXPECT_LT(st->plc.ltp_q14[2], before);
        before = st->plc.ltp_q14[2];
        EXPECT_EQ(q.pitch_lags[0], q.pitch_lags[3]);
        EXPECT_LE(q.pitch_lags[3], 18 * 16);
    }
}

TEST(SilkComfortNoise, ResetSpacesTheLinesEvenly) {
    auto st = std::make_unique<SilkDecoderState>();
    silk_decoder_init(st.get());
    // The lines divide 32767 evenly with a gap at both ends: 32767 / 17 = 1927 for 16 lines, and
    // the second line is twice that.
    EXPECT_EQ(st->cng.smth_nlsf_q15[0], 1927);
    EXPECT_EQ(st->cng.smth_nlsf_q15[1], 3854);
    EXPECT_EQ(st->cng.smth_gain_q16, 0);
    silk_set_internal_rate(st.get(), 8);
    SilkFrameParams p{};
    std::int16_t sig[160] = {};
    st->vad_flag = 1;
    // The noise generator remembers the rate it was reset for. At 8 kHz there are 10 lines, so
    // this first call has to space them again, with 32767 / 11 = 2978 as the first.
    silk_comfort_noise(st.get(), &p, sig, 160);
    EXPECT_EQ(st->cng.smth_nlsf_q15[0], 2978);
    EXPECT_EQ(st->cng.internal_khz, 8);
}

TEST(SilkSynthesis, LongTermPredictionRepeatsAPulseOneLagLater) {
    auto st = fresh_state(16);
    const std::int32_t T = 50;
    SilkFrameParams p = single_tap_voiced(T, 1 << 16, 8192, 15565);  // a centre tap of 0.5
    std::int32_t pulses[320] = {};
    pulses[10] = 100;
    std::int16_t out[320];
    silk_synthesize_frame(st.get(), &p, out, pulses);
    const std::int32_t r0 = st->residual_q10[10];
    // A pulse of 100 is 102400 in Q10, give or take the small offset. The absolute value is taken
    // because the generator may flip the sign; the echoes are compared with r0 itself and must
    // follow that sign.
    EXPECT_NEAR(std::abs(r0), 100 * 1024, 64);
    // The lag of 50 is shorter than the 80-sample subframe, so the first echo, at sample 60, is
    // predicted from a residual made within the same subframe. The second, at 110, is an echo of
    // the first and has a quarter of the pulse. The sample just before an echo must stay near
    // zero, which catches a lag that is off by one.
    EXPECT_NEAR(st->residual_q10[10 + T], r0 / 2, 200);
    EXPECT_NEAR(st->residual_q10[10 + 2 * T], r0 / 4, 200);
    EXPECT_NEAR(st->residual_q10[10 + T - 1], 0, 200);
}

TEST(SilkSynthesis, VoicedFrameContinuesThePreviousOutputPeriodically) {
    // Flat LPC, a single centre tap of 1.0 and no pulses: re-whitening turns the
    // previous frame into the LTP state, so the new frame repeats its last lag.
    auto st = fresh_state(16);
    std::mt19937 rng(12);
    for (int i = 0; i < 320; ++i) st->history[i] = static_cast<std::int16_t>(static_cast<int>(rng() % 2001) - 1000);
    const std::int32_t T = 80;
    // The gain is 2.0 in Q16, while the tap and the LTP scale are both 1.0 in Q14. The gain must
    // cancel out, since the history is divided by it on re-whitening and multiplied again on
    // output.
    SilkFrameParams p = single_tap_voiced(T, 131072, 16384, 16384);
    std::int32_t pulses[320] = {};
    std::int16_t out[320];
    silk_synthesize_frame(st.get(), &p, out, pulses);
    // The source index wraps every 80 samples: out[0], out[80] and out[160] are all compared with
    // history[240].
    for (int i = 0; i < 320; ++i) ASSERT_NEAR(out[i], st->history[320 - T + i % T], 4) << i;
}

TEST(SilkSynthesis, UnvoicedFrameAfterAConcealedVoicedOneKeepsTheOldLagAtFirst) {
    auto st = fresh_state(16);
    // The history is not zero on purpose, so that the silent LTP state checked at the end can only
    // come from the scaling.
    for (auto& h : st->history) h = 500;
    SilkFrameParams p = unvoiced_after_loss(st.get(), 60, 1 << 18);
    std::int32_t pulses[320] = {};
    std::int16_t out[320];
    silk_synthesize_frame(st.get(), &p, out, pulses);
    // Synthesis writes its choice back into the parameters. The first two subframes get the old
    // lag with a centre tap of 4096, which is 0.25 in Q14, and the later ones get no long-term
    // prediction.
    for (int k = 0; k < 4; ++k) {
        for (int j = 0; j < 5; ++j) EXPECT_EQ(p.ltp_q14[5 * k + j], k < 2 && j == 2 ? 4096 : 0) << k << " " << j;
    }
    EXPECT_EQ(p.pitch_lags[0], 60);
    EXPECT_EQ(p.pitch_lags[1], 60);
    EXPECT_EQ(p.pitch_lags[2], 0);
    // An unvoiced frame's LTP scale is 0, so the re-whitened history is silent.
    for (int i = 320 - 62; i < 320; ++i) EXPECT_EQ(st->ltp_state_q16[i], 0);
}

// After a loss right at start-up the kept lag is the unscaled reset value
// (1 sample at 24 kHz); an unvoiced frame then predicts each residual sample
// from the one just before it with the 0.25 centre tap.
TEST(SilkSynthesis, OneSampleLagAfterTheStartUpLossPredictsFromThePreviousSample) {
    auto st = fresh_state(24);
    SilkFrameParams p = unvoiced_after_loss(st.get(), 1, 1 << 16);
    p.seed = 1;
    std::int32_t pulses[480] = {};
    for (int i = 0; i < 480; i += 7) pulses[i] = 3;
    std::int16_t out[480];
    silk_synthesize_frame(st.get(), &p, out, pulses);
    for (int k = 0; k < 2; ++k) {
        // Sample 0 of each subframe is left out, so the previous residual is always one from the
        // same subframe. Only the first two subframes, of 120 samples each, keep the old lag.
        for (int i = 1; i < 120; ++i) {
            const std::int32_t n = 120 * k + i;
            // Repeats the fixed-point steps of a 0.25 tap. A previous residual of 1024 becomes
            // 65536 in Q16, then 4096 in Q14, and the rounding shift by 4 below gives 256 in Q10,
            // a quarter. Doing it in another order could round differently and break the exact
            // match.
            const std::int32_t pred = (st->residual_q10[n - 1] << 6) >> 4;
            ASSERT_EQ(st->residual_q10[n], st->excitation_q10[n] + (((pred >> 3) + 1) >> 1)) << n;
        }
    }
}

// Every vector body against the scalar one on the same data: small words,
// words from the whole range and words at the extremes, in exactly sized
// buffers (a read past them shows under the sanitizers).
struct CompareFixedBodies {
    // Held by reference, so each comparison carries on the caller's random sequence instead of
    // repeating the same words.
    std::mt19937& rng;

    // Kind 0 gives -1000 to 1000 and kind 1 any bit pattern. Other kinds pick half of the words
    // from the seven extremes and clear the low 15 bits of the rest, which leaves multiples of
    // 32768 for 32-bit words and just 0 or -32768 for 16-bit ones.
    template <typename T>
    T word(int kind) {
        using L = std::numeric_limits<T>;
        const T extremes[] = {L::min(), L::max(), 0, -1, 1, static_cast<T>(L::min() + 1), static_cast<T>(L::max() - 1)};
        if (kind == 0) return static_cast<T>(static_cast<int>(rng() % 2001) - 1000);
        if (kind == 1) return static_cast<T>(rng());
        if (rng() % 2 == 0) return extremes[rng() % 7];
        return static_cast<T>(static_cast<std::uint32_t>(rng()) & 0xFFFF8000u);
    }
    template <typename T>
    std::vector<T> words(std::size_t n, int kind) {
        std::vector<T> v(n);
        for (auto& x : v) x = word<T>(kind);
        return v;
    }

    using ShortTerm = void (*)(std::int32_t*, const std::int16_t*, const std::int32_t*, std::int32_t*, std::int32_t,
                               std::int32_t);
    void operator()(ShortTerm scalar, ShortTerm chosen) {
        for (std::int32_t order : {10, 16}) {
            // Goes through 0 to 12 one by one, where leftovers of a vector step matter, then 39,
            // 66, 93 and 120.
            for (std::int32_t length = 0; length <= 120; length += length < 12 ? 1 : 27) {
                for (int kind = 0; kind < 3; ++kind) {
                    const auto a = words<std::int16_t>(16, kind);
                    const auto residual = words<std::int32_t>(static_cast<std::size_t>(length), kind);
                    // The memory holds 16 past values followed by room for the new ones, and is
                    // compared afterwards as well as the output.
                    auto m1 = words<std::int32_t>(static_cast<std::size_t>(16 + length), kind);
                    auto m2 = m1;
                    std::vector<std::int32_t> s1(static_cast<std::size_t>(length)), s2(s1);
                    scalar(m1.data(), a.data(), residual.data(), s1.data(), length, order);
                    chosen(m2.data(), a.data(), residual.data(), s2.data(), length, order);
                    ASSERT_EQ(s1, s2) << order << " " << length << " " << kind;
                    ASSERT_EQ(m1, m2) << order << " " << length << " " << kind;
                }
            }
        }
    }

    using MaFilter = void (*)(const std::int16_t*, const std::int16_t*, std::int32_t*, std::int16_t*, std::int32_t,
                              std::int32_t);
    void operator()(MaFilter scalar, MaFilter chosen) {
        for (std::int32_t order = 2; order <= 16; order += 2) {
            // The lengths sit at and beside multiples of 8 and 16, where a body changes from whole
            // vectors to single samples.
            for (std::int32_t length : {0, 1, 5, 15, 16, 17, 23, 24, 25, 40, 97, 250}) {
                for (int kind = 0; kind < 3; ++kind) {
                    const auto in = words<std::int16_t>(static_cast<std::size_t>(length), kind);
                    const auto coef = words<std::int16_t>(static_cast<std::size_t>(order), kind);
                    auto st1 = words<std::int32_t>(static_cast<std::size_t>(order), kind);
                    auto st2 = st1;
                    std::vector<std::int16_t> o1(static_cast<std::size_t>(length)), o2(o1);
                    scalar(in.data(), coef.data(), st1.data(), o1.data(), length, order);
                    chosen(in.data(), coef.data(), st2.data(), o2.data(), length, order);
                    ASSERT_EQ(o1, o2) << order << " " << length << " " << kind;
                    ASSERT_EQ(st1, st2) << order << " " << length << " " << kind;
                }
            }
        }
    }

    // The quantiser's subframe on random taps and memories of every kind:
    // both orders, the shaping orders of the presets, voiced and not, lags
    // with and without harmonic shaping, subframes of 8, 12, 16 and 24 kHz.
    using NsqSubframe = void (*)(SilkNsqSubframe*);
    void operator()(NsqSubframe scalar, NsqSubframe chosen) {
        for (std::int32_t order : {10, 16}) {
            for (std::int32_t shaping_order : {8, 12, 16}) {
                for (std::int32_t lag : {0, 35, 288}) {
                    for (std::int32_t length : {1, 40, 60, 80, 120}) {
                        for (int kind = 0; kind < 3; ++kind) {
                            const auto x = words<std::int32_t>(static_cast<std::size_t>(length), 0);
                            const auto a = words<std::int16_t>(16, kind), b = words<std::int16_t>(5, kind);
                            const auto ar = words<std::int16_t>(16, kind);
                            // The outer taps reach two samples beyond the lag, so the shaping and
                            // long-term buffers begin that far before the pointers handed over.
                            const std::size_t past = static_cast<std::size_t>(lag) + 2;
                            auto lpc1 = words<std::int32_t>(32 + static_cast<std::size_t>(length), kind);
                            auto ar1 = words<std::int32_t>(16, kind);
                            auto sh1 = words<std::int32_t>(past + static_cast<std::size_t>(length), kind);
                            auto ltp1 = words<std::int32_t>(past + static_cast<std::size_t>(length), kind);
                            auto lpc2 = lpc1, ar2 = ar1, sh2 = sh1, ltp2 = ltp1;
                            std::vector<std::int8_t> pulses1(static_cast<std::size_t>(length)), pulses2(pulses1);
                            std::vector<std::int16_t> out1(static_cast<std::size_t>(length)), out2(out1);
                            SilkNsqSubframe s1{x.data(), a.data(), b.data(), ar.data(), length, order,
                                               shaping_order, lag > 0 && kind != 1, lag, word<std::int32_t>(kind),
                                               word<std::int32_t>(kind), word<std::int32_t>(kind),
                                               static_cast<std::int32_t>(rng() % 1000000), word<std::int16_t>(0) & 255,
                                               static_cast<std::int32_t>(rng() % 4096), word<std::int32_t>(1),
                                               word<std::int32_t>(kind), lpc1.data() + 31, ar1.data(),
                                               sh1.data() + past, ltp1.data() + past, pulses1.data(), out1.data()};
                            // The copy is taken before either body runs, because the seed and the
                            // low-frequency state are changed in the struct. Inputs stay shared,
                            // while every buffer that is written gets its own twin; a missed one
                            // would let the first run's results leak into the second.
                            SilkNsqSubframe s2 = s1;
                            s2.lpc_q14 = lpc2.data() + 31;
                            s2.ar_state_q14 = ar2.data();
                            s2.shaping_q10 = sh2.data() + past;
                            s2.ltp_q16 = ltp2.data() + past;
                            s2.pulses = pulses2.data();
                            s2.out = out2.data();
                            scalar(&s1);
                            chosen(&s2);
                            SCOPED_TRACE(::testing::Message() << order << " " << shaping_order << " " << lag << " "
                                                              << length << " " << kind);
                            ASSERT_EQ(pulses1, pulses2);
                            ASSERT_EQ(out1, out2);
                            ASSERT_EQ(lpc1, lpc2);
                            ASSERT_EQ(ar1, ar2);
                            ASSERT_EQ(sh1, sh2);
                            ASSERT_EQ(ltp1, ltp2);
                            ASSERT_EQ(s1.seed, s2.seed);
                            ASSERT_EQ(s1.lf_state_q12, s2.lf_state_q12);
                        }
                    }
                }
            }
        }
    }
};

// The type of each function pointer selects the matching operator() above, so a body with a new
// signature needs an overload there. A failed assertion leaves only the current body's comparison,
// and the remaining bodies are still tried.
TEST(SilkFilters, EveryVectorBodyMatchesItsScalarBody) {
    std::mt19937 rng(23);
    for_each_silk_fixed_body(SILK_FIXED_SCALAR_BODIES, SILK_FIXED_BODIES, [&](const char* name, auto scalar, auto chosen) {
        SCOPED_TRACE(name);
        ASSERT_NE(chosen, nullptr);
        CompareFixedBodies{rng}(scalar, chosen);
    });
}

}  // namespace
