// SSE2 bodies of the 4-pulse search's screen (pulse_screen.h): tracks 3
// and 4 in the two lanes, the same double operations as the scalar bodies
// in the same order. Inline, like the scalar ones: the search calls them
// once per triple.
#pragma once
#if defined(__SSE2__)
#include "primitives/float/pulse_screen.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace pulse_screen_sse2_detail {

// Rows of tracks 3 and 4 side by side, times f.
inline void pair_row(const float* row3, const float* row4, double (*out)[2], double f)
{
    const __m128d scale = _mm_set1_pd(f);
    // Reads exactly two floats, with no alignment needed, so the last turn (k = 6) stays within
    // its row of eight. Widening to double is exact.
    const auto two = [](const float* p) {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    };
    for (int k = 0; k < 8; k += 2) {
        const __m128d v3 = two(row3 + k);
        const __m128d v4 = two(row4 + k);
        // At k = 0 the low halves give out[0] = {row3[0], row4[0]} and the high halves out[1] =
        // {row3[1], row4[1]}. These stores need out on a 16-byte boundary, which the pairs in
        // FourthPulseScreen have.
        _mm_store_pd(out[k], _mm_mul_pd(_mm_unpacklo_pd(v3, v4), scale));
        _mm_store_pd(out[k + 1], _mm_mul_pd(_mm_unpackhi_pd(v3, v4), scale));
    }
}

inline float horizontal_max(__m128 v)
{
    alignas(16) float m[4];
    _mm_store_ps(m, v);
    return std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
}

}  // namespace pulse_screen_sse2_detail

