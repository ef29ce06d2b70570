// Noise-shaping quantiser: the float-to-fixed bridge of the frame's
// parameters, and the single-path quantiser.  While it chooses one pulse per
// sample it runs the decoder's own synthesis, so its output history is the
// decoder's output before the high-pass, bit for bit.
#include <cstring>

#include "codec/silk/fixed_bodies.h"
#include "codec/silk/internal.h"

using namespace silk;

// Clears histories and filter states, then sets the inverse gain to 1.0 in Q16.
// silk_nsq_inverse_gain never returns more than 32767, so the first subframe after a reset counts
// as a gain change; rescaling the zeroed histories leaves them zero.
void silk_nsq_reset(SilkNsqState* nsq) {
    std::memset(nsq, 0, sizeof(*nsq));
    nsq->previous_lag = 100;
    nsq->previous_inverse_gain_q16 = 65536;
}

void silk_nsq_params(const SilkEncoderState* st, const SilkEncoderFrameControl* fc, SilkNsqParams* q) {
    std::memset(q, 0, sizeof(*q));
    for (int k = 0; k < 4; ++k) {
        // A shaping coefficient the analysis could not bring below 4.0 would
        // wrap in 16 bits; it saturates instead.
        for (std::int32_t i = 0; i < st->shaping_lpc_order; ++i) {
            q->ar2_q13[k][i] = silk_round_to_i16(fc->ar2[16 * k + i] * 8192.0f);
        }
        const std::int32_t lf_ar = silk_round_to_int(fc->lf_ar_shaping[k] * 16384.0f);
        const std::int32_t lf_ma = silk_round_to_int(fc->lf_ma_shaping[k] * 16384.0f);
        // Two signed 16-bit values share one word: the AR part on top, the MA part below. The mask
        // matters for a negative MA value: -1 must become 0xFFFF, or its sign bits would overwrite
        // the AR half.
        q->lf_shaping_q14[k] = static_cast<std::int32_t>((static_cast<std::uint32_t>(lf_ar) << 16) |
                                                         (static_cast<std::uint32_t>(lf_ma) & 0xFFFFu));
        q->tilt_q14[k] = silk_round_to_int(fc->tilt[k] * 16384.0f);
        q->harm_shape_gain_q14[k] = silk_round_to_int(fc->harm_shape_gain[k] * 16384.0f);
    }
    q->lambda_q10 = silk_round_to_int(fc->lambda * 1024.0f);
    for (int i = 0; i < 20; ++i) q->ltp_coef_q14[i] = silk_round_to_i16(fc->ltp_coef[i] * 16384.0f);
    for (int s = 0; s < 2; ++s) {
        for (std::int32_t i = 0; i < st->predict_lpc_order; ++i) {
            q->pred_coef_q12[s][i] = silk_round_to_i16(fc->pred_coef[s][i] * 4096.0f);
        }
    }
    for (int k = 0; k < 4; ++k) {
        const float g = fc->gains[k] * 65536.0f;
        // A Q16 gain leaves the 32-bit range at 32768.0, so it is held at a value a float
        // represents exactly before it is rounded.
        if (g > 2147483008.0f) {
            q->gains_q16[k] = 2147483008;
        } else if (g < -2147483008.0f) {
            q->gains_q16[k] = -2147483008;
        } else {
            q->gains_q16[k] = silk_round_to_int(g);
        }
    }
    // Signal type 0 is the one treated as voiced by both quantisers. The scale weakens the
    // long-term prediction taken from the previous frame and has no use in other frames.
    q->ltp_scale_q14 = fc->ix.signal_type == 0 ? SILK_LTP_SCALES_Q14[fc->ix.ltp_scale_index] : 0;
}

void silk_quantize_excitation(SilkEncoderState* st, SilkEncoderFrameControl* fc, const float* x,
                              std::int8_t* pulses, std::int32_t lbrr) {
    SilkNsqParams q;
    silk_nsq_params(st, fc, &q);
    std::int16_t x16[SILK_MAX_FRAME];
    for (std::int32_t i = 0; i < st->frame_length; ++i) x16[i] = silk_round_to_i16(x[i]);
    // The two passes keep separate histories, so a pass with lbrr set leaves the state of the main
    // signal untouched.
    SilkNsqState* nsq = lbrr ? &st->nsq_lbrr : &st->nsq;
    // Warping forces the delayed-decision path even with a single state, because the plain
    // quantiser has no warped shaping filter.
    if (st->nsq_states > 1 || st->warping_q16 > 0) {
        silk_nsq_delayed_decision(st, fc, nsq, x16, pulses, &q);
    } else {
        silk_nsq_plain(st, fc, nsq, x16, pulses, &q);
    }
}

