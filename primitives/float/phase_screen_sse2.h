// SSE2 body of the phase screen (phase_screen.h): four outputs or four
// terms in the four lanes, the same float operations as the scalar body in
// the same order.
#pragma once
#if defined(__SSE2__)
#include "primitives/float/phase_screen.h"

#include <emmintrin.h>

#include <algorithm>

namespace phase_screen_sse2_detail {

// Adds lanes 0 + 2 and 1 + 3, then those two sums, the order lane_sum uses: 1, 2, 3, 4 gives 4 + 6
// = 10. Another order could round differently from the scalar body.
inline float reduce(__m128 l)
{
    const __m128 h = _mm_add_ps(l, _mm_movehl_ps(l, l));
    return _mm_cvtss_f32(_mm_add_ss(h, _mm_shuffle_ps(h, h, 1)));
}

}  // namespace phase_screen_sse2_detail

// On a return of 0 the earlier entries of out may already be written, so the caller must disregard
// them all.
inline int phase_screen_sse2(const float* r, const float* x, const float (*f)[4], int phases, PhaseBounds* out)
{
    using namespace phase_screen_detail;
    using phase_screen_sse2_detail::reduce;
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 zero = _mm_setzero_ps();
    // x[-4..40] and zeros after it; its largest magnitude, or none when a
    // sample is not finite.
    alignas(16) float xs[48] = {};
    // xs[j + 4] holds x[j]. The zero padding to 48 keeps the last four-lane load, at xs + 44,
    // inside the array.
    for (int j = 0; j < 45; ++j)
        xs[j] = x[j - 4];
    __m128 xm = zero, bad = zero;
    const __m128 huge = _mm_set1_ps(3.40282347e38f);
    for (int j = 0; j < 48; j += 4) {
        const __m128 a = _mm_and_ps(_mm_load_ps(xs + j), abs_mask);
        xm = _mm_max_ps(xm, a);
        // The not-less-or-equal compare is also true for NaN, which the maximum above could lose.
        bad = _mm_or_ps(bad, _mm_cmpnle_ps(a, huge));
    }
    if (_mm_movemask_ps(bad) != 0)
        return 0;
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, xm);
    const float xmax = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    __m128 r1v = zero;
    for (int i = 0; i < 40; i += 4)
        r1v = _mm_add_ps(r1v, _mm_and_ps(_mm_loadu_ps(r + i), abs_mask));
    const float r1 = reduce(r1v);
    // The last four energy terms: i = 37, 38, 39 and a zero for i = 40.
    const __m128 last = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    for (int p = 0; p < phases; ++p) {
        const __m128 f0 = _mm_set1_ps(f[p][0]), f1 = _mm_set1_ps(f[p][1]);
        const __m128 f2 = _mm_set1_ps(f[p][2]), f3 = _mm_set1_ps(f[p][3]);
        alignas(16) float u[48];
        __m128 umax = zero;
        // Lane by lane, u[j] = f0 x[j] + f1 x[j - 1] + f2 x[j - 2] + f3 x[j - 3].
        for (int j = 0; j < 44; j += 4) {
            __m128 s = _mm_mul_ps(f0, _mm_load_ps(xs + j + 4));
            s = _mm_add_ps(s, _mm_mul_ps(f1, _mm_loadu_ps(xs + j + 3)));
            s = _mm_add_ps(s, _mm_mul_ps(f2, _mm_loadu_ps(xs + j + 2)));
            s = _mm_add_ps(s, _mm_mul_ps(f3, _mm_loadu_ps(xs + j + 1)));
            _mm_store_ps(u + j, s);
            // The vector at j = 40 also holds u[41..43], computed partly from padding, so it is
            // left out here and u[40] alone joins the maximum below.
            if (j < 40)
                umax = _mm_max_ps(umax, _mm_and_ps(s, abs_mask));
        }
        _mm_store_ps(lanes, umax);
        float umax1 = std::fabs(u[40]);
        for (int k = 0; k < 4; ++k)
            umax1 = lanes[k] > umax1 ? lanes[k] : umax1;
        const float eps1 = taps_eps(f[p], xmax);
        const __m128 eps = _mm_set1_ps(eps1);
        __m128 lo = zero, n0 = zero, n1 = zero;
        for (int i = 0; i < 40; i += 4) {
            // Starting one output later serves both the offset-1 correlation and the energy, which
            // begins at u[1].
            const __m128 a1 = _mm_loadu_ps(u + i + 1);
            __m128 m = _mm_max_ps(_mm_sub_ps(_mm_and_ps(a1, abs_mask), eps), zero);
            m = _mm_mul_ps(m, m);
            // The top lane is u[40] here, which the correlation needs but the energy, ending at
            // u[39], must not include.
            if (i == 36)
                m = _mm_and_ps(m, last);
            lo = _mm_add_ps(lo, m);
            const __m128 rv = _mm_loadu_ps(r + i);
            n0 = _mm_add_ps(n0, _mm_mul_ps(rv, _mm_load_ps(u + i)));
            n1 = _mm_add_ps(n1, _mm_mul_ps(rv, a1));
        }
        const float num[2] = {reduce(n0), reduce(n1)};
        if (!finish(reduce(lo), num, eps1, umax1, r1, u[0], u[40], out + p))
            return 0;
    }
    return 1;
}

#endif  // __SSE2__
