// Encoder-side fixed-point primitives: the analysis, filters, correlations
// and codebook searches of the G.723.1 encoder, and the general routines of
// the library that stand beside them. The conventions of fixed_prims.h hold
// (argument order, checks before work, nothing written after an error).
//
// Routines that return void check nothing: they serve other primitives and
// trust their arguments, as their comments say.
#pragma once

#include "primitives/common/status.h"

#include <cstdint>

// ------------------------------------------- autocorrelation and LPC analysis

// r[0] = (2E + 1) << norm, r[k] = R(k) << (norm + 1) for k < count, where E is
// the energy of x. Above an energy of 2^30 - 1 the shifted values no longer
// fit: they are saturated to 32 bits and PRIM_WARN_OVERFLOW is returned with
// everything written.
PrimStatus autocorr_norm32_i16(const std::int16_t* x, std::int32_t n, std::int32_t* r, std::int32_t count,
                               std::int32_t* norm);
// 16-bit form: r[k] = round16 of the normalised lag sums; the lag sums add
// products two at a time and saturate after each pair.
PrimStatus autocorr_norm16_i16(const std::int16_t* x, std::int32_t n, std::int16_t* r, std::int32_t count,
                               std::int32_t* norm);
// Lags 0, step, 2 step, ... of x; unchecked (n, step, count >= 1). The caller
// keeps the energy of x below 2^31.
void autocorr_norm_i16(const std::int16_t* x, std::int32_t n, std::int32_t step, std::int16_t* r,
                       std::int32_t count, std::int32_t* norm);
// r[j] = sat32(sum x[i] x[i-j]), j < count; reads x[-(count-1)..n-1].
// Unchecked. Where a sum overflows, the result depends on n + count (see the
// source).
void autocorr_history_i16(const std::int16_t* x, std::int32_t n, std::int32_t* r, std::int32_t count);
// 180 samples to 11 words: white-noise correction, lag window, r[0] in
// 16384..32767 (all zero for a zero input).
PrimStatus lpc_autocorrelation_i16(const std::int16_t* x, std::int16_t* r, std::int32_t* norm);
// Autoscale (3 bits of headroom), Hamming window, lpc_autocorrelation_i16.
// r[k] is about R'(k) 2^(exponent - 16); exponent 40 for a zero window.
PrimStatus windowed_autocorrelation_i16(const std::int16_t* x, std::int16_t* exponent, std::int16_t* r);

// ------------------------------------------ Levinson-Durbin and LPC to LSP --

// Order-10 LPC (Q13, A(z) = 1 - sum lpc[k] z^-(k+1)) from 11 words of
// lpc_autocorrelation_i16. history gets one bit per call (the step-1
// reflection coefficient above 0.95), and a 1 more when the recursion stops
// early; the coefficients from the stopping step on are 0.
PrimStatus levinson_durbin_i16(const std::int16_t* r, std::uint16_t* history, std::int16_t* error,
                               std::int16_t* lpc);
// LSP vector (0..32767 for 0..pi) of an LPC vector; previous_lsp when fewer
// than ten roots are found. lsp may be lpc.
PrimStatus lpc_to_lsp_i16(const std::int16_t* lpc, const std::int16_t* previous_lsp, std::int16_t* lsp);
// The two stages of lpc_to_lsp_i16, unchecked: 0 when ten roots were found.
std::int32_t lpc_to_lsp_roots_i16(const std::int16_t* lpc, std::int16_t* lsp);
// coefficients: the scaled polynomial words cp0, cq0, cp1, cq1, ..., cp5, cq5.
std::int32_t lsp_roots_fine_i16(const std::int16_t* coefficients, std::int16_t* lsp);

// ------------------------------------------------------- encoder filters ----

// Order-10 synthesis of 60 samples: acc[n] = c0 x[n] + sum c[k] y[n-k] (Q13,
// saturated), y[n] = acc[n] rounded to 16 bits; mem (10 past y, oldest
// first) is updated.
PrimStatus synthesis_filter_60_i16(const std::int16_t* c, const std::int16_t* x, std::int32_t* acc,
                                   std::int16_t* mem);
