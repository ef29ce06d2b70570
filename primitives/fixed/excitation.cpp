// Excitation and concealment primitives: adaptive-codebook vector, pitch
// sharpening, weighted sums, block autoscaling, energy and the lag searches.
#include "primitives/fixed/fixed_prims.h"
#include "primitives/fixed/bodies.h"

namespace {

constexpr std::int32_t HISTORY = 145;

template <bool inplace>
PrimStatus autoscale(const std::int16_t* src, std::int16_t* dst, std::int32_t n, std::int32_t* headroom)
{
    if (src == nullptr || dst == nullptr || headroom == nullptr)
        return PRIM_ERR_NULL;
    if (n <= 0)
        return PRIM_ERR_SIZE;
    const std::int32_t h = *headroom;
    if (h < 0)
        return PRIM_ERR_SCALE;
    std::int32_t m = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t a = src[i] < 0 ? -std::int32_t{src[i]} : src[i];
        m = a > m ? a : m;
    }
    if (m > 32767)
        m = 32767;  // -32768 counts as 32767
    if (m == 0) {
        if (!inplace)
            copy_i16(src, dst, n);
        *headroom = 16 - h;
        return PRIM_OK;
    }
    const std::int32_t d = norm_shift_i16(m) - h;
    if (d > 0) {
        for (std::int32_t i = 0; i < n; ++i)
            dst[i] = static_cast<std::int16_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(src[i])) << d);
    } else if (d < 0) {
        const std::int32_t s = -d > 15 ? 15 : -d;
        for (std::int32_t i = 0; i < n; ++i)
            dst[i] = static_cast<std::int16_t>(src[i] >> s);
    } else if (!inplace) {
        copy_i16(src, dst, n);
    }
    *headroom = d;
    return PRIM_OK;
}

// The lag of lo..hi with the largest correlation corr(L), the first of
// equals. With take_first the first lag stands whatever its value; without,
// a lag must beat INT32_MIN, so a range that never does reports lag 0.
template <class Corr>
PrimStatus search_lags(const std::int16_t* x, std::int32_t n, std::int32_t lo, std::int32_t hi, bool take_first,
                       Corr corr, std::int32_t* max, std::int32_t* lag)
{
    if (x == nullptr || max == nullptr || lag == nullptr)
        return PRIM_ERR_NULL;
    if (n <= 0)
        return PRIM_ERR_SIZE;
    std::int32_t best = INT32_MIN;
    std::int32_t best_lag = 0;
    for (std::int32_t L = lo; L <= hi; ++L) {
        const std::int32_t c = corr(L);
        if ((take_first && L == lo) || c > best) {
            best = c;
            best_lag = L;
        }
    }
    *max = best;
    *lag = best_lag;
    return PRIM_OK;
}

}  // namespace

PrimStatus adaptive_codebook_vector_i16(std::int16_t L, std::int16_t l, std::int16_t g,
                                        const std::int16_t* history, std::int16_t* out, G723RateCode rate)
{
    if (history == nullptr || out == nullptr)
        return PRIM_ERR_NULL;
    if (l < 0 || l > 3 || L < 18)
        return PRIM_ERR_RANGE;
    // The segment starts T + 2 samples before the subframe, so L + l of 145
    // and 146 read one or two samples before `history`. They are accepted:
    // the comfort-noise generator calls with such lags on a window that
    // starts 60 samples into its buffer, where those samples exist. The
    // frame decoder never gets there (its lags keep T at 143 or less).
    if (L + l > HISTORY + 1 || g < 0 || g >= 170)
        return PRIM_ERR_RANGE;
    if (rate != 2 && rate != 4)
        return PRIM_ERR_BAD_ARG;
    const bool short_table = rate == 4 && L < 58;
    if (short_table && g >= 85)
        return PRIM_ERR_RANGE;
    const std::int16_t* taps = short_table ? ACBK_GAINS_85[g] : ACBK_GAINS_170[g];

    // Lagged excitation with two extra samples of delay in front; short lags
    // repeat the last T samples periodically.
    const std::int32_t T = L + l - 1;
    std::int16_t seg[64];
    seg[0] = history[HISTORY - (T + 2)];
    seg[1] = history[HISTORY - (T + 1)];
    for (std::int32_t i = 0; i < 62; ++i)
        seg[2 + i] = T <= 61 ? history[HISTORY - T + (i % T)] : history[HISTORY - T + i];

    for (int i = 0; i < 60; ++i) {
        std::uint32_t S = 0;
        for (int k = 0; k < 5; ++k)
            S += static_cast<std::uint32_t>(std::int32_t{taps[k]} * seg[i + k]);
        const auto D = static_cast<std::int32_t>(2u * S);
        if (D >= 1073725440)
            out[i] = 32767;
        else if (D <= -1073741824)
            out[i] = -32768;
        else
            out[i] = static_cast<std::int16_t>((D + 16384) >> 15);
    }
    return PRIM_OK;
}

