// Single-precision speech primitives of the G.729 layer.
//
// Every routine returning PrimStatus checks its arguments first, in the order
// pointers (PRIM_ERR_NULL), lengths (PRIM_ERR_SIZE, PRIM_ERR_ORDER for an IIR
// order), value ranges, record tags, and writes nothing when a check fails.
// Arithmetic runs in the x87 extended format (long double): products, sums,
// accumulators and recursions stay extended, each stored result is rounded
// once, and reductions add their terms in ascending index order.
#pragma once

#include <cstdint>

#include "primitives/common/aligned.h"
#include "primitives/common/status.h"
#include "primitives/float/cpu_control.h"
#include "primitives/float/float_encoder.h"
#include "primitives/float/float_fft.h"
#include "primitives/float/tables.h"

// ---------------------------------------------------------------------------
// Aligned blocks

// A block of 4n bytes, 32-byte aligned; null when n <= 0 or the heap fails.
// Release with aligned_free.
float* aligned_alloc_f32(std::int32_t n);

// ---------------------------------------------------------------------------
// Vector primitives: PRIM_ERR_NULL for a null pointer, then PRIM_ERR_SIZE for
// a length below 1.

PrimStatus abs_f32(const float* src, float* dst, std::int32_t n);
PrimStatus add_inplace_f32(const float* src, float* srcdst, std::int32_t n);
// dst = src2 - src1
PrimStatus sub_f32(const float* src1, const float* src2, float* dst, std::int32_t n);
PrimStatus sub_inplace_f32(const float* src, float* srcdst, std::int32_t n);
PrimStatus mul_f32(const float* src1, const float* src2, float* dst, std::int32_t n);
PrimStatus mul_inplace_f32(const float* src, float* srcdst, std::int32_t n);
// c == 1 or NaN leaves the data; c == 0 clears them to +0.0.
PrimStatus mul_const_inplace_f32(float c, float* srcdst, std::int32_t n);
PrimStatus convert_i16_f32(const std::int16_t* src, float* dst, std::int32_t n);
PrimStatus convert_f32_f64(const float* src, double* dst, std::int32_t n);
PrimStatus set_f32(float value, float* dst, std::int32_t n);
PrimStatus set_i32(std::int32_t value, std::int32_t* dst, std::int32_t n);
PrimStatus zero_f32(float* dst, std::int32_t n);
#include "primitives/common/zero.h"  // zero_i16
// Ascending copy: fine when dst lies below src, not when above inside it.
PrimStatus copy_f32(const float* src, float* dst, std::int32_t n);
// Correct for any overlap.
PrimStatus move_f32(const float* src, float* dst, std::int32_t n);
PrimStatus dot_product_f32_f64(const float* src1, const float* src2, std::int32_t n, double* out);
PrimStatus dot_product_f32(const float* src1, const float* src2, std::int32_t n, float* out);
// out[k] = the dot product of x[k] and y[k] over n, k < m (1..4), each exactly
// as dot_product_f32_f64 gives it; the sums run side by side. PRIM_ERR_SIZE
// also for m outside 1..4.
PrimStatus dot_products_f32_f64(const float* const* x, const float* const* y, std::int32_t m,
                                std::int32_t n, double* out);
PrimStatus sum_f64(const double* src, std::int32_t n, double* out);
PrimStatus min_f32(const float* src, std::int32_t n, float* out);
PrimStatus zero_crossings_f32(const float* src, std::int32_t n, float* out);
PrimStatus zero_crossings_i16(const std::int16_t* src, std::int32_t n, std::int32_t* out);
PrimStatus sign_bit_changes_i32(const std::int32_t* src, std::int32_t n, std::int32_t* out);
PrimStatus sign_change_measure_f32(const float* src, std::int32_t n, float* out);
PrimStatus sign_change_measure_i16(const std::int16_t* src, std::int32_t n, std::int32_t* out);
// dst[u] = sum over v < len1 of src1[v] * src2[u - v], counting only the
// samples src2[-bias .. len2 - bias - 1].
PrimStatus convolve_biased_f32(const float* src1, std::int32_t len1, const float* src2,
                               std::int32_t len2, float* dst, std::int32_t dstLen,
                               std::int32_t bias);

