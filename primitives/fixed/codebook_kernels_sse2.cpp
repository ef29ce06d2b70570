// SSE2 bodies of the codebook search kernels: the candidate scan, eight
// candidates at a time, the signs and magnitudes, and the matrix shift.
#if defined(__SSE2__)
#include "primitives/fixed/bodies.h"

#include <emmintrin.h>

#include <bit>

namespace {

// a * b of eight 16-bit lanes as two vectors of four 32-bit products.
inline void products(__m128i a, __m128i b, __m128i& lo, __m128i& hi)
{
    const __m128i l = _mm_mullo_epi16(a, b), h = _mm_mulhi_epi16(a, b);
    lo = _mm_unpacklo_epi16(l, h);
    hi = _mm_unpackhi_epi16(l, h);
}

// Bit k set where candidate k of the eight beats the best (E_b, C2_b).
inline unsigned improving(__m128i c2, __m128i e, std::int16_t bE, std::int16_t bC2)
{
    __m128i a_lo, a_hi, b_lo, b_hi;
    products(c2, _mm_set1_epi16(bE), a_lo, a_hi);
    products(e, _mm_set1_epi16(bC2), b_lo, b_hi);
    const __m128i zero = _mm_setzero_si128();
    const __m128i gt_lo = _mm_cmpgt_epi32(_mm_sub_epi32(a_lo, b_lo), zero);
    const __m128i gt_hi = _mm_cmpgt_epi32(_mm_sub_epi32(a_hi, b_hi), zero);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(gt_lo, gt_hi), zero)));
}

}  // namespace

std::int32_t candidate_scan_sse2(const std::int16_t* C2, const std::int16_t* E, std::int32_t n,
                                 std::int16_t* best_E, std::int16_t* best_C2)
{
    std::int16_t bE = *best_E, bC2 = *best_C2;
    std::int32_t last = -1;
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i c2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(C2 + i));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(E + i));
        // Take the lowest candidate that beats the best, make it the best,
        // and compare the ones after it again: the same choice as a scan in
        // order.
        unsigned done = 0;
        for (;;) {
            const unsigned m = improving(c2, e, bE, bC2) & ~done & 0xFFu;
            if (m == 0)
                break;
            const int k = std::countr_zero(m);
            bE = E[i + k];
            bC2 = C2[i + k];
            last = i + k;
            done = (2u << k) - 1u;
        }
    }
    for (; i < n; ++i) {
        const std::uint32_t crit = static_cast<std::uint32_t>(std::int32_t{C2[i]} * bE) -
                                   static_cast<std::uint32_t>(std::int32_t{E[i]} * bC2);
        if (static_cast<std::int32_t>(crit) > 0) {
            bE = E[i];
            bC2 = C2[i];
            last = i;
        }
    }
    *best_E = bE;
    *best_C2 = bC2;
    return last;
}

void signs_abs_sse2(const std::int16_t* d, std::int16_t* sign, std::int16_t* mag, std::int32_t n)
{
    const __m128i one = _mm_set1_epi16(1), zero = _mm_setzero_si128();
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sign + i), _mm_or_si128(_mm_srai_epi16(v, 15), one));
        // The saturating negation turns -32768 into 32767.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(mag + i), _mm_max_epi16(v, _mm_subs_epi16(zero, v)));
    }
    for (; i < n; ++i) {
        sign[i] = d[i] < 0 ? std::int16_t{-1} : std::int16_t{1};
        mag[i] = d[i] == -32768 ? std::int16_t{32767} : static_cast<std::int16_t>(d[i] < 0 ? -d[i] : d[i]);
    }
}

void shift_right_i32_sse2(std::int32_t* x, std::int32_t n, int s)
{
    const __m128i count = _mm_cvtsi32_si128(s);
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        auto* p = reinterpret_cast<__m128i*>(x + i);
        _mm_storeu_si128(p, _mm_sra_epi32(_mm_loadu_si128(p), count));
    }
    for (; i < n; ++i)
        x[i] >>= s;
}
#endif
