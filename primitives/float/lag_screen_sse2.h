// SSE2 body of the lag searches' screen (lag_screen.h): four lags in the
// four lanes, each summed in ascending j exactly as the scalar body sums it.
#pragma once
#if defined(__SSE2__)
#include "primitives/float/lag_screen.h"

#include <emmintrin.h>

inline void lag_screen_sse2(const float* x, std::int32_t n, std::int32_t lo, std::int32_t count, float* lower,
                            float* upper)
{
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    std::int32_t i = 0;
    // Lanes 0..3 hold lags lo + i + 3 .. lo + i: one unaligned load reads the
    // four delayed samples of a j. Sixteen lags per pass in four registers
    // first, so that their chains of additions overlap, then four.
    for (; i + 16 <= count; i += 16) {
        const float* y = x - lo - i - 3;
        __m128 s[4], a[4];
        for (int r = 0; r < 4; ++r) {
            s[r] = _mm_setzero_ps();
            a[r] = _mm_setzero_ps();
        }
        for (std::int32_t j = 0; j < n; ++j) {
            const __m128 xj = _mm_set1_ps(x[j]);
            for (int r = 0; r < 4; ++r) {
                const __m128 p = _mm_mul_ps(xj, _mm_loadu_ps(y + j - 4 * r));
                s[r] = _mm_add_ps(s[r], p);
                a[r] = _mm_add_ps(a[r], _mm_and_ps(p, abs_mask));
            }
        }
        for (int r = 0; r < 4; ++r) {
            alignas(16) float sv[4], av[4];
            _mm_store_ps(sv, s[r]);
            _mm_store_ps(av, a[r]);
            for (int k = 0; k < 4; ++k)
                lag_screen_detail::bounds(sv[3 - k], av[3 - k], n, lower + i + 4 * r + k, upper + i + 4 * r + k);
        }
    }
    for (; i + 4 <= count; i += 4) {
        const float* y = x - lo - i - 3;
        __m128 s = _mm_setzero_ps(), a = _mm_setzero_ps();
        for (std::int32_t j = 0; j < n; ++j) {
            const __m128 p = _mm_mul_ps(_mm_set1_ps(x[j]), _mm_loadu_ps(y + j));
            s = _mm_add_ps(s, p);
            a = _mm_add_ps(a, _mm_and_ps(p, abs_mask));
        }
        alignas(16) float sv[4], av[4];
        _mm_store_ps(sv, s);
        _mm_store_ps(av, a);
        for (int k = 0; k < 4; ++k)
            lag_screen_detail::bounds(sv[3 - k], av[3 - k], n, lower + i + k, upper + i + k);
    }
    lag_screen_scalar(x, n, lo + i, count - i, lower + i, upper + i);
}

#endif  // __SSE2__
