// SSE2 bodies of the even-index dot product, the pairwise average and the
// Gaussian noise generator.
#if defined(__SSE2__)
#include "primitives/fixed/bodies.h"

#include <emmintrin.h>

#include <array>

#include "primitives/fixed/sse2_sums.h"

namespace {

// Multiplier and addend of k steps of the generator s <- 31821 s + 13849.
struct Steps {
    std::uint16_t mul, add;
};

constexpr Steps steps(int k)
{
    std::uint32_t m = 1, a = 0;
    for (int i = 0; i < k; ++i) {
        m = (m * 31821u) & 0xFFFFu;
        a = (a * 31821u + 13849u) & 0xFFFFu;
    }
    return {static_cast<std::uint16_t>(m), static_cast<std::uint16_t>(a)};
}

constexpr std::array<Steps, 4> LANE_START = {steps(0), steps(12), steps(24), steps(36)};

inline __m128i set4(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d)
{
    return _mm_set_epi16(0, 0, 0, 0, static_cast<short>(d), static_cast<short>(c), static_cast<short>(b),
                         static_cast<short>(a));
}

}  // namespace

namespace {

// Lane j of the result holds the wrapping sum of products 2j and 2j + 1 of
// every block of 8: product k lands in lane (k >> 1) & 3.
inline __m128i lane_sums(const std::int16_t* a, const std::int16_t* b, std::int32_t n8)
{
    __m128i acc = _mm_setzero_si128();
    for (std::int32_t i = 0; i < n8; i += 8) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(va, vb));
    }
    return acc;
}

}  // namespace

std::int32_t lane2_dot_sat_sse2(const std::int16_t* a, const std::int16_t* b, std::int32_t n)
{
    const std::int32_t n8 = n & ~7;
    alignas(16) std::uint32_t lane[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), lane_sums(a, b, n8));
    std::uint32_t s[2] = {lane[0] + lane[2], lane[1] + lane[3]};
    for (std::int32_t k = n8; k < n; ++k)
        s[(k >> 1) & 1] += static_cast<std::uint32_t>(std::int32_t{a[k]} * b[k]);
    return fixed_sse2::sat32_sum(static_cast<std::int32_t>(s[0]), static_cast<std::int32_t>(s[1]));
}

std::int32_t lane4_dot_sat_sse2(const std::int16_t* a, const std::int16_t* b, std::int32_t n)
{
    const std::int32_t n8 = n & ~7;
    alignas(16) std::uint32_t s[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(s), lane_sums(a, b, n8));
    for (std::int32_t k = n8; k < n; ++k)
        s[(k >> 1) & 3] += static_cast<std::uint32_t>(std::int32_t{a[k]} * b[k]);
    return fixed_sse2::sat32_sum(static_cast<std::int32_t>(s[0] + s[2]), static_cast<std::int32_t>(s[1] + s[3]));
}

// Odd elements of b are masked to zero, so each 32-bit lane of pmaddwd holds
// one product, which always fits; lanes are widened to 64 bits at once.
std::int64_t even_dot_sum_sse2(const std::int16_t* a, const std::int16_t* b, std::int32_t n)
{
    const __m128i even = _mm_set1_epi32(0xFFFF);
    __m128i acc = _mm_setzero_si128();
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)), even);
        const __m128i p = _mm_madd_epi16(va, vb);
        const __m128i sign = _mm_srai_epi32(p, 31);
        acc = _mm_add_epi64(acc, _mm_unpacklo_epi32(p, sign));
        acc = _mm_add_epi64(acc, _mm_unpackhi_epi32(p, sign));
    }
    std::int64_t S = fixed_sse2::horizontal_sum_i64(acc);
    for (; i < n; i += 2)
        S += std::int32_t{a[i]} * b[i];
    return S;
}

void average_sse2(const std::int16_t* a, const std::int16_t* b, std::int16_t* dst, std::int32_t n)
{
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm_add_epi16(_mm_srai_epi16(va, 1), _mm_srai_epi16(vb, 1)));
    }
    for (; i < n; ++i)
        dst[i] = static_cast<std::int16_t>((a[i] >> 1) + (b[i] >> 1));
}

// Four samples per step: lane j starts 12 j draws ahead and takes the next
// 12 draws, so the lanes together take 48 in the order the scalar body does.
void gaussian_sse2(std::int16_t* seed, std::int16_t* dst, std::int32_t n)
{
    const __m128i start_mul = set4(LANE_START[0].mul, LANE_START[1].mul, LANE_START[2].mul, LANE_START[3].mul);
    const __m128i start_add = set4(LANE_START[0].add, LANE_START[1].add, LANE_START[2].add, LANE_START[3].add);
    const __m128i mul = _mm_set1_epi16(31821);
    const __m128i add = _mm_set1_epi16(13849);
    std::int16_t s = *seed;
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i z = _mm_add_epi16(_mm_mullo_epi16(_mm_set1_epi16(s), start_mul), start_add);
        __m128i acc = _mm_setzero_si128();
        for (int k = 0; k < 12; ++k) {
            z = _mm_add_epi16(_mm_mullo_epi16(z, mul), add);
            acc = _mm_add_epi32(acc, _mm_srai_epi32(_mm_unpacklo_epi16(z, z), 16));
        }
        const __m128i out = _mm_srai_epi32(acc, 7);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(out, out));
        s = static_cast<std::int16_t>(_mm_extract_epi16(z, 3));
    }
    *seed = s;
    if (i < n)
        gaussian_scalar(seed, dst + i, n - i);
}

#endif  // __SSE2__
