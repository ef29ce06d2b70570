// SSE2 bodies of the decoder's fixed-point filters (see fixed_bodies.h).
#if defined(__SSE2__)
#include <emmintrin.h>

#include "codec/silk/fixed_bodies.h"
#include "codec/silk/internal.h"

namespace {

// (m x a) >> 16 for a 32-bit m and a 16-bit a, exactly, from m's two halves:
// the high half h (signed) and the low half l (0..65535) give h x a +
// ((l x a) >> 16).  h x a comes from pmaddwd, two taps to a lane; (l x a) >> 16
// lies in -32768..32766 and is the unsigned high product of l and a less l
// where a is negative.  `negative` holds 0xFFFF in the lanes of negative a.
inline __m128i products(__m128i high, __m128i low, __m128i a, __m128i negative, __m128i ones) {
    const __m128i low_part = _mm_sub_epi16(_mm_mulhi_epu16(low, a), _mm_and_si128(low, negative));
    return _mm_add_epi32(_mm_madd_epi16(high, a), _mm_madd_epi16(low_part, ones));
}

inline std::int32_t sum_lanes(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

inline __m128i load(const std::int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Eight taps in the lanes of a vector, tap `first` in lane 7 down to tap
// first + 7 in lane 0 (so that lanes run oldest to newest like the memory),
// taps at or past ORDER zero.
template <int ORDER>
__m128i taps(const std::int16_t* a, int first) {
    alignas(16) std::int16_t lanes[8];
    for (int k = 0; k < 8; ++k) lanes[k] = first + 7 - k < ORDER ? a[first + 7 - k] : 0;
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}

// The two newest taps are summed in scalar from registers, so that the
// vector part of output i only needs outputs up to i - 3.  The memory is kept
// split into 16-bit halves as well, two zero words in front, and the eight
// outputs the newest vector taps reach are kept in registers and shifted one
// place per output: a vector load of values stored a moment before would
// stall on them.
template <int ORDER>
void short_term(std::int32_t* S, const std::int16_t* A, const std::int32_t* residual, std::int32_t* sig_q10,
                std::int32_t L) {
    constexpr int MAX_LENGTH = 120;
    std::int16_t high[2 + 16 + MAX_LENGTH];
    std::int16_t low[2 + 16 + MAX_LENGTH];
    high[0] = high[1] = low[0] = low[1] = 0;
    for (int m = 0; m < 16; ++m) {
        high[2 + m] = static_cast<std::int16_t>(S[m] >> 16);
        low[2 + m] = static_cast<std::int16_t>(S[m]);
    }
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    // Taps 2..9 on outputs i - 10 .. i - 3 (lanes in memory order), taps
    // 10..17 on outputs i - 18 .. i - 11, read from the split memory.
    const __m128i a_new = taps<ORDER>(A, 2);
    const __m128i neg_new = _mm_cmpgt_epi16(zero, a_new);
    const __m128i a_old = taps<ORDER>(A, 10);
    const __m128i neg_old = _mm_cmpgt_epi16(zero, a_old);
    __m128i new_high = load(high + 8);
    __m128i new_low = load(low + 8);
    std::int32_t o1 = S[15];
    std::int32_t o2 = S[14];
    const std::int32_t a0 = A[0];
    const std::int32_t a1 = A[1];
    for (std::int32_t i = 0; i < L; ++i) {
        __m128i acc = products(new_high, new_low, a_new, neg_new, ones);
        if constexpr (ORDER > 10) acc = _mm_add_epi32(acc, products(load(high + i), load(low + i), a_old, neg_old, ones));
        const std::int32_t pred = add_w(sum_lanes(acc), add_w(smulw(o1, a0), smulw(o2, a1)));
        const std::int32_t v = add_w(residual[i], pred);
        const std::int32_t s = shl_w(v, 4);
        sig_q10[i] = v;
        S[16 + i] = s;
        high[18 + i] = static_cast<std::int16_t>(s >> 16);
        low[18 + i] = static_cast<std::int16_t>(s);
        new_high = _mm_insert_epi16(_mm_srli_si128(new_high, 2), o2 >> 16, 7);
        new_low = _mm_insert_epi16(_mm_srli_si128(new_low, 2), o2 & 0xFFFF, 7);
        o2 = o1;
        o1 = s;
    }
}

// Eight taps as `taps` lays them out, for an order known at run time.
__m128i taps(const std::int16_t* a, int first, int order) {
    alignas(16) std::int16_t lanes[8];
    for (int k = 0; k < 8; ++k) lanes[k] = first + 7 - k < order ? a[first + 7 - k] : 0;
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}

// A line of Q14 words kept also as 16-bit halves for `products`.
struct SplitLine {
    std::int16_t high[17 + 16 + 120];
    std::int16_t low[17 + 16 + 120];
    void put(int at, std::int32_t v) {
        high[at] = static_cast<std::int16_t>(v >> 16);
        low[at] = static_cast<std::int16_t>(v);
    }
    // Taps first .. first + 7 on the words before `at`, the newest of them at at - first.
    __m128i sum(int at, int first, __m128i a, __m128i negative, __m128i ones) const {
        return products(load(high + at - first - 7), load(low + at - first - 7), a, negative, ones);
    }
};

}  // namespace

// The scalar body's steps; the prediction and the shaping filter take their
// two newest taps in scalar and the others (up to 16 more) from `products`
// on memories kept in halves.
void silk_nsq_subframe_sse2(SilkNsqSubframe* sf) {
    const std::int32_t L = sf->length;
    const std::int32_t order = sf->order;
    const std::int32_t shaping_order = sf->shaping_order;
    const std::int32_t lag = sf->lag;
    const std::int32_t tilt = sf->tilt_q14;
    const std::int32_t lf = sf->lf_q14;
    const std::int32_t harm_packed = sf->harm_packed;
    const std::int32_t gain = sf->gain_q16;
    const std::int16_t* b = sf->b_q14;
    const SilkNsqDecisionRule rule = silk_nsq_decision_rule(sf->offset_q10, sf->lambda_q10);

    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    const std::int32_t a0 = sf->a_q12[0], a1 = sf->a_q12[1];
    const __m128i a_new = taps(sf->a_q12, 2, order), a_old = taps(sf->a_q12, 10, order);
    const __m128i a_new_neg = _mm_cmpgt_epi16(zero, a_new), a_old_neg = _mm_cmpgt_epi16(zero, a_old);
    const std::int32_t ar0 = sf->ar_q13[0], ar1 = sf->ar_q13[1];
    const __m128i ar_new = taps(sf->ar_q13, 2, shaping_order), ar_old = taps(sf->ar_q13, 10, shaping_order);
    const __m128i ar_new_neg = _mm_cmpgt_epi16(zero, ar_new), ar_old_neg = _mm_cmpgt_epi16(zero, ar_old);
    const bool long_lpc = order > 10, long_ar = shaping_order > 10;

    // The prediction memory in halves: lpc[m] at BASE + m, from m = -BASE on.
    constexpr int BASE = 17;
    std::int32_t* lpc = sf->lpc_q14;
    SplitLine pm, am;
    for (int m = -BASE; m <= 0; ++m) pm.put(BASE + m, lpc[m]);
    // The shaping memory as the window the scalar body slides: at sample i,
    // word j back sits at BASE + i - j, word 0 being the newest output.
    std::int32_t ar_prev = sf->ar_state_q14[0];
    for (int j = 0; j < BASE; ++j) am.put(BASE - 1 - j, j < shaping_order ? sf->ar_state_q14[j] : 0);
    std::int32_t ar_line[SILK_MAX_ORDER + 120];
    for (std::int32_t j = 0; j < shaping_order; ++j) ar_line[shaping_order - 1 - j] = sf->ar_state_q14[j];

    std::int32_t seed = sf->seed;
    std::int32_t lf_state = sf->lf_state_q12;
    std::int32_t* shaping = sf->shaping_q10;
    std::int32_t* ltp = sf->ltp_q16;
    // Words i - 9 .. i - 2 of both memories in registers, moved along one
    // word a sample: a vector load of words stored a moment before would
    // stall on them.
    __m128i p_high = load(pm.high + BASE - 9), p_low = load(pm.low + BASE - 9);
    __m128i s_high = load(am.high + BASE - 9), s_low = load(am.low + BASE - 9);
    for (std::int32_t i = 0; i < L; ++i) {
        seed = silk_next_random(seed);
        const std::int32_t dither = seed >> 31;
        const std::int32_t newest = lpc[i];

        __m128i acc = products(p_high, p_low, a_new, a_new_neg, ones);
        if (long_lpc) acc = _mm_add_epi32(acc, pm.sum(BASE + i, 10, a_old, a_old_neg, ones));
        const std::int32_t lpc_pred = add_w(sum_lanes(acc), add_w(smulw(newest, a0), smulw(lpc[i - 1], a1)));

        std::int32_t ltp_pred = 0;
        if (sf->voiced) {
            const std::int32_t* d = ltp + i - lag + 2;
            for (std::int32_t j = 0; j < 5; ++j) ltp_pred = add_w(ltp_pred, mul_w(d[-j], b[j]));
        }

        am.put(BASE + i, newest);
        ar_line[shaping_order + i] = newest;
        __m128i sacc = products(s_high, s_low, ar_new, ar_new_neg, ones);
        if (long_ar) sacc = _mm_add_epi32(sacc, am.sum(BASE + i, 10, ar_old, ar_old_neg, ones));
        std::int32_t n_ar = add_w(sum_lanes(sacc), add_w(smulw(newest, ar0), smulw(ar_prev, ar1)));
        s_high = _mm_insert_epi16(_mm_srli_si128(s_high, 2), ar_prev >> 16, 7);
        s_low = _mm_insert_epi16(_mm_srli_si128(s_low, 2), ar_prev & 0xFFFF, 7);
        ar_prev = newest;
        n_ar = add_w(n_ar >> 1, mul_w(lf_state, tilt));

        const std::int32_t n_lf = silk_nsq_lf_feedback(shaping[i - 1], lf_state, lf);

        const std::int32_t n_ltp = lag > 0 ? silk_nsq_harmonic_feedback(shaping + i - lag + 1, harm_packed) : 0;

        const SilkNsqDecision q = silk_nsq_decide(rule, sf->x_sc[i], lpc_pred, ltp_pred, n_ltp, n_ar, n_lf, dither);
        const std::int32_t pulse = q.pulse, lpc_exc = q.lpc_exc_q10, y = q.y_q10;
        sf->pulses[i] = static_cast<std::int8_t>(pulse);
        sf->out[i] = sat16(rshr(mul_ww(y, gain), 10));

        const std::int32_t s = shl_w(y, 4);
        lpc[i + 1] = s;
        pm.put(BASE + i + 1, s);
        const std::int32_t previous = lpc[i - 1];
        p_high = _mm_insert_epi16(_mm_srli_si128(p_high, 2), previous >> 16, 7);
        p_low = _mm_insert_epi16(_mm_srli_si128(p_low, 2), previous & 0xFFFF, 7);
        lf_state = shl_w(sub_w(y, n_ar), 2);
        shaping[i] = sub_w(sub_w(y, n_ar), n_lf);
        ltp[i] = shl_w(lpc_exc, 6);
        seed = add_w(seed, pulse);
    }
    for (std::int32_t j = 0; j < shaping_order; ++j) sf->ar_state_q14[j] = ar_line[shaping_order - 1 + L - j];
    sf->seed = seed;
    sf->lf_state_q12 = lf_state;
}

void silk_short_term_sse2(std::int32_t* memory, const std::int16_t* a_q12, const std::int32_t* residual,
                          std::int32_t* sig_q10, std::int32_t length, std::int32_t order) {
    if (order == 16) {
        short_term<16>(memory, a_q12, residual, sig_q10, length);
    } else {
        short_term<10>(memory, a_q12, residual, sig_q10, length);
    }
}

// Once `order` outputs are made the memory holds nothing but earlier inputs,
// so from there each output is a direct sum over the inputs before it, eight
// outputs at a time: tap pairs (d, d + 1) meet input pairs (n - 1 - d,
// n - 2 - d) in pmaddwd.  The first outputs and the memory left behind come
// from the scalar body's own steps.
void silk_ma_filter_sse2(const std::int16_t* in, const std::int16_t* coef, std::int32_t* state, std::int16_t* out,
                         std::int32_t len, std::int32_t order) {
    const std::int32_t head = len < order ? len : order;
    silk_ma_filter_scalar(in, coef, state, out, head, order);
    if (len == head) return;

    __m128i pairs[8];
    for (std::int32_t d = 0; d < order; d += 2) {
        pairs[d / 2] = _mm_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(
                                                                      static_cast<std::uint16_t>(coef[d + 1]))
                                                                  << 16) |
                                                                 static_cast<std::uint16_t>(coef[d])));
    }
    const __m128i one = _mm_set1_epi32(1);
    std::int32_t n = head;
    for (; n + 8 <= len; n += 8) {
        __m128i sum_lo = _mm_setzero_si128();
        __m128i sum_hi = _mm_setzero_si128();
        for (std::int32_t d = 0; d < order; d += 2) {
            const __m128i x1 = load(in + n - 1 - d);
            const __m128i x2 = load(in + n - 2 - d);
            sum_lo = _mm_add_epi32(sum_lo, _mm_madd_epi16(_mm_unpacklo_epi16(x1, x2), pairs[d / 2]));
            sum_hi = _mm_add_epi32(sum_hi, _mm_madd_epi16(_mm_unpackhi_epi16(x1, x2), pairs[d / 2]));
        }
        const __m128i x = load(in + n);
        // x x 4096 is the input in the upper half of a lane, shifted down four.
        const __m128i x_lo = _mm_srai_epi32(_mm_unpacklo_epi16(_mm_setzero_si128(), x), 4);
        const __m128i x_hi = _mm_srai_epi32(_mm_unpackhi_epi16(_mm_setzero_si128(), x), 4);
        __m128i y_lo = _mm_sub_epi32(x_lo, sum_lo);
        __m128i y_hi = _mm_sub_epi32(x_hi, sum_hi);
        y_lo = _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(y_lo, 11), one), 1);
        y_hi = _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(y_hi, 11), one), 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_packs_epi32(y_lo, y_hi));
    }
    for (; n < len; ++n) {
        std::int32_t sum = 0;
        for (std::int32_t d = 0; d < order; ++d) sum = add_w(sum, in[n - 1 - d] * coef[d]);
        out[n] = sat16(rshr(sub_w(in[n] * 4096, sum), 12));
    }
    // The transposed memory after the last input: state[d] sums the products
    // of taps d.. with the newest inputs.
    for (std::int32_t d = 0; d < order; ++d) {
        std::int32_t s = 0;
        for (std::int32_t e = d; e < order; ++e) s = add_w(s, in[len - 1 - (e - d)] * coef[e]);
        state[d] = s;
    }
}

#endif
