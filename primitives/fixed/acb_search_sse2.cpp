// SSE2 body of the gain-table scoring of the adaptive-codebook search.
#if defined(__SSE2__)
#include "primitives/fixed/bodies.h"

#include <emmintrin.h>

#include "primitives/fixed/sse2_sums.h"

// The correlation vector stays in three registers, its last four words with
// zeros above them. pmaddwd lane j holds products 2j and 2j + 1 of its block
// of 8, which belong to partial sum j & 1 in every block, so lanes 0 and 2
// and lanes 1 and 3 of the wrapping lane sums are the two partial sums.
void dot_rows20_sse2(const std::int16_t* rows, std::int32_t count, const std::int16_t* x, std::int32_t* out)
{
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
    const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 8));
    const __m128i x2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + 16));
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int16_t* r = rows + 20 * i;
        __m128i s = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r)), x0);
        s = _mm_add_epi32(s, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 8)), x1));
        s = _mm_add_epi32(s, _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + 16)), x2));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
        out[i] = fixed_sse2::sat32_sum(_mm_cvtsi128_si32(s), _mm_cvtsi128_si32(_mm_srli_si128(s, 4)));
    }
}

#endif  // __SSE2__