// Pole-zero filter of a Q13 32-bit input: numerator c[0..9] (subtracted,
// times 2^s), denominator c[10..19] (added). mem: 10 past inputs (rounded to
// 16 bits) then 10 past outputs, updated.
PrimStatus pole_zero_filter_i16(const std::int16_t* c, const std::int32_t* x, std::int32_t s, std::int16_t* y,
                                std::int16_t* mem);
// Perceptual weighting of 60 samples in place; c and mem as pole_zero_filter_i16.
PrimStatus weighting_filter_i16(const std::int16_t* c, std::int16_t* x, std::int16_t* mem);
// DC removal of 240 samples, halving the signal. mem: previous input,
// previous 32-bit accumulator.
PrimStatus highpass_filter_i16(const std::int16_t* x, std::int16_t* y, std::int32_t* mem);
// t[n] = t[n] - (x[n] + c x[n-L] / 32768), rounded and saturated, 60
// samples. L in 0..145 (the history the encoder keeps before x).
PrimStatus harmonic_noise_subtract_i16(std::int16_t c, std::int32_t L, const std::int16_t* x, std::int16_t* t);
// y[n] = x[n] + c x[n-L] / 32768, rounded and saturated; L in 0..145.
PrimStatus harmonic_filter_i16(std::int16_t c, std::int32_t L, const std::int16_t* x, std::int16_t* y,
                               std::int32_t n);
// 40 samples of 1 + m z^-1 with its gain compensated; x[0] is the sample
// before the subframe.
PrimStatus tilt_filter_40_i16(std::int16_t k, const std::int16_t* x, std::int16_t* y);

// ------------------------------------------------- general filter family ----

// y[i] = round16(sat32(sum c[k] x[i-k]) * 2^(15-s)); reads x[-order..n-1].
// order 1..128.
PrimStatus fir_filter_i16(const std::int16_t* c, std::int16_t order, const std::int16_t* x, std::int16_t* y,
                          std::int32_t n, std::int32_t s);
// Q15 convolution of the first n samples, n up to 502.
PrimStatus convolve_q15_i16(const std::int16_t* a, const std::int16_t* b, std::int16_t* y, std::int32_t n);

// Second- or third-order section with its output history in two parts;
// 40 bytes, laid out as listed.
struct Iir23State {
    std::int16_t a0;  // stored, never used
    std::int16_t a1, a2, a3;
    std::int16_t b0, b1, b2, b3;
    std::int16_t lo1, lo2, lo3;  // (Y >> 1) & 0x7FFF of the last three outputs
    std::int16_t hi1, hi2, hi3;  // Y >> 16
    std::int16_t x1, x2, x3;     // last three inputs
    std::int16_t unused;
    std::int32_t exponent;  // input scale the third-order history belongs to
};
static_assert(sizeof(Iir23State) == 40);

// *size = sizeof(Iir23State) for order 2 or 3, else -7.
PrimStatus iir_state_size_i16(std::int32_t order, std::int32_t* size);
PrimStatus iir23_init_i16(const std::int16_t* a, const std::int16_t* b, std::int32_t order, Iir23State* st);
PrimStatus iir23_filter3_i16(const std::int16_t* x, std::int16_t* y, std::int32_t n, Iir23State* st,
                             std::int32_t exponent);
PrimStatus iir23_filter2_i16(std::int16_t* x, std::int32_t n, Iir23State* st, std::int32_t q);
// c = (c0, c1): y[i] = c0 x[i] - c1 (x[i-1] + x[i+1]) in Q15. Mode 0 takes
// the centre weight as 1.0 and reads nothing outside x (needs n >= 2); other
// modes read x[-1] and x[n].
PrimStatus symmetric_fir3_i16(const std::int16_t* c, const std::int16_t* x, std::int16_t* y, std::int32_t n,
                              std::int32_t mode);
// x[i] = (x[i] - g x[i-1]) / 2^s in place; *mem is x[-1] and becomes x[n-1].
PrimStatus preemphasis_i16(std::int16_t g, std::int16_t* x, std::int32_t n, std::int32_t s, std::int16_t* mem);
// y holds `order` past outputs (Q16) before y[0]; a in Q12.
PrimStatus synthesis_filter_32_i16(const std::int16_t* a, std::int32_t order, const std::int16_t* x,
                                   std::int32_t* y, std::int32_t n);
