// Mixed-radix complex FFT on split real/imaginary arrays, any length up to
// 2048, using only the caller's work record. Radices 4, 2, 3, 5 and a plain
// odd-radix butterfly; decimation in time, result in natural order.
#include <cmath>

#include "codec/isac/internal.h"

namespace {

constexpr int MAX_POINTS = 2048;

int factorise(int n, std::int32_t* factors) {
    int count = 0;
    while (n % 4 == 0 && n > 4) {
        if (count == 11) return -1;
        factors[count++] = 4;
        n /= 4;
    }
    for (int p = 2; n > 1; ++p) {
        while (n % p == 0) {
            if (count == 11) return -1;
            factors[count++] = p;
            n /= p;
        }
        if (p * p > n && n > 1) {
            if (count == 11) return -1;
            factors[count++] = n;
            n = 1;
        }
    }
    return count;
}

struct Plan {
    int n;
    const double* wc;  // cos(2 pi j / n), j = 0..n-1
    const double* ws;  // sign * sin(2 pi j / n)
    const std::int32_t* factors;
};

// Transforms `len` points read from in (step istride) into out[0..len-1]
// (step ostride); `tw` is the twiddle step n / len.
void transform(const Plan& plan, const double* in_re, const double* in_im, int istride,
               double* out_re, double* out_im, int ostride, int len, int level, int tw) {
    if (len == 1) {
        out_re[0] = in_re[0];
        out_im[0] = in_im[0];
        return;
    }
    const int p = plan.factors[level];
    const int m = len / p;
    for (int t = 0; t < p; ++t)
        transform(plan, in_re + t * istride, in_im + t * istride, istride * p,
                  out_re + t * m * ostride, out_im + t * m * ostride, ostride, m, level + 1, tw * p);
    double ar[64], ai[64];
    double big_r[MAX_POINTS], big_i[MAX_POINTS];
    double* xr = p <= 64 ? ar : big_r;
    double* xi = p <= 64 ? ai : big_i;
    const int n = plan.n;
    for (int k = 0; k < m; ++k) {
        // Twiddle the p inputs of this butterfly.
        for (int t = 0; t < p; ++t) {
            const double r = out_re[(t * m + k) * ostride];
            const double i = out_im[(t * m + k) * ostride];
            const int e = (t * k * tw) % n;
            const double c = plan.wc[e], s = plan.ws[e];
            xr[t] = r * c - i * s;
            xi[t] = r * s + i * c;
        }
        if (p == 2) {
            out_re[k * ostride] = xr[0] + xr[1];
            out_im[k * ostride] = xi[0] + xi[1];
            out_re[(k + m) * ostride] = xr[0] - xr[1];
            out_im[(k + m) * ostride] = xi[0] - xi[1];
        } else if (p == 4) {
            const double ar0 = xr[0] + xr[2], ai0 = xi[0] + xi[2];
            const double br = xr[0] - xr[2], bi = xi[0] - xi[2];
            const double cr = xr[1] + xr[3], ci = xi[1] + xi[3];
            const double dr = xr[1] - xr[3], di = xi[1] - xi[3];
            // w = exp(sign i pi / 2): ws[n/4] carries the sign.
            const double sg = plan.ws[n / 4];
            out_re[k * ostride] = ar0 + cr;
            out_im[k * ostride] = ai0 + ci;
            out_re[(k + 2 * m) * ostride] = ar0 - cr;
            out_im[(k + 2 * m) * ostride] = ai0 - ci;
            out_re[(k + m) * ostride] = br - sg * di;
            out_im[(k + m) * ostride] = bi + sg * dr;
            out_re[(k + 3 * m) * ostride] = br + sg * di;
            out_im[(k + 3 * m) * ostride] = bi - sg * dr;
        } else {
            const int step = n / p;
            for (int q = 0; q < p; ++q) {
                double sr = 0.0, si = 0.0;
                for (int t = 0; t < p; ++t) {
                    const int e = (t * q % p) * step;
                    const double c = plan.wc[e], s = plan.ws[e];
                    sr += xr[t] * c - xi[t] * s;
                    si += xr[t] * s + xi[t] * c;
                }
                out_re[(k + q * m) * ostride] = sr;
                out_im[(k + q * m) * ostride] = si;
            }
        }
    }
}

}  // namespace

std::int32_t isac_fft(std::uint32_t ndim, const std::int32_t* dims, double* re, double* im,
                      std::int32_t sign, double scaling, IsacFftWork& work) {
    int count = 0;
    if (ndim > 0 && dims[0] != 0) {
        count = static_cast<int>(ndim);
    } else {
        while (dims[count] != 0) ++count;
    }
    long total = 1;
    for (int d = 0; d < count; ++d) {
        if (dims[d] <= 0) return -1;
        total *= dims[d];
    }
    const int stride = sign < 0 ? -sign : sign;
    const int dir = sign < 0 ? -1 : 1;
    long span = 1;
    for (int d = 0; d < count; ++d) {
        const int len = dims[d];
        if (len > 1) {
            if (len > MAX_POINTS) return -1;
            if (factorise(len, work.factors) < 0) return -1;
            if (work.cached_n != len || work.cached_sign != dir) {
                for (int j = 0; j < len; ++j) {
                    const double ang = 2.0 * M_PI * j / len;
                    work.odd_cos[j] = std::cos(ang);
                    work.odd_sin[j] = dir * std::sin(ang);
                }
                work.cached_n = len;
                work.cached_sign = dir;
            }
            const Plan plan{len, work.odd_cos, work.odd_sin, work.factors};
            // Every sequence of this dimension: index = base + i * span.
            const long outer = total / (span * len);
            for (long o = 0; o < outer; ++o)
                for (long b = 0; b < span; ++b) {
                    const long base = o * span * len + b;
                    for (int i = 0; i < len; ++i) {
                        work.tmp_re[i] = re[(base + i * span) * stride];
                        work.tmp_im[i] = im[(base + i * span) * stride];
                    }
                    transform(plan, work.tmp_re, work.tmp_im, 1, re + base * stride,
                              im + base * stride, static_cast<int>(span * stride), len, 0, 1);
                }
        }
        span *= len;
    }
    double divisor = 1.0;
    if (scaling < 0.0)
        divisor = static_cast<double>(total);
    else if (scaling != 0.0 && scaling != 1.0)
        divisor = scaling;
    if (divisor != 1.0) {
        const double f = 1.0 / divisor;
        for (long i = 0; i < total; ++i) {
            re[i * stride] *= f;
            im[i * stride] *= f;
        }
    }
    return 0;
}
