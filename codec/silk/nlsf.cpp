// NLSF decoding, spacing, NLSF-to-LPC conversion with its stability loops,
// bandwidth expansion and the inverse prediction gain test.
#include <cstdlib>

#include "codec/silk/internal.h"

using namespace silk;

// Approximates 2^q / b for positive b: zero would divide by zero below. b is normalised so its top
// bit sits just under the sign, a 16-bit quotient gives a first estimate, and one correction step
// refines it.
std::int32_t silk_inverse32(std::int32_t b, int q) {
    const int h = silk_clz32(static_cast<std::uint32_t>(b)) - 1;
    const std::int32_t n = shl_w(b, h);
    // After normalising, n >> 16 lies in 16384..32767. Dividing 2^29 - 1 rather than 2^29 keeps
    // the quotient at 32767 for the smallest divisor, so it still fits a signed 16-bit word.
    const std::int32_t i = 0x1FFFFFFF / (n >> 16);
    std::int32_t r = shl_w(i, 16);
    // The product n * i is close to 1.0 in a format where 1.0 is 2^32, so the wrapping shift drops
    // the whole part and leaves just the small error, negated for the correction.
    const std::int32_t e = -shl_w(smulw(n, i), 3);
    r = add_w(r, smulw(e, i));
    const int s = 61 - h - q;
    return silk_shift_sat(r, s);
}

const SilkNlsfCodebook* silk_nlsf_codebook(std::int32_t order, std::int32_t signal_type) {
    if (order == 10) return signal_type == 0 ? &SILK_NLSF_CB_10_VOICED : &SILK_NLSF_CB_10_UNVOICED;
    return signal_type == 0 ? &SILK_NLSF_CB_16_VOICED : &SILK_NLSF_CB_16_UNVOICED;
}

// Moves from x0 to x1 in quarters: factor 0 gives x0 and 4 gives x1. The shift rounds towards
// minus infinity, so 107 to 100 with factor 1 gives 107 + (-7 >> 2) = 105.
void silk_interpolate_i32(std::int32_t* out, const std::int32_t* x0, const std::int32_t* x1, std::int32_t factor_q2,
                          std::int32_t d) {
    for (std::int32_t i = 0; i < d; ++i) out[i] = x0[i] + (((x1[i] - x0[i]) * factor_q2) >> 2);
}

void silk_nlsf_stage_sum(std::int32_t* nlsf_q15, const SilkNlsfCodebook* cb, const std::int32_t* indices,
                         std::int32_t order) {
    const std::int16_t* v0 = cb->stages[0].vectors + indices[0] * order;
    for (std::int32_t i = 0; i < order; ++i) nlsf_q15[i] = v0[i];
    for (std::int32_t s = 1; s < cb->stage_count; ++s) {
        const std::int16_t* v = cb->stages[s].vectors + indices[s] * order;
        for (std::int32_t i = 0; i < order; ++i) nlsf_q15[i] += v[i];
    }
    // Sums of stage vectors can cross or come too close, so the spacing is restored before the
    // values are used.
    silk_nlsf_enforce_spacing(nlsf_q15, cb->min_spacing_q15, order);
}

void silk_insertion_sort_i32(std::int32_t* a, std::int32_t n) {
    for (std::int32_t i = 1; i < n; ++i) {
        const std::int32_t v = a[i];
        std::int32_t j = i - 1;
        for (; j >= 0 && v < a[j]; --j) a[j + 1] = a[j];
        a[j + 1] = v;
    }
}

namespace {

// Puts the `kept` values of a[0, total) that come first by `before` in order
// at the front, with their first positions in idx; the rest of a is left
// unsorted.
template <typename T, typename Before>
void insertion_sort_kept(T* a, std::int32_t* idx, std::int32_t total, std::int32_t kept, Before before) {
    // Moves v down from just above slot j to its place among a[0..j].
    const auto insert = [&](T v, std::int32_t j, std::int32_t from) {
        // The strict comparison stops at an equal value, so ties keep their original order.
        for (; j >= 0 && before(v, a[j]); --j) {
            a[j + 1] = a[j];
            idx[j + 1] = idx[j];
        }
        a[j + 1] = v;
        idx[j + 1] = from;
    };
    for (std::int32_t i = 0; i < kept; ++i) idx[i] = i;
    for (std::int32_t i = 1; i < kept; ++i) insert(a[i], i - 1, i);
    for (std::int32_t i = kept; i < total; ++i) {
        // Starting at kept - 2 lets the last kept value be overwritten and so drop out. With 2, 5,
        // 9 kept, a 4 shifts 5 over 9 and gives 2, 4, 5. This needs kept to be at least 1.
        if (before(a[i], a[kept - 1])) insert(a[i], kept - 2, i);
    }
}

}  // namespace