PrimStatus deemphasis_32_i16(std::int16_t g, const std::int32_t* x, std::int16_t* y, std::int32_t n,
                             std::int16_t* mem);
PrimStatus deemphasis_i16(std::int16_t g, std::int16_t* x, std::int32_t n, std::int16_t* mem);
// dst = sat16((((a wa) << sa) + b wb + r) >> s), the sum wrapping in 32
// bits; shifts count modulo 32. Unchecked.
void weighted_sum_preshift_i16(const std::int16_t* a, std::int16_t wa, std::int32_t sa, const std::int16_t* b,
                               std::int16_t wb, std::int32_t s, std::int16_t* dst, std::int32_t n, std::int32_t r);

// ------------------------------------------------------ LSP quantisation ----

// index = i0 << 16 | i1 << 8 | i2 into the band codebooks of lsp_decode_i16,
// predicted from previous_lsp.
PrimStatus lsp_quantize_i16(const std::int16_t* lsp, const std::int16_t* previous_lsp, std::int32_t* index);
// lsp in: the vector, out: its prediction residual. Unchecked.
void lsp_vq_search_i16(const std::int16_t* previous_lsp, std::int16_t* lsp, std::int16_t* band_index);

// ----------------------------------------------------------- correlation ----

// Lags 0..n-1 of x against y, doubled and scaled to 16 bits with one shift.
PrimStatus cross_correlation_norm_i16(const std::int16_t* x, const std::int16_t* y, std::int32_t n,
                                      std::int16_t* out);
// Lags 0..n-1 of a against b: out[i] = d_i >> s (s < 0: << -s), no rounding.
PrimStatus cross_correlation_shift_i16(const std::int16_t* a, const std::int16_t* b, std::int32_t n,
                                       std::int32_t* out, std::int32_t s);
// out[j] = sat32(2 sum x[k] y[k-j]), k < n, j < count. Unchecked.
void backward_correlation_i16(const std::int16_t* x, const std::int16_t* y, std::int32_t n, std::int32_t* out,
                              std::int32_t count);
// out[j] = 2 sum t[k] y[j+k] modulo 2^32, k < n, j < m. Unchecked.
void forward_correlation_i16(const std::int16_t* t, const std::int16_t* y, std::int32_t n, std::int32_t* out,
                             std::int32_t m);
// out[i] = (sum t[k] y[i+k] + 0x4000) >> 15 saturated, k < m, i < n
// (m = 4 and odd n: the last output keeps its low 16 bits).
PrimStatus template_correlation_i16(const std::int16_t* t, const std::int16_t* y, std::int32_t m,
                                    std::int16_t* out, std::int32_t n);
// out[i] = low 16 bits of (S_i + r) >> s, S_i over x[k] y[i step + k] while
// i step + k < L. Unchecked.
void strided_correlation_i16(const std::int16_t* x, const std::int16_t* y, std::int32_t L, std::int32_t step,
                             std::int16_t* out, std::int32_t count, std::int32_t s);

// ----------------------------------------------------------- convolution ----

// y[i] = low 16 bits of (sum x[m] h[i-m]) >> s.
PrimStatus convolve_shift_i16(const std::int16_t* x, const std::int16_t* h, std::int16_t* y, std::int32_t n,
                              std::int32_t s);
// y[i] = sum x[m] h[i-m] modulo 2^32; n up to 502.
PrimStatus convolve_i16(const std::int16_t* x, const std::int16_t* h, std::int32_t* y, std::int32_t n);

// ------------------------------------------------------- pitch analysis -----

// Open-loop lag 18..142 of x[0..119]; reads x[-142..119].
PrimStatus open_loop_pitch_i16(const std::int16_t* x, std::int16_t* lag_out);
// Harmonic noise-shaping lag and gain of one subframe around L (18..142);
// reads x[-(L+3)..59].
PrimStatus harmonic_noise_params_i16(std::int16_t L, const std::int16_t* x, std::int16_t* lag_out,
                                     std::int16_t* gain_out);
