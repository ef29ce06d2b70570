// SSE2 body of the pitch post-filter's comb: two neighbouring samples side
// by side, each lane with the scalar body's sums in its order. The second
// sample's taps end one sample before the first's output, so the pair is
// independent only for lags of 10 and more; a lag of 9 takes the scalar body.
//
// The taps read samples written only a few pairs earlier, often across two
// pairs' stores; they are loaded and stored one sample at a time, so that
// each load is served by one store. The damping filter's last outputs stay in
// registers.
#if defined(__SSE2__)
#include <emmintrin.h>

#include "codec/isac/bodies.h"
#include "codec/isac/tables.h"

void isac_pitch_comb_sse2(const IsacPitchComb& g) {
    if (g.lag < 10 || g.count % 2 != 0) {
        isac_pitch_comb_scalar(g);
        return;
    }
    const __m128d gain = _mm_set1_pd(g.gain);
    __m128d d[5];
    for (int j = 0; j < 5; ++j) d[j] = _mm_set1_pd(ISAC_PITCH_DAMP_FILTER[j]);
    // Outputs before damping of samples p-4, p-3 and p-2, p-1.
    __m128d y_4 = _mm_loadu_pd(g.y + g.first);
    __m128d y_2 = _mm_loadu_pd(g.y + g.first + 2);
    for (int p = g.first; p < g.first + g.count; p += 2) {
        const double* src = g.u + p + 190 - g.lag;
        __m128d acc = _mm_setzero_pd();
        for (int j = 0; j < 9; ++j) {
            const __m128d x = _mm_loadh_pd(_mm_load_sd(src + j), src + j + 1);
            acc = _mm_add_pd(acc, _mm_mul_pd(_mm_set1_pd(g.row[j]), x));
        }
        const __m128d y0 = _mm_mul_pd(gain, acc);
        _mm_storeu_pd(g.y + p + 4, y0);
        __m128d damp = _mm_setzero_pd();
        damp = _mm_add_pd(damp, _mm_mul_pd(d[0], y0));
        damp = _mm_add_pd(damp, _mm_mul_pd(d[1], _mm_shuffle_pd(y_2, y0, 1)));
        damp = _mm_add_pd(damp, _mm_mul_pd(d[2], y_2));
        damp = _mm_add_pd(damp, _mm_mul_pd(d[3], _mm_shuffle_pd(y_4, y_2, 1)));
        damp = _mm_add_pd(damp, _mm_mul_pd(d[4], y_4));
        y_4 = y_2;
        y_2 = y0;
        const __m128d in = _mm_loadu_pd(g.in + p);
        const __m128d out = _mm_add_pd(in, damp);
        _mm_storeu_pd(g.out + p, out);
        const __m128d next = _mm_add_pd(in, out);
        _mm_store_sd(g.u + p + 190, next);
        _mm_storeh_pd(g.u + p + 191, next);
    }
}

#endif  // __SSE2__
