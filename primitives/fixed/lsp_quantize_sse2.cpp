// SSE2 body of the LSP band search: two codebook entries per step, each in
// four 16-bit lanes (three-value entries padded with a zero, which adds
// nothing to a score).
#if defined(__SSE2__)
#include "primitives/fixed/bodies.h"

#include <emmintrin.h>

namespace {

// Entries j and j + 1 of a codebook of three-value rows, each widened to
// four lanes. Rows are read four words at a time, except the last pair,
// whose second row ends the table.
inline __m128i two_rows3(const std::int16_t* codebook, std::int32_t j)
{
    const std::int16_t* r = codebook + 3 * j;
    __m128i v;
    if (j + 2 < 256) {
        v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + 3)));
    } else {
        v = _mm_set_epi16(0, r[5], r[4], r[3], 0, r[2], r[1], r[0]);
    }
    return _mm_and_si128(v, _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1));
}

}  // namespace

std::int32_t lsp_band_search_sse2(const std::int16_t* codebook, std::int32_t columns, const std::int16_t* e,
                                  const std::int16_t* w)
{
    const __m128i W = _mm_set_epi16(w[3], w[2], w[1], w[0], w[3], w[2], w[1], w[0]);
    const __m128i E = _mm_set_epi16(e[3], e[2], e[1], e[0], e[3], e[2], e[1], e[0]);
    const __m128i half = _mm_set1_epi32(16384);
    std::int32_t best = 0, best_score = 0;
    for (std::int32_t j = 0; j < 256; j += 2) {
        const __m128i C = columns == 4 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(codebook + 4 * j))
                                       : two_rows3(codebook, j);
        // t = sat16((w c + 2^14) >> 15) from the full 32-bit products.
        const __m128i lo = _mm_mullo_epi16(W, C), hi = _mm_mulhi_epi16(W, C);
        const __m128i pa = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), half), 15);
        const __m128i pb = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), half), 15);
        const __m128i T = _mm_packs_epi32(pa, pb);
        // 2 t e - t c per pair of lanes, wrapping like the scalar sums.
        const __m128i te = _mm_madd_epi16(T, E);
        const __m128i s = _mm_sub_epi32(_mm_add_epi32(te, te), _mm_madd_epi16(T, C));
        const __m128i sum = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
        const std::int32_t score_a = _mm_cvtsi128_si32(sum);
        const std::int32_t score_b = _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
        if (j == 0 || score_a > best_score) {
            best = j;
            best_score = score_a;
        }
        if (score_b > best_score) {
            best = j + 1;
            best_score = score_b;
        }
    }
    return best;
}

#endif  // __SSE2__
