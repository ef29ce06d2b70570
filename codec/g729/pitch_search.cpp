// Closed-loop pitch: the lag (in thirds of a sample) whose past excitation,
// filtered by the weighted synthesis filter, best matches the target; its
// ranges and its transmitted index.
#include <cmath>
#include <utility>

#include "codec/g729/internal.h"

namespace {

// Correlation at lag t + f/3 (f = 0, 1, 2) interpolated from c[t - 3 .. t + 4];
// c[i] is the correlation at lag i + lo.
float interpolate(const float* c, std::int32_t t, int f)
{
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i)
        sum += c[t - i] * G729_CORR_INTERP[f + 3 * i] + c[t + 1 + i] * G729_CORR_INTERP[3 - f + 3 * i];
    return sum;
}

float fractional(const float* c, std::int32_t t, int f)
{
    return f >= 0 ? interpolate(c, t, f) : interpolate(c, t - 1, f + 3);
}

}  // namespace

std::int32_t g729_pitch_search(const float* exc, const float* x, const float* h, std::int32_t n,
                               std::int32_t t_min, std::int32_t t_max, std::int32_t start,
                               std::int32_t* fraction, std::int32_t mode, float* scratch)
{
    // corr[k - lo] holds the normalised correlation at lag k.
    const std::int32_t lo = t_min - 4;
    const std::int32_t hi = t_max + 4;
    float corr[32];
    // The filtered excitation of lag k in y, of lag k + 1 in y_next, so that
    // the four correlations of two lags run side by side.
    alignas(32) float other[40];
    float* y = scratch;
    float* y_next = other;
    convolve_biased_f32(h, n, exc - lo, n, y, n, 0);
    for (std::int32_t k = lo; k <= hi; k += 2) {
        const int lags = k < hi ? 2 : 1;
        if (lags == 2) {
            copy_f32(y, y_next, n);
            filtered_excitation_update_f32(h, y_next, n, exc[-(k + 1)]);
        }
        const float* xs[4] = {x, y, x, y_next};
        const float* ys[4] = {y, y, y_next, y_next};
        double c[4];
        dot_products_f32_f64(xs, ys, 2 * lags, n, c);
        for (int i = 0; i < lags; ++i)
            corr[k + i - lo] = static_cast<float>(c[2 * i] / std::sqrt(0.01 + c[2 * i + 1]));
        if (lags == 2) {
            std::swap(y, y_next);
            if (k + 2 <= hi)
                filtered_excitation_update_f32(h, y, n, exc[-(k + 2)]);
        }
    }
    // The caller's scratch ends with the last lag's filtered excitation.
    if (y != scratch)
        copy_f32(y, scratch, n);

    // A later lag wins a tie.
    std::int32_t t0 = t_min;
    float max = corr[t_min - lo];
    for (std::int32_t k = t_min + 1; k <= t_max; ++k) {
        if (max <= corr[k - lo]) {
            max = corr[k - lo];
            t0 = k;
        }
    }
    *fraction = 0;
    if (start == 0 && t0 > 84)
        return t0;

    int first = -2, last = 2;
    if (mode == 2 && start != 0) {
        // The 4-bit index of the second 6.4 kbit/s subframe carries fractions
        // only around the middle of its range.
        if (t0 == t_max - 6)
            first = 0;
        else if (t0 == t_max - 3)
            last = 0;
        else if (t0 != t_max - 4 && t0 != t_max - 5)
            return t0;
    }
    int best_f = first;
    float best = fractional(corr, t0 - lo, first);
    for (int f = first + 1; f <= last; ++f) {
        const float v = fractional(corr, t0 - lo, f);
        if (v > best) {
            best = v;
            best_f = f;
        }
    }
    if (best_f == -2) {
        *fraction = 1;
        return t0 - 1;
    }
    if (best_f == 2) {
        *fraction = -1;
        return t0 + 1;
    }
    *fraction = best_f;
    return t0;
}

std::int32_t g729_pitch_search_fast(float* exc, const float* x, const float* h, std::int32_t t_min,
                                    std::int32_t t_max, std::int32_t start, std::int32_t* fraction,
                                    float* scratch)
{
    alignas(32) float d[40];
    cross_correlation_f32(h, 40, x, 40, d, 40, 0);
    double max = 0.0;
    std::int32_t lag = 0;
    max_cross_corr_lag_f32(d, exc - t_max, 40, t_max - t_min, &max, &lag);
    const std::int32_t t0 = t_max - lag;

    PitchLag pitch{t0, 0};
    adaptive_codebook_vector_f32(&pitch, exc);
    double best = 0.0;
    dot_product_f32_f64(d, exc, 40, &best);
    *fraction = 0;
    if (start == 0 && t0 > 84)
        return t0;

    float* saved = scratch;
    copy_f32(exc, saved, 40);
    for (std::int32_t f : {-1, 1}) {
        pitch.fraction = f;
        adaptive_codebook_vector_f32(&pitch, exc);
        double c = 0.0;
        dot_product_f32_f64(d, exc, 40, &c);
        if (c > best) {
            best = c;
            *fraction = f;
            if (f == -1)
                copy_f32(exc, saved, 40);
        }
    }
    if (*fraction != 1)
        copy_f32(saved, exc, 40);
    return t0;
}

void g729_first_pitch_range(std::int32_t lag, std::int32_t* t_min, std::int32_t* t_max)
{
    *t_min = lag - 3;
    *t_max = lag + 3;
    if (*t_min < 20) {
        *t_min = 20;
        *t_max = 26;
    }
    if (*t_max > 143) {
        *t_min = 137;
        *t_max = 143;
    }
}

void g729_second_pitch_range(std::int32_t t0, std::int32_t* t_min, std::int32_t* t_max)
{
    *t_min = t0 - 5;
    *t_max = t0 + 4;
    if (*t_min < 20) {
        *t_min = 20;
        *t_max = 29;
    }
    if (*t_max > 143) {
        *t_min = 134;
        *t_max = 143;
    }
}

std::int32_t g729_first_pitch_index(std::int32_t t0, std::int32_t fraction)
{
    return t0 < 86 ? 3 * t0 - 58 + fraction : t0 + 112;
}

std::int32_t g729_second_pitch_index(std::int32_t t0, std::int32_t fraction, std::int32_t t_min,
                                     std::int32_t mode)
{
    const std::int32_t d = t0 - t_min;
    if (mode != 2)
        return 3 * d + 2 + fraction;
    if (d <= 2)
        return d;
    if (d <= 6)
        return 3 * (d - 3) + fraction + 3;
    return d + 6;
}

std::int32_t g729_pitch_parity(std::int32_t index, std::int32_t mode)
{
    std::int32_t sum = 1;
    for (int b = 2; b <= 7; ++b)
        sum += (index >> b) & 1;
    if (mode == 3)
        sum ^= (index >> 1) & 1;
    return sum & 1;
}
