// Adaptive-codebook search of the encoder and the generic pieces it is built
// from: multi-vector dot products and energies, block normalisation to 16
// bits, narrowing and widening, and the maximum searches.
//
// The dot products split their products over wrapping partial sums joined
// with one saturation (the lane bodies of bodies.h); the split is part of the
// result once a partial sum wraps.
#include "primitives/fixed/bodies.h"
#include "primitives/fixed/fixed_prims.h"

namespace {

constexpr std::int32_t SUBFRAME = 60;
constexpr std::int32_t HISTORY = 145;
constexpr std::int32_t TAP_STRIDE = 64;  // 60 samples and 4 zero words per tap vector

// The 64-word lagged excitation of lag T, built as adaptive_codebook_vector_i16
// builds it: the samples at T + 2 and T + 1 back, then the last T samples
// repeated with period T.
void lagged_excitation(const std::int16_t* exc, std::int32_t T, std::int16_t* seg)
{
    seg[0] = exc[HISTORY - T - 2];
    seg[1] = exc[HISTORY - T - 1];
    for (std::int32_t i = 0; i < 62; ++i)
        seg[2 + i] = exc[HISTORY - T + (T <= 61 ? i % T : i)];
}

}  // namespace

PrimStatus adaptive_codebook_search_i16(std::int16_t L, const std::int16_t* target, const std::int16_t* h,
                                        const std::int16_t* exc, const std::int32_t* err,
                                        std::int16_t* lag_offset_out, std::int16_t* gain_index_out,
                                        std::int16_t subframe, std::int16_t sine_flag, std::int32_t rate)
{
    if (target == nullptr || h == nullptr || exc == nullptr || err == nullptr || lag_offset_out == nullptr ||
        gain_index_out == nullptr)
        return PRIM_ERR_NULL;
    const std::int32_t Hb = 3 + (subframe & 1);
    if (L < 18 || L > HISTORY - Hb)
        return PRIM_ERR_BAD_ARG;
    // A frame has four subframes; a fifth would lie past its excitation.
    if (subframe < 0 || subframe > 3)
        return PRIM_ERR_BAD_ARG;
    if (rate != 2 && rate != 4)
        return PRIM_ERR_BAD_ARG;

    alignas(32) std::int16_t corr[4 * 20];
    alignas(32) std::int32_t work[4 * 20];
    acb_correlations_i16(target, h, exc, L, subframe, corr, work);

    // Rows allowed by the excitation error of the lags in reach (taming): a
    // large error, or a sine-like input, keeps to the smaller gains.
    const std::int32_t zone2 = ((L + Hb) * 1092) >> 15;
    const std::int32_t i1 = L - 62 > 0 ? L - 62 : 1;
    const std::int32_t zone1 = (i1 * 1092) >> 15;
    std::int32_t emax = -1;
    for (std::int32_t z = zone2; z >= zone1; --z)
        emax = err[z] > emax ? err[z] : emax;
    std::int32_t bound0 = 51, bound1 = 93;
    if (emax <= (1 << 30) && sine_flag >= 0) {
        const std::int32_t off = ((1 << 30) - emax) >> 23;
        bound0 = 51 + 4 * off < 85 ? 51 + 4 * off : 85;
        bound1 = 93 + 8 * off < 170 ? 93 + 8 * off : 170;
    }

    alignas(32) std::int32_t scores[4 * 170];
    std::int32_t counts[4];
    std::int32_t total = 0;
    for (std::int32_t k = 0; k < Hb; ++k) {
        const std::int32_t reference = (subframe & 1) == 0 ? L - 1 + k : L;
        const bool long_table = rate == 2 || reference >= 58;
        counts[k] = long_table ? bound1 : bound0;
        const std::int16_t* rows = long_table ? &ACBK_GAINS_170[0][0] : &ACBK_GAINS_85[0][0];
        dot_rows_i16(rows, counts[k], corr + 20 * k, scores + total, 20);
        total += counts[k];
    }
    std::int32_t best = 0, index = 0;
    max_index_i32(scores, total, &best, &index);
    if (best <= 0) {
        *lag_offset_out = 1;
        *gain_index_out = 0;
        return PRIM_OK;
    }
    std::int32_t k = 0;
    while (index >= counts[k]) {
        index -= counts[k];
        ++k;
    }
    *lag_offset_out = static_cast<std::int16_t>(k);
    *gain_index_out = static_cast<std::int16_t>(index);
    return PRIM_OK;
}

