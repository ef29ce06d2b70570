// The one place where the fixed-point library chooses its vector bodies.
//
// Each entry of FixedBodies is an inner kernel with a scalar body (in the
// file of the operation that owns it) and, on x86, an SSE2 body (in the
// sibling *_sse2.cpp file) that gives the same result for every argument.
// FIXED_BODIES is filled once, at compile time: SSE2 on x86-64, where SSE2 is
// always present, the scalar bodies elsewhere. There is no processor test.
//
// Where an operation's result depends on which path runs (a wrap on one path,
// a saturation on another), that choice stays in the operation's entry,
// decided by length, mode or alignment; the table only supplies kernels whose
// bodies agree.
#pragma once

#include <cstdint>

struct FixedBodies {
    // Exact sum of a[i]*b[i], i < n.
    std::int64_t (*dot_sum)(const std::int16_t* a, const std::int16_t* b, std::int32_t n);
    // Sum of a[i]*b[i], i < n, modulo 2^32.
    std::uint32_t (*corr_sum)(const std::int16_t* a, const std::int16_t* b, std::int32_t n);
    // Exact sum of (x[i] >> s)^2, i < n, for 0 <= s <= 15.
    std::int64_t (*energy_sum)(const std::int16_t* x, std::int32_t n, int s);
    // Sums of a[k]*b[k] split over wrapping 32-bit partial sums, product k
    // going to sum (k >> 1) & 1 (two sums, joined with saturation) or to sum
    // (k >> 1) & 3 (four sums: sat32((s0 + s2) + (s1 + s3)), the inner
    // additions wrapping). The split matters once a partial sum wraps.
    std::int32_t (*lane2_dot_sat)(const std::int16_t* a, const std::int16_t* b, std::int32_t n);
    std::int32_t (*lane4_dot_sat)(const std::int16_t* a, const std::int16_t* b, std::int32_t n);
    // out[i] = lane2_dot_sat(rows + 20 i, x, 20) for i < count: a gain table
    // scored against one correlation vector.
    void (*dot_rows20)(const std::int16_t* rows, std::int32_t count, const std::int16_t* x, std::int32_t* out);
    // Exact sum of a[i]*b[i] over the even i < n.
    std::int64_t (*even_dot_sum)(const std::int16_t* a, const std::int16_t* b, std::int32_t n);
    // dst[i] = (a[i] >> 1) + (b[i] >> 1).
    void (*average)(const std::int16_t* a, const std::int16_t* b, std::int16_t* dst, std::int32_t n);
    // n noise samples, each the sum of 12 generator draws >> 7; advances *seed.
    void (*gaussian)(std::int16_t* seed, std::int16_t* dst, std::int32_t n);
    // Index of the best of 256 codebook rows of `columns` (3 or 4) values for
    // the residual e and weights w (4 words each readable); see lsp_quantize.cpp.
    std::int32_t (*lsp_band_search)(const std::int16_t* codebook, std::int32_t columns, const std::int16_t* e,
                                    const std::int16_t* w);
    // The 40 outputs of the 1/3-resolution adaptive-codebook vector into
    // record[154..193], x0 = record + base (9..143) and phase 0..2; each
    // output is written before the later ones read it.
    void (*acb_interp3)(std::int16_t* record, std::int32_t base, std::int32_t phase);
    // out[i] = x[i] - low16((y[i] g) >> 14), wrapping.
    void (*target_update)(std::int16_t g, const std::int16_t* y, const std::int16_t* x, std::int16_t* out,
                          std::int32_t n);
    // dst[i] = low16(src[i] >> s), 0 <= s <= 31.
    void (*narrow_trunc)(const std::int32_t* src, std::int16_t* dst, std::int32_t n, int s);
    // One lag step of a filtered excitation: y[j] = sat16(low16((h[j] e) >> u)
    // + y[j-1]) for j = L-1 down to 1, from the y of before the step; y[0]
    // is left to the caller. 0 <= u <= 16.
    void (*lag_update)(const std::int16_t* h, std::int16_t e, std::int16_t* y, std::int32_t L, int u);
    // Candidates i < n, in order, against the running best (*best_E,
    // *best_C2): i replaces it when C2[i] E_b - E[i] C2_b > 0 in wrapping
    // 32-bit arithmetic. Returns the last replacement or -1; writes the best back.
    std::int32_t (*candidate_scan)(const std::int16_t* C2, const std::int16_t* E, std::int32_t n,
                                   std::int16_t* best_E, std::int16_t* best_C2);
    // sign[i] = d[i] < 0 ? -1 : 1, mag[i] = sat16(|d[i]|).
    void (*signs_abs)(const std::int16_t* d, std::int16_t* sign, std::int16_t* mag, std::int32_t n);
    // x[i] >>= s in place, arithmetic, 0 <= s <= 31.
    void (*shift_right_i32)(std::int32_t* x, std::int32_t n, int s);
};

// The scalar bodies, the reference every other body is tested against.
extern const FixedBodies FIXED_SCALAR_BODIES;
// The bodies the operations call.
extern const FixedBodies FIXED_BODIES;

