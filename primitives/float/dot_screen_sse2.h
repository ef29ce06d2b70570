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

// Two outputs per step: both ends converted side by side, their bits
// compared and the exponent of the lower end tested as integers.
inline std::int32_t dot_screen_round_sse2(const double* d, double delta, std::int32_t m, float* out,
                                          std::uint8_t* open)
{
    const __m128d dv = _mm_set1_pd(delta);
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    const __m128i zero = _mm_setzero_si128();
    std::int32_t count = 0;
    std::int32_t i = 0;
    for (; i + 2 <= m; i += 2) {
        const __m128d v = _mm_loadu_pd(d + i);
        const __m128 lo = _mm_cvtpd_ps(_mm_sub_pd(v, dv));
        const __m128 hi = _mm_cvtpd_ps(_mm_add_pd(v, dv));
        const __m128i bl = _mm_castps_si128(lo);
        const __m128i e = _mm_and_si128(bl, exponent);
        const __m128i bad = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(e, zero), _mm_cmpeq_epi32(e, exponent)),
                                         _mm_xor_si128(_mm_cmpeq_epi32(bl, _mm_castps_si128(hi)),
                                                       _mm_set1_epi32(-1)));
        _mm_storel_pi(reinterpret_cast<__m64*>(out + i), lo);
        const int mask = _mm_movemask_ps(_mm_castsi128_ps(bad)) & 3;
        open[i] = static_cast<std::uint8_t>(mask & 1);
        open[i + 1] = static_cast<std::uint8_t>(mask >> 1);
        count += (mask & 1) + (mask >> 1);
    }
    return count + dot_screen_round_scalar(d + i, delta, m - i, out + i, open + i);
}

#endif  // __SSE2__
