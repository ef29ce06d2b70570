#include <cmath>
#include <cstdint>
#include <limits>

#include "primitives/float/bodies.h"
#include "primitives/float/float_prims.h"

using ext = long double;

namespace {

constexpr float MOST_NEGATIVE = -3.4028235e38f;

// c[i] = sum over j < n of x[j] x[j - l - i], i < M, in one pass over x.
template <int M>
void autocorr_lags(const float* x, std::int32_t n, std::int32_t l, ext* c)
{
    ext s[M] = {};
    const float* y = x - l;
    for (std::int32_t j = 0; j < n; ++j) {
        const ext v = x[j];
#pragma GCC unroll 4
        for (int i = 0; i < M; ++i)
            s[i] += v * y[j - i];
    }
    for (int i = 0; i < M; ++i)
        c[i] = s[i];
}

}  // namespace

namespace {

// C recursions side by side, each its own chain, so that they overlap in the
// pipeline: out[j] = x[j] - sum over k of a[k] out[j - k]. History and new
// outputs share one buffer per recursion, so each output feeds back the value
// rounded to float, read back from where it was stored. The outputs are
// copied out at the end, so y[c] may be x[c]. ORDER 0: the order is `order`.
template <int C, int ORDER>
void synthesis_side_by_side(const float* const* a, std::int32_t order, const float* const* x,
                            float* const* y, std::int32_t n, const float* const* mem)
{
    const std::int32_t m = ORDER > 0 ? ORDER : order;
    alignas(16) float work[C][70];
    for (int c = 0; c < C; ++c)
        for (std::int32_t k = 0; k < m; ++k)
            work[c][k] = mem[c][k];
    for (std::int32_t j = 0; j < n; ++j) {
        for (int c = 0; c < C; ++c) {
            const float* ac = a[c];
            float* out = work[c] + m + j;
            ext s = x[c][j];
            if constexpr (ORDER > 0) {
#pragma GCC unroll 32
                for (int k = 1; k <= ORDER; ++k)
                    s -= static_cast<ext>(ac[k]) * out[-k];
            } else {
                for (std::int32_t k = 1; k <= m; ++k)
                    s -= static_cast<ext>(ac[k]) * out[-k];
            }
            *out = static_cast<float>(s);
        }
    }
    for (int c = 0; c < C; ++c)
        for (std::int32_t j = 0; j < n; ++j)
            y[c][j] = work[c][m + j];
}

// The same recursions of a known order through the screen of dot_screen.h:
// each output from a double sum of its terms where the bound decides the
// rounded result, else from the extended sum above. The bound on the terms'
// magnitudes is |x[j]| plus the taps' magnitudes times the largest output
// magnitude so far, the history's included. The double sum takes the term
// of the latest output last, so that only one product and one subtraction
// wait for it.
template <int C, int ORDER>
void synthesis_screened(const float* const* a, const float* const* x, float* const* y, std::int32_t n,
                        const float* const* mem)
{
    constexpr int M = ORDER;
    alignas(16) float work[C][70];
    double yd[C][70], ad[C][M + 1], l1[C], top[C];
    for (int c = 0; c < C; ++c) {
        top[c] = 0.0;
        for (int k = 0; k < M; ++k) {
            work[c][k] = mem[c][k];
            yd[c][k] = mem[c][k];
            const double v = std::fabs(yd[c][k]);
            top[c] = v > top[c] ? v : top[c];
        }
        l1[c] = 0.0;
        for (int k = 1; k <= M; ++k) {
            ad[c][k] = a[c][k];
            l1[c] += std::fabs(ad[c][k]);
        }
    }
    constexpr double SCALE = (M + 1) * 0x1p-50;
    for (std::int32_t j = 0; j < n; ++j) {
        for (int c = 0; c < C; ++c) {
            const double* h = yd[c] + M + j;
            const double xj = x[c][j];
            double p = xj;
#pragma GCC unroll 32
            for (int k = M; k >= 2; --k)
                p -= ad[c][k] * h[-k];
            const double d = p - ad[c][1] * h[-1];
            const double delta = SCALE * (std::fabs(xj) + l1[c] * top[c]);
            float out;
            if (!dot_screen_decide(d, delta, &out)) {
                const float* ac = a[c];
                const float* w = work[c] + M + j;
                ext s = x[c][j];
                for (int k = 1; k <= M; ++k)
                    s -= static_cast<ext>(ac[k]) * w[-k];
                out = static_cast<float>(s);
            }
            work[c][M + j] = out;
            yd[c][M + j] = out;
            const double v = std::fabs(static_cast<double>(out));
            top[c] = v > top[c] ? v : top[c];
        }
    }
    for (int c = 0; c < C; ++c)
        for (std::int32_t j = 0; j < n; ++j)
            y[c][j] = work[c][M + j];
}

template <int C>
void synthesis_any_order(const float* const* a, std::int32_t order, const float* const* x, float* const* y,
                         std::int32_t n, const float* const* mem)
{
    // The orders the codec runs, with the taps unrolled.
    const bool screened = float_screens_available() != 0;
    if (order == 10 && screened)
        synthesis_screened<C, 10>(a, x, y, n, mem);
    else if (order == 30 && screened)
        synthesis_screened<C, 30>(a, x, y, n, mem);
    else if (order == 10)
        synthesis_side_by_side<C, 10>(a, order, x, y, n, mem);
    else if (order == 30)
        synthesis_side_by_side<C, 30>(a, order, x, y, n, mem);
    else
        synthesis_side_by_side<C, 0>(a, order, x, y, n, mem);
}

}  // namespace

