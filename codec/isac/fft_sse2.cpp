// SSE2 body of one FFT pass: two butterflies side by side, each lane with the
// scalar body's operations in its order. Where the pass has interleaved
// sub-transforms (s even) the lanes are neighbouring sub-transforms, which
// share their twiddles; in the first pass (s = 1) they are neighbouring
// butterflies of the one transform. Radices other than 2 to 5, and shapes
// that pair neither way, take the scalar body.
#if defined(__SSE2__)
#include <emmintrin.h>

#include "codec/isac/bodies.h"

namespace {

using V = __m128d;

inline V add(V a, V b) { return _mm_add_pd(a, b); }
inline V sub(V a, V b) { return _mm_sub_pd(a, b); }
inline V mul(V a, V b) { return _mm_mul_pd(a, b); }

// A P-point DFT on two independent data sets, one per vector lane, without the twiddles that
// follow it in the pass. Some inputs are read again after the first outputs are written, so outr
// and outi must be separate arrays from ar and ai.
template <int P>
inline void butterfly(const IsacFftTwiddles& w, const V* ar, const V* ai, V* outr, V* outi) {
    const int n = w.n;
    if constexpr (P == 2) {
        outr[0] = add(ar[0], ar[1]), outi[0] = add(ai[0], ai[1]);
        outr[1] = sub(ar[0], ar[1]), outi[1] = sub(ai[0], ai[1]);
    } else if constexpr (P == 4) {
        const V dir = _mm_set1_pd(w.dir);
        const V sr = add(ar[0], ar[2]), si = add(ai[0], ai[2]);
        const V dr = sub(ar[0], ar[2]), di = sub(ai[0], ai[2]);
        const V tr = add(ar[1], ar[3]), ti = add(ai[1], ai[3]);
        const V ur = sub(ar[1], ar[3]), ui = sub(ai[1], ai[3]);
        outr[0] = add(sr, tr), outi[0] = add(si, ti);
        outr[2] = sub(sr, tr), outi[2] = sub(si, ti);
        // Multiplying u by i * dir swaps its parts and negates one: the real part becomes -dir *
        // ui and the imaginary part dir * ur. Output 1 adds that product to d and output 3
        // subtracts it, so this radix needs no table lookup.
        outr[1] = sub(dr, mul(dir, ui)), outi[1] = add(di, mul(dir, ur));
        outr[3] = add(dr, mul(dir, ui)), outi[3] = sub(di, mul(dir, ur));
    } else if constexpr (P == 3) {
        // -0.5 is the cosine of a third of a turn. The sine comes from the table at n / 3, which
        // is exact only when n is a multiple of 3.
        const V c = _mm_set1_pd(-0.5), sn = _mm_set1_pd(w.s[n / 3]);
        const V tr = add(ar[1], ar[2]), ti = add(ai[1], ai[2]);
        const V dr = sub(ar[1], ar[2]), di = sub(ai[1], ai[2]);
        // The part that outputs 1 and 2 share: input 0 minus half the sum of the other two. Real
        // inputs 1, 2, 3 give tr = 5, mr = -1.5 and outr[0] = 6; the sine terms then enter with
        // opposite signs.
        const V mr = add(ar[0], mul(c, tr)), mi = add(ai[0], mul(c, ti));
        outr[0] = add(ar[0], tr), outi[0] = add(ai[0], ti);
        outr[1] = sub(mr, mul(sn, di)), outi[1] = add(mi, mul(sn, dr));
        outr[2] = add(mr, mul(sn, di)), outi[2] = sub(mi, mul(sn, dr));
    } else {
        static_assert(P == 5);
        const V c1 = _mm_set1_pd(w.c[n / 5]), s1 = _mm_set1_pd(w.s[n / 5]);
        // 2 * n is formed before the division, so for n = 240 the two indices are 48 and 96.
        const V c2 = _mm_set1_pd(w.c[2 * n / 5]), s2 = _mm_set1_pd(w.s[2 * n / 5]);
        const V t1r = add(ar[1], ar[4]), t1i = add(ai[1], ai[4]);
        const V t2r = add(ar[2], ar[3]), t2i = add(ai[2], ai[3]);
        const V d1r = sub(ar[1], ar[4]), d1i = sub(ai[1], ai[4]);
        const V d2r = sub(ar[2], ar[3]), d2i = sub(ai[2], ai[3]);
        outr[0] = add(add(ar[0], t1r), t2r), outi[0] = add(add(ai[0], t1i), t2i);
        // The grouping of these sums matters: floating-point addition is not associative, and
        // another order could change the last bits against the scalar body.
        const V m1r = add(add(ar[0], mul(c1, t1r)), mul(c2, t2r));
        const V m1i = add(add(ai[0], mul(c1, t1i)), mul(c2, t2i));
        const V n1r = add(mul(s1, d1r), mul(s2, d2r)), n1i = add(mul(s1, d1i), mul(s2, d2i));
        const V m2r = add(add(ar[0], mul(c2, t1r)), mul(c1, t2r));
        const V m2i = add(add(ai[0], mul(c2, t1i)), mul(c1, t2i));
        // For outputs 2 and 3 the second input pair turns by four fifths, whose cosine equals that
        // of one fifth and whose sine is its negative. Hence c1 and c2 trade places above, and the
        // s1 term is subtracted here.
        const V n2r = sub(mul(s2, d1r), mul(s1, d2r)), n2i = sub(mul(s2, d1i), mul(s1, d2i));
        outr[1] = sub(m1r, n1i), outi[1] = add(m1i, n1r);
        outr[4] = add(m1r, n1i), outi[4] = sub(m1i, n1r);
        outr[2] = sub(m2r, n2i), outi[2] = add(m2i, n2r);
        outr[3] = add(m2r, n2i), outi[3] = sub(m2i, n2r);
    }
}

// Lanes q and q + 1 of each butterfly row: one twiddle for both.
template <int P>
void pass_paired_subtransforms(const IsacFftTwiddles& w, int len, int s, const double* xr,
                               const double* xi, double* yr, double* yi) {
    // Element i of sub-transform q sits at q + s * i. Butterfly j reads elements j + t * m and
    // writes elements P * j + r, so x and y must not overlap: with len = 4 and P = 2, butterfly 0
    // writes element 1, which butterfly 1 still has to read.
    const int m = len / P;
    V ar[P], ai[P], outr[P], outi[P];
    for (int j = 0; j < m; ++j) {
        // Each step handles q and q + 1, so s must be even or the last step would run into the
        // next row.
        for (int q = 0; q < s; q += 2) {
            for (int t = 0; t < P; ++t) {
                ar[t] = _mm_loadu_pd(xr + q + s * (j + t * m));
                ai[t] = _mm_loadu_pd(xi + q + s * (j + t * m));
            }
            butterfly<P>(w, ar, ai, outr, outi);
            // Output 0 has a twiddle of one, so it is stored without a multiplication.
            _mm_storeu_pd(yr + q + s * P * j, outr[0]);
            _mm_storeu_pd(yi + q + s * P * j, outi[0]);
            for (int r = 1; r < P; ++r) {
                // The largest exponent, (m - 1) * (P - 1) * s, is below len * s, so no wrap-around
                // is needed while len * s does not exceed the table length. With len = 4, P = 2
                // and s = 2, butterfly 1 uses entry 2.
                const int e = j * r * s;
                const V c = _mm_set1_pd(w.c[e]), sn = _mm_set1_pd(w.s[e]);
                _mm_storeu_pd(yr + q + s * (P * j + r), sub(mul(outr[r], c), mul(outi[r], sn)));
                _mm_storeu_pd(yi + q + s * (P * j + r), add(mul(outr[r], sn), mul(outi[r], c)));
            }
        }
    }
}

// s = 1: butterflies j and j + 1 side by side, each lane with its twiddle.
template <int P>
void pass_paired_butterflies(const IsacFftTwiddles& w, int len, const double* xr,
                             const double* xi, double* yr, double* yi) {
    const int m = len / P;
    V ar[P], ai[P], outr[P], outi[P];
    // Each load takes butterflies j and j + 1, so m must be even; paired_pass checks this.
    for (int j = 0; j < m; j += 2) {
        for (int t = 0; t < P; ++t) {
            ar[t] = _mm_loadu_pd(xr + j + t * m);
            ai[t] = _mm_loadu_pd(xi + j + t * m);
        }
        butterfly<P>(w, ar, ai, outr, outi);
        // The low lane is butterfly j and the high lane is j + 1, whose outputs start P places
        // later. For P = 3 and j = 2 the low lane fills y[6] to y[8] and the high lane y[9] to
        // y[11].
        double* y0r = yr + P * j;
        double* y0i = yi + P * j;
        _mm_storel_pd(y0r, outr[0]);
        _mm_storeh_pd(y0r + P, outr[0]);
        _mm_storel_pd(y0i, outi[0]);
        _mm_storeh_pd(y0i + P, outi[0]);
        for (int r = 1; r < P; ++r) {
            const int e0 = j * r, e1 = (j + 1) * r;
            // _mm_set_pd takes the high lane first, so e1 comes before e0 to put butterfly j's
            // twiddle in the low lane.
            const V c = _mm_set_pd(w.c[e1], w.c[e0]), sn = _mm_set_pd(w.s[e1], w.s[e0]);
            const V vr = sub(mul(outr[r], c), mul(outi[r], sn));
            const V vi = add(mul(outr[r], sn), mul(outi[r], c));
            _mm_storel_pd(y0r + r, vr);
            _mm_storeh_pd(y0r + P + r, vr);
            _mm_storel_pd(y0i + r, vi);
            _mm_storeh_pd(y0i + P + r, vi);
        }
    }
}

template <int P>
bool paired_pass(const IsacFftTwiddles& w, int len, int s, const double* xr, const double* xi,
                 double* yr, double* yi) {
    if (s % 2 == 0) {
        pass_paired_subtransforms<P>(w, len, s, xr, xi, yr, yi);
        return true;
    }
    // An odd count of butterflies would leave one without a partner: len = 15 with P = 3 gives 5,
    // so the pass is refused before anything is written.
    if (s == 1 && (len / P) % 2 == 0) {
        pass_paired_butterflies<P>(w, len, xr, xi, yr, yi);
        return true;
    }
    return false;
}

}  // namespace

void isac_fft_pass_sse2(const IsacFftTwiddles& w, int p, int len, int s, const double* xr,
                        const double* xi, double* yr, double* yi) {
    bool done = false;
    switch (p) {
        case 2: done = paired_pass<2>(w, len, s, xr, xi, yr, yi); break;
        case 3: done = paired_pass<3>(w, len, s, xr, xi, yr, yi); break;
        case 4: done = paired_pass<4>(w, len, s, xr, xi, yr, yi); break;
        case 5: done = paired_pass<5>(w, len, s, xr, xi, yr, yi); break;
        default: break;
    }
    // A refused pass has written nothing to y, so the scalar body does the whole pass and not just
    // a remainder.
    if (!done) isac_fft_pass_scalar(w, p, len, s, xr, xi, yr, yi);
}

#endif  // __SSE2__
