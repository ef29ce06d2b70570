// Screening of the adaptive-codebook interpolation (adaptive_codebook_vector_f32).
//
// Each output there is float(E), E the extended sum of twenty float products
// (ten taps on the samples before the lag point, ten on those after it).
// The double sum D of the same products and the double sum A of their
// magnitudes decide it wherever dot_screen_decide can, with the half-width
// dot_screen_delta(20, A) (dot_screen.h has the argument); elsewhere the
// caller forms E.
#pragma once

#include <cmath>

// The ten tap pairs of one phase: taps[i] = {tap on b[-i], tap on b[1 + i]}.
using AcbTaps = double[10][2];

// *d and *a for the sample whose lag point is b: the products of even and of
// odd i summed apart, those of the two sides apart, each in ascending i, then
// joined as (left even + left odd) + (right even + right odd).
using AcbScreenSums = void (*)(const float* b, const AcbTaps& taps, double* d, double* a);

inline void acb_screen_sums_scalar(const float* b, const AcbTaps& taps, double* d, double* a)
{
    double s[4] = {}, m[4] = {};
    for (int i = 0; i < 10; ++i) {
        const int k = (i & 1) * 2;
        const double p = static_cast<double>(b[-i]) * taps[i][0];
        const double q = static_cast<double>(b[1 + i]) * taps[i][1];
        s[k] += p;
        s[k + 1] += q;
        m[k] += std::fabs(p);
        m[k + 1] += std::fabs(q);
    }
    *d = (s[0] + s[2]) + (s[1] + s[3]);
    *a = (m[0] + m[2]) + (m[1] + m[3]);
}