PrimStatus synthesis_filter_f32(const float* a, std::int32_t order, const float* x, float* y,
                                std::int32_t n, const float* mem)
{
    if (a == nullptr || x == nullptr || y == nullptr || mem == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1 || n > 40 || order < 1 || order > 30)
        return PRIM_ERR_SIZE;
    synthesis_any_order<1>(&a, order, &x, &y, n, &mem);
    return PRIM_OK;
}

PrimStatus synthesis_filter_pair_f32(const float* const* a, std::int32_t order, const float* const* x,
                                     float* const* y, std::int32_t n, const float* const* mem)
{
    if (a == nullptr || x == nullptr || y == nullptr || mem == nullptr)
        return PRIM_ERR_NULL;
    for (int c = 0; c < 2; ++c)
        if (a[c] == nullptr || x[c] == nullptr || y[c] == nullptr || mem[c] == nullptr)
            return PRIM_ERR_NULL;
    if (n < 1 || n > 40 || order < 1 || order > 30)
        return PRIM_ERR_SIZE;
    synthesis_any_order<2>(a, order, x, y, n, mem);
    return PRIM_OK;
}

PrimStatus pitch_sharpen_f32(float g, std::int32_t T, float* v, std::int32_t n)
{
    if (v == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    // Ascending, so a lag below n reads samples updated in this call.
    for (std::int32_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(v[i] + static_cast<ext>(g) * v[i - T]);
    return PRIM_OK;
}

PrimStatus preemphasis_f32(float g, float* x, std::int32_t n, float* mem)
{
    if (x == nullptr || mem == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    const float last = x[n - 1];
    for (std::int32_t i = n - 1; i >= 1; --i)
        x[i] = static_cast<float>(x[i] - static_cast<ext>(g) * x[i - 1]);
    x[0] = static_cast<float>(x[0] - static_cast<ext>(g) * *mem);
    *mem = last;
    return PRIM_OK;
}

PrimStatus gain_control_f32(float c, float d, float* x, float* g)
{
    if (x == nullptr || g == nullptr)
        return PRIM_ERR_NULL;
    // The smoothed gain stays extended over the subframe.
    ext gain = *g;
    for (int i = 0; i < 40; ++i) {
        gain = c + static_cast<ext>(d) * gain;
        x[i] = static_cast<float>(x[i] * gain);
    }
    *g = static_cast<float>(gain);
    return PRIM_OK;
}

PrimStatus weighted_sum_f32(const float* x, float a, const float* y, float b, float* z,
                            std::int32_t n)
{
    if (x == nullptr || y == nullptr || z == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    for (std::int32_t i = 0; i < n; ++i)
        z[i] = static_cast<float>(static_cast<ext>(a) * x[i] + static_cast<ext>(b) * y[i]);
    return PRIM_OK;
}

PrimStatus sub_scaled_40_f32(float g, const float* x, const float* y, float* z)
{
    if (x == nullptr || y == nullptr || z == nullptr)
        return PRIM_ERR_NULL;
    for (int i = 0; i < 40; ++i)
        z[i] = static_cast<float>(y[i] - static_cast<ext>(g) * x[i]);
    return PRIM_OK;
}

PrimStatus adaptive_codebook_vector_f32(const PitchLag* lag, float* exc)
{
    if (lag == nullptr || exc == nullptr)
        return PRIM_ERR_NULL;
    const std::int32_t T = lag->lag;
    const std::int32_t f = lag->fraction;
    if (T < 18 || T > 145 || f < -1 || f > 1)
        return PRIM_ERR_RANGE;
    // Lag T + 1/3 is read as lag T + 1 at phase 2/3, so the phases stay 0..2.
    const float* base = f == 1 ? exc - T - 1 : exc - T;
    const int phase = f == 1 ? 2 : -f;
    const float* left = ACB_INTERP_FILTER + phase;
    const float* right = ACB_INTERP_FILTER + 3 - phase;
    // Written one by one: for T < 50 later samples repeat earlier ones. The
    // ten tap pairs go five to a pass, which the compiler keeps in the x87
    // stack with the taps read from the table as they are needed.
    const auto extended = [left, right](const float* b) {
        const auto pair = [b, left, right](int i) {
            return static_cast<ext>(b[-i]) * left[3 * i] + static_cast<ext>(b[1 + i]) * right[3 * i];
        };
        ext s = 0;
        for (int i = 0; i < 10; i += 5) {
            s += pair(i);
            s += pair(i + 1);
            s += pair(i + 2);
            s += pair(i + 3);
            s += pair(i + 4);
        }
        return static_cast<float>(s);
    };
    if (float_screens_available() == 0) {
        for (int j = 0; j < 40; ++j)
            exc[j] = extended(base + j);
        return PRIM_OK;
    }
    // Each sample from its double sums where they decide the rounded
    // result (acb_screen.h), the extended sum elsewhere.
    AcbTaps taps;
    for (int i = 0; i < 10; ++i) {
        taps[i][0] = left[3 * i];
        taps[i][1] = right[3 * i];
    }
    for (int j = 0; j < 40; ++j) {
        double d = 0, a = 0;
        FLOAT_BODIES.acb_screen_sums(base + j, taps, &d, &a);
        float out = 0;
        exc[j] = dot_screen_decide(d, dot_screen_delta(20, a), &out) ? out : extended(base + j);
    }
    return PRIM_OK;
}

PrimStatus max_autocorr_lag_f32(const float* x, std::int32_t n, std::int32_t lo, std::int32_t hi,
                                float* max, std::int32_t* lag)
{
    if (x == nullptr || max == nullptr || lag == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    ext best = MOST_NEGATIVE;
    std::int32_t best_lag = 0;
    // Up to four consecutive lags per pass over x: each sum still runs alone
    // in ascending j, and the lags are compared in ascending order.
    const auto search = [&](std::int32_t from, std::int32_t to) {
        for (std::int32_t l = from; l < to; l += 4) {
            ext c[4];
            switch (to - l) {
            case 1: autocorr_lags<1>(x, n, l, c); break;
            case 2: autocorr_lags<2>(x, n, l, c); break;
            case 3: autocorr_lags<3>(x, n, l, c); break;
            default: autocorr_lags<4>(x, n, l, c); break;
            }
            const int count = to - l < 4 ? to - l : 4;
            for (int i = 0; i < count; ++i)
                if (c[i] > best) {
                    best = c[i];
                    best_lag = l + i;
                }
        }
    };
    // Long ranges go through the screen of lag_screen.h first: only the
    // lags that may hold the maximum get their extended sums.
    constexpr std::int32_t SCREENED = 256;
    if (hi - lo >= 8 && hi - lo <= SCREENED && n < 100000 && float_screens_available() != 0) {
        const std::int32_t count = hi - lo;
        float lower[SCREENED], upper[SCREENED];
        FLOAT_BODIES.lag_screen(x, n, lo, count, lower, upper);
        float top = -std::numeric_limits<float>::infinity();
        for (std::int32_t i = 0; i < count; ++i)
            top = lower[i] > top ? lower[i] : top;
        for (std::int32_t i = 0; i < count;) {
            if (upper[i] < top) {
                ++i;
                continue;
            }
            std::int32_t end = i + 1;
            while (end < count && !(upper[end] < top))
                ++end;
            search(lo + i, lo + end);
            i = end;
        }
    } else {
        search(lo, hi);
    }
    *max = static_cast<float>(best);
    *lag = best_lag;
    return PRIM_OK;
}

PrimStatus max_cross_corr_lag_f32(const float* x, const float* y, std::int32_t n,
                                  std::int32_t maxLag, double* max, std::int32_t* lag)
{
    if (x == nullptr || y == nullptr || max == nullptr || lag == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    if (maxLag < 0)
        return PRIM_ERR_BAD_ARG;
    // Scanned downwards with a strict comparison: the largest lag wins a tie.
    ext best = MOST_NEGATIVE;
    std::int32_t best_lag = 0;
    for (std::int32_t l = maxLag; l >= 0; --l) {
        ext c = 0;
        for (std::int32_t i = 0; i < n; ++i)
            c += static_cast<ext>(x[i]) * y[l + i];
        if (c > best) {
            best = c;
            best_lag = l;
        }
    }
    *max = static_cast<double>(best);
    *lag = best_lag;
    return PRIM_OK;
}

int phase_bounds_f32(const float* r, const float* x, const float (*f)[4], std::int32_t phases, PhaseBounds* out)
{
    if (r == nullptr || x == nullptr || f == nullptr || out == nullptr || phases < 1 || phases > 7)
        return 0;
    if (float_screens_available() == 0)
        return 0;
    return FLOAT_BODIES.phase_screen(r, x, f, phases, out);
}
