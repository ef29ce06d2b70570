// SSE2 body of the exact dot product.
#if defined(__SSE2__)
#include "primitives/fixed/bodies.h"

#include <emmintrin.h>

#include "primitives/fixed/sse2_sums.h"

// Adds eight products per step as four 32-bit pair sums, each lowered by one so the extreme pair
// fits. lanes counts those ones and restores them before the scalar loop takes the last n % 8
// terms. Neither input needs alignment.
std::int64_t dot_product_sum_sse2(const std::int16_t* a, const std::int16_t* b, std::int32_t n)
{
    __m128i acc = _mm_setzero_si128();  // two 64-bit lanes
    std::int64_t lanes = 0;
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        acc = fixed_sse2::add_pairs_less_one(acc, _mm_madd_epi16(va, vb));
        lanes += 4;
    }
    std::int64_t S = fixed_sse2::horizontal_sum_i64(acc) + lanes;
    for (; i < n; ++i)
        S += std::int32_t{a[i]} * b[i];
    return S;
}

#endif  // __SSE2__