// Must run before the other three bodies, which read its tables. The entry counts, 40 and 576, are
// multiples of the steps below, so no tail is left over.
inline void pulse_screen_fill_sse2(const float* a, const float* matrix, FourthPulseScreen* s)
{
    const float* blocks = matrix + PULSE_SCREEN_DIAGONAL;
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 mdiag = _mm_setzero_ps(), nan = _mm_setzero_ps();
    for (int i = 0; i < PULSE_SCREEN_DIAGONAL; i += 4) {
        const __m128 v = _mm_and_ps(_mm_loadu_ps(matrix + i), abs_mask);
        // _mm_max_ps returns its second operand when either is NaN, so a NaN here replaces the
        // maximum and is itself replaced by the next entry. The separate nan mask is what
        // remembers it.
        mdiag = _mm_max_ps(mdiag, v);
        nan = _mm_or_ps(nan, _mm_cmpunord_ps(v, v));
    }
    // Two running maxima, so that the chain of comparisons is half as long.
    __m128 mcross0 = _mm_setzero_ps(), mcross1 = _mm_setzero_ps();
    for (int i = 0; i < 9 * 64; i += 8) {
        const __m128 v0 = _mm_and_ps(_mm_loadu_ps(blocks + i), abs_mask);
        const __m128 v1 = _mm_and_ps(_mm_loadu_ps(blocks + i + 4), abs_mask);
        mcross0 = _mm_max_ps(mcross0, v0);
        mcross1 = _mm_max_ps(mcross1, v1);
        nan = _mm_or_ps(nan, _mm_or_ps(_mm_cmpunord_ps(v0, v0), _mm_cmpunord_ps(v1, v1)));
    }
    const float dmax = pulse_screen_sse2_detail::horizontal_max(mdiag);
    const float cmax = pulse_screen_sse2_detail::horizontal_max(_mm_max_ps(mcross0, mcross1));
    // One NaN lane makes the bound NaN; every comparison in pulse_screen_fourth_sse2 is then
    // unordered and all sixteen placements stay open.
    s->bound = _mm_movemask_ps(nan) != 0 ? std::nan("") : static_cast<double>(dmax) + 6.0 * cmax;

    // The magnitudes of one track lie five apart in a; they are gathered into rows first so that
    // pair_row can interleave them.
    float a34[2][8];
    for (int k = 0; k < 8; ++k) {
        a34[0][k] = a[5 * k + 3];
        a34[1][k] = a[5 * k + 4];
        for (int t = 0; t < 3; ++t) {
            s->a012[t][k] = a[5 * k + t];
            s->d012[t][k] = matrix[8 * t + k];
        }
    }
    using pulse_screen_sse2_detail::pair_row;
    pair_row(a34[0], a34[1], s->a, 1.0);
    pair_row(matrix + 24, matrix + 32, s->diag, 1.0);
    const auto row = [blocks](int block, int i) { return blocks + 64 * block + 8 * i; };
    for (int i = 0; i < 8; ++i) {
        pair_row(row(PULSE_SCREEN_BLOCKS[0][0], i), row(PULSE_SCREEN_BLOCKS[0][1], i), s->r0[i], 1.0);
        pair_row(row(PULSE_SCREEN_BLOCKS[1][0], i), row(PULSE_SCREEN_BLOCKS[1][1], i), s->r1[i], 1.0);
        // Doubled here once, since the energy takes these terms twice; p01 already carries the
        // doubling of r0 and r1. A factor of 2 adds no rounding.
        pair_row(row(PULSE_SCREEN_BLOCKS[2][0], i), row(PULSE_SCREEN_BLOCKS[2][1], i), s->r2x2[i], 2.0);
    }
    // Each block is stored row by row like the 8x8 tables, so both are walked as 64 flat entries.
    // _mm_cvtps_pd converts only the two low floats; _mm_movehl_ps brings the upper two down for
    // the second store.
    for (int i = 0; i < 64; i += 4) {
        const float* r01 = blocks + 64 * PULSE_SCREEN_BLOCKS_012[0] + i;
        const float* r02 = blocks + 64 * PULSE_SCREEN_BLOCKS_012[1] + i;
        const float* r12 = blocks + 64 * PULSE_SCREEN_BLOCKS_012[2] + i;
        _mm_store_pd(&s->r01[0][0] + i, _mm_cvtps_pd(_mm_loadu_ps(r01)));
        _mm_store_pd(&s->r01[0][0] + i + 2, _mm_cvtps_pd(_mm_movehl_ps(_mm_loadu_ps(r01), _mm_loadu_ps(r01))));
        _mm_store_pd(&s->r02[0][0] + i, _mm_cvtps_pd(_mm_loadu_ps(r02)));
        _mm_store_pd(&s->r02[0][0] + i + 2, _mm_cvtps_pd(_mm_movehl_ps(_mm_loadu_ps(r02), _mm_loadu_ps(r02))));
        _mm_store_pd(&s->r12[0][0] + i, _mm_cvtps_pd(_mm_loadu_ps(r12)));
        _mm_store_pd(&s->r12[0][0] + i + 2, _mm_cvtps_pd(_mm_movehl_ps(_mm_loadu_ps(r12), _mm_loadu_ps(r12))));
    }
}

inline unsigned pulse_screen_third_sse2(const FourthPulseScreen* s, int i0, int i1, double thr_lo, double thr_hi,
                                        unsigned* unsure)
{
    const __m128d c = _mm_set1_pd(s->a012[0][i0] + s->a012[1][i1]);
    const __m128d lo = _mm_set1_pd(thr_lo);
    const __m128d hi = _mm_set1_pd(thr_hi);
    unsigned pass = 0, open = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 8; i += 2) {
        const __m128d c3 = _mm_add_pd(c, _mm_load_pd(s->a012[2] + i));
        const __m128d above = _mm_cmpgt_pd(c3, hi);
        pass |= static_cast<unsigned>(_mm_movemask_pd(above)) << i;
        // Not-less-than is also true for a NaN, so a NaN sum is left open, as is one equal to
        // either limit. A bit clear in both masks means the triple surely fails. At i = 4 the
        // upper lane gives 2 << 4, bit 5, for i2 = 5.
        open |= static_cast<unsigned>(_mm_movemask_pd(_mm_andnot_pd(above, _mm_cmpnlt_pd(c3, lo)))) << i;
    }
    *unsure = open;
    return pass;
}

