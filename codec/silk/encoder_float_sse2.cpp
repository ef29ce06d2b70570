// SSE2 bodies of the encoder's sums (see float_bodies.h).
#if defined(__SSE2__)
#include <emmintrin.h>

#include "codec/silk/float_bodies.h"

namespace {

double join(__m128d lo, __m128d hi, const float* x, const float* y, std::int32_t i, std::int32_t n) {
    alignas(16) double lanes[4];
    _mm_store_pd(lanes, lo);
    _mm_store_pd(lanes + 2, hi);
    for (; i < n; ++i) lanes[i & 3] += static_cast<double>(x[i]) * y[i];
    return (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
}

}  // namespace

double silk_inner_product_sse2(const float* x, const float* y, std::int32_t n) {
    __m128d lo = _mm_setzero_pd();
    __m128d hi = _mm_setzero_pd();
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 vx = _mm_loadu_ps(x + i);
        const __m128 vy = _mm_loadu_ps(y + i);
        lo = _mm_add_pd(lo, _mm_mul_pd(_mm_cvtps_pd(vx), _mm_cvtps_pd(vy)));
        hi = _mm_add_pd(hi, _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(vx, vx)), _mm_cvtps_pd(_mm_movehl_ps(vy, vy))));
    }
    return join(lo, hi, x, y, i, n);
}

double silk_energy_sse2(const float* x, std::int32_t n) {
    __m128d lo = _mm_setzero_pd();
    __m128d hi = _mm_setzero_pd();
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 vx = _mm_loadu_ps(x + i);
        const __m128d a = _mm_cvtps_pd(vx);
        const __m128d b = _mm_cvtps_pd(_mm_movehl_ps(vx, vx));
        lo = _mm_add_pd(lo, _mm_mul_pd(a, a));
        hi = _mm_add_pd(hi, _mm_mul_pd(b, b));
    }
    return join(lo, hi, x, x, i, n);
}

// Four lags in two pairs of double lanes: (k, k + 1) and (k + 2, k + 3).
void silk_correlations_sse2(double* out, const float* x, const float* y, std::int32_t n, std::int32_t count) {
    std::int32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const float* b = y - k;
        __m128d s01 = _mm_setzero_pd();
        __m128d s23 = _mm_setzero_pd();
        for (std::int32_t i = 0; i < n; ++i) {
            const __m128d t = _mm_set1_pd(static_cast<double>(x[i]));
            // b[i - 3], b[i - 2], b[i - 1], b[i] in lanes 0..3.
            const __m128 w = _mm_loadu_ps(b + i - 3);
            const __m128d w10 = _mm_cvtps_pd(_mm_shuffle_ps(w, w, _MM_SHUFFLE(0, 0, 2, 3)));  // b[i], b[i - 1]
            const __m128d w32 = _mm_cvtps_pd(_mm_shuffle_ps(w, w, _MM_SHUFFLE(0, 0, 0, 1)));  // b[i - 2], b[i - 3]
            s01 = _mm_add_pd(s01, _mm_mul_pd(t, w10));
            s23 = _mm_add_pd(s23, _mm_mul_pd(t, w32));
        }
        _mm_storeu_pd(out + k, s01);
        _mm_storeu_pd(out + k + 2, s23);
    }
    for (; k < count; ++k) {
        double s = 0.0;
        for (std::int32_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * y[i - k];
        out[k] = s;
    }
}

// Four samples in the four float lanes.
void silk_fir_prediction_sse2(float* pred, const float* a, const float* newest, std::int32_t count,
                              std::int32_t order) {
    std::int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const float* p = newest + i;
        __m128 s = _mm_mul_ps(_mm_set1_ps(a[0]), _mm_loadu_ps(p));
        for (std::int32_t j = 1; j < order; ++j) s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(a[j]), _mm_loadu_ps(p - j)));
        _mm_storeu_ps(pred + i, s);
    }
    for (; i < count; ++i) {
        const float* p = newest + i;
        float s = a[0] * p[0];
        for (std::int32_t j = 1; j < order; ++j) s += a[j] * p[-j];
        pred[i] = s;
    }
}

#endif  // __SSE2__