// out[k] = energy of x[k..k+n-1] modulo 2^32, k < count. Unchecked.
void sliding_energy_i16(const std::int16_t* x, std::int32_t n, std::int32_t* out, std::int32_t count);
// Scores lags j < min(count, 125): C[j] with the energy E[124 - j].
// Unchecked.
void normalized_corr_sq_i16(const std::int32_t* E, const std::int32_t* C, std::int16_t* D, std::int16_t* N,
                            std::int16_t* X, std::int32_t count);

// ------------------------------------------------ adaptive-codebook search --

// exc: the 145 past excitation samples; target: 60 samples. subframe 0..3.
PrimStatus adaptive_codebook_search_i16(std::int16_t L, const std::int16_t* target, const std::int16_t* h,
                                        const std::int16_t* exc, const std::int32_t* err,
                                        std::int16_t* lag_offset_out, std::int16_t* gain_index_out,
                                        std::int16_t subframe, std::int16_t sine_flag, std::int32_t rate);
// The pieces of the search, unchecked.
// out: 20 normalised words per candidate; work: 20 * candidates int32, the
// correlations before normalisation.
void acb_correlations_i16(const std::int16_t* target, const std::int16_t* h, const std::int16_t* exc,
                          std::int32_t L, std::int32_t subframe, std::int16_t* out, std::int32_t* work);
// F: five tap vectors of 64 words (60 samples, 4 zeros); scratch unused.
void acb_filter_taps_i16(const std::int16_t* h, const std::int16_t* lagged, std::int16_t* F,
                         std::int16_t* scratch);
void dot_vectors_i16(const std::int16_t* V, std::int32_t count, const std::int16_t* x, std::int32_t* out,
                     std::int32_t n, std::int32_t stride);
void dot_rows_i16(const std::int16_t* rows, std::int32_t count, const std::int16_t* x, std::int32_t* out,
                  std::int32_t n);
void energies_i16(const std::int16_t* V, std::int32_t count, std::int32_t n, std::int32_t* out);
void energies_cross_i16(const std::int16_t* V, std::int32_t count, std::int32_t* out, std::int32_t n);
void block_normalize_i32_i16(const std::int32_t* x, std::int16_t* out, std::int32_t n);
void narrow_shift_i32_i16(const std::int32_t* x, std::int16_t* out, std::int32_t n, std::int32_t s);
void widen_i16_i32(const std::int16_t* x, std::int32_t* out, std::int32_t n);
void max_index_i32(const std::int32_t* x, std::int32_t n, std::int32_t* max_out, std::int32_t* index_out);
void max_index_last_i32(const std::int32_t* x, std::int32_t n, std::int32_t* max_out, std::int32_t* index_out);

// ------------------------------------------------ multipulse (MP-MLQ) search

// 6.3 kbit/s fixed codebook of one subframe (0..3), L the open-loop lag
// (18..145). code_out may be target.
PrimStatus fcb_search_mpmlq_i16(std::int16_t L, const std::int16_t* h, const std::int16_t* target,
                                std::int16_t* code_out, std::int16_t* grid_out, std::int16_t* train_out,
                                std::int16_t* gain_index_out, std::int16_t* signs_out,
                                std::int32_t* positions_out, std::int16_t subframe);
// One pass of the search with response h; updates the running best.
PrimStatus mpmlq_best_pulses_i16(const std::int16_t* h, const std::int16_t* target, std::int16_t* pos,
                                 std::int16_t* amp, std::int32_t* best, std::int16_t* grid_out,
                                 std::int16_t* gain_index_out, std::int32_t Np, std::int32_t* improved);
// The pieces of a pass, unchecked.
void mpmlq_grid_max_i16(const std::int32_t* E, std::int32_t* grid_vals, std::int32_t g, std::int16_t r0,
                        std::int16_t* pos_out, std::int16_t* amp_index_out);
// table: 30 words of R reversed, 2 spare words, then 30 int32 free masks
// (92 words).
void mpmlq_search_tables_i16(const std::int16_t* R, std::int16_t* table);
void mpmlq_place_pulses_i16(const std::int16_t* R, std::int16_t* table, std::int32_t* W, std::int16_t* amp,
                            std::int16_t* pos, std::int16_t magnitude, std::int32_t Np);