// Call it after the fill and before pulse_screen_fourth_sse2 for the same pair: it overwrites the
// values of the previous pair. What does not depend on i2 is thus summed once for up to eight
// triples.
inline void pulse_screen_pair_sse2(FourthPulseScreen* s, int i0, int i1)
{
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        const __m128d r = _mm_add_pd(_mm_load_pd(s->r0[i0][k]), _mm_load_pd(s->r1[i1][k]));
        _mm_store_pd(s->p01[k], _mm_add_pd(_mm_add_pd(r, r), _mm_load_pd(s->diag[k])));
    }
    const __m128d c01 = _mm_set1_pd(s->a012[0][i0] + s->a012[1][i1]);
    const __m128d d01 = _mm_set1_pd(s->d012[0][i0] + s->d012[1][i1]);
    const __m128d r01 = _mm_set1_pd(s->r01[i0][i1]);
#pragma GCC unroll 4
    for (int i2 = 0; i2 < 8; i2 += 2) {
        _mm_store_pd(s->c3 + i2, _mm_add_pd(c01, _mm_load_pd(s->a012[2] + i2)));
        // The flat index 8 * i1 + i2 is entry [i1][i2]. The grouping (r01 + r02) + r12 matches the
        // scalar body, so both round alike.
        const __m128d r =
            _mm_add_pd(_mm_add_pd(r01, _mm_load_pd(s->r02[i0] + i2)), _mm_loadu_pd(&s->r12[0][0] + 8 * i1 + i2));
        _mm_store_pd(s->e3 + i2, _mm_add_pd(_mm_add_pd(d01, _mm_load_pd(s->d012[2] + i2)), _mm_add_pd(r, r)));
    }
}

inline unsigned pulse_screen_fourth_sse2(const FourthPulseScreen* s, int i2, double best_e, double best_c2)
{
    const __m128d c3 = _mm_set1_pd(s->c3[i2]);
    const __m128d e3 = _mm_set1_pd(s->e3[i2]);
    const __m128d de4 = _mm_set1_pd(160.0 * PULSE_SCREEN_UNIT * s->bound);
    // The absolute value makes the margin raise the energy whatever its sign, which can only keep
    // more placements.
    const __m128d e_hi = _mm_set1_pd(best_e + 24.0 * PULSE_SCREEN_UNIT * std::fabs(best_e));
    const __m128d c2 = _mm_set1_pd(best_c2);
    const __m128d u8 = _mm_set1_pd(8.0 * PULSE_SCREEN_UNIT);
    const __m128d abs_mask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    unsigned maybe = 0;
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        const __m128d c = _mm_add_pd(c3, _mm_load_pd(s->a[k]));
        const __m128d l = _mm_mul_pd(_mm_mul_pd(c, c), e_hi);
        const __m128d e = _mm_add_pd(_mm_add_pd(e3, _mm_load_pd(s->p01[k])), _mm_load_pd(s->r2x2[i2][k]));
        // Taken off e below, this lowers the right side, again in favour of keeping a placement;
        // de4 is four times de = 40u B, hence the 160.
        const __m128d slack = _mm_add_pd(_mm_mul_pd(_mm_and_pd(e, abs_mask), u8), de4);
        const __m128d r = _mm_mul_pd(c2, _mm_sub_pd(e, slack));
        // Equality and NaN both keep the placement. At k = 5 the upper lane gives 2 << 10, bit 11,
        // which the search reads back as k = 5, track 4. With its starting best (C2 = 0, E =
        // 1000000) and finite values, r is zero and l is not negative, so the result is 0xFFFF.
        maybe |= static_cast<unsigned>(_mm_movemask_pd(_mm_cmpnlt_pd(l, r))) << (2 * k);
    }
    return maybe;
}

#endif  // __SSE2__
