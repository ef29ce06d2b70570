// SSE2 body of the exact dot product.
#include "primitives/fixed/vector_bodies.h"

#include <emmintrin.h>

// pmaddwd adds two products per 32-bit lane; the pair (-32768)^2 + (-32768)^2
// is 2^31, one past the lane. Every other pair is at least -2^31 + 2^16, so
// taking 1 from each lane puts all pairs in range; the lane count is added
// back after the 64-bit widening.
std::int64_t dot_product_sum_sse2(const std::int16_t* a, const std::int16_t* b, std::int32_t n)
{
    const __m128i one = _mm_set1_epi32(1);
    __m128i acc = _mm_setzero_si128();  // two 64-bit lanes
    std::int64_t lanes = 0;
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i p = _mm_sub_epi32(_mm_madd_epi16(va, vb), one);
        const __m128i sign = _mm_srai_epi32(p, 31);
        acc = _mm_add_epi64(acc, _mm_unpacklo_epi32(p, sign));
        acc = _mm_add_epi64(acc, _mm_unpackhi_epi32(p, sign));
        lanes += 4;
    }
    alignas(16) std::int64_t part[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(part), acc);
    std::int64_t S = part[0] + part[1] + lanes;
    for (; i < n; ++i)
        S += std::int32_t{a[i]} * b[i];
    return S;
}
