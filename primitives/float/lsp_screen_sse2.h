// SSE2 body of the first-stage LSP screen (lsp_screen.h): a row's twelve
// entries in three vectors of four lanes.
#pragma once
#if defined(__SSE2__)
#include "primitives/float/lsp_screen.h"

#include <emmintrin.h>

inline void lsp_stage1_screen_sse2(const float* t, float* lower, float* upper)
{
    const __m128 t0 = _mm_loadu_ps(t), t1 = _mm_loadu_ps(t + 4), t2 = _mm_loadu_ps(t + 8);
    for (int r = 0; r < 128; ++r) {
        const float* c = LSP_CB1[r];
        const __m128 d0 = _mm_sub_ps(t0, _mm_loadu_ps(c));
        const __m128 d1 = _mm_sub_ps(t1, _mm_loadu_ps(c + 4));
        const __m128 d2 = _mm_sub_ps(t2, _mm_loadu_ps(c + 8));
        const __m128 s = _mm_add_ps(_mm_add_ps(_mm_mul_ps(d0, d0), _mm_mul_ps(d1, d1)), _mm_mul_ps(d2, d2));
        const __m128 h = _mm_add_ps(s, _mm_movehl_ps(s, s));
        const __m128 sum = _mm_add_ss(h, _mm_shuffle_ps(h, h, 1));
        lsp_screen_detail::bounds(_mm_cvtss_f32(sum), lower + r, upper + r);
    }
}

#endif  // __SSE2__