// Calls f(name, a.entry, b.entry) for every entry, so a test can run the
// bodies of two tables on the same data.
template <class F>
constexpr void for_each_body(const FixedBodies& a, const FixedBodies& b, F&& f)
{
    f("dot_sum", a.dot_sum, b.dot_sum);
    f("corr_sum", a.corr_sum, b.corr_sum);
    f("energy_sum", a.energy_sum, b.energy_sum);
    f("lane2_dot_sat", a.lane2_dot_sat, b.lane2_dot_sat);
    f("lane4_dot_sat", a.lane4_dot_sat, b.lane4_dot_sat);
    f("dot_rows20", a.dot_rows20, b.dot_rows20);
    f("even_dot_sum", a.even_dot_sum, b.even_dot_sum);
    f("average", a.average, b.average);
    f("gaussian", a.gaussian, b.gaussian);
    f("lsp_band_search", a.lsp_band_search, b.lsp_band_search);
    f("acb_interp3", a.acb_interp3, b.acb_interp3);
    f("target_update", a.target_update, b.target_update);
    f("narrow_trunc", a.narrow_trunc, b.narrow_trunc);
    f("lag_update", a.lag_update, b.lag_update);
    f("candidate_scan", a.candidate_scan, b.candidate_scan);
    f("signs_abs", a.signs_abs, b.signs_abs);
    f("shift_right_i32", a.shift_right_i32, b.shift_right_i32);
}

// Scalar bodies.
std::int64_t dot_product_sum_scalar(const std::int16_t* a, const std::int16_t* b, std::int32_t n);
std::uint32_t corr_sum_scalar(const std::int16_t* a, const std::int16_t* b, std::int32_t n);
std::int64_t energy_sum_scalar(const std::int16_t* x, std::int32_t n, int s);
std::int32_t lane2_dot_sat_scalar(const std::int16_t* a, const std::int16_t* b, std::int32_t n);
std::int32_t lane4_dot_sat_scalar(const std::int16_t* a, const std::int16_t* b, std::int32_t n);
void dot_rows20_scalar(const std::int16_t* rows, std::int32_t count, const std::int16_t* x, std::int32_t* out);
std::int64_t even_dot_sum_scalar(const std::int16_t* a, const std::int16_t* b, std::int32_t n);
void average_scalar(const std::int16_t* a, const std::int16_t* b, std::int16_t* dst, std::int32_t n);
void gaussian_scalar(std::int16_t* seed, std::int16_t* dst, std::int32_t n);
std::int32_t lsp_band_search_scalar(const std::int16_t* codebook, std::int32_t columns, const std::int16_t* e,
                                    const std::int16_t* w);
void acb_interp3_scalar(std::int16_t* record, std::int32_t base, std::int32_t phase);
void target_update_scalar(std::int16_t g, const std::int16_t* y, const std::int16_t* x, std::int16_t* out,
                      std::int32_t n);
void narrow_trunc_scalar(const std::int32_t* src, std::int16_t* dst, std::int32_t n, int s);
void lag_update_scalar(const std::int16_t* h, std::int16_t e, std::int16_t* y, std::int32_t L, int u);
std::int32_t candidate_scan_scalar(const std::int16_t* C2, const std::int16_t* E, std::int32_t n, std::int16_t* best_E,
                               std::int16_t* best_C2);
void signs_abs_scalar(const std::int16_t* d, std::int16_t* sign, std::int16_t* mag, std::int32_t n);
void shift_right_i32_scalar(std::int32_t* x, std::int32_t n, int s);

#if defined(__SSE2__)
std::int64_t dot_product_sum_sse2(const std::int16_t* a, const std::int16_t* b, std::int32_t n);
std::uint32_t corr_sum_sse2(const std::int16_t* a, const std::int16_t* b, std::int32_t n);
std::int64_t energy_sum_sse2(const std::int16_t* x, std::int32_t n, int s);
std::int32_t lane2_dot_sat_sse2(const std::int16_t* a, const std::int16_t* b, std::int32_t n);
std::int32_t lane4_dot_sat_sse2(const std::int16_t* a, const std::int16_t* b, std::int32_t n);
void dot_rows20_sse2(const std::int16_t* rows, std::int32_t count, const std::int16_t* x, std::int32_t* out);
std::int64_t even_dot_sum_sse2(const std::int16_t* a, const std::int16_t* b, std::int32_t n);
void average_sse2(const std::int16_t* a, const std::int16_t* b, std::int16_t* dst, std::int32_t n);
void gaussian_sse2(std::int16_t* seed, std::int16_t* dst, std::int32_t n);
std::int32_t lsp_band_search_sse2(const std::int16_t* codebook, std::int32_t columns, const std::int16_t* e,
                                  const std::int16_t* w);
void acb_interp3_sse2(std::int16_t* record, std::int32_t base, std::int32_t phase);
void target_update_sse2(std::int16_t g, const std::int16_t* y, const std::int16_t* x, std::int16_t* out,
                      std::int32_t n);
void narrow_trunc_sse2(const std::int32_t* src, std::int16_t* dst, std::int32_t n, int s);
void lag_update_sse2(const std::int16_t* h, std::int16_t e, std::int16_t* y, std::int32_t L, int u);
std::int32_t candidate_scan_sse2(const std::int16_t* C2, const std::int16_t* E, std::int32_t n, std::int16_t* best_E,
                               std::int16_t* best_C2);
void signs_abs_sse2(const std::int16_t* d, std::int16_t* sign, std::int16_t* mag, std::int32_t n);
void shift_right_i32_sse2(std::int32_t* x, std::int32_t n, int s);
#endif
