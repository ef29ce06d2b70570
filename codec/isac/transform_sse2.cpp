// SSE2 bodies of the inverse transform's rotations: two bins side by side,
// each lane with the scalar body's operations in its order (a negation is
// exact either way). In the first, the mirrored bins 239 - k run backwards.
#if defined(__SSE2__)
#include <emmintrin.h>

#include "codec/isac/bodies.h"

namespace {

using V = __m128d;

inline V add(V a, V b) { return _mm_add_pd(a, b); }
inline V sub(V a, V b) { return _mm_sub_pd(a, b); }
inline V mul(V a, V b) { return _mm_mul_pd(a, b); }
inline V neg(V a) { return _mm_xor_pd(a, _mm_set1_pd(-0.0)); }
inline V swap(V a) { return _mm_shuffle_pd(a, a, 1); }

}  // namespace

void isac_spectrum_unfold_sse2(const double* re, const double* im, const double* c,
                               const double* s, double* x, double* y) {
    for (int k = 0; k < 120; k += 2) {
        const int j = 238 - k;  // bins 239 - k and 238 - k, in that order
        const V ck = _mm_loadu_pd(c + k), sk = _mm_loadu_pd(s + k);
        const V rk = _mm_loadu_pd(re + k), ik = _mm_loadu_pd(im + k);
        const V rj = swap(_mm_loadu_pd(re + j)), ij = swap(_mm_loadu_pd(im + j));
        const V t1 = add(mul(rk, ck), mul(ik, sk));
        const V t2 = sub(mul(ik, ck), mul(rk, sk));
        const V t3 = sub(mul(neg(ij), ck), mul(rj, sk));
        const V t4 = add(mul(neg(rj), ck), mul(ij, sk));
        _mm_storeu_pd(x + k, sub(t1, t4));
        _mm_storeu_pd(x + j, swap(add(t1, t4)));
        _mm_storeu_pd(y + k, add(t2, t3));
        _mm_storeu_pd(y + j, swap(sub(t3, t2)));
    }
}

void isac_rotate_sse2(const double* re, const double* im, const double* c, const double* s,
                      double scale, double gain, double* x, double* y) {
    const V sc = _mm_set1_pd(scale), g = _mm_set1_pd(gain);
    for (int k = 0; k < 240; k += 2) {
        const V ck = _mm_loadu_pd(c + k), sk = _mm_loadu_pd(s + k);
        const V r = mul(_mm_loadu_pd(re + k), sc), i = mul(_mm_loadu_pd(im + k), sc);
        _mm_storeu_pd(x + k, mul(sub(mul(r, ck), mul(i, sk)), g));
        _mm_storeu_pd(y + k, mul(add(mul(i, ck), mul(r, sk)), g));
    }
}

#endif  // __SSE2__