void acb_correlations_i16(const std::int16_t* target, const std::int16_t* h, const std::int16_t* exc,
                          std::int32_t L, std::int32_t subframe, std::int16_t* out, std::int32_t* work)
{
    const std::int32_t Hb = 3 + (subframe & 1);
    // The target's dot products run over 64 words against the zero-padded
    // taps; its own four extra words are zeros here, not whatever follows the
    // caller's 60 samples.
    alignas(16) std::int16_t t64[TAP_STRIDE] = {};
    for (std::int32_t i = 0; i < SUBFRAME; ++i)
        t64[i] = target[i];
    alignas(16) std::int16_t F[5 * TAP_STRIDE] = {};
    alignas(16) std::int16_t seg[TAP_STRIDE];
    for (std::int32_t k = 0; k < Hb; ++k) {
        std::int32_t* c = work + 20 * k;
        lagged_excitation(exc, L - 1 + k, seg);
        acb_filter_taps_i16(h, seg, F, nullptr);
        dot_vectors_i16(F, 5, t64, c, SUBFRAME, TAP_STRIDE);
        energies_cross_i16(F, 5, c + 5, TAP_STRIDE);
        for (int i = 10; i < 20; ++i)
            c[i] = sat32(2 * std::int64_t{c[i]});
    }
    for (std::int32_t i = 0; i < 20 * Hb; ++i)
        work[i] = sat32(2 * std::int64_t{work[i]});
    block_normalize_i32_i16(work, out, 20 * Hb);
}

void acb_filter_taps_i16(const std::int16_t* h, const std::int16_t* lagged, std::int16_t* F,
                         std::int16_t* /*scratch*/)
{
    std::int16_t rev[SUBFRAME];
    for (std::int32_t m = 0; m < SUBFRAME; ++m)
        rev[m] = h[SUBFRAME - 1 - m];
    // The least delayed tap by convolution (saturated, not wrapped: it is a
    // signal), then each earlier tap from the next by the one-step recursion,
    // which is part of the result.
    std::int16_t* F4 = F + 4 * TAP_STRIDE;
    for (std::int32_t j = 0; j < SUBFRAME; ++j)
        F4[j] = sat16((FIXED_BODIES.dot_sum(lagged + 4, rev + SUBFRAME - 1 - j, j + 1) + 0x4000) >> 15);
    for (int i = 3; i >= 0; --i) {
        std::int16_t* Fi = F + i * TAP_STRIDE;
        const std::int16_t* Fn = Fi + TAP_STRIDE;
        Fi[0] = static_cast<std::int16_t>((std::int32_t{lagged[i]} * 8192 + 16384) >> 15);
        for (std::int32_t j = 1; j < SUBFRAME; ++j)
            Fi[j] = sat16(std::int32_t{Fn[j - 1]} + sat16((std::int32_t{lagged[i]} * h[j] + 0x4000) >> 15));
    }
    for (int i = 0; i < 5; ++i)
        for (std::int32_t j = SUBFRAME; j < TAP_STRIDE; ++j)
            F[i * TAP_STRIDE + j] = 0;
}

void dot_vectors_i16(const std::int16_t* V, std::int32_t count, const std::int16_t* x, std::int32_t* out,
                     std::int32_t n, std::int32_t stride)
{
    for (std::int32_t c = 0; c < count; ++c) {
        if (n == SUBFRAME && stride == TAP_STRIDE)
            out[c] = FIXED_BODIES.lane4_dot_sat(V + c * stride, x, TAP_STRIDE);
        else
            dot_product_i16(V + c * stride, x, n, &out[c]);
    }
}

