// SSE2 body of the lag correlations (see bodies.h): four lags per register,
// two registers per pass, each lane summing in the scalar order.
#if defined(__SSE2__)
#include <emmintrin.h>

#include "codec/ilbc/bodies.h"

namespace {

// Lags first + k .. first + k + 7. A lane's regressor is x[i - lag]; the
// loads run upwards in memory, so the lanes hold the lags highest first.
void eight_lags(const float x[], int n, int lag, float c[], float e[])
{
    __m128 c_hi = _mm_setzero_ps(), e_hi = _mm_setzero_ps();  // lags lag + 7 .. lag + 4
    __m128 c_lo = _mm_setzero_ps(), e_lo = _mm_setzero_ps();  // lags lag + 3 .. lag
    for (int i = 0; i < n; ++i) {
        const __m128 t = _mm_set1_ps(x[i]);
        const __m128 r_hi = _mm_loadu_ps(x + i - lag - 7);
        const __m128 r_lo = _mm_loadu_ps(x + i - lag - 3);
        c_hi = _mm_add_ps(c_hi, _mm_mul_ps(t, r_hi));
        e_hi = _mm_add_ps(e_hi, _mm_mul_ps(r_hi, r_hi));
        c_lo = _mm_add_ps(c_lo, _mm_mul_ps(t, r_lo));
        e_lo = _mm_add_ps(e_lo, _mm_mul_ps(r_lo, r_lo));
    }
    const auto reversed = [](__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); };
    _mm_storeu_ps(c, reversed(c_lo));
    _mm_storeu_ps(e, reversed(e_lo));
    _mm_storeu_ps(c + 4, reversed(c_hi));
    _mm_storeu_ps(e + 4, reversed(e_hi));
}

}  // namespace

void ilbc_lag_correlations_sse2(const float x[], int n, int first, int count, float c[], float e[])
{
    int k = 0;
    for (; k + 8 <= count; k += 8)
        eight_lags(x, n, first + k, c + k, e + k);
    if (k < count && count >= 8) {
        // The last eight lags again, overlapping: each lag's sums are its own.
        eight_lags(x, n, first + count - 8, c + count - 8, e + count - 8);
        k = count;
    }
    if (k < count)
        ilbc_lag_correlations_scalar(x, n, first + k, count - k, c + k, e + k);
}

#endif  // __SSE2__
