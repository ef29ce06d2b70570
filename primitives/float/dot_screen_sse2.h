// SSE2 body of the sums of dot_screen.h: the two outputs of a pair side by
// side in the lanes, up to four pairs per pass, each summed in ascending k exactly as the scalar body
// sums it.
#pragma once
#if defined(__SSE2__)
#include "primitives/float/dot_screen.h"

#include <emmintrin.h>

namespace dot_screen_detail {

// Outputs i .. i + count - 1 (i even, count <= 2P) in P registers, a pair
// to each. An odd count
// reads b's spare value in its last lane and keeps only the other.
template <int P>
inline void slide_pass(const double* a, const double* b, std::int32_t n, std::int32_t stride, std::int32_t i,
                       std::int32_t count, double* out)
{
    __m128d s[P];
    for (int p = 0; p < P; ++p)
        s[p] = _mm_setzero_pd();
    const double* y = b + (i / 2) * stride;
    for (std::int32_t k = 0; k < n; ++k) {
        const __m128d ak = _mm_set1_pd(a[k]);
        for (int p = 0; p < P; ++p)
            s[p] = _mm_add_pd(s[p], _mm_mul_pd(ak, _mm_loadu_pd(y + k + p * stride)));
    }
    for (int p = 0; p < P; ++p) {
        if (2 * p + 1 < count)
            _mm_storeu_pd(out + i + 2 * p, s[p]);
        else if (2 * p < count)
            _mm_store_sd(out + i + 2 * p, s[p]);
    }
}

}  // namespace dot_screen_detail

inline void dot_screen_slide_sse2(const double* a, const double* b, std::int32_t n, std::int32_t m,
                                  std::int32_t stride, double* out)
{
    using dot_screen_detail::slide_pass;
    std::int32_t i = 0;
    for (; i + 8 <= m; i += 8)
        slide_pass<4>(a, b, n, stride, i, 8, out);
    switch ((m - i + 1) / 2) {
    case 1: slide_pass<1>(a, b, n, stride, i, m - i, out); break;
    case 2: slide_pass<2>(a, b, n, stride, i, m - i, out); break;
    case 3: slide_pass<3>(a, b, n, stride, i, m - i, out); break;
    case 4: slide_pass<4>(a, b, n, stride, i, m - i, out); break;
    default: break;
    }
}

#endif  // __SSE2__