void mpmlq_pulse_error_i16(const std::int16_t* h, const std::int16_t* target, const std::int16_t* amp,
                           const std::int16_t* pos, std::int32_t Np, std::int32_t* err_out);

// --------------------------------------------------- algebraic (ACELP) search

// rr: 416 words of impulse-response correlations.
PrimStatus fcb_correlation_matrix_i16(const std::int16_t* h, std::int32_t* rr);
// 5.3 kbit/s fixed codebook; rr's cross blocks are overwritten, *budget is
// the search budget carried between subframes.
PrimStatus fcb_search_acelp_i16(const std::int16_t* D, std::int32_t* rr, std::int16_t* signs_out,
                                std::int16_t* positions_out, std::int16_t* shift_out, std::int16_t* code_out,
                                std::int16_t* budget);
PrimStatus fcb_correlation_matrix_narrow_i16(const std::int16_t* h, std::int16_t* rr16);
PrimStatus fcb_search_acelp_narrow_i16(const std::int16_t* D, const std::int16_t* rr16, std::int16_t* signs_out,
                                       std::int16_t* positions_out, std::int16_t* shift_out,
                                       std::int16_t* code_out, std::int16_t* budget);
// Synthesis of one subframe with Q13 a[0..9] and a newest-first memory.
PrimStatus synthesis_subframe_i16(const std::int16_t* a, const std::int16_t* x, std::int16_t* mem,
                                  std::int16_t* y);

// ------------------------------------------------------ vector arithmetic ---

// Sum of a[i] b[i] modulo 2^32 (0 for n < 1). Unchecked.
void dot_product_i16(const std::int16_t* a, const std::int16_t* b, std::int32_t n, std::int32_t* out);
// sat32 of twice the exact sum over the even i; PRIM_WARN_OVERFLOW when it
// saturated.
PrimStatus dot_product_even_i16(const std::int16_t* a, const std::int16_t* b, std::int32_t n, std::int32_t* out);
// Doubled dot product with both inputs shifted right (alternately) until it
// fits 32 bits; n up to 32767.
PrimStatus dot_product_autoscale_i16(const std::int16_t* a, const std::int16_t* b, std::int32_t n,
                                     std::int32_t* out, std::int32_t* shift_total);
// Rounding shifts s >= 0 (shifts past 31 act as 31).
PrimStatus mul_shift_inplace_i16(const std::int16_t* src, std::int16_t* srcdst, std::int32_t n, std::int32_t s);
PrimStatus mul_const_shift_inplace_i16(std::int16_t c, std::int16_t* x, std::int32_t n, std::int32_t s);
PrimStatus mul_const_shift_i16(const std::int16_t* src, std::int16_t c, std::int16_t* dst, std::int32_t n,
                               std::int32_t s);
// Each product shifted by itself, the sum wrapping in 32 bits, then clamped.
PrimStatus weighted_sum_trunc_i16(const std::int16_t* a, std::int16_t wa, const std::int16_t* b, std::int16_t wb,
                                  std::int16_t* dst, std::int32_t n, std::int32_t s);
// dst[i] = src[i] g^i, each power rounded by s.
PrimStatus bandwidth_expand_i16(const std::int16_t* src, std::int16_t g, std::int16_t* dst, std::int32_t n,
                                std::int32_t s);
// r[i] times lag-window factor i + 1 (Q31), n <= 12.
PrimStatus lag_window_i32(std::int32_t* r, std::int32_t n);
PrimStatus average_i16(const std::int16_t* a, const std::int16_t* b, std::int16_t* dst, std::int32_t n);
// Sum of 12 draws of a 16-bit congruential generator, >> 7, per sample.
PrimStatus gaussian_noise_i16(std::int16_t* seed, std::int16_t* dst, std::int32_t n);
// x[i] = 1 / sqrt(x[i]) in Q30 in place; 0x3FFFFFFF for x[i] <= 0.
PrimStatus inv_sqrt_i32(std::int32_t* x, std::int32_t n);
