// Screening of a search over interpolation phases (the G.729 post-filter's
// long-term search).
//
// For each phase p the search forms u = f_p * x (four taps, each output
// summed in extended precision and stored as float, 41 outputs from x[-4]),
// then in extended precision the energy e = sum over i = 1..39 of u_i^2 and
// the correlations num_off = sum over i < 40 of r_i u_{i + off}, off = 0, 1,
// and compares ratios built from them. The screen bounds those values from
// float sums, so that the search can rule out phases whose every ratio
// loses and form the extended values only of the others.
//
// The bounds, with v = 2^-24 the unit roundoff of float. Each float output
// u' lies within 7v S of the exact sum (S the sum of the four products'
// magnitudes) and the stored u within v S of it, so |u' - u| <= eps with
// eps = 32v F X + 32 2^-126, where F is the sum of the taps' magnitudes and
// X the largest |x|: twice what is needed, the absolute part covering
// subnormal or flushed results. Then |u| >= m = max(0, |u'| - eps), and the
// energy is at least the float sum of m^2 lowered by 64v and 128 2^-126 for
// its forty roundings and the extended sum's. A correlation lies within
// 2 (eps + 48v U) R + 128 2^-126 of its float sum, U the largest |u'| and R
// the sum of |r_i|. Every bound comes from float values only; a value that
// is not finite (a huge or NaN input) makes the screen report failure, and
// the search then forms every value. The bounds hold with round-to-nearest
// and without denormals-are-zero (float_screens_available, bodies.h).
#pragma once

#include <cmath>
#include <cstdint>

#include "primitives/float/float_prims.h"

// Bounds for `phases` (1..7) phases of taps f; r holds 40 floats, x 45 from
// x[-4]. Returns 1 when every bound is finite, else 0.
using PhaseScreen = int (*)(const float* r, const float* x, const float (*f)[4], int phases, PhaseBounds* out);

namespace phase_screen_detail {

inline constexpr float V = 0x1p-24f;
inline constexpr float TINY = 0x1p-126f;

// The lanes of the SSE2 body: lane k sums t[k], t[k + 4], ... over n (a
// multiple of 4) entries, then (lane 0 + lane 2) + (lane 1 + lane 3).
inline float lane_sum(const float* t, int n)
{
    float l[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < n; i += 4)
        for (int k = 0; k < 4; ++k)
            l[k] = l[k] + t[i + k];
    return (l[0] + l[2]) + (l[1] + l[3]);
}

// What both bodies share once the float sums are formed.
inline bool finish(float e_sum, const float* num, float eps, float umax, float r1, float u0, float u40,
                   PhaseBounds* out)
{
    const auto lower = [eps](float a) {
        const float m = std::fabs(a) - eps;
        return m > 0.0f ? m : 0.0f;
    };
    out->e_lo = e_sum * (1.0f - 64.0f * V) - 128.0f * TINY;
    out->u0_lo = lower(u0);
    out->u40_lo = lower(u40);
    const float slack = 2.0f * (eps + 48.0f * V * umax) * r1 + 128.0f * TINY;
    out->num_hi[0] = num[0] + slack;
    out->num_hi[1] = num[1] + slack;
    return std::isfinite(out->e_lo) && std::isfinite(out->num_hi[0]) && std::isfinite(out->num_hi[1]) &&
           std::isfinite(umax);
}

// The largest |x[j]|, j = -4..40, or -1 when one is not finite.
inline float largest(const float* x)
{
    float m = 0.0f;
    bool finite = true;
    for (int j = -4; j <= 40; ++j) {
        const float a = std::fabs(x[j]);
        finite = finite && a <= 3.40282347e38f;
        m = a > m ? a : m;
    }
    return finite ? m : -1.0f;
}

inline float taps_eps(const float* f, float xmax)
{
    const float fsum = ((std::fabs(f[0]) + std::fabs(f[1])) + std::fabs(f[2])) + std::fabs(f[3]);
    return (32.0f * V * fsum) * xmax + 32.0f * TINY;
}

}  // namespace phase_screen_detail

inline int phase_screen_scalar(const float* r, const float* x, const float (*f)[4], int phases, PhaseBounds* out)
{
    using namespace phase_screen_detail;
    const float xmax = largest(x);
    if (xmax < 0.0f)
        return 0;
    // x[-4..40] and zeros after it.
    float xs[48] = {};
    for (int j = 0; j < 45; ++j)
        xs[j] = x[j - 4];
    float ra[40];
    for (int i = 0; i < 40; ++i)
        ra[i] = std::fabs(r[i]);
    const float r1 = lane_sum(ra, 40);
    for (int p = 0; p < phases; ++p) {
        float u[44];
        for (int j = 0; j < 44; ++j) {
            float s = f[p][0] * xs[j + 4];
            s = s + f[p][1] * xs[j + 3];
            s = s + f[p][2] * xs[j + 2];
            s = s + f[p][3] * xs[j + 1];
            u[j] = s;
        }
        float umax = 0.0f;
        for (int j = 0; j <= 40; ++j)
            umax = std::fabs(u[j]) > umax ? std::fabs(u[j]) : umax;
        const float eps = taps_eps(f[p], xmax);
        float m2[40], t[2][40];
        for (int i = 0; i < 40; ++i) {
            const float m = std::fabs(u[i + 1]) - eps;
            m2[i] = i < 39 && m > 0.0f ? m * m : 0.0f;
            t[0][i] = r[i] * u[i];
            t[1][i] = r[i] * u[i + 1];
        }
        const float num[2] = {lane_sum(t[0], 40), lane_sum(t[1], 40)};
        if (!finish(lane_sum(m2, 40), num, eps, umax, r1, u[0], u[40], out + p))
            return 0;
    }
    return 1;
}
