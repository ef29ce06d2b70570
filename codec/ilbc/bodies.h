// The one place where the iLBC decoder chooses its vector bodies.
//
// Each entry has a scalar body (in the file of the stage that owns it) and,
// on x86-64, an SSE2 body in the sibling *_sse2.cpp file. The SSE2 bodies
// run several outputs side by side, one per lane, and keep every output's
// own sum in the scalar order, so each lane rounds exactly as the scalar
// loop does and the results agree to the bit. ILBC_BODIES is filled once, at
// compile time: SSE2 where the compiler targets it (always on x86-64), the
// scalar bodies elsewhere.
#pragma once

struct IlbcBodies {
    // For lags first .. first + count - 1: c[k] = sum of x[i] * x[i - lag] and
    // e[k] = sum of x[i - lag]^2 over i < n, each summed from i = 0 upwards.
    void (*lag_correlations)(const float x[], int n, int first, int count, float c[], float e[]);
    // out[i] = coef[0] * in[i] + coef[1] * in[i - 1] + ... + coef[order] * in[i - order], i < n.
    void (*fir)(const float in[], const float coef[], int n, int order, float out[]);
    // The adaptive codebook's half-sample filter: out[s] for from <= s < m is
    // the sum over j of mem[s - 3 + j] * ILBC_CB_FILTER[7 - j], j = 0..7,
    // skipping the places outside mem[0, m).
    void (*codebook_filter)(const float mem[], int m, int from, float out[]);
};

// The scalar bodies, the reference every other body is tested against.
extern const IlbcBodies ILBC_SCALAR_BODIES;
// The bodies the decoder calls.
extern const IlbcBodies ILBC_BODIES;

// Calls f(name, a.entry, b.entry) for every entry, so a test can run the
// bodies of two tables on the same data.
template <class F>
constexpr void for_each_body(const IlbcBodies& a, const IlbcBodies& b, F&& f)
{
    f("lag_correlations", a.lag_correlations, b.lag_correlations);
    f("fir", a.fir, b.fir);
    f("codebook_filter", a.codebook_filter, b.codebook_filter);
}

void ilbc_lag_correlations_scalar(const float x[], int n, int first, int count, float c[], float e[]);
void ilbc_fir_scalar(const float in[], const float coef[], int n, int order, float out[]);
void ilbc_codebook_filter_scalar(const float mem[], int m, int from, float out[]);

#if defined(__SSE2__)
void ilbc_lag_correlations_sse2(const float x[], int n, int first, int count, float c[], float e[]);
void ilbc_fir_sse2(const float in[], const float coef[], int n, int order, float out[]);
void ilbc_codebook_filter_sse2(const float mem[], int m, int from, float out[]);
#endif
