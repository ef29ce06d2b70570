// The integer G.729 family of the fixed-point library: open- and closed-loop
// lag searches, the 1/3-resolution adaptive-codebook vector, the scalar
// logarithm / power / inverse-square-root arithmetic on mantissa and exponent
// pairs, gain prediction, and the kernels of the 40-sample algebraic codebook
// searches. No codec of this system calls them; they are offered so that an
// integer coder of this family can be built on them.
//
// The conventions of fixed_prims.h hold. Routines that return a PrimStatus
// check pointers (-8), then lengths (-6), then lags, fractions and positions
// (-7, -11) and write nothing when a check fails. Routines without a status
// take no length or index, or report a rejected one through their value, as
// their comments say.
#pragma once

#include "primitives/common/status.h"

#include <cstdint>

// The history the family's buffers hold: 143 samples of speech before an
// open-loop frame, and 154 samples of past excitation before a subframe (the
// adaptive-codebook record below). The lag searches take no buffer length, so
// a lag range reaching further back than these is refused.
inline constexpr std::int32_t G729_SPEECH_HISTORY_I16 = 143;
inline constexpr std::int32_t G729_EXC_HISTORY_I16 = 154;

// ------------------------------------------------------ open-loop pitch ------

// Open-loop lag 20..143 of the 80-sample frame at x; x[-143..79] must be
// readable. Full correlations over the frame, on a copy scaled so that no
// doubled 80-sample sum wraps.
PrimStatus open_loop_pitch_g729_i16(const std::int16_t* x, std::int16_t* lag);
// The same from correlations over the even samples of the frame; the scale
// of its copy comes from all 223 samples.
PrimStatus open_loop_pitch_even_g729_i16(const std::int16_t* x, std::int16_t* lag);
// Best of the lags lo, lo + step, ... below hi of the 40 even-sample
// correlations sum x[j] x[j - t], j = 0, 2, .., 78 (each sum wrapping in 32
// bits); *max is the best sum doubled with saturation. lo >= hi gives lag 0
// and max -2^31. Reads x[-(hi - 1)..78]. -7 for step < 1, lo < 0, or a
// range whose last lag reaches past the 143 samples of history.
PrimStatus lag_max_even_i16(const std::int16_t* x, std::int32_t lo, std::int32_t hi, std::int32_t step,
                            std::int32_t* max, std::int32_t* lag);

// ---------------------------------------------------- closed-loop pitch ------

// corr[t], t = t_min..t_max: the normalised correlation of the target xn with
// the past excitation at lag t filtered by h, L samples (1..160) each. Reads
// exc[-t_max..L-1-t_min], xn[0..L-1], h[0..L-1]; corr is indexed by the lag.
// -7 for t_min < 0, t_min > t_max or t_max beyond the 154 samples of past
// excitation.
PrimStatus pitch_norm_corr_i16(const std::int16_t* exc, const std::int16_t* xn, const std::int16_t* h,
                               std::int32_t t_min, std::int32_t t_max, std::int16_t* corr, std::int32_t L);
// Lag t_min..t_max of the largest doubled correlation of d[0..n-1] with
// exc[-t..n-1-t]; the first maximum wins. At n = 40 the doubled 32-bit sums
// wrap, at other lengths they saturate. -7 for t_min < 0, t_min > t_max or
// t_max beyond the 154 samples of past excitation.
PrimStatus max_cross_corr_lag_i16(const std::int16_t* d, const std::int16_t* exc, std::int32_t n,
                                  std::int32_t t_min, std::int32_t t_max, std::int32_t* max, std::int32_t* lag);
// Normalised correlation at fraction frac (-2..2, in thirds) around entry 4
// of c; reads c[0..8]. A fraction outside -2..2 gives 0 and reads nothing.
std::int16_t interpolate_corr_frac3_i16(const std::int16_t* c, std::int32_t frac);
// Integer lag and fraction from the correlations c of lags t_min-4..t_max+4
// (c[4] belongs to t_min). flag 0 leaves lags above 84 unrefined. -7 for
// t_min > t_max.
PrimStatus fractional_lag_select_i16(const std::int16_t* c, std::int32_t flag, std::int32_t t_min,
                                     std::int32_t t_max, std::int32_t* frac, std::int32_t* lag);

// ------------------------------------------- adaptive-codebook vector --------

