// Excitation, long-term (LTP) and short-term (LPC) synthesis of one frame, and
// the small filters shared with concealment and comfort noise.
#include <cstring>

#include "codec/silk/fixed_bodies.h"
#include "codec/silk/internal.h"

using namespace silk;

// Approximates a / b in Q16. Both are shifted up to leave one spare bit, a truncated reciprocal of
// b gives a first quotient, and one correction from the remainder sharpens it. Both must be
// positive: b = 0 would divide by zero at the reciprocal.
std::int32_t silk_div32_q16(std::int32_t a, std::int32_t b) {
    const int ha = silk_clz32(static_cast<std::uint32_t>(a)) - 1;
    std::int32_t an = shl_w(a, ha);
    const int hb = silk_clz32(static_cast<std::uint32_t>(b)) - 1;
    const std::int32_t bn = shl_w(b, hb);
    const std::int32_t i = 0x1FFFFFFF / (bn >> 16);
    std::int32_t r = smulw(an, i);
    an = sub_w(an, shl_w(smmul(bn, r), 3));
    r = add_w(r, smulw(an, i));
    const int s = 29 + ha - hb - 16;
    return silk_shift_sat(r, s);
}

// Writes the prediction error of each sample. state[d] holds in Q12 what the samples so far
// predict d steps ahead, so no input history is needed. The update runs upwards because each entry
// takes its neighbour's old value.
void silk_ma_filter_scalar(const std::int16_t* in, const std::int16_t* coef, std::int32_t* state, std::int16_t* out,
                           std::int32_t len, std::int32_t order) {
    for (std::int32_t n = 0; n < len; ++n) {
        const std::int32_t x = in[n];
        const std::int32_t y = rshr(sub_w(x * 4096, state[0]), 12);
        for (std::int32_t d = 0; d < order - 1; ++d) state[d] = add_w(state[d + 1], x * coef[d]);
        state[order - 1] = x * coef[order - 1];
        out[n] = sat16(y);
    }
}

static inline std::int32_t add_sat32(std::int32_t a, std::int32_t b) {
    const std::int64_t s = static_cast<std::int64_t>(a) + b;
    return s > 2147483647 ? 2147483647 : (s < -2147483647 - 1 ? -2147483647 - 1 : static_cast<std::int32_t>(s));
}

// All-pole synthesis with the newest value at S[order - 1]. States are Q14 and coefficients Q12,
// so smulw leaves Q10, as does gain_q26 times a sample.
void silk_lpc_synthesis_even(const std::int16_t* in, const std::int16_t* coef, std::int32_t gain_q26,
                             std::int32_t* S, std::int16_t* out, std::int32_t len, std::int32_t order) {
    for (std::int32_t n = 0; n < len; ++n) {
        std::int32_t acc = 0;
        for (std::int32_t m = 0; m < order; ++m) acc = add_w(acc, smulw(S[order - 1 - m], coef[m]));
        acc = add_sat32(acc, smulw(gain_q26, in[n]));
        out[n] = sat16(rshr(acc, 10));
        for (std::int32_t m = 0; m < order - 1; ++m) S[m] = S[m + 1];
        // Limited so that the factor of 16 into Q14 cannot overflow: (2^27 - 1) * 16 = 2147483632.
        const std::int32_t lim = acc > (1 << 27) - 1 ? (1 << 27) - 1 : (acc < -(1 << 27) ? -(1 << 27) : acc);
        S[order - 1] = lim * 16;
    }
}