// Rows of 20 join two partial sums, other lengths four.
void dot_rows_i16(const std::int16_t* rows, std::int32_t count, const std::int16_t* x, std::int32_t* out,
                  std::int32_t n)
{
    if (n == 20) {
        FIXED_BODIES.dot_rows20(rows, count, x, out);
        return;
    }
    for (std::int32_t i = 0; i < count; ++i)
        out[i] = FIXED_BODIES.lane4_dot_sat(rows + i * n, x, n);
}

void dot_rows20_scalar(const std::int16_t* rows, std::int32_t count, const std::int16_t* x, std::int32_t* out)
{
    for (std::int32_t i = 0; i < count; ++i)
        out[i] = lane2_dot_sat_scalar(rows + i * 20, x, 20);
}

// 60-sample energies wrap; other lengths saturate.
void energies_i16(const std::int16_t* V, std::int32_t count, std::int32_t n, std::int32_t* out)
{
    for (std::int32_t c = 0; c < count; ++c) {
        const std::int16_t* v = V + c * n;
        if (n == SUBFRAME)
            out[c] = static_cast<std::int32_t>(FIXED_BODIES.corr_sum(v, v, n));
        else
            energy_i16(v, n, 0, &out[c]);
    }
}

void energies_cross_i16(const std::int16_t* V, std::int32_t count, std::int32_t* out, std::int32_t n)
{
    energies_i16(V, count, n, out);
    const auto body = n == 20 ? FIXED_BODIES.lane2_dot_sat : FIXED_BODIES.lane4_dot_sat;
    std::int32_t o = count;
    for (std::int32_t i = 1; i < count; ++i)
        for (std::int32_t j = 0; j < i; ++j)
            out[o++] = body(V + i * n, V + j * n, n);
}

void block_normalize_i32_i16(const std::int32_t* x, std::int16_t* out, std::int32_t n)
{
    // -2^31 counts as negative, never as the largest magnitude.
    std::int32_t m = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t a = x[i] < 0 ? (x[i] == INT32_MIN ? -1 : -x[i]) : x[i];
        m = a > m ? a : m;
    }
    const int s = m == 0 ? 0 : norm_shift_i32(m);
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int64_t v = x[i];
        if (s >= 16)
            out[i] = sat16(v * (std::int64_t{1} << (s - 16)));
        else if (s >= 1)
            out[i] = sat16((v + (std::int64_t{1} << (15 - s))) >> (16 - s));
        else
            out[i] = round16(x[i]);
    }
}

void narrow_shift_i32_i16(const std::int32_t* x, std::int16_t* out, std::int32_t n, std::int32_t s)
{
    for (std::int32_t i = 0; i < n; ++i) {
        if (s > 0) {
            const int sh = s > 62 ? 62 : static_cast<int>(s);
            out[i] = sat16((std::int64_t{x[i]} + (std::int64_t{1} << (sh - 1))) >> sh);
        } else {
            // The left shift keeps 32 bits before the clamp.
            const std::int32_t v =
                s <= -32 ? 0 : static_cast<std::int32_t>(static_cast<std::uint32_t>(x[i]) << -s);
            out[i] = sat16(v);
        }
    }
}

void widen_i16_i32(const std::int16_t* x, std::int32_t* out, std::int32_t n)
{
    for (std::int32_t i = 0; i < n; ++i)
        out[i] = x[i];
}

void max_index_i32(const std::int32_t* x, std::int32_t n, std::int32_t* max_out, std::int32_t* index_out)
{
    if (n < 1)
        return;
    std::int32_t best = 0;
    for (std::int32_t i = 1; i < n; ++i)
        if (x[i] > x[best])
            best = i;
    *max_out = x[best];
    *index_out = best;
}

void max_index_last_i32(const std::int32_t* x, std::int32_t n, std::int32_t* max_out, std::int32_t* index_out)
{
    if (n < 1)
        return;
    std::int32_t best = 0;
    for (std::int32_t i = 1; i < n; ++i)
        if (x[i] >= x[best])
            best = i;
    *max_out = x[best];
    *index_out = best;
}