void silk_quantize_without_pulses(SilkEncoderState* st, SilkEncoderFrameControl* fc, const float* x,
                                  std::int8_t* pulses) {
    SilkNsqParams q;
    silk_nsq_params(st, fc, &q);
    // A rate weight this large puts every residual (at most 64 in Q10) inside
    // the dead zone around 0: -t2 and t3 both exceed 65536.
    q.lambda_q10 = 1 << 18;
    std::int16_t x16[SILK_MAX_FRAME];
    for (std::int32_t i = 0; i < st->frame_length; ++i) x16[i] = silk_round_to_i16(x[i]);
    // The main state still advances through the frame, so the next frame continues from the output
    // that these zero pulses produce.
    silk_nsq_plain(st, fc, &st->nsq, x16, pulses, &q);
}

// Picks the coefficients of subframe k. With interpolation, subframes 0 and 1 use predictor set 0
// and subframes 2 and 3 use set 1; without it, (k >> 1) | 1 is 1 for each k, so set 1 serves the
// whole frame.
SilkNsqSubframeCoefs silk_nsq_subframe_coefs(const SilkNsqParams* q, std::int32_t k, bool interpolated) {
    return {q->pred_coef_q12[(k >> 1) | (interpolated ? 0 : 1)],
            q->ltp_coef_q14 + SILK_LTP_ORDER * k,
            q->ar2_q13[k],
            silk_nsq_harmonic_packed(q->harm_shape_gain_q14[k]),
            q->tilt_q14[k],
            q->lf_shaping_q14[k],
            q->gains_q16[k]};
}

// Puts a quarter of the gain in the low half and half of it in the high half: 8192 gives 2048 and
// 4096. The gain must not be negative, since the low part is not masked and its sign bits would
// spill upwards.
std::int32_t silk_nsq_harmonic_packed(std::int32_t gain_q14) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(gain_q14 >> 2) |
                                     (static_cast<std::uint32_t>(gain_q14 >> 1) << 16));
}

// Returns about 2^32 / gain, the reciprocal in Q16: a gain of 4.0 (262144) gives about 16384. The
// floor of 1 avoids a division by zero, and the cap keeps the result within the 16 bits that
// silk_nsq_scale_to_gain casts it to. Gains of 2.0 and below therefore share one inverse.
std::int32_t silk_nsq_inverse_gain(std::int32_t gain_q16) {
    std::int32_t inv = silk_inverse32(gain_q16 > 1 ? gain_q16 : 1, 32);
    return inv < 32767 ? inv : 32767;
}

