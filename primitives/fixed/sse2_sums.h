// Exact 64-bit accumulation of pmaddwd results, shared by the SSE2 bodies.
#pragma once

#include <cstdint>

#include <emmintrin.h>

namespace fixed_sse2 {

// pmaddwd adds two products per 32-bit lane; the pair (-32768)^2 + (-32768)^2
// is 2^31, one past the lane. Every other pair is at least -2^31 + 2^16, so
// 1 is taken from each of the four lanes before they are widened into the two
// 64-bit lanes of acc; the caller adds the count of those ones back.
inline __m128i add_pairs_less_one(__m128i acc, __m128i pairs)
{
    const __m128i p = _mm_sub_epi32(pairs, _mm_set1_epi32(1));
    const __m128i sign = _mm_srai_epi32(p, 31);
    acc = _mm_add_epi64(acc, _mm_unpacklo_epi32(p, sign));
    return _mm_add_epi64(acc, _mm_unpackhi_epi32(p, sign));
}

inline std::int64_t horizontal_sum_i64(__m128i v)
{
    alignas(16) std::int64_t part[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(part), v);
    return part[0] + part[1];
}

// a + b clamped to the 32-bit range.
inline std::int32_t sat32_sum(std::int32_t a, std::int32_t b)
{
    const std::int64_t s = std::int64_t{a} + b;
    return static_cast<std::int32_t>(s > INT32_MAX ? INT32_MAX : (s < INT32_MIN ? INT32_MIN : s));
}

}  // namespace fixed_sse2
