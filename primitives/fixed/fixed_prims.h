// Fixed-point speech primitives: 16-bit samples, 32-bit accumulators,
// saturation to the 16/32-bit ranges. Every routine that returns a PrimStatus
// checks its arguments first (pointers, then lengths, then ranges) and writes
// nothing when a check fails.
//
// Argument order: sources, destination, length, scalar-result pointer, then a
// scale/shift/mode/state. A scalar that belongs to one source follows it; an
// in-place routine takes its scalars before the vector. A 16-bit scalar counts
// only by its low 16 bits.
#pragma once

#include "primitives/common/aligned.h"
#include "primitives/common/status.h"
#include "primitives/fixed/fixed_encoder.h"
#include "primitives/fixed/fixed_g729.h"
#include "primitives/fixed/fixed_scalar.h"
#include "primitives/fixed/fixed_tables.h"

#include <cstdint>

// Rate code by which the G.723.1 layer tells its rate: 4 = 6.3 kbit/s,
// 2 = 5.3 kbit/s; anything else is rejected with PRIM_ERR_BAD_ARG.
using G723RateCode = std::int32_t;

// ---------------------------------------------------------------- vectors --

PrimStatus add_inplace_i16(const std::int16_t* src, std::int16_t* srcdst, std::int32_t n);
#include "primitives/common/zero.h"  // zero_i16
PrimStatus zero_u8(std::uint8_t* dst, std::int32_t n);
// Forward element copy: with dst above an overlapping src the first
// (dst - src) elements repeat periodically (used by pitch-repeat concealment).
PrimStatus copy_i16(const std::int16_t* src, std::int16_t* dst, std::int32_t n);
// Exact 64-bit sum scaled by 2^-sf: sf > 0 rounds half to even (sf capped at
// 31), sf < 0 multiplies (capped at 31); saturated to 32 bits. Always PRIM_OK.
PrimStatus dot_product_sf_i16(const std::int16_t* a, const std::int16_t* b, std::int32_t n,
                              std::int32_t* out, std::int32_t sf);
PrimStatus max_i16(const std::int16_t* src, std::int32_t n, std::int16_t* out);
PrimStatus min_i16(const std::int16_t* src, std::int32_t n, std::int16_t* out);
PrimStatus mul_const_sf_i16(const std::int16_t* src, std::int16_t c, std::int16_t* dst,
                            std::int32_t n, std::int32_t sf);
PrimStatus mul_const_inplace_i16(std::int16_t c, std::int16_t* x, std::int32_t n);
// Plain shifts: no rounding, no saturation; s >= 16 gives 0 (left) or the sign
// (right); s < 0 is PRIM_ERR_SHIFT.
PrimStatus shift_left_i16(const std::int16_t* src, std::int32_t s, std::int16_t* dst, std::int32_t n);
PrimStatus shift_left_inplace_i16(std::int32_t s, std::int16_t* x, std::int32_t n);
PrimStatus shift_right_i16(const std::int16_t* src, std::int32_t s, std::int16_t* dst, std::int32_t n);
PrimStatus shift_right_inplace_i16(std::int32_t s, std::int16_t* x, std::int32_t n);

// ------------------------------------------------------- LSP and LPC --------

// LSP vector: 10 increasing values in 0..32767 (32768 = pi). Returns
// PRIM_WARN_UNSTABLE, with out written, when 10 stabilising rounds did not
// reach the minimum gap; erased != 0 ignores idx.
PrimStatus lsp_decode_i16(const std::int16_t* idx, const std::int16_t* prev, std::int32_t erased,
                          std::int16_t* out);
// LPC a1..a10 in Q13 for A(z) = 1 - sum ak z^-k; lsp and lpc may be one array.
PrimStatus lsp_to_lpc_i16(const std::int16_t* lsp, std::int16_t* lpc);
PrimStatus lsp_to_lpc_core_i16(std::int16_t* x);

// ------------------------------------------------ synthesis and residual ----

// Order-10 synthesis 1/A(z): c[0] multiplies the input, c[1..10] the past
// outputs (subtracted). sf 12 or 13 (Q12/Q13 coefficients). mem: 10 past
// outputs oldest first, read only; null = zero history. With a memory the
// outputs saturate (PRIM_WARN_OVERFLOW when any did), without they wrap.
PrimStatus synthesis_filter_i16(const std::int16_t* c, std::int16_t* x, std::int32_t n, std::int32_t sf,
                                const std::int16_t* mem);
PrimStatus synthesis_filter_xy_i16(const std::int16_t* c, const std::int16_t* x, std::int16_t* y,
                                   std::int32_t n, std::int32_t sf, const std::int16_t* mem);
PrimStatus synthesis_filter_nosat_i16(const std::int16_t* c, std::int16_t* x, std::int32_t n,
                                      std::int32_t sf, const std::int16_t* mem);
PrimStatus synthesis_filter_q12_i16(const std::int16_t* c, std::int16_t order, std::int16_t* x,
                                    std::int32_t n, const std::int16_t* mem);
PrimStatus synthesis_filter_q12_xy_i16(const std::int16_t* c, std::int16_t order, const std::int16_t* x,
                                       std::int16_t* y, std::int32_t n, const std::int16_t* mem);
PrimStatus synthesis_impulse_response_i16(const std::int16_t* c, std::int16_t* h, std::int32_t n,
                                          std::int32_t sf);