// ---------------------------------------------------------------------------
// IIR filter object, laid out by iir_init_f32 in caller memory at the first
// 16-byte boundary of the buffer. The taps and delay line follow the header;
// the header keeps their byte offsets from the start of the record (the
// 32-bit layout kept pointers there), so the sizes below hold on any target.

inline constexpr std::int32_t IIR_TAG_DIRECT = 0x49493031;  // "II01"
inline constexpr std::int32_t IIR_TAG_BIQUAD = 0x49493032;  // "II02"

struct IirState {
    std::int32_t tag;
    std::int32_t taps_offset;   // bytes from the record start to the taps
    std::int32_t delay_offset;  // bytes from the record start to the delay line
    std::int32_t order;         // biquad form: number of delay floats
    std::int32_t unused[8];     // words 6 and 10 are kept at 0
};
static_assert(sizeof(IirState) == 48);

// ((4N + 19) & ~15) + ((8N + 19) & ~15) + 64 bytes: 96 for order 0, 112 for 2.
PrimStatus iir_state_size_f32(std::int32_t order, std::int32_t* size);
// taps: b0..bN then a0..aN; delay: N floats or null for a zero memory.
// PRIM_ERR_DIVISOR for a zero or NaN a0, reported after the header and delay
// line are laid out (such a state must not be filtered).
PrimStatus iir_init_f32(IirState** out, const float* taps, std::int32_t order, const float* delay,
                        void* buffer);
PrimStatus iir_filter_inplace_f32(float* samples, std::int32_t n, IirState* state);

// ---------------------------------------------------------------------------
// LSP / LPC primitives of the decoder (order 10).

struct LsfIndices {
    std::int32_t mode;  // MA predictor 0 or 1
    std::int32_t l1;    // first-stage row 0..127
    std::int32_t l2;    // second-stage row 0..31 for coefficients 0..4
    std::int32_t l3;    // second-stage row 0..31 for coefficients 5..9
};
static_assert(sizeof(LsfIndices) == 16);

struct SidLsfIndices {
    std::int32_t mode;    // noise predictor 0 or 1
    std::int32_t first;   // 5-bit index 0..31
    std::int32_t second;  // 4-bit index 0..15
};
static_assert(sizeof(SidLsfIndices) == 12);

// Predictor memory: 40 floats, four residual vectors of 10, newest first.
PrimStatus lsf_decode_f32(const LsfIndices* indices, float* memory, float* lsf);
PrimStatus lsf_erasure_update_f32(std::int32_t mode, float* memory, const float* lsf);
// Output in the cosine domain; the memory advances by one vector.
PrimStatus sid_lsp_decode_f32(const SidLsfIndices* indices, float* memory, float* lsp);
PrimStatus lsp_to_lpc_f32(const float* lsp, float* lpc);
// l23 points at the two indices L2, L3.
PrimStatus lsp_stage_vectors_f32(std::int32_t l1, const std::int32_t* l23, float* out);

// Building blocks without argument checks (shared with the encoder).
// The frame's stabilised LSF and its residual from in-range indices; the
// memory is only read.
void lsf_compose_f32(const LsfIndices* indices, const float* memory, float* lsf, float* residual);
void lsf_spread_f32(float* x, float gap);
void lsf_stabilise_f32(float* x);
void lsf_to_lsp_f32(const float* src, float* dst, std::int32_t n);
void lsp_poly_f32(const float* lsp, float* f);

// ---------------------------------------------------------------------------
// Excitation and synthesis primitives.

struct PitchLag {
    std::int32_t lag;       // integer lag T, 18..145
    std::int32_t fraction;  // -1, 0, +1 in thirds of a sample
};
static_assert(sizeof(PitchLag) == 8);