// The filters run on signals divided by the subframe gain, so a gain change means rescaling their
// memory. This handles the shared histories and the input, and hands back the ratio in adj so that
// the caller can rescale its own short-term states. adj is written only when the result is true.
bool silk_nsq_scale_to_gain(SilkNsqState* nsq, std::int32_t* ltp_state, const std::int16_t* rewhitened,
                            std::int32_t* x_sc, const std::int16_t* x, std::int32_t k, std::int32_t subframe_length,
                            std::int32_t lag, bool voiced, std::int32_t gain_q16, std::int32_t ltp_scale_q14,
                            std::int32_t* adj) {
    const std::int32_t inv = silk_nsq_inverse_gain(gain_q16);
    if (nsq->rewhitened) {
        // Both forms give the same scale: an ltp_scale of 16384 (1.0 in Q14) times inv, shifted by
        // 2, equals inv << 16. Multiplying by a sample then yields Q16. Only subframe 0 is
        // attenuated, as its history comes wholly from the previous frame.
        const std::int32_t m = k == 0 ? shl_w(inv * static_cast<std::int16_t>(ltp_scale_q14), 2) : shl_w(inv, 16);
        // The lag + 2 newest words are enough: the long-term filter is centred on the lag and
        // reaches two samples further back.
        for (std::int32_t i = nsq->ltp_index - lag - 2; i < nsq->ltp_index; ++i) {
            ltp_state[i] = mul_w(m, rewhitened[i]);
        }
    }
    const bool changed = inv != nsq->previous_inverse_gain_q16;
    if (changed) {
        *adj = silk_div32_q16(inv, nsq->previous_inverse_gain_q16);
        for (std::int32_t i = nsq->shaping_index - 4 * subframe_length; i < nsq->shaping_index; ++i) {
            nsq->shaping_history_q10[i] = mul_ww(*adj, nsq->shaping_history_q10[i]);
        }
        // A state just rebuilt from re-whitened output already carries the new gain; scaling it
        // again would apply the change twice.
        if (voiced && !nsq->rewhitened) {
            for (std::int32_t i = nsq->ltp_index - lag - 2; i < nsq->ltp_index; ++i) {
                ltp_state[i] = mul_ww(*adj, ltp_state[i]);
            }
        }
    }
    const std::int16_t* xk = x + k * subframe_length;
    // Q16 times an integer sample, shifted by 6, is Q10. With inv 16384 and a sample of 1000 the
    // result is 256000, that is 250.0. The product of two 16-bit values cannot overflow.
    for (std::int32_t i = 0; i < subframe_length; ++i) x_sc[i] = (static_cast<std::int16_t>(inv) * xk[i]) >> 6;
    nsq->previous_inverse_gain_q16 = inv;
    return changed;
}

// Slides the frame just coded into the first half of both histories, where the next frame looks
// for its past. Both must be completely written by then.
void silk_nsq_end_frame(SilkNsqState* nsq, const SilkEncoderFrameControl* fc, std::int32_t frame_length) {
    nsq->previous_lag = fc->pitch_lags[3];
    std::memmove(nsq->output_history, nsq->output_history + frame_length,
                 sizeof(std::int16_t) * static_cast<std::size_t>(frame_length));
    std::memmove(nsq->shaping_history_q10, nsq->shaping_history_q10 + frame_length,
                 sizeof(std::int32_t) * static_cast<std::size_t>(frame_length));
}

// Runs past output through the current short-term predictor to get the residual that long-term
// prediction needs. The source window moves with k, but the result always ends at frame_length,
// which is why callers set ltp_index back to the frame length.
void silk_nsq_rewhiten(const SilkNsqState* nsq, std::int16_t* rewhitened, const std::int16_t* a_q12,
                       std::int32_t lag, std::int32_t k, std::int32_t frame_length, std::int32_t subframe_length,
                       std::int32_t order) {
    // The extra `order` samples let the zeroed filter state fill up. With a frame of 320, lag 100
    // and order 16, start is 202 and the first fully valid residual is at 218, exactly ltp_index -
    // lag - 2, the oldest word read later.
    std::int32_t start = frame_length - lag - order - 2;
    if (start < 0) start = 0;
    std::int32_t state[SILK_MAX_ORDER] = {};
    silk_ma_filter(nsq->output_history + start + k * subframe_length, a_q12, state, rewhitened + start,
                   frame_length - start, order);
}

