// SSE2 bodies of the 1/3-resolution adaptive-codebook vector and of the
// target update.
#if defined(__SSE2__)
#include "primitives/fixed/bodies.h"
#include "primitives/fixed/fixed_scalar.h"
#include "primitives/fixed/g729_tables.h"

#include <emmintrin.h>

#include <array>

namespace {

// The 20 taps of one phase laid out against x0[j-9..j+10], padded to 24.
using Taps = std::array<std::int16_t, 24>;

constexpr std::array<Taps, 3> make_taps()
{
    std::array<Taps, 3> t{};
    for (std::size_t f = 0; f < 3; ++f)
        for (std::size_t i = 0; i < 10; ++i) {
            t[f][9 - i] = PITCH_INTERP_3[f + 3 * i];
            t[f][10 + i] = PITCH_INTERP_3[3 - f + 3 * i];
        }
    return t;
}

alignas(16) constexpr std::array<Taps, 3> TAPS = make_taps();

// Sign-extended sum of four 32-bit lanes into two 64-bit lanes.
inline __m128i widen_add(__m128i acc, __m128i v)
{
    const __m128i sign = _mm_srai_epi32(v, 31);
    acc = _mm_add_epi64(acc, _mm_unpacklo_epi32(v, sign));
    return _mm_add_epi64(acc, _mm_unpackhi_epi32(v, sign));
}

}  // namespace

void acb_interp3_sse2(std::int16_t* record, std::int32_t base, std::int32_t phase)
{
    const auto* w = reinterpret_cast<const __m128i*>(TAPS[static_cast<std::size_t>(phase)].data());
    const __m128i w0 = _mm_load_si128(w), w1 = _mm_load_si128(w + 1), w2 = _mm_load_si128(w + 2);
    for (std::int32_t j = 0; j < 40; ++j) {
        const std::int16_t* p = record + base + j - 9;
        // Every tap is below 29443 in magnitude, so no pair of products
        // leaves its 32-bit lane.
        const __m128i a = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), w0);
        const __m128i b = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), w1);
        const __m128i c = _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16)), w2);
        __m128i acc = widen_add(_mm_setzero_si128(), a);
        acc = widen_add(acc, b);
        acc = widen_add(acc, c);
        alignas(16) std::int64_t part[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(part), acc);
        const std::int64_t S = part[0] + part[1];
        record[154 + j] = sat16((2 * S + 0x8000) >> 16);
    }
}

void target_update_sse2(std::int16_t g, const std::int16_t* y, const std::int16_t* x, std::int16_t* out,
                        std::int32_t n)
{
    const __m128i gv = _mm_set1_epi16(g);
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i));
        // Bits 14..29 of each 32-bit product, from its two halves.
        const __m128i lo = _mm_mullo_epi16(yv, gv), hi = _mm_mulhi_epi16(yv, gv);
        const __m128i p = _mm_or_si128(_mm_srli_epi16(lo, 14), _mm_slli_epi16(hi, 2));
        const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi16(xv, p));
    }
    for (; i < n; ++i) {
        const auto p = static_cast<std::uint16_t>(static_cast<std::uint32_t>((std::int32_t{y[i]} * g) >> 14));
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint16_t>(x[i]) - p));
    }
}
#endif
