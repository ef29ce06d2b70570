// Mixed-radix complex FFT on split real/imaginary arrays, any length up to
// 2048, with all scratch in the caller's work record (plus one stack
// buffer). Stockham autosort passes: radix 4, 2, 3 and 5 butterflies and a
// plain odd-radix one; the result comes out in natural order. This file
// holds the scalar body of a pass; the passes run through ISAC_BODIES.
#include <cmath>
#include <cstring>
#include <utility>

#include "codec/isac/bodies.h"
#include "codec/isac/internal.h"

namespace {

constexpr int MAX_POINTS = 2048;
// Each factor is at least 2 and 2 to the power 11 is 2048, so a length within MAX_POINTS cannot
// need more.
constexpr int MAX_FACTORS = 11;

// Factors of 4 first, then primes in increasing order.
int factorise(int n, std::int32_t* factors) {
    int count = 0;
    auto push = [&](int f) {
        if (count == MAX_FACTORS) return false;
        factors[count++] = f;
        return true;
    };
    // A remaining 4 is left to the loop below, which takes it as two factors of 2: 16 becomes 4,
    // 2, 2, while 240 becomes 4, 4, 3, 5.
    while (n % 4 == 0 && n > 4)
        if (!push(4)) return -1;
        else n /= 4;
    for (int p = 2; n > 1; ++p) {
        while (n % p == 0) {
            if (!push(p)) return -1;
            n /= p;
        }
        // Once p * p exceeds what is left, the rest is prime and is pushed whole: 14 gives 2,
        // leaves 7, and at p = 3 the 7 is taken.
        if (p * p > n && n > 1) {
            if (!push(n)) return -1;
            n = 1;
        }
    }
    return count;
}

// The butterfly of radix P on ar/ai into outr/outi (P = 0: any radix p).
template <int P>
inline void butterfly(const IsacFftTwiddles& w, int p, const double* ar, const double* ai,
                      double* outr, double* outi) {
    const int n = w.n;
    // The sine table already carries the direction, so dir is needed just in radix 4, which
    // multiplies by i without reading the tables.
    const double dir = w.dir;
    if constexpr (P == 2) {
        outr[0] = ar[0] + ar[1], outi[0] = ai[0] + ai[1];
        outr[1] = ar[0] - ar[1], outi[1] = ai[0] - ai[1];
    } else if constexpr (P == 4) {
        const double sr = ar[0] + ar[2], si = ai[0] + ai[2];
        const double dr = ar[0] - ar[2], di = ai[0] - ai[2];
        const double tr = ar[1] + ar[3], ti = ai[1] + ai[3];
        const double ur = ar[1] - ar[3], ui = ai[1] - ai[3];
        // W4 = sign * i
        outr[0] = sr + tr, outi[0] = si + ti;
        outr[2] = sr - tr, outi[2] = si - ti;
        outr[1] = dr - dir * ui, outi[1] = di + dir * ur;
        outr[3] = dr + dir * ui, outi[3] = di - dir * ur;
    } else if constexpr (P == 3) {
        // Cosine and signed sine of a third of a turn. The index is exact because 3 is a factor of
        // n whenever this radix runs.
        const double c = -0.5, sn = w.s[n / 3];
        const double tr = ar[1] + ar[2], ti = ai[1] + ai[2];
        const double dr = ar[1] - ar[2], di = ai[1] - ai[2];
        const double mr = ar[0] + c * tr, mi = ai[0] + c * ti;
        outr[0] = ar[0] + tr, outi[0] = ai[0] + ti;
        outr[1] = mr - sn * di, outi[1] = mi + sn * dr;
        outr[2] = mr + sn * di, outi[2] = mi - sn * dr;
    } else if constexpr (P == 5) {
        const double c1 = w.c[n / 5], s1 = w.s[n / 5];
        const double c2 = w.c[2 * n / 5], s2 = w.s[2 * n / 5];
        // Inputs 1 and 4, and 2 and 3, have equal cosines and opposite sines, so their sums take
        // the cosines and their differences the sines. Outputs 1 and 4, and 2 and 3, then differ
        // just in the sign of the sine part.
        const double t1r = ar[1] + ar[4], t1i = ai[1] + ai[4];
        const double t2r = ar[2] + ar[3], t2i = ai[2] + ai[3];
        const double d1r = ar[1] - ar[4], d1i = ai[1] - ai[4];
        const double d2r = ar[2] - ar[3], d2i = ai[2] - ai[3];
        outr[0] = ar[0] + t1r + t2r, outi[0] = ai[0] + t1i + t2i;
        const double m1r = ar[0] + c1 * t1r + c2 * t2r, m1i = ai[0] + c1 * t1i + c2 * t2i;
        const double n1r = s1 * d1r + s2 * d2r, n1i = s1 * d1i + s2 * d2i;
        const double m2r = ar[0] + c2 * t1r + c1 * t2r, m2i = ai[0] + c2 * t1i + c1 * t2i;
        const double n2r = s2 * d1r - s1 * d2r, n2i = s2 * d1i - s1 * d2i;
        outr[1] = m1r - n1i, outi[1] = m1i + n1r;
        outr[4] = m1r + n1i, outi[4] = m1i - n1r;
        outr[2] = m2r - n2i, outi[2] = m2i + n2r;
        outr[3] = m2r + n2i, outi[3] = m2i - n2r;
    } else {
        const int step = n / p;
        for (int r = 0; r < p; ++r) {
            double sr = 0.0, si = 0.0;
            int e = 0;
            for (int t = 0; t < p; ++t) {
                sr += ar[t] * w.c[e] - ai[t] * w.s[e];
                si += ar[t] * w.s[e] + ai[t] * w.c[e];
                e += r * step;
                // r * step is below n, so one subtraction brings the table index back into range.
                if (e >= n) e -= n;
            }
            outr[r] = sr, outi[r] = si;
        }
    }
}

// One out-of-place pass over s interleaved sequences of len points. Input and output must not
// overlap, since results land on places not yet read. For 240 points the first radix 4 pass reads
// 0, 60, 120, 180 and writes 0 to 3.
template <int P>
void pass(const IsacFftTwiddles& w, int p, int len, int s, const double* xr, const double* xi,
          double* yr, double* yi) {
    if constexpr (P != 0) p = P;
    // With the radix known only at run time the four arrays take the largest size, 2048 doubles
    // each.
    constexpr int SIZE = P != 0 ? P : MAX_POINTS;
    const int m = len / p;
    double ar[SIZE], ai[SIZE];
    double outr[SIZE], outi[SIZE];
    for (int j = 0; j < m; ++j) {
        for (int q = 0; q < s; ++q) {
            for (int t = 0; t < p; ++t) {
                ar[t] = xr[q + s * (j + t * m)];
                ai[t] = xi[q + s * (j + t * m)];
            }
            butterfly<P>(w, p, ar, ai, outr, outi);
            // Twiddle W_len^(j r) = W_n^(j r s), then store in sorted order;
            // the first output of each butterfly has no twiddle.
            yr[q + s * p * j] = outr[0];
            yi[q + s * p * j] = outi[0];
            for (int r = 1; r < p; ++r) {
                // len * s equals n in each pass, so j * r * s, at most (m - 1) * (p - 1) * s,
                // stays below n and needs no wrap.
                const int e = j * r * s;
                const double c = w.c[e], sn = w.s[e];
                yr[q + s * (p * j + r)] = outr[r] * c - outi[r] * sn;
                yi[q + s * (p * j + r)] = outr[r] * sn + outi[r] * c;
            }
        }
    }
}

}  // namespace