PrimStatus pitch_sharpen_i16(std::int16_t g, std::int32_t T, std::int16_t* x, std::int32_t n)
{
    if (x == nullptr)
        return PRIM_ERR_NULL;
    if (n <= 0)
        return PRIM_ERR_SIZE;
    // A lag below 1 would read the vector's own future instead of its past.
    if (T < 1)
        return PRIM_ERR_BAD_ARG;
    for (std::int32_t i = 0; i < n; ++i) {
        // (-32768)(-32768) >> 15 keeps only its low 16 bits: -32768.
        const auto p = static_cast<std::int16_t>((std::int32_t{g} * x[i - T]) >> 15);
        // Lags of 3 or less run a wrapping loop; longer lags add with saturation.
        if (T >= 4)
            x[i] = sat16(std::int32_t{x[i]} + p);
        else
            x[i] = static_cast<std::int16_t>(x[i] + p);
    }
    return PRIM_OK;
}

PrimStatus weighted_sum_i16(const std::int16_t* a, std::int16_t wa, const std::int16_t* b, std::int16_t wb,
                            std::int16_t* dst, std::int32_t n, std::int32_t s)
{
    if (a == nullptr || b == nullptr || dst == nullptr)
        return PRIM_ERR_NULL;
    if (s < 0)
        return PRIM_ERR_SCALE;
    if (n < 1)
        return PRIM_ERR_SIZE;
    // Shifts past 31 act as 31 (only the sign of the sum is left).
    const int sh = s > 31 ? 31 : s;
    const std::uint32_t r = sh >= 1 ? std::uint32_t{1} << (sh - 1) : 0u;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint32_t sum = static_cast<std::uint32_t>(std::int32_t{a[i]} * wa) +
                                  static_cast<std::uint32_t>(std::int32_t{b[i]} * wb) + r;
        dst[i] = sat16(static_cast<std::int32_t>(sum) >> sh);
    }
    return PRIM_OK;
}

PrimStatus autoscale_inplace_i16(std::int16_t* x, std::int32_t n, std::int32_t* headroom)
{
    return autoscale<true>(x, x, n, headroom);
}

PrimStatus autoscale_i16(const std::int16_t* src, std::int16_t* dst, std::int32_t n, std::int32_t* headroom)
{
    return autoscale<false>(src, dst, n, headroom);
}

PrimStatus energy_i16(const std::int16_t* x, std::int32_t n, std::int32_t s, std::int32_t* E)
{
    if (x == nullptr || E == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    if (s < 0)
        return PRIM_ERR_SHIFT;
    const std::int64_t sum = FIXED_BODIES.energy_sum(x, n, s > 15 ? 15 : s);
    if (sum > INT32_MAX) {
        *E = INT32_MAX;
        return PRIM_WARN_OVERFLOW;
    }
    *E = static_cast<std::int32_t>(sum);
    return PRIM_OK;
}

PrimStatus max_autocorr_lag_i16(const std::int16_t* x, std::int32_t n, std::int32_t lo, std::int32_t hi,
                                std::int32_t* max, std::int32_t* lag)
{
    // The unrolled paths for 40 and 80 samples double without saturating.
    const bool wrap = n == 40 || n == 80;
    return search_lags(x, n, lo, hi, true, [&](std::int32_t L) {
        const std::uint32_t S = FIXED_BODIES.corr_sum(x, x - L, n);
        return wrap ? static_cast<std::int32_t>(2u * S) : sat32(2 * std::int64_t{static_cast<std::int32_t>(S)});
    }, max, lag);
}

PrimStatus max_forward_corr_lag_i16(const std::int16_t* x, std::int32_t n, std::int32_t lo, std::int32_t hi,
                                    std::int32_t* max, std::int32_t* lag)
{
    return search_lags(x, n, lo, hi, false, [&](std::int32_t L) {
        return sat32(2 * std::int64_t{static_cast<std::int32_t>(FIXED_BODIES.corr_sum(x, x + L, n))});
    }, max, lag);
}

std::uint32_t corr_sum_scalar(const std::int16_t* a, const std::int16_t* b, std::int32_t n)
{
    std::uint32_t s = 0;
    for (std::int32_t i = 0; i < n; ++i)
        s += static_cast<std::uint32_t>(std::int32_t{a[i]} * b[i]);
    return s;
}

std::int64_t energy_sum_scalar(const std::int16_t* x, std::int32_t n, int s)
{
    std::int64_t sum = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t v = x[i] >> s;
        sum += v * v;
    }
    return sum;
}
