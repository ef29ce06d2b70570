// SSE2 body of the conversion to PCM, four samples at a time: the same
// double sum x + 0.499999999999 and its floor (truncation, less one where
// that went up), clamped to 16 bits, NaN to 0.
#if defined(__SSE2__)
#include <emmintrin.h>

#include "codec/isac/bodies.h"

namespace {

// The two 64-bit masks of a comparison as the two low 32-bit lanes.
inline __m128i lanes(__m128d mask) { return _mm_shuffle_epi32(_mm_castpd_si128(mask), 0x08); }

// Two samples as int32 in the low lanes, within +-65536: the saturating pack
// to 16 bits then clamps as the scalar body does.
inline __m128i two(__m128 f) {
    const __m128d x = _mm_cvtps_pd(f);
    // A NaN gives 0; min and max turn it into a bound, cleared below.
    const __m128d ordered = _mm_cmpord_pd(x, x);
    const __m128d bounded =
        _mm_min_pd(_mm_max_pd(x, _mm_set1_pd(-65536.0)), _mm_set1_pd(65536.0));
    const __m128d y = _mm_add_pd(bounded, _mm_set1_pd(0.499999999999));
    __m128i t = _mm_cvttpd_epi32(y);
    // Where the truncation went up (negative y), one less: the floor.
    t = _mm_add_epi32(t, lanes(_mm_cmpgt_pd(_mm_cvtepi32_pd(t), y)));
    return _mm_and_si128(t, lanes(ordered));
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
