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

// Every rr at once: table[lag][m] = sum over n <= m of h[n] h[n + lag], the
// running sum of one lag in the same ascending extended-precision order as
// fcb_rr, rounded at each m, so rr(p, q) = table[|p - q|][39 - max(p, q)]
// is the very value fcb_rr gives, for a fortieth of the work.
struct FcbRrTable {
    float s[40][40];
    float rr(int p, int q) const { return s[p > q ? p - q : q - p][39 - (p > q ? p : q)]; }
};

inline void fcb_rr_table(const float* h, FcbRrTable* table)
{
    for (int lag = 0; lag < 40; ++lag) {
        long double s = 0;
        for (int n = 0; n + lag < 40; ++n) {
            s += static_cast<long double>(h[n]) * h[n + lag];
            table->s[lag][n] = static_cast<float>(s);
        }
    }
}
