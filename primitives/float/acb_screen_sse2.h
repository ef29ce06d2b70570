// SSE2 body of the adaptive-codebook screen (acb_screen.h): the two sides of
// a tap pair in the two lanes, even and odd pairs in two registers, the same
// double operations as the scalar body in the same order.
#pragma once
#if defined(__SSE2__)
#include "primitives/float/acb_screen.h"

#include <emmintrin.h>

inline void acb_screen_sums_sse2(const float* b, const AcbTaps& taps, double* d, double* a)
{
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    __m128d se = _mm_setzero_pd(), so = se, me = se, mo = se;
    for (int i = 0; i < 10; i += 2) {
        const __m128d pe = _mm_mul_pd(_mm_cvtps_pd(_mm_setr_ps(b[-i], b[1 + i], 0.0f, 0.0f)), _mm_loadu_pd(taps[i]));
        const __m128d po =
            _mm_mul_pd(_mm_cvtps_pd(_mm_setr_ps(b[-i - 1], b[2 + i], 0.0f, 0.0f)), _mm_loadu_pd(taps[i + 1]));
        se = _mm_add_pd(se, pe);
        so = _mm_add_pd(so, po);
        me = _mm_add_pd(me, _mm_and_pd(pe, magnitude));
        mo = _mm_add_pd(mo, _mm_and_pd(po, magnitude));
    }
    const __m128d s = _mm_add_pd(se, so);
    const __m128d m = _mm_add_pd(me, mo);
    *d = _mm_cvtsd_f64(s) + _mm_cvtsd_f64(_mm_unpackhi_pd(s, s));
    *a = _mm_cvtsd_f64(m) + _mm_cvtsd_f64(_mm_unpackhi_pd(m, m));
}
#endif