// Same arithmetic as silk_lpc_synthesis_even with order 16, unrolled, so a change to one belongs
// in the other.
void silk_lpc_synthesis_order16(const std::int16_t* in, const std::int16_t* coef, std::int32_t gain_q26,
                                std::int32_t* S, std::int16_t* out, std::int32_t len) {
    for (std::int32_t n = 0; n < len; ++n) {
        std::int32_t acc = smulw(S[15], coef[0]);
        acc = add_w(acc, smulw(S[14], coef[1]));
        acc = add_w(acc, smulw(S[13], coef[2]));
        acc = add_w(acc, smulw(S[12], coef[3]));
        acc = add_w(acc, smulw(S[11], coef[4]));
        acc = add_w(acc, smulw(S[10], coef[5]));
        acc = add_w(acc, smulw(S[9], coef[6]));
        acc = add_w(acc, smulw(S[8], coef[7]));
        acc = add_w(acc, smulw(S[7], coef[8]));
        acc = add_w(acc, smulw(S[6], coef[9]));
        acc = add_w(acc, smulw(S[5], coef[10]));
        acc = add_w(acc, smulw(S[4], coef[11]));
        acc = add_w(acc, smulw(S[3], coef[12]));
        acc = add_w(acc, smulw(S[2], coef[13]));
        acc = add_w(acc, smulw(S[1], coef[14]));
        acc = add_w(acc, smulw(S[0], coef[15]));
        acc = add_sat32(acc, smulw(gain_q26, in[n]));
        out[n] = sat16(rshr(acc, 10));
        std::memmove(S, S + 1, 15 * sizeof(std::int32_t));
        const std::int32_t lim = acc > (1 << 27) - 1 ? (1 << 27) - 1 : (acc < -(1 << 27) ? -(1 << 27) : acc);
        S[15] = lim * 16;
    }
}

// Prediction error from plain 16-bit history with the newest sample at S[0], the opposite order to
// the synthesis filters. The prediction wraps, but the subtraction is done in 64 bits and clamped.
void silk_lpc_analysis_i16(const std::int16_t* in, const std::int16_t* coef, std::int16_t* S, std::int16_t* out,
                           std::int32_t len, std::int32_t order) {
    for (std::int32_t n = 0; n < len; ++n) {
        const std::int32_t x = in[n];
        std::int32_t pred = 0;
        for (std::int32_t m = 0; m < order; ++m) pred = add_w(pred, S[m] * coef[m]);
        const std::int64_t y64 = static_cast<std::int64_t>(x) * 4096 - pred;
        const std::int32_t y = y64 > 2147483647 ? 2147483647 : (y64 < -2147483647 - 1 ? -2147483647 - 1 : static_cast<std::int32_t>(y64));
        out[n] = sat16(rshr(y, 12));
        for (std::int32_t m = order - 1; m > 0; --m) S[m] = S[m - 1];
        S[0] = static_cast<std::int16_t>(x);
    }
}

namespace {

// The order is a template argument for the two orders the decoder uses, so the
// tap loop unrolls; sums wrap modulo 2^32, so their order does not matter.
template <int ORDER>
void short_term(std::int32_t* S, const std::int16_t* A, const std::int32_t* residual, std::int32_t* sig_q10,
                std::int32_t L) {
    for (std::int32_t i = 0; i < L; ++i) {
        std::int32_t pred = 0;
        // The 16 words before S[16 + i] are the past, so order 10 reads the last ten of them. Each
        // output is stored in Q14 right away, since the next sample needs it.
        for (int j = 0; j < ORDER; ++j) pred = add_w(pred, smulw(S[16 + i - 1 - j], A[j]));
        const std::int32_t v = add_w(residual[i], pred);
        S[16 + i] = shl_w(v, 4);
        sig_q10[i] = v;
    }
}

}  // namespace

void silk_short_term_scalar(std::int32_t* memory, const std::int16_t* a_q12, const std::int32_t* residual,
                            std::int32_t* sig_q10, std::int32_t length, std::int32_t order) {
    if (order == 16) {
        short_term<16>(memory, a_q12, residual, sig_q10, length);
    } else {
        short_term<10>(memory, a_q12, residual, sig_q10, length);
    }
}

const SilkFixedBodies SILK_FIXED_SCALAR_BODIES = {silk_short_term_scalar, silk_ma_filter_scalar,
                                                  silk_nsq_subframe_scalar};
