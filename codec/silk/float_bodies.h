// The one place where the SILK encoder chooses its vector bodies.
//
// Each entry has a scalar body (encoder_float.cpp; the LTP codebook search's
// in ltp_analysis.cpp) and, on x86, an SSE2 body
// (encoder_float_sse2.cpp) that gives the same result for every argument:
// both add the same products in the same order.  SILK_FLOAT_BODIES is filled
// once, at compile time: SSE2 on x86-64, where it is always present, the
// scalar bodies elsewhere.
#pragma once

#include <cstdint>

// The float value of a Q14 LTP codebook entry is the entry times this
// (a little below 2^-14, as the tap search has always used it).
inline constexpr float SILK_LTP_Q14_TO_FLOAT = 6.1035e-5f;

struct SilkFloatBodies {
    // Sum of x[i] * y[i], i < n, in double, in eight lanes (product i in lane
    // i & 7) joined as ((lane 0 + 4) + (lane 2 + 6)) + ((lane 1 + 5) + (lane 3 + 7)).
    double (*inner_product)(const float* x, const float* y, std::int32_t n);
    // Sum of x[i]^2, i < n, the same way.
    double (*energy)(const float* x, std::int32_t n);
    // out[k] = inner_product(x, x + first + k, n - first - k) for k < count,
    // each in the eight lanes of inner_product (a lag of n or more gives 0).
    void (*lag_products)(double* out, const float* x, std::int32_t n, std::int32_t first, std::int32_t count);
    // out[k] = sum over i < n, in order, of x[i] * y[i - k] in double, for k < count.
    void (*correlations)(double* out, const float* x, const float* y, std::int32_t n, std::int32_t count);
    // pred[i] = sum over j < order, in order, of a[j] * newest[i - j] in float.
    void (*fir_prediction)(float* pred, const float* a, const float* newest, std::int32_t count,
                           std::int32_t order);
    // The LTP codebook row of least weighted error plus rate (the first of
    // equals), as silk_ltp_codebook_search (internal.h) describes it.
    void (*ltp_codebook_search)(std::int32_t* index, float* rate_distortion, const float* target, const float* w,
                                const std::int16_t* codebook_q14, const std::int16_t* lengths_q6, float mu,
                                std::int32_t rows);
};

double silk_inner_product_scalar(const float* x, const float* y, std::int32_t n);
double silk_energy_scalar(const float* x, std::int32_t n);
void silk_lag_products_scalar(double* out, const float* x, std::int32_t n, std::int32_t first, std::int32_t count);
void silk_correlations_scalar(double* out, const float* x, const float* y, std::int32_t n, std::int32_t count);
void silk_fir_prediction_scalar(float* pred, const float* a, const float* newest, std::int32_t count,
                                std::int32_t order);
void silk_ltp_codebook_search_scalar(std::int32_t* index, float* rate_distortion, const float* target,
                                     const float* w, const std::int16_t* codebook_q14,
                                     const std::int16_t* lengths_q6, float mu, std::int32_t rows);
double silk_inner_product_sse2(const float* x, const float* y, std::int32_t n);
double silk_energy_sse2(const float* x, std::int32_t n);
void silk_lag_products_sse2(double* out, const float* x, std::int32_t n, std::int32_t first, std::int32_t count);
void silk_correlations_sse2(double* out, const float* x, const float* y, std::int32_t n, std::int32_t count);
void silk_fir_prediction_sse2(float* pred, const float* a, const float* newest, std::int32_t count,
                              std::int32_t order);
void silk_ltp_codebook_search_sse2(std::int32_t* index, float* rate_distortion, const float* target, const float* w,
                                   const std::int16_t* codebook_q14, const std::int16_t* lengths_q6, float mu,
                                   std::int32_t rows);

// Calls f(name, a.entry, b.entry) for every entry, so a test can run the
// bodies of two tables on the same data.
template <class F>
constexpr void for_each_silk_body(const SilkFloatBodies& a, const SilkFloatBodies& b, F&& f) {
    f("inner_product", a.inner_product, b.inner_product);
    f("energy", a.energy, b.energy);
    f("lag_products", a.lag_products, b.lag_products);
    f("correlations", a.correlations, b.correlations);
    f("fir_prediction", a.fir_prediction, b.fir_prediction);
    f("ltp_codebook_search", a.ltp_codebook_search, b.ltp_codebook_search);
}

// The scalar bodies, the reference the others are tested against.
extern const SilkFloatBodies SILK_FLOAT_SCALAR_BODIES;
// The bodies the encoder calls.
extern const SilkFloatBodies SILK_FLOAT_BODIES;
