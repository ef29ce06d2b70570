// SSE2 body of the decoder's two-stage KLT: sub-frames side by side in pairs,
// each lane's sums from 0 in the scalar body's order.
#if defined(__SSE2__)
#include <emmintrin.h>

#include "codec/isac/bodies.h"

void isac_klt_inverse_sse2(const double* in, int width, const double* t1, const double* t2,
                           double* out) {
    if (width < 1 || width > 18) {
        isac_klt_inverse_scalar(in, width, t1, t2, out);
        return;
    }
    // The input by value, then sub-frame; the first stage's output the same.
    alignas(16) double by_value[18][6];
    alignas(16) double first[18][6];
    for (int s = 0; s < 6; ++s)
        for (int j = 0; j < width; ++j) by_value[j][s] = in[s * width + j];
    for (int i = 0; i < width; ++i) {
        __m128d acc[3] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
        for (int j = 0; j < width; ++j) {
            const __m128d t = _mm_set1_pd(t1[i * width + j]);
            for (int p = 0; p < 3; ++p)
                acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(_mm_load_pd(by_value[j] + 2 * p), t));
        }
        for (int p = 0; p < 3; ++p) _mm_store_pd(first[i] + 2 * p, acc[p]);
    }
    for (int i = 0; i < width; ++i) {
        __m128d acc[3] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
        for (int t = 0; t < 6; ++t) {
            const __m128d f = _mm_set1_pd(first[i][t]);
            for (int p = 0; p < 3; ++p)
                acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(f, _mm_loadu_pd(t2 + 6 * t + 2 * p)));
        }
        for (int p = 0; p < 3; ++p) {
            _mm_storel_pd(out + 2 * p * width + i, acc[p]);
            _mm_storeh_pd(out + (2 * p + 1) * width + i, acc[p]);
        }
    }
}

#endif  // __SSE2__
