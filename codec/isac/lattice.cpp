// Normalised lattice filters (single precision, as the coded format was
// built on) and the conversions they need.
#include <cmath>

#include "codec/isac/bodies.h"
#include "codec/isac/internal.h"

// Turns a[1..order] into one sine and cosine per stage, from the last stage down, destroying a on
// the way. Each sine must stay below 1 in size, or the square root and the division by t break
// down. For order 2 with a[1] = a[2] = 0.5: sth[1] = 0.5, t = 0.75, and sth[0] = (0.5 - 0.25) /
// 0.75 = 0.333.
void isac_poly_to_lattice(double* a, int order, float* sth, float* cth) {
    sth[order - 1] = static_cast<float>(a[order]);
    float t = 1.0f - sth[order - 1] * sth[order - 1];
    cth[order - 1] = std::sqrt(t);
    for (int m = order - 1; m >= 1; --m) {
        // t still belongs to the stage just finished; it is replaced at the end of the pass.
        const float r = 1.0f / t;
        const float k = sth[m];
        // Step-down of a[1..m] in place: each pair (i, m + 1 - i) is read
        // before either is written. a[m] itself is not kept: its new value
        // is the next sine.
        for (int i = 1, j = m; i <= j; ++i, --j) {
            const float ai = static_cast<float>(a[i]), aj = static_cast<float>(a[j]);
            const float bi = (ai - k * aj) * r;
            const float bj = (aj - k * ai) * r;
            if (j == m)
                sth[m - 1] = bj;
            else
                a[j] = bj;
            if (i == m)
                sth[m - 1] = bi;
            else
                a[i] = bi;
        }
        t = 1.0f - sth[m - 1] * sth[m - 1];
        cth[m - 1] = std::sqrt(t);
    }
}

// coef holds six rows of order + 1 values: the gain, then the polynomial without its leading 1.
// Each row is copied because the conversion overwrites its input; the copy has room for order 16.
void isac_lattice_coefficients_scalar(int order, const double* coef, IsacLatticeCoefficients& lc) {
    double poly[17];
    for (int u = 0; u < 6; ++u) {
        const double* c = coef + u * (order + 1);
        poly[0] = 1.0;
        for (int i = 1; i <= order; ++i) poly[i] = c[i];
        isac_poly_to_lattice(poly, order, lc.sth[u], lc.cth[u]);
        float gain = static_cast<float>(c[0]);
        // The normalised stages scale the signal by the product of the cosines, so that product
        // joins the gain. Storing the reciprocal leaves one multiplication per sample: gain 2 with
        // cosines 0.8 and 0.5 gives 0.8, stored as 1.25.
        for (int i = 0; i < order; ++i) gain = gain * lc.cth[u][i];
        lc.inverse_gain[u] = 1.0f / gain;
    }
}

