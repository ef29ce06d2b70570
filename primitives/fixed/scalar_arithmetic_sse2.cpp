// SSE2 body of the truncating 32-to-16-bit narrowing.
#if defined(__SSE2__)
#include "primitives/fixed/bodies.h"

#include <emmintrin.h>

void narrow_trunc_sse2(const std::int32_t* src, std::int16_t* dst, std::int32_t n, int s)
{
    const __m128i count = _mm_cvtsi32_si128(s);
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i lo = _mm_sra_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), count);
        __m128i hi = _mm_sra_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4)), count);
        // Sign-extend each low half, so that the saturating pack keeps it as is.
        lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
        hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(lo, hi));
    }
    for (; i < n; ++i)
        dst[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(src[i] >> s)));
}
#endif