void silk_insertion_sort_increasing_i32(std::int32_t* a, std::int32_t* idx, std::int32_t total, std::int32_t kept) {
    insertion_sort_kept(a, idx, total, kept, [](std::int32_t x, std::int32_t y) { return x < y; });
}

void silk_insertion_sort_decreasing_i16(std::int16_t* a, std::int32_t* idx, std::int32_t total, std::int32_t kept) {
    insertion_sort_kept(a, idx, total, kept, [](std::int16_t x, std::int16_t y) { return x > y; });
}

// The encoder's float forms of the same two sorts.
void silk_insertion_sort_increasing(float* a, std::int32_t* idx, std::int32_t total, std::int32_t kept) {
    insertion_sort_kept(a, idx, total, kept, [](float x, float y) { return x < y; });
}

void silk_insertion_sort_decreasing(float* a, std::int32_t* idx, std::int32_t total, std::int32_t kept) {
    insertion_sort_kept(a, idx, total, kept, [](float x, float y) { return x > y; });
}

// Makes x ascend with at least d[i] between neighbours. d holds order + 1 entries: d[0] is the
// minimum for x[0], and d[order] is the room left below 32768.
void silk_nlsf_enforce_spacing(std::int32_t* x, const std::int32_t* d, std::int32_t order) {
    // Each pass repairs just the worst violation, which can create a new one next to it; hence the
    // repetition and the fallback after 20 passes.
    for (int pass = 0; pass < 20; ++pass) {
        std::int32_t min_gap = x[0] - d[0];
        std::int32_t at = 0;
        for (std::int32_t i = 1; i < order; ++i) {
            const std::int32_t g = x[i] - (x[i - 1] + d[i]);
            if (g < min_gap) {
                min_gap = g;
                at = i;
            }
        }
        const std::int32_t g_end = 32768 - (x[order - 1] + d[order]);
        if (g_end < min_gap) {
            min_gap = g_end;
            at = order;
        }
        if (min_gap >= 0) return;
        if (at == 0) {
            x[0] = d[0];
        } else if (at == order) {
            x[order - 1] = 32768 - d[order];
        } else {
            // The pair is moved around its centre, which must leave room for all the minimum gaps
            // below and above it. An odd gap is split with the smaller half below.
            std::int32_t lowest = 0;
            for (std::int32_t k = 0; k < at; ++k) lowest += d[k];
            lowest += d[at] >> 1;
            std::int32_t highest = 32768;
            for (std::int32_t k = order; k > at; --k) highest -= d[k];
            highest -= d[at] - (d[at] >> 1);
            std::int32_t c = rshr(x[at - 1] + x[at], 1);
            if (lowest > highest) {
                if (c > lowest) c = lowest;
                else if (c < highest) c = highest;
            } else {
                if (c < lowest) c = lowest;
                else if (c > highest) c = highest;
            }
            // For values 1000 and 1002 with a gap of 10, the centre 1001 gives 996 and 1006,
            // provided the bounds allow it.
            x[at - 1] = c - (d[at] >> 1);
            x[at] = x[at - 1] + d[at];
        }
    }
    // Fallback when the passes did not settle: sort, push values up from the bottom, cap the top
    // one, then push down from the top. The downward sweep must come last, since the upward one
    // can run past the upper limit.
    silk_insertion_sort_i32(x, order);
    if (x[0] < d[0]) x[0] = d[0];
    for (std::int32_t i = 1; i < order; ++i) {
        if (x[i] < x[i - 1] + d[i]) x[i] = x[i - 1] + d[i];
    }
    if (x[order - 1] > 32768 - d[order]) x[order - 1] = 32768 - d[order];
    for (std::int32_t i = order - 2; i >= 0; --i) {
        if (x[i] > x[i + 1] - d[i + 1]) x[i] = x[i + 1] - d[i + 1];
    }
}