void isac_fft_pass_scalar(const IsacFftTwiddles& w, int p, int len, int s, const double* xr,
                          const double* xi, double* yr, double* yi) {
    switch (p) {
        case 2: pass<2>(w, p, len, s, xr, xi, yr, yi); break;
        case 3: pass<3>(w, p, len, s, xr, xi, yr, yi); break;
        case 4: pass<4>(w, p, len, s, xr, xi, yr, yi); break;
        case 5: pass<5>(w, p, len, s, xr, xi, yr, yi); break;
        default: pass<0>(w, p, len, s, xr, xi, yr, yi); break;
    }
}

namespace {

// The twiddles of an n-point transform of direction dir, kept in the work
// record for the next call.
IsacFftTwiddles twiddles(int length, int dir, IsacFftWork& work) {
    // Both length and direction must match, because the sines are stored with the direction's
    // sign. The returned record points into work, so another length or direction on the same work
    // replaces its tables.
    if (work.cached_n != length || work.cached_sign != dir) {
        for (int j = 0; j < length; ++j) {
            const double ang = 2.0 * M_PI * j / length;
            work.odd_cos[j] = std::cos(ang);
            work.odd_sin[j] = dir * std::sin(ang);
        }
        work.cached_n = length;
        work.cached_sign = dir;
    }
    return IsacFftTwiddles{work.odd_cos, work.odd_sin, length, static_cast<double>(dir)};
}

// The passes of one transform from xr/xi, ping-ponging with yr/yi; returns
// the arrays that hold the result.
std::pair<double*, double*> run_passes(const IsacFftTwiddles& w, int count,
                                       const std::int32_t* factors, double* xr, double* xi,
                                       double* yr, double* yi) {
    int len = w.n, s = 1;
    for (int f = 0; f < count; ++f) {
        ISAC_BODIES.fft_pass(w, factors[f], len, s, xr, xi, yr, yi);
        len /= factors[f];
        s *= factors[f];
        // The output of this pass is the input of the next. After the last swap xr and xi name the
        // result: the caller's first arrays for an even number of passes, the second pair for an
        // odd one. Both pairs are overwritten.
        std::swap(xr, yr);
        std::swap(xi, yi);
    }
    return {xr, xi};
}

}  // namespace