namespace {

// The per-sample stage loop with the order fixed at compile time, so that the
// stage values stay in registers; the arithmetic is the same for any order.
template <int N>
void synthesis_subframe(const float* sth, const float* cth, float r, const double* in, float* out,
                        float* fwd, float* bwd) {
    float b[N + 1], f[N + 1];
    // Only the backward values carry over from sample to sample. The forward ones are recomputed
    // from the top for each input.
    for (int i = 0; i <= N; ++i) b[i] = bwd[i];
    for (int n = 0; n < 40; ++n) {
        f[N] = static_cast<float>(in[n]) * r;
#pragma GCC unroll 16
        // Must run downwards: stage i needs b[i] from the previous sample, and it writes b[i + 1],
        // which stage i + 1 has already read.
        for (int i = N - 1; i >= 0; --i) {
            f[i] = cth[i] * f[i + 1] - sth[i] * b[i];
            b[i + 1] = sth[i] * f[i + 1] + cth[i] * b[i];
        }
        // Set after the loop, because stage 0 still needed the old b[0].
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
    // The same recursion for an order known at run time, working directly in the caller's arrays.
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

void isac_lattice_filter(const IsacLatticeBlock& l) {
    float fwd[17], bwd[17];
    // fwd needs no loading, since each sample fills it from the top before reading it.
    for (int i = 0; i <= l.order; ++i) bwd[i] = l.g[i];
    for (int u = 0; u < 6; ++u) {
        const float* sth = l.coefficients->sth[u];
        const float* cth = l.coefficients->cth[u];
        const float r = l.coefficients->inverse_gain[u];
        // Sub-frame u covers 40 samples, so u = 2 handles 80 to 119. The coefficients change at
        // each boundary while bwd runs on.
        const double* src = l.in + 40 * u;
        float* dst = l.out + 40 * u;
        switch (l.order) {
            case 4: synthesis_subframe<4>(sth, cth, r, src, dst, fwd, bwd); break;
            case 6: synthesis_subframe<6>(sth, cth, r, src, dst, fwd, bwd); break;
            case 12: synthesis_subframe<12>(sth, cth, r, src, dst, fwd, bwd); break;
            default: synthesis_subframe_any(l.order, sth, cth, r, src, dst, fwd, bwd); break;
        }
    }
    // Both arrays are stored although this body reads back only g: the SSE2 body loads its
    // starting state from f as well.
    for (int i = 0; i <= l.order; ++i) {
        l.f[i] = fwd[i];
        l.g[i] = bwd[i];
    }
}

// Runs the two filters one after the other. The SSE2 body falls back to it when the orders are not
// 12 and 6.
void isac_lattice_pair_scalar(const IsacLatticeBlock& a, const IsacLatticeBlock& b) {
    isac_lattice_filter(a);
    isac_lattice_filter(b);
}

// Filters one block of 240 samples. f and g are the caller's memories, updated in place for the
// next block.
void isac_lattice_synthesis(int order, float* f, float* g, const double* in, const double* coef,
                            float* out) {
    IsacLatticeCoefficients lc;
    ISAC_BODIES.lattice_coefficients(order, coef, lc);
    isac_lattice_filter({order, &lc, in, out, f, g});
}

void isac_lattice_synthesis_pair(int order_a, float* f_a, float* g_a, const double* in_a,
                                 const double* coef_a, float* out_a, int order_b, float* f_b,
                                 float* g_b, const double* in_b, const double* coef_b,
                                 float* out_b) {
    // Cleared: a vector body reads whole rows.
    IsacLatticeCoefficients lc_a{}, lc_b{};
    ISAC_BODIES.lattice_coefficients(order_a, coef_a, lc_a);
    ISAC_BODIES.lattice_coefficients(order_b, coef_b, lc_b);
    // The order-12 filter has to be the first argument for the SSE2 body to use its vector path.
    ISAC_BODIES.lattice_pair({order_a, &lc_a, in_a, out_a, f_a, g_a},
                             {order_b, &lc_b, in_b, out_b, f_b, g_b});
}

// The inverse of the synthesis: the signal enters at stage 0 and climbs to the top, where it is
// multiplied by the gain that synthesis divides by.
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
            // The stages go upwards here and overwrite bwd as they pass, so the previous sample's
            // value is held aside for the next stage.
            float prev_bwd = bwd[0];
            bwd[0] = fwd[0];
            for (int i = 1; i <= order; ++i) {
                // Solves the synthesis step for its input. With s = 0.6, c = 0.8, forward 1.0 and
                // previous backward 0.5, this gives 1.25 * 1.3 = 1.625, and synthesis returns 0.8
                // * 1.625 - 0.6 * 0.5 = 1.0.
                fwd[i] = rc[i - 1] * (fwd[i - 1] + sth[i - 1] * prev_bwd);
                const float nb = cth[i - 1] * prev_bwd + sth[i - 1] * fwd[i];
                prev_bwd = bwd[i];
                bwd[i] = nb;
            }
            out[40 * u + n] = static_cast<double>(fwd[order] * gain);
        }
        // Stored after every sub-frame because the next one reloads bwd from g.
        for (int i = 0; i <= order; ++i) {
            f[i] = fwd[i];
            g[i] = bwd[i];
        }
    }
}

// Step-up recursion from Q15 reflection coefficients to a Q12 polynomial, where 4096 is 1.0. The
// order must be 1 to 15 to fit t, and a needs order + 1 entries.
void isac_rc_to_lpc_q12(const std::int16_t* k, int order, std::int16_t* a) {
    std::int16_t t[16];
    a[0] = 4096;
    a[1] = static_cast<std::int16_t>(k[0] >> 3);
    for (int m = 1; m < order; ++m) {
        t[m + 1] = static_cast<std::int16_t>(k[m] >> 3);
        // Builds the new row in t, since each old coefficient is used twice. With k = {16384,
        // 16384}, a[1] starts at 2048 and becomes 2048 + 1024 = 3072, or 0.75. Sums wrap to 16
        // bits rather than saturate.
        for (int i = 0; i < m; ++i)
            t[i + 1] = static_cast<std::int16_t>(
                static_cast<std::uint16_t>(a[i + 1] + ((a[m - i] * k[m]) >> 15)));
        t[0] = 4096;
        for (int i = 0; i <= m + 1; ++i) a[i] = t[i];
    }
}
