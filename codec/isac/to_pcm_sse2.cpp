// SSE2 body of the conversion to PCM, four samples at a time: the same
// double sum x + 0.499999999999 and its floor (truncation, less one where
// that went up), the same clamps, NaN to 0.
#if defined(__SSE2__)
#include <emmintrin.h>

#include "codec/isac/bodies.h"

namespace {

// The two 64-bit masks of a comparison as the two low 32-bit lanes.
inline __m128i lanes(__m128d mask) { return _mm_shuffle_epi32(_mm_castpd_si128(mask), 0x08); }

// Two samples as int32 in the low lanes.
inline __m128i two(__m128 f) {
    const __m128d x = _mm_cvtps_pd(f);
    const __m128d y = _mm_add_pd(x, _mm_set1_pd(0.499999999999));
    // Within the clamps y lies in (-32768, 32768): truncation cannot fail.
    const __m128d inside = _mm_and_pd(_mm_cmple_pd(x, _mm_set1_pd(32767.0)),
                                      _mm_cmpge_pd(x, _mm_set1_pd(-32768.0)));
    const __m128d safe = _mm_and_pd(y, inside);
    __m128i t = _mm_cvttpd_epi32(safe);
    // Where the truncation went up (negative y), one less: the floor.
    const __m128d up = _mm_cmpgt_pd(_mm_cvtepi32_pd(t), safe);
    t = _mm_add_epi32(t, lanes(up));
    const __m128i high = lanes(_mm_cmpgt_pd(x, _mm_set1_pd(32767.0)));
    const __m128i low = lanes(_mm_cmplt_pd(x, _mm_set1_pd(-32768.0)));
    // A NaN fails every comparison: inside, high and low are all clear.
    const __m128i in = lanes(inside);
    t = _mm_and_si128(t, in);
    t = _mm_or_si128(t, _mm_and_si128(high, _mm_set1_epi32(32767)));
    t = _mm_or_si128(t, _mm_and_si128(low, _mm_set1_epi32(-32768)));
    return t;
}

}  // namespace

void isac_to_pcm_sse2(const float* in, std::int16_t* out, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 f = _mm_loadu_ps(in + i);
        const __m128i lo = two(f);
        const __m128i hi = two(_mm_movehl_ps(f, f));
        const __m128i both = _mm_unpacklo_epi64(lo, hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(both, both));
    }
    isac_to_pcm_scalar(in + i, out + i, n - i);
}

#endif  // __SSE2__