// The hot state lives in locals for the subframe.  The shaping memory moves
// by one word a sample: a window sliding over `line` (oldest words first)
// stands in for the moves.
void silk_nsq_subframe_scalar(SilkNsqSubframe* sf) {
    const std::int32_t L = sf->length;
    const std::int32_t order = sf->order;
    const std::int32_t shaping_order = sf->shaping_order;
    const std::int32_t lag = sf->lag;
    const std::int32_t tilt = sf->tilt_q14;
    const std::int32_t lf = sf->lf_q14;
    const std::int32_t harm_packed = sf->harm_packed;
    const std::int32_t gain = sf->gain_q16;
    const std::int16_t* a = sf->a_q12;
    const std::int16_t* b = sf->b_q14;
    const std::int16_t* ar = sf->ar_q13;
    const SilkNsqDecisionRule rule = silk_nsq_decision_rule(sf->offset_q10, sf->lambda_q10);

    std::int32_t seed = sf->seed;
    std::int32_t lf_state = sf->lf_state_q12;
    std::int32_t* lpc = sf->lpc_q14;
    std::int32_t* shaping = sf->shaping_q10;
    std::int32_t* ltp = sf->ltp_q16;
    std::int32_t line[SILK_MAX_ORDER + SILK_MAX_FRAME / 4];
    // The saved state has its newest word first, so it is reversed on the way in and again on the
    // way out.
    for (std::int32_t j = 0; j < shaping_order; ++j) line[shaping_order - 1 - j] = sf->ar_state_q14[j];

    for (std::int32_t i = 0; i < L; ++i) {
        seed = silk_next_random(seed);
        // Either 0 or -1, used as a mask: (v ^ -1) - (-1) negates v, while 0 leaves it alone.
        const std::int32_t dither = seed >> 31;

        // Wrapping sums do not depend on their order: two run side by side.
        const std::int32_t* p = lpc + i;
        std::uint32_t even = 0, odd = 0;
        // Taps are taken in pairs, so the order is expected to be even.
        for (std::int32_t j = 0; j < order; j += 2) {
            even += static_cast<std::uint32_t>(mul_w(p[-j], a[j]));
            odd += static_cast<std::uint32_t>(mul_w(p[-j - 1], a[j + 1]));
        }
        const std::int32_t lpc_pred = static_cast<std::int32_t>(even + odd);

        std::int32_t ltp_pred = 0;
        if (sf->voiced) {
            // Reads the excitation from lag - 2 to lag + 2 samples back: for a lag of 100, ltp[i -
            // 98] down to ltp[i - 102]. Q16 times Q14 leaves the prediction in Q14.
            const std::int32_t* d = ltp + i - lag + 2;
            for (std::int32_t j = 0; j < SILK_LTP_ORDER; ++j) ltp_pred = add_w(ltp_pred, mul_w(d[-j], b[j]));
        }

        // Noise feedback through the shaping filter, which runs on the
        // reconstructed short-term signal.
        std::int32_t* w = line + shaping_order + i;
        w[0] = p[0];
        std::uint32_t ar_even = 0, ar_odd = 0;
        for (std::int32_t j = 0; j < shaping_order; j += 2) {
            ar_even += static_cast<std::uint32_t>(mul_w(w[-j], ar[j]));
            ar_odd += static_cast<std::uint32_t>(mul_w(w[-j - 1], ar[j + 1]));
        }
        std::int32_t n_ar = static_cast<std::int32_t>(ar_even + ar_odd);
        // The filter sum is Q11 (Q14 state times Q13 coefficient, less 16 bits), hence the halving
        // to reach Q10. The tilt term is already Q10.
        n_ar = add_w(n_ar >> 1, mul_w(lf_state, tilt));

        const std::int32_t n_lf = silk_nsq_lf_feedback(shaping[i - 1], lf_state, lf);

        // A lag of 0 means there is no earlier pitch period to shape against.
        const std::int32_t n_ltp = lag > 0 ? silk_nsq_harmonic_feedback(shaping + i - lag + 1, harm_packed) : 0;

        const SilkNsqDecision q = silk_nsq_decide(rule, sf->x_sc[i], lpc_pred, ltp_pred, n_ltp, n_ar, n_lf, dither);
        const std::int32_t pulse = q.pulse, lpc_exc = q.lpc_exc_q10, y = q.y_q10;
        sf->pulses[i] = static_cast<std::int8_t>(pulse);
        sf->out[i] = sat16(rshr(mul_ww(y, gain), 10));

        // The states need different signals: the predictor takes the plain reconstruction y, as
        // the decoder does, while the shaping states take y less the noise feedback. Storing the
        // feedback in lpc or ltp would break the match with the decoder.
        lpc[i + 1] = shl_w(y, 4);
        lf_state = shl_w(sub_w(y, n_ar), 2);
        shaping[i] = sub_w(sub_w(y, n_ar), n_lf);
        ltp[i] = shl_w(lpc_exc, 6);
        // The pulse feeds the dither generator, so the next sign depends on the pulses already
        // chosen. The decoder makes the same update and stays in step.
        seed = add_w(seed, pulse);
    }
    for (std::int32_t j = 0; j < shaping_order; ++j) sf->ar_state_q14[j] = line[shaping_order - 1 + L - j];
    sf->seed = seed;
    sf->lf_state_q12 = lf_state;
}