// y[j] = x[j] - sum a[k] y[j-k]; mem[order-1] is y[-1]; mem is not updated;
// y may equal x. n 1..40, order 1..30.
PrimStatus synthesis_filter_f32(const float* a, std::int32_t order, const float* x, float* y,
                                std::int32_t n, const float* mem);
// Two such filters of one order, each exactly as synthesis_filter_f32 runs
// it, side by side so that their recursions overlap: channel c filters x[c]
// by a[c] from mem[c] into y[c] (which may be x[c]).
PrimStatus synthesis_filter_pair_f32(const float* const* a, std::int32_t order, const float* const* x,
                                     float* const* y, std::int32_t n, const float* const* mem);
// v[i] += g * v[i - T] ascending; needs T samples before v.
PrimStatus pitch_sharpen_f32(float g, std::int32_t T, float* v, std::int32_t n);
PrimStatus preemphasis_f32(float g, float* x, std::int32_t n, float* mem);
// 40 samples: g = c + d * g, x[i] *= g; the last g is stored back.
PrimStatus gain_control_f32(float c, float d, float* x, float* g);
PrimStatus weighted_sum_f32(const float* x, float a, const float* y, float b, float* z,
                            std::int32_t n);
// z = y - g * x over 40 samples.
PrimStatus sub_scaled_40_f32(float g, const float* x, const float* y, float* z);
// Writes exc[0..39] from the history before exc (T + 10 samples suffice).
PrimStatus adaptive_codebook_vector_f32(const PitchLag* lag, float* exc);
PrimStatus max_autocorr_lag_f32(const float* x, std::int32_t n, std::int32_t lo, std::int32_t hi,
                                float* max, std::int32_t* lag);
PrimStatus max_cross_corr_lag_f32(const float* x, const float* y, std::int32_t n,
                                  std::int32_t maxLag, double* max, std::int32_t* lag);

// Bounds, from float sums, of the extended values a search over
// interpolation phases compares (phase_screen.h has the search and the
// proof): for each of `phases` (1..7) phases of four taps f, u = f * x over
// 41 outputs from x[-4] (each rounded to float); a lower bound of the energy
// of u[1..39], of |u[0]| and of |u[40]|, and an upper bound of the
// correlations of r[0..39] with u[off..off + 39]. Returns 1 with the bounds
// written, or 0 when they cannot be given: floating-point settings the proof
// does not cover, a value that is not finite, a null pointer or a phase
// count outside 1..7.
struct PhaseBounds {
    float e_lo;       // the energy of u[1..39]
    float u0_lo;      // |u[0]|
    float u40_lo;     // |u[40]|
    float num_hi[2];  // r . u[off .. off + 39]
};
int phase_bounds_f32(const float* r, const float* x, const float (*f)[4], std::int32_t phases, PhaseBounds* out);

// ---------------------------------------------------------------------------
// Hybrid-window autocorrelation (order 30) and Levinson-Durbin.

struct HybridWindowState {
    float r[31];  // recursive part of the autocorrelation
};
static_assert(sizeof(HybridWindowState) == 124);

PrimStatus hybrid_window_state_size_f32(std::int32_t* size);
PrimStatus hybrid_window_init_f32(HybridWindowState* state);
// src[145] -> r[31]; advances the state by one call.
PrimStatus hybrid_window_autocorr_f32(const float* src, float* r, HybridWindowState* state);
// out[k] = sum x[j] * x[j-k], k < lags; reads lags-1 samples before x. No checks.
void autocorr_with_history_f32(const float* x, std::int32_t n, double* out, std::int32_t lags);
// PRIM_WARN_OVERFLOW when a reflection coefficient passes the stability limit:
// a[0..i-1] then hold the order-(i-1) filter, k[0..i-1] are written and err is 0.001.
PrimStatus levinson_durbin_f32(const float* r, std::int32_t order, float* a, float* k, float* err);