std::int32_t isac_fft_kernel(double* re, double* im, std::int32_t n, std::int32_t length,
                             std::int32_t span, std::int32_t sign, std::int32_t max_factor,
                             std::int32_t max_perm, IsacFftWork& work) {
    (void)max_perm;
    if (length <= 1) return 0;
    if (length > MAX_POINTS) return -1;
    const int count = factorise(length, work.factors);
    if (count < 0) return -1;
    for (int i = 0; i < count; ++i)
        if (work.factors[i] > 5 && work.factors[i] > max_factor) return -1;
    // sign carries two things: its sign is the direction of the exponent, its size the distance
    // between neighbouring elements in re and im.
    const int dir = sign < 0 ? -1 : 1;
    const int mag = sign < 0 ? -sign : sign;
    const IsacFftTwiddles w = twiddles(length, dir, work);
    // `span` / `length` is the index step of the points within the arrays;
    // every sequence starting below that step (and repeating every `span`)
    // is one transform.
    const long step = static_cast<long>(span / length) * mag;
    // For dims 4 and 3 the second call has span 12 and length 3, so step is 4 and the transform
    // starting at b takes points b, b + 4 and b + 8.
    double spare_re[MAX_POINTS], spare_im[MAX_POINTS];
    for (long start = 0; start < static_cast<long>(n) * mag; start += static_cast<long>(span) * mag)
        for (long b = 0; b < step; b += mag) {
            for (int i = 0; i < length; ++i) {
                work.tmp_re[i] = re[start + b + i * step];
                work.tmp_im[i] = im[start + b + i * step];
            }
            // The result may lie in the work record or in the spare arrays, depending on the
            // number of passes, so it is read through the returned pointers.
            const auto [xr, xi] =
                run_passes(w, count, work.factors, work.tmp_re, work.tmp_im, spare_re, spare_im);
            for (int i = 0; i < length; ++i) {
                re[start + b + i * step] = xr[i];
                im[start + b + i * step] = xi[i];
            }
        }
    return 0;
}

// Skips the factoring and the gathering of points and works on the caller's four arrays directly,
// without scaling. Four passes bring the result back to re and im; the spare arrays are
// overwritten.
std::pair<const double*, const double*> isac_fft_240(double* re, double* im, double* spare_re,
                                                     double* spare_im, std::int32_t sign,
                                                     IsacFftWork& work) {
    static constexpr std::int32_t FACTORS[4] = {4, 4, 3, 5};
    const IsacFftTwiddles w = twiddles(240, sign < 0 ? -1 : 1, work);
    return run_passes(w, 4, FACTORS, re, im, spare_re, spare_im);
}

std::int32_t isac_fft(std::uint32_t ndim, const std::int32_t* dims, double* re, double* im,
                      std::int32_t sign, double scaling, IsacFftWork& work) {
    // With ndim 0, or a first dimension of 0, the dimensions are counted up to a terminating zero.
    int count = 0;
    if (ndim > 0 && dims[0] != 0) {
        count = static_cast<int>(ndim);
    } else {
        while (dims[count] != 0) ++count;
    }
    long total = 1;
    int largest = 1;
    for (int d = 0; d < count; ++d) {
        // Refused before any data is touched, whereas a kernel failure further down leaves the
        // earlier dimensions already transformed.
        if (dims[d] <= 0) return -1;
        total *= dims[d];
        if (dims[d] > largest) largest = dims[d];
    }
    const int mag = sign < 0 ? -sign : sign;
    long span = 1;
    for (int d = 0; d < count; ++d) {
        // The span grows to the product of the dimensions so far, so the first dimension is the
        // one whose points lie next to each other.
        span *= dims[d];
        const std::int32_t r = isac_fft_kernel(re, im, static_cast<std::int32_t>(total), dims[d],
                                               static_cast<std::int32_t>(span), sign, largest,
                                               largest, work);
        if (r != 0) return r;
    }
    // A negative scaling divides by the number of points, 0 and 1 leave the values as they are,
    // and any other value is itself the divisor.
    double divisor = 1.0;
    if (scaling < 0.0)
        divisor = static_cast<double>(total);
    else if (scaling != 0.0 && scaling != 1.0)
        divisor = scaling;
    if (divisor != 1.0) {
        const double f = 1.0 / divisor;
        for (long i = 0; i < total; ++i) {
            re[i * mag] *= f;
            im[i * mag] *= f;
        }
    }
    return 0;
}
