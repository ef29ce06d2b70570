// Screening of the lag searches (max_autocorr_lag_f32).
//
// The search wants the first lag of largest correlation c_l = sum over j < n
// of x_j x_{j-l}, each sum formed in extended precision. The screen first
// bounds every c_l from float sums: lower_l <= c_l <= upper_l. With L the
// largest lower bound, a lag whose upper bound lies below L has a
// correlation below the maximum; it can neither win nor keep the winner
// from winning, so only the other lags need their extended sums, compared
// in ascending order as before. The result is the one the full search
// gives.
//
// The bound. With v = 2^-24 the unit roundoff of float and the products
// and their running sums formed in float, each lane summing its lag in
// ascending j, the float sum s_l and the sum a_l of the products'
// magnitudes satisfy |s_l - c_l| <= 1.03 n v a_l + 3n 2^-126 for n v below
// 0.01: the products round once, the n - 1 additions each, subnormal or
// flushed results lose at most 2^-126 per operation, and the extended sum
// differs from the exact one by a part in 2^64. The screen takes
// eps = 2 n v a_l + 8n 2^-126, which also covers the roundings of the
// bounds themselves. An infinite or NaN correlation or magnitude gives a
// NaN or infinite bound, which makes the lag a candidate. The bound holds
// with round-to-nearest and without denormals-are-zero
// (float_screens_available, bodies.h); under other settings the search runs
// without the screen.
#pragma once

#include <cstdint>

// lower[i], upper[i] for lag lo + i, i < count; x holds lo + count - 1
// samples of history. n below 100000, so that n v stays below 0.01.
using LagScreen = void (*)(const float* x, std::int32_t n, std::int32_t lo, std::int32_t count,
                           float* lower, float* upper);

namespace lag_screen_detail {

inline void bounds(float s, float a, std::int32_t n, float* lower, float* upper)
{
    const float eps = static_cast<float>(2 * n) * 0x1p-24f * a + static_cast<float>(8 * n) * 0x1p-126f;
    *lower = s - eps;
    *upper = s + eps;
}

}  // namespace lag_screen_detail

inline void lag_screen_scalar(const float* x, std::int32_t n, std::int32_t lo, std::int32_t count, float* lower,
                              float* upper)
{
    for (std::int32_t i = 0; i < count; ++i) {
        const float* y = x - lo - i;
        float s = 0.0f, a = 0.0f;
        for (std::int32_t j = 0; j < n; ++j) {
            const float p = x[j] * y[j];
            s = s + p;
            a = a + (p < 0.0f ? -p : p);
        }
        lag_screen_detail::bounds(s, a, n, lower + i, upper + i);
    }
}