#if defined(__SSE2__)
const SilkFixedBodies SILK_FIXED_BODIES = {silk_short_term_sse2, silk_ma_filter_sse2, silk_nsq_subframe_sse2};
#else
const SilkFixedBodies SILK_FIXED_BODIES = SILK_FIXED_SCALAR_BODIES;
#endif

void silk_ma_filter(const std::int16_t* in, const std::int16_t* coef_q12, std::int32_t* state, std::int16_t* out,
                    std::int32_t len, std::int32_t order) {
    SILK_FIXED_BODIES.ma_filter(in, coef_q12, state, out, len, order);
}

// Short-term synthesis of one subframe on the decoder's Q14 memory; shared with concealment.
void silk_short_term_subframe(SilkDecoderState* st, const std::int16_t* A, const std::int32_t* residual,
                              std::int32_t* sig_q10, std::int32_t L) {
    std::int32_t* S = st->lpc_state_q14;
    SILK_FIXED_BODIES.short_term(S, A, residual, sig_q10, L, st->lpc_order == 16 ? 16 : 10);
    // The last 16 Q14 values move to the front as history for the next subframe, for either order.
    std::memmove(S, S + L, 16 * sizeof(std::int32_t));
}

// The filter memories hold signal divided by the gain, so when the gain changes they are
// multiplied by a, the new inverse gain over the old. This has to run before the subframe is
// filtered, with ltp_end at the next free entry of ltp_state_q16.
void silk_rescale_to_subframe_gain(SilkDecoderState* st, const SilkFrameParams* p, std::int32_t k, std::int32_t lag,
                                   std::int32_t ltp_end, std::int32_t voiced) {
    const std::int32_t n = st->frame_length;
    const std::int32_t L = st->subframe_length;
    const std::int32_t order = st->lpc_order;
    const std::int32_t G = p->gains_q16[k];

    std::int32_t inv = silk_inverse32(G > 1 ? G : 1, 32);
    if (inv > 32767) inv = 32767;
    // The division is approximate, so equal gains get exactly 65536, the value that skips the LTP
    // rescaling below.
    const std::int32_t a = inv == st->prev_inv_gain_q16 ? 65536 : silk_div32_q16(inv, st->prev_inv_gain_q16);

    if (voiced) {
        const std::int32_t interpolating = p->nlsf_interp_q2 < 4 ? 1 : 0;
        // The mask is 1 when the two halves have interpolated coefficients, so k = 0 and 2 rebuild
        // the LTP memory; otherwise it is 3 and just k = 0 does.
        if ((k & (3 - 2 * interpolating)) == 0) {
            // The filter starts with an empty state, so order extra samples are run and their
            // output ignored: n = 320, lag = 100 and order = 16 start at 202, and entries 218 to
            // 319, lag + 2 of them, are used.
            std::int32_t start = n - lag - order - 2;
            if (start < 0) start = 0;
            std::int16_t local[SILK_MAX_FRAME];
            std::memset(local, 0, sizeof(std::int16_t) * n);
            std::int32_t ma_state[16] = {};
            silk_ma_filter(st->history + start + k * L, p->lpc_q12[k >> 1], ma_state, local + start, n - start, order);
            std::int32_t g32 = shl_w(inv, 16);
            if (k == 0) g32 = shl_w(inv * static_cast<std::int16_t>(p->ltp_scale_q14), 2);
            // Covers lag + 2 entries, since the fifth LTP tap reaches two samples past the lag.
            for (std::int32_t i = 0; i <= lag + 1; ++i) {
                st->ltp_state_q16[ltp_end - 1 - i] = smulw(g32, local[n - 1 - i]);
            }
        } else if (a != 65536) {
            for (std::int32_t i = 0; i <= lag + 1; ++i) {
                st->ltp_state_q16[ltp_end - 1 - i] = smulw(a, st->ltp_state_q16[ltp_end - 1 - i]);
            }
        }
    }
    for (int j = 0; j < 16; ++j) st->lpc_state_q14[j] = smulw(a, st->lpc_state_q14[j]);
    st->prev_inv_gain_q16 = inv;
}

