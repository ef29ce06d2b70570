// Small float routines of the encoder's analysis: residual energies from a
// covariance and from filtering, a scaled copy and the Schur recursion.
#include "codec/silk/internal.h"

// Measures how much of a signal prediction leaves over, either from correlations or by filtering,
// with no state kept between calls. The covariance form computes e - 2 v·c + c'Wc from the upper
// triangle of w alone, doubling the off-diagonal sum, so w must be symmetric. A failed attempt
// raises w's diagonal in place, and the caller gets the changed matrix back.
float silk_residual_energy_covar(const float* c, float* w, const float* v, float e, std::int32_t d) {
    float r = 1e-8f * (w[0] + w[d * d - 1]);
    for (int attempt = 0; attempt < 10; ++attempt) {
        float n = e;
        for (std::int32_t i = 0; i < d; ++i) n -= 2.0f * v[i] * c[i];
        for (std::int32_t i = 0; i < d; ++i) {
            float cross = 0.0f;
            for (std::int32_t j = i + 1; j < d; ++j) cross += w[i * d + j] * c[j];
            n += c[i] * (2.0f * cross + w[i * d + i] * c[i]);
        }
        if (n > 0.0f) return n;
        // Rounding made an indefinite form: lift the diagonal and try again.
        for (std::int32_t i = 0; i < d; ++i) w[i * d + i] += r;
        r *= 2.0f;
    }
    return 1.0f;
}

void silk_residual_energies(float* energies, const float* x, const float a[2][16], const float* gains,
                            std::int32_t subframe_length, std::int32_t order) {
    const std::int32_t s = subframe_length + order;
    float residual[2 * (SILK_MAX_FRAME / 4 + SILK_MAX_ORDER)];
    for (int half = 0; half < 2; ++half) {
        // Each subframe has `order` samples of history in front of it; for length 80 and order 16
        // the energies cover outputs 16 to 95 and 112 to 191.
        silk_lpc_analysis_filter(residual, a[half], x + 2 * half * s, 2 * s, order);
        for (int k = 0; k < 2; ++k) {
            const float g = gains[2 * half + k];
            energies[2 * half + k] =
                static_cast<float>(g * g * silk_energy(residual + order + k * s, subframe_length));
        }
    }
}

void silk_scale_copy_vector(float* out, const float* in, float gain, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) out[i] = gain * in[i];
}

float silk_schur(float* rc, const float* r, std::int32_t order) {
    float c0[SILK_MAX_ORDER + 1];
    float c1[SILK_MAX_ORDER + 1];
    for (std::int32_t k = 0; k <= order; ++k) c0[k] = c1[k] = r[k];
    for (std::int32_t k = 0; k < order; ++k) {
        // The floor keeps an all-zero r from dividing by zero; its coefficients come out as zero.
        const float den = c1[0] > 1e-9f ? c1[0] : 1e-9f;
        const float g = -c0[k + 1] / den;
        rc[k] = g;
        for (std::int32_t n = 0; n < order - k; ++n) {
            const float t0 = c0[n + k + 1];
            const float t1 = c1[n];
            c0[n + k + 1] = t0 + t1 * g;
            c1[n] = t1 + t0 * g;
        }
    }
    // The error energy left after the last step: r = {1, 0.5} gives g = -0.5 and 1 - 0.25 = 0.75.
    return c1[0];
}
