/*
 * Holds the encoder's quantiser to the decoder. A frame of random parameters and noise is
 * quantised, written as a one-frame packet and decoded, and the decoder's synthesis must equal the
 * quantiser's own output history sample for sample. Encoder and decoder state both run on through
 * 24 frames, so a difference left in one frame's filter memory can surface in a later one. Two
 * smaller tests pin the decision delay derived from pitch lags and the saturation of float
 * parameters on their way to fixed point.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "codec/silk/internal.h"
#include "tests/support/support.h"

namespace {

// A decoder whose synthesis (before the output high-pass) can be read after
// every frame: the first half of its history.
struct Decoder {
    std::unique_ptr<SilkDecoderState> st = std::make_unique<SilkDecoderState>();
    SilkDecoderControl ctl{24000, 0, 1, 0, 0};
    Decoder() { silk_decoder_init(st.get()); }

    // Decodes a packet frame by frame, handing each frame's synthesis to `check`.
    template <typename Check>
    void packet(const std::vector<std::uint8_t>& bytes, Check check) {
        // Room for two 20 ms frames at the 24000 Hz set in ctl; one frame is 480 samples.
        std::int16_t out[960];
        int frame = 0;
        do {
            std::int16_t n = 0;
            const std::int32_t r = silk_decode_next_frame(st.get(), &ctl, 0, bytes.data(),
                                                          static_cast<std::int32_t>(bytes.size()), out, &n);
            // A fatal assertion returns from the function it stands in and needs that function to
            // be void, so the samples go to a callback instead of being returned.
            ASSERT_EQ(r, 0);
            check(frame++, std::vector<std::int16_t>(st->history, st->history + st->frame_length));
        } while (ctl.more_frames);
    }
};

struct Quantiser {
    const char* name;
    std::int32_t nsq_states;
    // Multiplied by the rate in kHz to give warping_q16: 983 x 16 = 15728, about 0.24.
    std::int32_t warping;
    std::int32_t survivors;
};

class SilkQuantiserInvariant : public ::testing::TestWithParam<std::tuple<int, Quantiser>> {};

INSTANTIATE_TEST_SUITE_P(
    RatesAndQuantisers, SilkQuantiserInvariant,
    ::testing::Combine(::testing::Values(8, 12, 16, 24),
                       ::testing::Values(Quantiser{"plain", 1, 0, 2}, Quantiser{"delayed2", 2, 983, 4},
                                         Quantiser{"delayed4", 4, 983, 16})),
    [](const auto& info) {
        return std::to_string(std::get<0>(info.param)) + "kHz_" + std::get<1>(info.param).name;
    });

TEST_P(SilkQuantiserInvariant, RandomParametersAndFullScaleInputDecodeAlike) {
    // Every parameter drawn at random from what the stream can carry, noise
    // shaping at random and full-scale noise as input: whatever the quantiser
    // chooses, the decoder must rebuild exactly what it heard.
    const std::int32_t khz = std::get<0>(GetParam());
    const Quantiser qz = std::get<1>(GetParam());
    // Fixed, so a failure can be repeated, and different for each instance: 249 for plain at 8
    // kHz, 250 for delayed2.
    std::mt19937 rng(static_cast<std::uint32_t>(31 * khz + qz.nsq_states));
    // Both ends are included, hence the -1 wherever a count sets the upper bound.
    const auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const auto real = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };

    const std::int32_t n = 20 * khz, order = khz == 8 ? 10 : 16;
    auto st = std::make_unique<SilkEncoderState>();
    std::memset(st.get(), 0, sizeof(SilkEncoderState));
    st->internal_khz = khz;
    st->frame_length = n;
    st->subframe_length = n / 4;
    st->predict_lpc_order = order;
    st->shaping_lpc_order = 16;
    st->nsq_states = qz.nsq_states;
    st->warping_q16 = qz.warping * khz;
    silk_nsq_reset(&st->nsq);

    Decoder dec;
    // The NLSFs of the frame before, the other end of the interpolation.
    std::int32_t prev_nlsf[16] = {};
    for (int frame = 0; frame < 24; ++frame) {
        SilkEncoderFrameControl fc;
        std::memset(&fc, 0, sizeof(fc));
        SilkFrameIndices& ix = fc.ix;
        ix.signal_type = uni(0, 1);
        ix.offset_type = uni(0, 1);
        ix.seed = uni(0, 3);
        ix.gain_indices[0] = uni(0, 63);
        // The first index is an absolute gain; the three after it are steps from the gain before.
        for (int k = 1; k < 4; ++k) ix.gain_indices[k] = uni(0, 44);
        const SilkNlsfCodebook* cb = silk_nlsf_codebook(order, ix.signal_type);
        for (std::int32_t s = 0; s < cb->stage_count; ++s) ix.nlsf_indices[s] = uni(0, cb->stages[s].vector_count - 1);
        // A factor of 4 means no interpolation. The first frame has nothing to interpolate from,
        // so it must use 4.
        ix.nlsf_interp_q2 = frame == 0 ? 4 : uni(0, 4);
        if (ix.signal_type == 0) {
            ix.lag_index = uni(0, 16 * khz);
            ix.contour_index = uni(0, khz == 8 ? 10 : 33);
            ix.periodicity_index = uni(0, 2);
            // The number of rows depends on the periodicity index, so that index has to be drawn
            // first.
            for (int k = 0; k < 4; ++k) ix.ltp_indices[k] = uni(0, silk_ltp_rows(ix.periodicity_index) - 1);
            ix.ltp_scale_index = uni(0, 2);
        }

        // The parameters the decoder will derive, as the analysis hands them over.
        std::int32_t gains_q16[4], running = 0;
        // The running index restarts at 0 for each frame because each frame is a packet of its
        // own: its first gain is not coded against the frame before.
        silk_dequantize_gains(gains_q16, ix.gain_indices, &running, 0);
        std::int32_t nlsf[16], mid[16];
        silk_nlsf_stage_sum(nlsf, cb, ix.nlsf_indices, order);
        std::int16_t a_q12[2][16] = {};
        silk_nlsf_to_lpc_stable(a_q12[1], nlsf, order);
        // Without interpolation both halves of the frame share one filter; the copy is overwritten
        // below when the factor is under 4.
        std::copy(a_q12[1], a_q12[1] + 16, a_q12[0]);
        if (ix.nlsf_interp_q2 < 4) {
            silk_interpolate_i32(mid, prev_nlsf, nlsf, ix.nlsf_interp_q2, order);
            silk_nlsf_to_lpc_stable(a_q12[0], mid, order);
        }
        // Must follow the interpolation, which still needs the old values.
        std::copy(nlsf, nlsf + order, prev_nlsf);
        SilkFrameParams lags{};
        if (ix.signal_type == 0) silk_pitch_lags_from_index(ix.lag_index, ix.contour_index, &lags, khz);
        for (int k = 0; k < 4; ++k) {
            fc.gains[k] = static_cast<float>(gains_q16[k]) / 65536.0f;
            fc.pitch_lags[k] = lags.pitch_lags[k];
            if (ix.signal_type == 0) {
                const std::int16_t* row = silk_ltp_row(ix.periodicity_index, ix.ltp_indices[k]);
                // Q14 to float: a tap of 8192 becomes about 0.5.
                for (int j = 0; j < 5; ++j) fc.ltp_coef[5 * k + j] = static_cast<float>(row[j]) * 0.000061035f;
            }
            // The shaping values are not written to the stream, so they may be arbitrary: they
            // steer which pulses are chosen, not how the decoder rebuilds the signal from them.
            for (int i = 0; i < 16; ++i) fc.ar2[16 * k + i] = real(-1.5f, 1.5f);
            fc.lf_ma_shaping[k] = real(-0.9f, 0.0f);
            fc.lf_ar_shaping[k] = real(0.0f, 0.9f);
            fc.tilt[k] = real(-0.5f, 0.0f);
            fc.harm_shape_gain[k] = real(0.0f, 0.5f);
        }
        for (int s = 0; s < 2; ++s) {
            // Dividing a 16-bit value by 4096 is exact in float, so no precision of the decoder's
            // Q12 coefficients is lost here.
            for (std::int32_t i = 0; i < order; ++i) fc.pred_coef[s][i] = a_q12[s][i] / 4096.0f;
        }
        fc.lambda = real(0.2f, 2.0f);
        std::vector<float> x(static_cast<std::size_t>(n));
        for (auto& v : x) v = real(-32768.0f, 32767.0f);

        // Sized for the longest frame, 20 ms at 24 kHz.
        std::int8_t pulses[480];
        silk_quantize_excitation(st.get(), &fc, x.data(), pulses, 0);
        for (std::int32_t i = 0; i < n; ++i) ASSERT_LE(std::abs(pulses[i]), 64);

        SilkRangeCoder rc;
        silk_range_writer_init(&rc);
        SilkFrameWriterState w{khz, 0, n, 0, 1};
        silk_write_frame_params(&w, &ix, &rc, pulses);
        // Closes the packet after its single frame; it has to come after the pulses and before the
        // writer is finished.
        silk_range_write_symbol(&rc, 0, silk::SILK_TERMINATION_CDF.data());
        silk_range_writer_finish(&rc);
        ASSERT_EQ(rc.error, 0);
        dec.packet(std::vector<std::uint8_t>(rc.buffer, rc.buffer + rc.position),
                   [&](int, const std::vector<std::int16_t>& heard) {
                       ASSERT_EQ(heard, std::vector<std::int16_t>(st->nsq.output_history, st->nsq.output_history + n))
                           << "frame " << frame;
                   });
    }
}

// Each expected delay is the smallest of 32, the subframe length and the shortest lag less 3: a
// lag of 34 gives 31, and 24 gives 21. Unvoiced frames go by the previous lag, where 20 gives 17
// and 0 sets no limit.
TEST(SilkQuantiser, ShortLagsShortenTheDecisionDelay) {
    struct Case {
        std::int32_t signal_type;
        std::int32_t lags[4];
        std::int32_t previous_lag;
        std::int32_t subframe;
        std::int32_t delay;
    };
    const Case cases[] = {
        {0, {100, 100, 100, 100}, 0, 80, 32},  // a subframe, capped at 32
        {0, {35, 40, 36, 50}, 0, 80, 32},
        {0, {40, 34, 36, 50}, 0, 80, 31},      // the shortest lag of the frame counts
        {0, {24, 24, 25, 26}, 0, 40, 21},
        {1, {0, 0, 0, 0}, 20, 60, 17},         // unvoiced: the last lag of the frame before
        {1, {0, 0, 0, 0}, 0, 40, 32},
    };
    for (const Case& c : cases) {
        SilkEncoderFrameControl fc{};
        fc.ix.signal_type = c.signal_type;
        std::copy(c.lags, c.lags + 4, fc.pitch_lags);
        EXPECT_EQ(silk_nsq_decision_delay(&fc, c.previous_lag, c.subframe), c.delay) << c.lags[1];
    }

}

TEST(SilkQuantiser, FloatParametersSaturateOnTheirWayToFixedPoint) {
    // A shaping coefficient the analysis left at 4.0 or above would wrap in
    // 16 bits and turn the feedback round; every conversion saturates, and
    // NaN becomes 0.
    SilkEncoderState st{};
    st.shaping_lpc_order = 16;
    st.predict_lpc_order = 16;
    SilkEncoderFrameControl fc{};
    const float nan = std::nanf("");
    const float inf = INFINITY;
    const float ar[6] = {4.2f, -4.3f, 3.999f, 1.5f, nan, inf};
    // Q13 is the value times 8192: 3.999 gives 32759.8, rounded to 32760, while 4.2 would give
    // about 34406 and stops at 32767.
    const std::int16_t ar_q13[6] = {32767, -32768, 32760, 12288, 0, 32767};
    for (int i = 0; i < 6; ++i) fc.ar2[i] = ar[i];
    fc.pred_coef[1][0] = 9.0f;
    fc.ltp_coef[0] = -3.0f;
    fc.lambda = nan;
    fc.tilt[0] = -inf;
    fc.gains[0] = inf;
    fc.gains[1] = 1.5f;
    SilkNsqParams q;
    silk_nsq_params(&st, &fc, &q);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(q.ar2_q13[0][i], ar_q13[i]) << ar[i];
    // 9.0 in Q12 would be 36864, and -3.0 in Q14 would be -49152; neither fits 16 bits.
    EXPECT_EQ(q.pred_coef_q12[1][0], 32767);
    EXPECT_EQ(q.ltp_coef_q14[0], -32768);
    EXPECT_EQ(q.lambda_q10, 0);
    // Written as a subtraction because 2147483648 does not fit a 32-bit int, so the minimum cannot
    // be spelled as one negated int literal.
    EXPECT_EQ(q.tilt_q14[0], -2147483647 - 1);
    // The gain's ceiling lies 640 below 2^31, just under 32768.0 in Q16.
    EXPECT_EQ(q.gains_q16[0], 2147483008);
    EXPECT_EQ(q.gains_q16[1], 98304);
}

}  // namespace