// Multiplies out h factors of the form 1 - c z^-1 + z^-2, with c and the result in Q20. The
// product is symmetric, so the first h + 1 coefficients are enough.
static void nlsf_poly(std::int32_t* out, const std::int32_t* c, std::int32_t h) {
    out[0] = 1 << 20;
    out[1] = -c[0];
    for (std::int32_t k = 1; k < h; ++k) {
        const std::int64_t f = c[k];
        // The new middle coefficient needs out[k + 1] of the old polynomial, which by symmetry
        // equals out[k - 1]; that is why it is doubled.
        out[k + 1] = sub_w(shl_w(out[k - 1], 1), rshr64(f * out[k], 20));
        // Runs downwards because each update needs the old values of the two entries below it.
        for (std::int32_t n = k; n > 1; --n) {
            out[n] = add_w(out[n], sub_w(out[n - 2], rshr64(f * out[n - 1], 20)));
        }
        out[1] = sub_w(out[1], static_cast<std::int32_t>(f));
    }
}

void silk_chirp_i32(std::int32_t* a, std::int32_t d, std::int32_t c) {
    std::int32_t w = c;
    for (std::int32_t i = 0; i < d - 1; ++i) {
        a[i] = smulw(a[i], w);
        w = smulw(c, w);
    }
    a[d - 1] = smulw(a[d - 1], w);
}

void silk_chirp_i16(std::int16_t* a, std::int32_t d, std::int32_t c) {
    std::int32_t w = c;
    // Stepping w by w * (c - 65536) / 65536 equals multiplying it by c / 65536, but keeps the
    // product small enough for 32 bits when c is near 65536.
    const std::int32_t c1 = c - 65536;
    for (std::int32_t i = 0; i < d - 1; ++i) {
        a[i] = static_cast<std::int16_t>(rshr(mul_wrap(w, a[i]), 16));
        w = add_w(w, rshr(mul_wrap(w, c1), 16));
    }
    a[d - 1] = static_cast<std::int16_t>(rshr(mul_wrap(w, a[d - 1]), 16));
}

// Even-numbered NLSFs give one polynomial and odd-numbered ones the other; their combination
// yields the predictor. d must be even and at most 16.
void silk_nlsf_to_lpc(std::int16_t* a_q12, const std::int32_t* nlsf, std::int32_t d) {
    const std::int32_t h = d / 2;
    std::int32_t c[16];
    for (std::int32_t k = 0; k < d; ++k) {
        std::int32_t v = nlsf[k];
        // NLSFs outside 0..32767 only come from a corrupt stream; keep the lookup inside the table.
        if (v < 0) v = 0;
        if (v > 32767) v = 32767;
        // The upper bits choose the table segment and the low 8 bits interpolate inside it: 1000
        // gives segment 3 and fraction 232. Entry i + 1 is read too, so the table must reach index
        // 128.
        const std::int32_t i = v >> 8;
        const std::int32_t f = v & 255;
        c[k] = SILK_COS_Q12[i] * 256 + (SILK_COS_Q12[i + 1] - SILK_COS_Q12[i]) * f;
    }
    std::int32_t ce[8] = {}, co[8] = {};
    for (std::int32_t k = 0; k < h; ++k) {
        ce[k] = c[2 * k];
        co[k] = c[2 * k + 1];
    }
    std::int32_t P[9], Q[9];
    nlsf_poly(P, ce, h);
    nlsf_poly(Q, co, h);
    std::int32_t a[16];
    for (std::int32_t k = 0; k < h; ++k) {
        // P is multiplied by 1 + z^-1 and Q by 1 - z^-1. One result is symmetric and the other
        // antisymmetric, so each pair p, q yields both a[k] and its mirror. The shift by 9 is 8
        // bits from Q20 to Q12 plus the halving of the sum.
        const std::int32_t p = add_w(P[k + 1], P[k]);
        const std::int32_t q = sub_w(Q[k + 1], Q[k]);
        a[k] = -rshr(add_w(p, q), 9);
        a[d - 1 - k] = rshr(sub_w(q, p), 9);
    }
    int pass = 0;
    for (; pass < 10; ++pass) {
        std::int32_t maxabs = 0;
        std::int32_t idx = 0;
        for (std::int32_t k = 0; k < d; ++k) {
            // INT32_MIN has no positive counterpart, so it maps to INT32_MAX.
            const std::int32_t v = a[k] < 0 ? (a[k] == INT32_MIN ? INT32_MAX : -a[k]) : a[k];
            if (v > maxabs) {
                maxabs = v;
                idx = k;
            }
        }
        if (maxabs <= 32767) break;
        // The cap keeps 16367 * (m - 32767) inside 32 bits.
        const std::int32_t m = maxabs < 98369 ? maxabs : 98369;
        // The factor is chosen from the peak and its position, as later coefficients shrink
        // faster. A peak of 40000 at index 0 gives 65470 - 11838 = 53632, which brings it to about
        // 32734.
        const std::int32_t factor = 65470 - (16367 * (m - 32767)) / ((m * (idx + 1)) >> 2);
        silk_chirp_i32(a, d, factor);
    }
    // Ten passes without a break mean the last expansion was not checked, so the values are
    // clamped before narrowing.
    if (pass == 10) {
        for (std::int32_t k = 0; k < d; ++k) a[k] = sat16(a[k]);
    }
    for (std::int32_t k = 0; k < d; ++k) a_q12[k] = static_cast<std::int16_t>(a[k]);
}

