// SSE2 body of the lag step of the filtered excitation in the closed-loop
// pitch correlation.
#if defined(__SSE2__)
#include "primitives/fixed/bodies.h"

#include <emmintrin.h>

void lag_update_sse2(const std::int16_t* h, std::int16_t e, std::int16_t* y, std::int32_t L, int u)
{
    const __m128i ev = _mm_set1_epi16(e);
    const __m128i down = _mm_cvtsi32_si128(u), up = _mm_cvtsi32_si128(16 - u);
    // From the top down: each block reads y[j-1..j+6] before the block below
    // it is overwritten.
    std::int32_t j = L - 8;
    for (; j >= 1; j -= 8) {
        const __m128i hv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + j));
        // Bits u..u+15 of each 32-bit product, from its two halves.
        const __m128i p = _mm_or_si128(_mm_srl_epi16(_mm_mullo_epi16(hv, ev), down),
                                       _mm_sll_epi16(_mm_mulhi_epi16(hv, ev), up));
        const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + j - 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + j), _mm_adds_epi16(p, prev));
    }
    for (j += 7; j >= 1; --j) {
        const std::int32_t p = static_cast<std::int16_t>(
            static_cast<std::uint16_t>(static_cast<std::uint32_t>((std::int32_t{h[j]} * e) >> u)));
        const std::int32_t s = p + y[j - 1];
        y[j] = static_cast<std::int16_t>(s > 32767 ? 32767 : (s < -32768 ? -32768 : s));
    }
}
#endif