// Runs the four subframes in order: choose the lag, re-whiten if needed, rescale to the new gain,
// then quantise. Re-whitening must come before scaling, which turns its output into the long-term
// state.
void silk_nsq_plain(const SilkEncoderState* st, SilkEncoderFrameControl* fc, SilkNsqState* nsq,
                    const std::int16_t* x, std::int8_t* pulses, const SilkNsqParams* q) {
    const std::int32_t n = st->frame_length;
    const std::int32_t L = st->subframe_length;
    const std::int32_t order = st->predict_lpc_order;
    const std::int32_t shaping_order = st->shaping_lpc_order;
    const bool voiced = fc->ix.signal_type == 0;
    const std::int32_t offset = SILK_QUANT_OFFSETS_Q10[fc->ix.signal_type][fc->ix.offset_type];
    const std::int32_t lambda = q->lambda_q10;
    const bool interpolated = fc->ix.nlsf_interp_q2 != 4;

    std::int32_t ltp_state[2 * SILK_MAX_FRAME] = {};
    std::int16_t rewhitened[2 * SILK_MAX_FRAME];
    std::int32_t x_sc[SILK_MAX_FRAME / 4];

    nsq->seed = fc->ix.seed;
    // Frames that are not voiced keep the previous frame's last lag throughout, for harmonic
    // shaping only.
    std::int32_t lag = nsq->previous_lag;
    nsq->ltp_index = n;
    nsq->shaping_index = n;
    // The first n words hold the previous frame's output, so re-whitening can read across the
    // frame boundary.
    std::int16_t* out = nsq->output_history + n;

    for (std::int32_t k = 0; k < 4; ++k) {
        const auto [a, b, ar, harm_packed, tilt, lf, gain] = silk_nsq_subframe_coefs(q, k, interpolated);

        nsq->rewhitened = 0;
        if (voiced) {
            lag = fc->pitch_lags[k];
            if (silk_nsq_rewhitens(k, interpolated)) {
                silk_nsq_rewhiten(nsq, rewhitened, a, lag, k, n, L, order);
                nsq->rewhitened = 1;
                nsq->ltp_index = n;
            }
        }

        std::int32_t adj = 0;
        if (silk_nsq_scale_to_gain(nsq, ltp_state, rewhitened, x_sc, x, k, L, lag, voiced, gain, q->ltp_scale_q14,
                                   &adj)) {
            nsq->lf_shaping_state_q12 = mul_ww(adj, nsq->lf_shaping_state_q12);
            for (int i = 0; i < 32; ++i) nsq->lpc_state_q14[i] = mul_ww(adj, nsq->lpc_state_q14[i]);
            for (int i = 0; i < 16; ++i) nsq->ar_shaping_state_q14[i] = mul_ww(adj, nsq->ar_shaping_state_q14[i]);
        }

        // Pointers aim at the newest or next word, so negative indices reach the past:
        // lpc_state_q14 + 31 is the latest of the 32 carried samples.
        SilkNsqSubframe sf{x_sc, a, b, ar, L, order, shaping_order, voiced ? 1 : 0, lag, harm_packed, tilt, lf, gain,
                           offset, lambda, nsq->seed, nsq->lf_shaping_state_q12, nsq->lpc_state_q14 + 31,
                           nsq->ar_shaping_state_q14, nsq->shaping_history_q10 + nsq->shaping_index,
                           ltp_state + nsq->ltp_index, pulses + k * L, out + k * L};
        SILK_FIXED_BODIES.nsq_subframe(&sf);
        // Seed and low-frequency state are held by value in the struct and must be copied back;
        // the arrays were updated in place.
        nsq->seed = sf.seed;
        nsq->lf_shaping_state_q12 = sf.lf_state_q12;
        nsq->shaping_index += L;
        nsq->ltp_index += L;
        std::memmove(nsq->lpc_state_q14, nsq->lpc_state_q14 + L, 32 * sizeof(std::int32_t));
    }

    silk_nsq_end_frame(nsq, fc, n);
}