// exc_record: 194 words, 154 past excitation samples (entry 153 the newest)
// and the 40-sample vector written after them. lag = (T0 18..144, frac
// -1..1), else -11. Each output is the exact 20-tap sum rounded to 16 bits
// and saturated (inputs above 18076 in magnitude are the only ones that can
// reach the saturation).
PrimStatus adaptive_codebook_vector_g729_i16(const std::int16_t* lag, std::int16_t* exc_record);
// out[i] = x[i] - low16((y[i] g) >> 14), wrapping, 40 samples; g in Q14.
PrimStatus target_update_i16(std::int16_t g, const std::int16_t* y, const std::int16_t* x, std::int16_t* out);
// exc[0..n-1] from the history before exc[0] at lag T0 and fraction frac, in
// sixths (third = 0, frac -5..5) or thirds (third != 0, frac -1..1); the
// sums wrap in 32 bits and each output keeps its low 16 bits. The history
// must hold T0 + 10 samples. -11 for a fraction out of range or T0 < 11
// (a shorter lag would read samples not yet written).
PrimStatus fractional_pitch_vector_i16(std::int16_t* exc, std::int16_t T0, std::int16_t frac, std::int16_t n,
                                       std::int16_t third);

// --------------------------------------------------- scalar arithmetic -------

// dst[i] = low16(src[i] >> s); shifts past 31 act as 31. -32 for s < 0.
PrimStatus narrow_trunc_i32_i16(const std::int32_t* src, std::int16_t* dst, std::int32_t n, std::int32_t s);
// dst[i] = low16((a[i] b[i]) >> (s mod 32)).
PrimStatus mul_shift_trunc_i16(const std::int16_t* a, const std::int16_t* b, std::int16_t* dst, std::int32_t n,
                               std::int32_t s);
// dst[i] = low 16 bits of the Q31 product of x[i] and y[i] formed from their
// 16-bit halves.
PrimStatus mpy32_low16_i32(const std::int32_t* x, const std::int32_t* y, std::int16_t* dst, std::int32_t n);
// Each x[i] shifted left into 2^30..2^31-1 (negative values into
// -2^31..-2^30-1), the shift in shifts[i]; 0 stays 0, -1 becomes -2^31 (31).
PrimStatus normalize_i32(std::int32_t* x, std::int16_t* shifts, std::int32_t n);
// log2(x) = exponent + fraction / 32768; (0, 0) for x <= 0.
void log2_i32(std::int32_t x, std::int16_t* exponent, std::int16_t* fraction);
// 2^(exponent + fraction / 32768), rounded. A negative fraction counts as
// one exponent less and fraction + 32768; exponents above 30 saturate to
// 2^31 - 1, those below -1 give 0.
std::int32_t pow2_i32(std::int16_t exponent, std::int16_t fraction);
// (m / 2^31) 2^e replaced by its inverse square root in the same form;
// m <= 0 gives (0x7FFFFFFF, 0). A mantissa below 2^30 is normalised first.
void inv_sqrt_norm_i32(std::int32_t* mantissa, std::int16_t* exponent);
// *out = exact sum of (x[i] >> s)^2, s capped at 15, no shift for s <= 0.
PrimStatus energy_sum64_i16(const std::int16_t* x, std::int32_t n, std::int32_t s, std::int64_t* out);
// The (n >> 1)-th largest of x[0..n-1], n 1..8 (its work area holds 8); any
// other n gives 0 and reads nothing.
std::int16_t median_i16(const std::int16_t* x, std::int32_t n);

// ------------------------------------------------------- gain primitives -----

// Moving-average prediction of the codebook gain: *gain / 2^*exponent, from
// the energy (sum of squares) of the 40-sample codevector and past (4 past
// quantised energies in Q10 dB, newest first).
void gain_predict_i16(const std::int16_t* past, std::int32_t energy, std::int16_t* gain, std::int16_t* exponent);
// Shifts past and stores 20 log10(gain) in Q10; gain in Q13.
void gain_update_i16(std::int16_t* past, std::int32_t gain);
// Shifts past and stores their mean less 4 dB, floored at -14 dB.
void gain_update_erasure_i16(std::int16_t* past);
// Adaptive-codebook gain in Q14 (0..19661) of 40-sample y for target xn, and
// coeff = (mantissa of <y,y>, 15 - its exponent, mantissa of <xn,y>,
// 15 - its exponent); xy_start is added to the doubled correlation.
void pitch_gain_i16(std::int32_t xy_start, const std::int16_t* y, const std::int16_t* xn, std::int16_t* coeff,
                    std::int16_t* gain);

