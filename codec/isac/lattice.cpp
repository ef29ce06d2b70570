// Normalised lattice filters (single precision, as the coded format was
// built on) and the conversions they need.
#include <cmath>

#include "codec/isac/internal.h"

void isac_poly_to_lattice(double* a, int order, float* sth, float* cth) {
    float b[16];
    sth[order - 1] = static_cast<float>(a[order]);
    float t = 1.0f - sth[order - 1] * sth[order - 1];
    cth[order - 1] = std::sqrt(t);
    for (int m = order - 1; m >= 1; --m) {
        const float r = 1.0f / t;
        for (int i = 1; i <= m; ++i)
            b[i] = (static_cast<float>(a[i]) - sth[m] * static_cast<float>(a[m - i + 1])) * r;
        for (int i = 1; i < m; ++i) a[i] = b[i];
        sth[m - 1] = b[m];
        t = 1.0f - sth[m - 1] * sth[m - 1];
        cth[m - 1] = std::sqrt(t);
    }
}

namespace {

// The per-sample stage loop with the order fixed at compile time, so that the
// stage values stay in registers; the arithmetic is the same for any order.
template <int N>
void synthesis_subframe(const float* sth, const float* cth, float r, const double* in, float* out,
                        float* fwd, float* bwd) {
    float b[N + 1], f[N + 1];
    for (int i = 0; i <= N; ++i) b[i] = bwd[i];
    for (int n = 0; n < 40; ++n) {
        f[N] = static_cast<float>(in[n]) * r;
        for (int i = N - 1; i >= 0; --i) {
            f[i] = cth[i] * f[i + 1] - sth[i] * b[i];
            b[i + 1] = sth[i] * f[i + 1] + cth[i] * b[i];
        }
        b[0] = f[0];
        out[n] = f[0];
    }
    for (int i = 0; i <= N; ++i) {
        fwd[i] = f[i];
        bwd[i] = b[i];
    }
}

void synthesis_subframe_any(int order, const float* sth, const float* cth, float r,
                            const double* in, float* out, float* fwd, float* bwd) {
    for (int n = 0; n < 40; ++n) {
        fwd[order] = static_cast<float>(in[n]) * r;
        for (int i = order - 1; i >= 0; --i) {
            const float fi = cth[i] * fwd[i + 1] - sth[i] * bwd[i];
            bwd[i + 1] = sth[i] * fwd[i + 1] + cth[i] * bwd[i];
            fwd[i] = fi;
        }
        bwd[0] = fwd[0];
        out[n] = fwd[0];
    }
}

}  // namespace

void isac_lattice_synthesis(int order, float* f, float* g, const double* in, const double* coef,
                            float* out) {
    float sth[16], cth[16];
    float fwd[17], bwd[17];
    double poly[17];
    for (int i = 0; i <= order; ++i) bwd[i] = g[i];
    for (int u = 0; u < 6; ++u) {
        const double* c = coef + u * (order + 1);
        poly[0] = 1.0;
        for (int i = 1; i <= order; ++i) poly[i] = c[i];
        isac_poly_to_lattice(poly, order, sth, cth);
        float gain = static_cast<float>(c[0]);
        for (int i = 0; i < order; ++i) gain = gain * cth[i];
        const float r = 1.0f / gain;
        const double* src = in + 40 * u;
        float* dst = out + 40 * u;
        switch (order) {
            case 4: synthesis_subframe<4>(sth, cth, r, src, dst, fwd, bwd); break;
            case 6: synthesis_subframe<6>(sth, cth, r, src, dst, fwd, bwd); break;
            case 12: synthesis_subframe<12>(sth, cth, r, src, dst, fwd, bwd); break;
            default: synthesis_subframe_any(order, sth, cth, r, src, dst, fwd, bwd); break;
        }
    }
    for (int i = 0; i <= order; ++i) {
        f[i] = fwd[i];
        g[i] = bwd[i];
    }
}

void isac_lattice_analysis(int order, float* f, float* g, const float* in, const double* coef,
                           double* out) {
    float sth[16], cth[16], rc[16];
    float fwd[17], bwd[17];
    double poly[17];
    for (int u = 0; u < 6; ++u) {
        const double* c = coef + u * (order + 1);
        poly[0] = 1.0;
        for (int i = 1; i <= order; ++i) poly[i] = c[i];
        isac_poly_to_lattice(poly, order, sth, cth);
        float gain = static_cast<float>(c[0]);
        for (int i = 0; i < order; ++i) gain = gain * cth[i];
        for (int i = 0; i < order; ++i) rc[i] = 1.0f / cth[i];
        // bwd[i] holds stage i's previous backward value (the memory G at n = 0).
        for (int i = 0; i <= order; ++i) bwd[i] = g[i];
        for (int n = 0; n < 40; ++n) {
            fwd[0] = static_cast<float>(in[40 * u + n]);
            float prev_bwd = bwd[0];
            bwd[0] = fwd[0];
            for (int i = 1; i <= order; ++i) {
                fwd[i] = rc[i - 1] * (fwd[i - 1] + sth[i - 1] * prev_bwd);
                const float nb = cth[i - 1] * prev_bwd + sth[i - 1] * fwd[i];
                prev_bwd = bwd[i];
                bwd[i] = nb;
            }
            out[40 * u + n] = static_cast<double>(fwd[order] * gain);
        }
        for (int i = 0; i <= order; ++i) {
            f[i] = fwd[i];
            g[i] = bwd[i];
        }
    }
}

void isac_rc_to_lpc_q12(const std::int16_t* k, int order, std::int16_t* a) {
    std::int16_t t[16];
    a[0] = 4096;
    a[1] = static_cast<std::int16_t>(k[0] >> 3);
    for (int m = 1; m < order; ++m) {
        t[m + 1] = static_cast<std::int16_t>(k[m] >> 3);
        for (int i = 0; i < m; ++i)
            t[i + 1] = static_cast<std::int16_t>(
                static_cast<std::uint16_t>(a[i + 1] + ((a[m - i] * k[m]) >> 15)));
        t[0] = 4096;
        for (int i = 0; i <= m + 1; ++i) a[i] = t[i];
    }
}