// FIR A(z) in Q12; x points at sample 0 with `order` past inputs before it.
PrimStatus residual_filter_i16(const std::int16_t* c, std::int16_t order, const std::int16_t* x,
                               std::int16_t* y, std::int32_t n);
PrimStatus residual_filter_40_i16(const std::int16_t* x, const std::int16_t* c, std::int16_t* y);
// coefs[0..10] residual, coefs[11..21] synthesis (Q12); x holds 10 past then
// 40 new samples; mem (10 past outputs) is updated.
PrimStatus pole_zero_filter_40_i16(const std::int16_t* coefs, const std::int16_t* x, std::int16_t* y,
                                   std::int16_t* mem);
PrimStatus pole_zero_filter_40_sat_i16(const std::int16_t* coefs, const std::int16_t* x, std::int16_t* y,
                                       std::int16_t* mem);

// Second-order recursive section; 24 bytes, laid out as listed.
struct Iir2State {
    std::int32_t Y1;  // last two outputs in 32-bit form
    std::int32_t Y2;
    std::int16_t x1;  // last two inputs
    std::int16_t x2;
    std::int16_t a0;  // stored, never used
    std::int16_t a1;
    std::int16_t a2;
    std::int16_t b0;
    std::int16_t b1;
    std::int16_t b2;
};
static_assert(sizeof(Iir2State) == 24);

PrimStatus iir2_state_size_i16(std::int32_t* size);
// coefs: a0, a1, a2, b0, b1, b2.
PrimStatus iir2_init_i16(const std::int16_t* coefs, Iir2State* state);
PrimStatus iir2_filter_i16(std::int16_t* x, std::int32_t n, std::int32_t sf, Iir2State* state);

// --------------------------------------------- excitation and concealment ---

// history: the 145 excitation samples before the subframe, oldest first;
// L + l of 145 or 146 also reads the one or two samples before it.
// Lag T = L + l - 1; taps from row g of ACBK_GAINS_85 (rate 4, L < 58) or
// ACBK_GAINS_170.
PrimStatus adaptive_codebook_vector_i16(std::int16_t L, std::int16_t l, std::int16_t g,
                                        const std::int16_t* history, std::int16_t* out, G723RateCode rate);
// x[i] += (g * x[i-T]) >> 15; T samples before x must be readable. T >= 4
// saturates, T <= 3 wraps.
PrimStatus pitch_sharpen_i16(std::int16_t g, std::int32_t T, std::int16_t* x, std::int32_t n);
// dst = sat16((a*wa + b*wb + 2^(s-1)) >> s), the sum wrapping in 32 bits.
PrimStatus weighted_sum_i16(const std::int16_t* a, std::int16_t wa, const std::int16_t* b, std::int16_t wb,
                            std::int16_t* dst, std::int32_t n, std::int32_t s);
// *headroom: bits to keep free above the peak on entry, shift applied on
// return (positive left, negative right; 16 - headroom for an all-zero block).
PrimStatus autoscale_inplace_i16(std::int16_t* x, std::int32_t n, std::int32_t* headroom);
PrimStatus autoscale_i16(const std::int16_t* src, std::int16_t* dst, std::int32_t n, std::int32_t* headroom);
// E = sum (x[i] >> s)^2 saturated to 32 bits (PRIM_WARN_OVERFLOW when it was).
PrimStatus energy_i16(const std::int16_t* x, std::int32_t n, std::int32_t s, std::int32_t* E);
// Correlation with x[j - lag]; reads x[-hi]..x[n-1].
PrimStatus max_autocorr_lag_i16(const std::int16_t* x, std::int32_t n, std::int32_t lo, std::int32_t hi,
                                std::int32_t* max, std::int32_t* lag);
// Correlation with x[j + lag]; reads x[0]..x[n-1+hi].
PrimStatus max_forward_corr_lag_i16(const std::int16_t* x, std::int32_t n, std::int32_t lo, std::int32_t hi,
                                    std::int32_t* max, std::int32_t* lag);

// ------------------------------------------------------------ post-filter ---

// x: frame start, with 145 past samples before it and 240 frame samples.
// Sets lag 0, w1 0, w2 32767 first; those stay when no lag is usable.
PrimStatus pitch_postfilter_params_i16(std::int16_t L, const std::int16_t* x, std::int16_t* lag,
                                       std::int16_t* w1, std::int16_t* w2, std::int16_t subframe,
                                       G723RateCode rate);
// coefs: b1..b10 then a1..a10 (Q13); y: 60 outputs times 65536;
// mem: 10 past inputs then 10 past outputs, updated.
PrimStatus formant_postfilter_i16(const std::int16_t* coefs, const std::int16_t* x, std::int32_t* y,
                                  std::int16_t* mem);
// y_prev points at the element before the 60 extended outputs.
PrimStatus tilt_compensate_i16(std::int16_t a, const std::int32_t* y_prev, std::int16_t* out);
// 60 samples in place; g is the smoothed gain carried between subframes.
PrimStatus gain_control_i16(std::int32_t E_in, std::int16_t* x, std::int16_t* g);
PrimStatus mul_shift_i16(const std::int16_t* a, const std::int16_t* b, std::int16_t* dst, std::int32_t n,
                         std::int32_t s);
