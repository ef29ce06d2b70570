// SSE2 bodies of the wrapping correlation sum and the exact energy.
#if defined(__SSE2__)
#include "primitives/fixed/bodies.h"

#include <emmintrin.h>

#include "primitives/fixed/sse2_sums.h"

namespace {

inline std::uint32_t horizontal_sum(__m128i v)
{
    alignas(16) std::uint32_t lane[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), v);
    return lane[0] + lane[1] + lane[2] + lane[3];
}

}  // namespace

// 32-bit lanes wrap exactly like the scalar accumulator, so the lane sums
// taken modulo 2^32 give the same result (pmaddwd's one out-of-range pair,
// 2^31, wraps to the same residue).
std::uint32_t corr_sum_sse2(const std::int16_t* a, const std::int16_t* b, std::int32_t n)
{
    __m128i acc = _mm_setzero_si128();
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(va, vb));
    }
    std::uint32_t s = horizontal_sum(acc);
    for (; i < n; ++i)
        s += static_cast<std::uint32_t>(std::int32_t{a[i]} * b[i]);
    return s;
}

// Squares widened to 64 bits per step (see add_pairs_less_one for the lone
// pair that reaches 2^31).
std::int64_t energy_sum_sse2(const std::int16_t* x, std::int32_t n, int s)
{
    const __m128i shift = _mm_cvtsi32_si128(s);
    __m128i acc = _mm_setzero_si128();
    std::int64_t lanes = 0;
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_sra_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)), shift);
        acc = fixed_sse2::add_pairs_less_one(acc, _mm_madd_epi16(v, v));
        lanes += 4;
    }
    std::int64_t sum = fixed_sse2::horizontal_sum_i64(acc) + lanes;
    for (; i < n; ++i) {
        const std::int32_t v = x[i] >> s;
        sum += v * v;
    }
    return sum;
}

#endif  // __SSE2__