// ----------------------------------------------- codebook search kernels -----
//
// Positions p = 5m + t (m = 0..7) of a 40-sample subframe lie on track t.
// The 4-pulse matrix: 40 diagonal terms (entry 8t + m), then the 8x8 cross
// blocks (0,1) (0,2) (0,3) (0,4) (1,2) (1,3) (1,4) (2,3) (2,4), 616 words.
// A candidate (C, E) beats the best (E_b, C2_b) when C2 E_b - E C2_b > 0,
// the products summed in 32 bits that wrap, with C2 = (C C) >> 15 (the
// square of -32768 saturates to 32767).

// work = h expanded (h[0], 0, h[1], 0, ...); rr = the 4-pulse matrix of
// the 40-sample response. -7 unless rr_296 is rr + 296.
PrimStatus fcb_correlation_matrix_4pulse_i32(const std::int16_t* h, std::int16_t* work, std::int32_t* rr,
                                             std::int32_t* rr_296);
// From the expanded response (its odd words are not read): the diagonal,
// then blocks (0,1) (1,1) (0,3) (3,4) (1,2) (1,3) (1,4) (2,3); the last 64
// words of rr stay as they were.
void fcb_correlation_matrix_2pulse_i32(const std::int16_t* hx, std::int32_t* rr);
// diag[8t + m] = high half of phi(p, p) + 32768; cross: blocks (0,1) (1,2)
// (2,3) (3,4) (4,0) of phi + 16384.
void fcb_correlation_matrix_11k8_i16(const std::int16_t* hx, std::int16_t* diag, std::int32_t* cross);
// rr[i] >>= 15 for the 616 words.
void fcb_matrix_scale_4pulse_i32(std::int32_t* rr);
// Sign weighting of the nine cross blocks, by choosing the positive or the
// negated sign vector for the row.
void fcb_sign_matrix_fast_i32(std::int32_t* blocks, const std::int32_t* pos, const std::int32_t* neg);
// Sign weighting of the nine cross blocks by the product of the two signs.
void fcb_sign_matrix_4pulse_i32(const std::int32_t* sign, std::int32_t* blocks);
// sign[i] = -1 for d[i] < 0, else 1; mag[i] = |d[i]| saturated; 40 values.
void fcb_signs_abs_i16(const std::int16_t* d, std::int16_t* sign, std::int16_t* mag);
// The 16 fourth-pulse candidates (tracks 3 and 4 in turn) against the running
// best; returns the last improving candidate, or -1.
std::int32_t fcb_last_pulse_4pulse_i16(const std::int16_t* dq, const std::int32_t* diag34, const std::int32_t* r0,
                                       const std::int32_t* r1, const std::int32_t* r2, std::int16_t* best_E,
                                       std::int16_t* best_C2, std::int16_t ps, std::int32_t alp);
// Best of the 64 pairs on the tracks starting at start[0] and start[1]
// (0..4, else -11) on top of a partial set (*ps, *alp). When no pair beats
// the start values, the first pair is taken.
PrimStatus fcb_pair_search_given_i16(const std::int16_t* start, const std::int16_t* ps, std::int16_t* alp,
                                     std::int16_t* pos_x, std::int16_t* pos_y, const std::int16_t* d,
                                     const std::int16_t* ex, const std::int16_t* ey, const std::int16_t* rxy);
// The 64 pairs of tracks starting at x0 and y0 (0..4) against the running
// best: 1 with the positions written when one improved it, else 0; a null
// pointer, or x0 or y0 outside 0..4, gives 0 with nothing written.
std::int32_t fcb_block_search_2pulse_i16(const std::int16_t* d, const std::int32_t* ex, const std::int32_t* rxy,
                                         const std::int32_t* ey, std::int32_t x0, std::int32_t y0,
                                         std::int16_t* pos_y, std::int16_t* pos_x, std::int16_t* best_C2,
                                         std::int16_t* best_E);
// y = the four pulses (positions 0..n, gains by their low 16 bits) filtered
// by h, with 16-bit wrapping sums; n >= 1, else -6; a position outside 0..n
// gives -11.
PrimStatus fcb_filtered_vector_i16(const std::int16_t* h, std::int16_t* y, std::int32_t n, std::int32_t p0,
                                   std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t g0,
                                   std::int32_t g1, std::int32_t g2, std::int32_t g3);
