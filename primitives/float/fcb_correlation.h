// Impulse-response correlation shared by the algebraic codebook searches.
#pragma once

// rr(p, q) = sum over n <= 39 - max(p, q) of h[n] h[n + |p - q|], the
// correlation of h delayed by p with h delayed by q over a 40-sample
// subframe, summed in extended precision and rounded once.
inline float fcb_rr(const float* h, int p, int q)
{
    const int lag = p > q ? p - q : q - p;
    const int last = 39 - (p > q ? p : q);
    long double s = 0;
    for (int n = 0; n <= last; ++n)
        s += static_cast<long double>(h[n]) * h[n + lag];
    return static_cast<float>(s);
}