// Turns pulses into signed excitation, adds long-term then short-term prediction by quarter
// frames, applies the gain and writes to history and out. It may change the lags and LTP taps in p
// for subframes 0 and 1.
void silk_synthesize_frame(SilkDecoderState* st, SilkFrameParams* p, std::int16_t* out, const std::int32_t* pulses) {
    const std::int32_t n = st->frame_length;
    const std::int32_t L = st->subframe_length;
    const std::int32_t offset = SILK_QUANT_OFFSETS_Q10[p->signal_type][p->offset_type];

    std::int32_t s = p->seed;
    for (std::int32_t i = 0; i < n; ++i) {
        s = silk_next_random(s);
        const std::int32_t e = add_w(shl_w(pulses[i], 10), offset);
        // The sign covers the offset too: a pulse of 2 with an offset of 100 gives 2148 or -2148.
        // The pulse is mixed into s afterwards, so it affects the signs that follow.
        st->excitation_q10[i] = s < 0 ? -e : e;
        s = add_w(s, pulses[i]);
    }

    std::int32_t w = n;
    std::int32_t sig_q10[SILK_MAX_FRAME / 4];

    for (std::int32_t k = 0; k < 4; ++k) {
        const std::int16_t* A = p->lpc_q12[k >> 1];
        std::int16_t* B = p->ltp_q14 + 5 * k;
        const std::int32_t G = p->gains_q16[k];

        std::int32_t voiced = p->signal_type == 0 ? 1 : 0;
        // An unvoiced frame after a loss that followed voiced speech runs its first half as
        // voiced, with the old lag and a single middle tap of 4096, a gain of 0.25 in Q14.
        if (st->loss_count != 0 && st->prev_signal_type == 0 && p->signal_type == 1 && k < 2) {
            B[0] = 0;
            B[1] = 0;
            B[2] = 4096;
            B[3] = 0;
            B[4] = 0;
            voiced = 1;
            p->pitch_lags[k] = st->prev_lag;
        }

        std::int32_t T = p->pitch_lags[k];
        if (voiced) {
            // The lag kept from a loss at start-up is the unscaled reset value
            // (0 or 1 sample) and is used as it is in subframes 0 and 1.  Only
            // lags that would read past the state buffer are raised, and lags
            // above n - 2 (corrupt streams) lowered.
            const std::int32_t low = w + L + 2 - 2 * SILK_MAX_FRAME;
            if (T < 0) T = 0;
            if (T < low) T = low;
            if (T > n - 2) T = n - 2;
        }
        silk_rescale_to_subframe_gain(st, p, k, T, w, voiced);

        std::int32_t* res = st->residual_q10 + k * L;
        const std::int32_t* exc = st->excitation_q10 + k * L;
        if (voiced) {
            // Tap j reads lag T - 2 + j, so B[2] sits on T itself. Fixed before the loop because w
            // moves on with each sample.
            const std::int32_t pstart = w - T + 2;
            for (std::int32_t i = 0; i < L; ++i) {
                std::int32_t pred = 0;
                for (int j = 0; j < 5; ++j) pred = add_w(pred, smulw(st->ltp_state_q16[pstart + i - j], B[j]));
                const std::int32_t r = add_w(exc[i], rshr(pred, 4));
                res[i] = r;
                // Q10 to Q16, stored at once because a lag shorter than the subframe reads back
                // values made in this same loop.
                st->ltp_state_q16[w] = shl_w(r, 6);
                ++w;
            }
        } else {
            std::memcpy(res, exc, sizeof(std::int32_t) * L);
        }

        silk_short_term_subframe(st, A, res, sig_q10, L);
        // Has to reach history before the next subframe, because the rebuild at k = 2 filters the
        // samples of subframes 0 and 1.
        for (std::int32_t i = 0; i < L; ++i) st->history[n + k * L + i] = sat16(rshr(smulw(sig_q10[i], G), 10));
    }
    std::memcpy(out, st->history + n, sizeof(std::int16_t) * n);
}