// Steps the Q16 predictor down one order at a time, taking the last coefficient as the reflection
// coefficient r and multiplying g by 1 - r^2 in Q30. Returns 1 as soon as a magnitude exceeds
// 65520 / 65536, about 0.99976, leaving the partial product in g_out. A is overwritten.
static std::int32_t inverse_gain_core(std::int32_t* g_out, std::int32_t* A, std::int32_t d) {
    std::int32_t g = 1 << 30;
    *g_out = g;
    std::int32_t B[16];
    for (std::int32_t k = d - 1; k >= 1; --k) {
        if (A[k] > 65520 || A[k] < -65520) return 1;
        const std::int32_t r = -shl_w(A[k], 15);
        const std::int32_t m1 = 0x3FFFFFFF - smmul(r, r);
        // Gives 1 / (1 - r^2) in Q16: for r = 0.5, m1 is about 0.75 in Q30 and m2 about 87381. The
        // limit checked above keeps m1 positive, as the inverse requires.
        const std::int32_t m2 = silk_inverse32(m1, 46);
        g = shl_w(smmul(g, m1), 2);
        *g_out = g;
        const int s = silk_clz32(static_cast<std::uint32_t>(m2)) - 1;
        const std::int32_t m2n = shl_w(m2, s);
        for (std::int32_t n = 0; n < k; ++n) {
            // Each entry needs both A[n] and its mirror A[k - 1 - n], so results go to B first;
            // writing in place would spoil the mirrored reads.
            const std::int32_t t = sub_w(A[n], shl_w(smmul(A[k - 1 - n], r), 1));
            const std::int32_t prod = smmul(t, m2n);
            const int sh = 16 - s;
            B[n] = sh >= 0 ? shl_w(prod, sh) : prod >> -sh;
        }
        for (std::int32_t n = 0; n < k; ++n) A[n] = B[n];
    }
    if (A[0] > 65520 || A[0] < -65520) return 1;
    const std::int32_t r = -shl_w(A[0], 15);
    const std::int32_t m1 = 0x3FFFFFFF - smmul(r, r);
    g = shl_w(smmul(g, m1), 2);
    *g_out = g;
    return 0;
}

std::int32_t silk_inverse_prediction_gain(std::int32_t* inv_gain_q30, const std::int16_t* a_q12, std::int32_t order) {
    std::int32_t A[16];
    for (std::int32_t k = 0; k < order; ++k) A[k] = static_cast<std::int32_t>(a_q12[k]) * 16;
    return inverse_gain_core(inv_gain_q30, A, order);
}

std::int32_t silk_inverse_prediction_gain_q24(std::int32_t* inv_gain_q30, const std::int32_t* a_q24,
                                              std::int32_t order) {
    std::int32_t A[16];
    for (std::int32_t k = 0; k < order; ++k) A[k] = rshr(a_q24[k], 8);
    return inverse_gain_core(inv_gain_q30, A, order);
}

// Expands the bandwidth until the gain test passes. The effect accumulates over the rounds while
// the factor falls, from 65525 at i = 1 to 64985 at i = 19.
void silk_nlsf_to_lpc_stable(std::int16_t* a_q12, const std::int32_t* nlsf_q15, std::int32_t order) {
    silk_nlsf_to_lpc(a_q12, nlsf_q15, order);
    std::int32_t g = 0;
    for (std::int32_t i = 0; i < 20; ++i) {
        if (silk_inverse_prediction_gain(&g, a_q12, order) == 0) return;
        silk_chirp_i16(a_q12, order, 65536 - i * (i + 10));
    }
    // Last resort: an all-zero predictor is trivially stable.
    for (std::int32_t k = 0; k < order; ++k) a_q12[k] = 0;
}
