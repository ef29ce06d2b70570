// Screening of sums of float products rounded to float (the direct paths of
// autocorrelation_f32, cross_correlation_f32 and convolve_biased_f32, the
// correlations of fcb_pair_terms_11k8_f32, the recursions of the synthesis
// filters).
//
// Each output there is float(E), E the sum of n products of floats formed in
// extended precision in a fixed order. A product of two floats is exact in
// double, so the double sum D of the same products, in any order, lies within
// n u A of the exact sum, and E within n w A, where A is the sum of the
// products' magnitudes and u = 2^-53, w = 2^-64 the unit roundoffs. With
//     delta = n 2^-50 A,
// over four times both errors together, which also covers the roundings of A
// itself and of D - delta and D + delta, E lies between those two. Rounding
// to float is monotone: where both ends round to the same normal float,
// that float is float(E) and the extended sum is not needed. Elsewhere, and
// wherever an input is infinite or NaN (which makes delta infinite or NaN),
// the caller forms E.
//
// A comes from the Cauchy-Schwarz inequality: the magnitudes' sum is at most
// sqrt(sum a^2 sum b^2) over the two factors' values. No double here can
// overflow or become subnormal: a nonzero product of floats lies between
// 2^-298 and 2^256. The bounds hold with round-to-nearest and without
// denormals-are-zero (float_screens_available, bodies.h); flush-to-zero is
// allowed for. Under other settings the callers form every extended sum.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// out[i] = sum over k < n of a[k] b[at(i) + k], i < m, each summed in
// ascending k, the outputs in pairs: at(i) = (i / 2) stride + i % 2. With
// stride 2 that is a plain sliding sum, at(i) = i. b holds at(m - 1) + n + 1
// values or more (the spare one for an odd m, so that a body may form the
// sums in pairs).
using DotScreenSlide = void (*)(const double* a, const double* b, std::int32_t n, std::int32_t m,
                                std::int32_t stride, double* out);

// Sizes the callers screen: n terms of at most DOT_SCREEN_TERMS, b of at
// most DOT_SCREEN_SPAN values.
inline constexpr std::int32_t DOT_SCREEN_TERMS = 320;
inline constexpr std::int32_t DOT_SCREEN_SPAN = 400;

// The half-width delta for n terms and the bound a on their magnitudes' sum.
inline double dot_screen_delta(std::int32_t n, double a)
{
    return static_cast<double>(n) * 0x1p-50 * a;
}

// true, with *out = float(E), when the interval around d decides it. Only
// normal floats are taken: with flush-to-zero a subnormal end would become
// zero, where the extended sum keeps the subnormal. A zero result is thus
// never decided here, whatever its sign.
inline bool dot_screen_decide(double d, double delta, float* out)
{
    const float lo = static_cast<float>(d - delta);
    const float hi = static_cast<float>(d + delta);
    std::uint32_t bl = 0, bh = 0;
    std::memcpy(&bl, &lo, sizeof bl);
    std::memcpy(&bh, &hi, sizeof bh);
    const std::uint32_t exponent = bl & 0x7F800000u;
    if (bl != bh || exponent == 0 || exponent == 0x7F800000u)
        return false;
    *out = lo;
    return true;
}

// The same for float(g E + c), g = +1 or -1 and c a float, the sum formed
// in extended precision: x = g d + c lies within 2^-53 |x| of g D + c, and
// widening delta by four times that covers it.
inline bool dot_screen_decide_affine(double d, double delta, float g, float c, float* out)
{
    if (g != 1.0f && g != -1.0f)
        return false;
    const double x = static_cast<double>(g) * d + static_cast<double>(c);
    return dot_screen_decide(x, delta + std::fabs(x) * 0x1p-51, out);
}

// The sum of squares of n doubles, for the bound: four partial sums, each
// within its own n u of the exact one like any order of the sum.
inline double dot_screen_energy(const double* x, std::int32_t n)
{
    double e[4] = {};
    std::int32_t k = 0;
    for (; k + 4 <= n; k += 4)
        for (int i = 0; i < 4; ++i)
            e[i] += x[k + i] * x[k + i];
    for (; k < n; ++k)
        e[0] += x[k] * x[k];
    return (e[0] + e[1]) + (e[2] + e[3]);
}

// out[i] = float(d[i] - delta) for i < m, and open[i] = 1 where that float
// and float(d[i] + delta) differ or are not normal (the interval does not
// decide), else 0; returns the number of open outputs. delta > 0 (a zero
// bound is the caller's case: every sum is +0).
using DotScreenRound = std::int32_t (*)(const double* d, double delta, std::int32_t m, float* out,
                                        std::uint8_t* open);

// float(E_i) into out[i], i < m (m <= DOT_SCREEN_SPAN), for the double sums
// d and their half-width delta through the body round, and exact(i) where
// the interval does not decide. A zero delta means a factor vector of zeros:
// every product is zero and every sum, started from +0, is +0.
template <class Exact>
inline void dot_screen_finish(DotScreenRound round, const double* d, double delta, std::int32_t m, float* out,
                              Exact exact)
{
    if (delta == 0.0) {
        for (std::int32_t i = 0; i < m; ++i)
            out[i] = 0.0f;
        return;
    }
    std::uint8_t open[DOT_SCREEN_SPAN];
    if (round(d, delta, m, out, open) == 0)
        return;
    for (std::int32_t i = 0; i < m; ++i)
        if (open[i] != 0)
            out[i] = exact(i);
}

// Scalar bodies.
inline std::int32_t dot_screen_round_scalar(const double* d, double delta, std::int32_t m, float* out,
                                            std::uint8_t* open)
{
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < m; ++i) {
        const bool decided = dot_screen_decide(d[i], delta, out + i);
        if (!decided)
            out[i] = static_cast<float>(d[i] - delta);
        open[i] = decided ? 0 : 1;
        count += decided ? 0 : 1;
    }
    return count;
}

inline void dot_screen_slide_scalar(const double* a, const double* b, std::int32_t n, std::int32_t m,
                                    std::int32_t stride, double* out)
{
    for (std::int32_t i = 0; i < m; ++i) {
        const double* y = b + (i / 2) * stride + i % 2;
        double s = 0.0;
        for (std::int32_t k = 0; k < n; ++k)
            s += a[k] * y[k];
        out[i] = s;
    }
}
