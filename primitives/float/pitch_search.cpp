#include <cmath>
#include <cstdint>

#include "primitives/float/float_prims.h"

using ext = long double;

namespace {

constexpr float MOST_NEGATIVE = -3.4028235e38f;
constexpr int FRAME = 80;

// Correlation of the frame with its past at one lag over every second sample.
float decimated_correlation(const float* x, std::int32_t lag)
{
    ext s = 0;
    for (int i = 0; i < FRAME; i += 2)
        s += static_cast<ext>(x[i]) * x[i - lag];
    return static_cast<float>(s);
}

double normalised(const float* x, float m, std::int32_t lag)
{
    float e = 0;
    dot_product_even_f32(x - lag, x - lag, FRAME, &e);
    return m / std::sqrt(static_cast<double>(e) + 0.01);
}

}  // namespace

void max_autocorr_lag_even_f32(const float* x, std::int32_t lo, std::int32_t hi, std::int32_t step,
                               float* max, std::int32_t* lag)
{
    if (x == nullptr || max == nullptr || lag == nullptr)
        return;
    float best = MOST_NEGATIVE;
    std::int32_t best_lag = 0;
    // A step below 1 would never leave the range; such a range counts as
    // empty. Negative lags would read past the frame and are skipped (the
    // scan starts at the first lag of its grid that is not negative). The
    // lag runs in 64 bits so a step near the top cannot wrap.
    if (step >= 1) {
        std::int64_t first = lo;
        if (first < 0)
            first += (-first + step - 1) / step * step;
        for (std::int64_t l = first; l < hi; l += step) {
            const float c = decimated_correlation(x, static_cast<std::int32_t>(l));
            if (c > best) {
                best = c;
                best_lag = static_cast<std::int32_t>(l);
            }
        }
    }
    *max = best;
    *lag = best_lag;
}

PrimStatus dot_product_even_f32(const float* x, const float* y, std::int32_t n, float* out)
{
    if (x == nullptr || y == nullptr || out == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    ext s = 0;
    for (std::int32_t i = 0; i < n; i += 2)
        s += static_cast<ext>(x[i]) * y[i];
    *out = static_cast<float>(s);
    return PRIM_OK;
}

PrimStatus open_loop_pitch_f32(const float* weighted_speech, std::int32_t* lag)
{
    if (weighted_speech == nullptr || lag == nullptr)
        return PRIM_ERR_NULL;
    const float* x = weighted_speech;
    float m1, m2, m3;
    std::int32_t T1, T2, T3;
    max_autocorr_lag_even_f32(x, 20, 40, 1, &m1, &T1);
    max_autocorr_lag_even_f32(x, 40, 80, 1, &m2, &T2);
    max_autocorr_lag_even_f32(x, 80, 143, 2, &m3, &T3);
    // Only data that are not numbers leave a section without a winner; its
    // first lag stands then, so the result stays a lag of the search.
    T1 = T1 == 0 ? 20 : T1;
    T2 = T2 == 0 ? 40 : T2;
    T3 = T3 == 0 ? 80 : T3;
    double q1 = normalised(x, m1, T1);
    double q2 = normalised(x, m2, T2);

    // The longest section was searched on even lags only: try both
    // neighbours of its winner.
    const std::int32_t T3_even = T3;
    float c = decimated_correlation(x, T3_even + 1);
    if (c > m3) {
        m3 = c;
        T3 = T3_even + 1;
    }
    c = decimated_correlation(x, T3_even - 1);
    if (c > m3) {
        m3 = c;
        T3 = T3_even - 1;
    }
    const double q3 = normalised(x, m3, T3);

    // Favour a shorter lag whose multiple is the longer one.
    if (std::abs(2 * T2 - T3) < 5)
        q2 += 0.25 * q3;
    if (std::abs(3 * T2 - T3) < 7)
        q2 += 0.25 * q3;
    if (std::abs(2 * T1 - T2) < 5)
        q1 += static_cast<double>(0.2f) * q2;
    if (std::abs(3 * T1 - T2) < 7)
        q1 += static_cast<double>(0.2f) * q2;

    std::int32_t T = T1;
    if (q1 < q2) {
        q1 = q2;
        T = T2;
    }
    if (q1 < q3)
        T = T3;
    *lag = T;
    return PRIM_OK;
}

PrimStatus filtered_excitation_update_f32(const float* h, float* y, std::int32_t n, float g)
{
    if (h == nullptr || y == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    for (std::int32_t k = n - 1; k >= 1; --k)
        y[k] = static_cast<float>(static_cast<ext>(g) * h[k] + y[k - 1]);
    y[0] = g;
    return PRIM_OK;
}

void cross_correlation_past_f32(const float* x, std::int32_t n, const float* y, float* dst,
                                std::int32_t m)
{
    if (x == nullptr || y == nullptr || dst == nullptr)
        return;
    for (std::int32_t i = 0; i < m; ++i) {
        ext s = 0;
        for (std::int32_t j = 0; j < n; ++j)
            s += static_cast<ext>(x[j]) * y[j - i];
        dst[i] = static_cast<float>(s);
    }
}

PrimStatus gauss_noise_f32(std::int16_t* seed, float* out, std::int32_t n)
{
    if (seed == nullptr || out == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    // The generator wraps in 16 bits; the product is formed unsigned.
    std::uint16_t s = static_cast<std::uint16_t>(*seed);
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t sum = 0;
        for (int k = 0; k < 12; ++k) {
            s = static_cast<std::uint16_t>(s * 31821u + 13849u);
            sum += static_cast<std::int16_t>(s);
        }
        out[i] = static_cast<float>(sum >> 7) * 0.001953125f;
    }
    *seed = static_cast<std::int16_t>(s);
    return PRIM_OK;
}
