// Encoder-side primitives of the float library: LPC-to-LSP conversion and
// the LSP quantisers, the pitch-search helpers and noise generator, the
// fixed-codebook searches of 2, 4, 10 and 12 pulses and the gain searches.
// Conventions are those of float_prims.h; in addition every length, order,
// position and index argument is checked before use, also in the building
// blocks that return no status (they then write nothing, or what is noted).
#pragma once

#include <cstdint>

#include "primitives/common/status.h"

// ---------------------------------------------------------------------------
// LPC-to-LSP conversion (order 10). LSP are cosines, descending from near +1.

// Root search on the 51-point grid with 2 bisections, or the 61-point grid
// with 4; a filter whose polynomials change sign fewer than ten times gives
// lsp_previous.
PrimStatus lpc_to_lsp_grid51_f32(const float* a, const float* lsp_previous, float* lsp);
PrimStatus lpc_to_lsp_grid61_f32(const float* a, const float* lsp_previous, float* lsp);
// The two searches behind them on any grid of N + 1 points (N intervals) with
// B bisections: the fast one steps two grid points at a time and falls back
// to the full one, which steps one point and gives lsp_previous when it fails.
// A step never reaches past grid[N]. Null pointers write nothing.
void lpc_to_lsp_core_f32(const float* a, const float* lsp_previous, const float* grid, float* lsp,
                         std::int32_t N, std::int32_t B);
void lpc_to_lsp_full_f32(const float* a, const float* lsp_previous, const float* grid, float* lsp,
                         std::int32_t N, std::int32_t B);
// T_n(x) + f[1] T_{n-1}(x) + ... + f[n-1] T_1(x) + f[n] / 2 (Clenshaw in
// extended precision; f[0] counts as 1 and is not read). n is 2..5: NaN
// otherwise, or for a null f.
float chebyshev_eval_f32(float x, const float* f, std::int32_t n);

// ---------------------------------------------------------------------------
// LSP quantisers (the decoder's codebooks and predictors, tables.h).

// dst[i] = acos(src[i]).
void lsp_to_lsf_f32(const float* src, float* dst, std::int32_t n);
// Distance weights of the quantiser from a 10-entry LSF vector.
void lsf_weights_f32(const float* lsf, float* w);
// Nearest first-stage row (first wins ties) and its squared distance.
PrimStatus lsp_vq_stage1_f32(const float* target, float* dist, std::int32_t* index);
// Second-stage rows for the low half (index[0]) and the high half (index[1])
// of target - LSP_CB1[l1], weighted by w; PRIM_ERR_RANGE for l1 outside 0..127.
PrimStatus lsp_vq_stage2_f32(const float* target, std::int32_t l1, const float* w, float* dist,
                             std::int32_t* index);
// One frame: words[0] = mode << 7 | L1, words[1] = L2 << 5 | L3. residual is
// this frame's predictor input and lsp_quantised the LSP the decoder will
// rebuild from the words; the predictor memory (40 floats) is only read.
PrimStatus lsp_quantize_f32(const float* lsp, const float* memory, float* residual,
                            float* lsp_quantised, std::int32_t* words);
// SID search over targets[2][10] (one per noise mode): out[0] the 5-bit first
// index, out[1] the 4-bit second index.
PrimStatus sid_lsf_vq_search_f32(const float* targets, const float* w, std::int32_t* out,
                                 std::int32_t* mode);
// SID frame: indices = (mode, first, second); the memory advances by one
// vector and lsp_quantised is what sid_lsp_decode_f32 gives for the indices.
PrimStatus sid_lsp_quantize_f32(const float* lsf, float* memory, float* lsp_quantised,
                                std::int32_t* indices);

// ---------------------------------------------------------------------------
// Pitch-search helpers and noise generator.

// Open-loop lag 20..143 of coding mode 1 from decimated correlations; needs
// 143 samples of history before the 80 current ones.
PrimStatus open_loop_pitch_f32(const float* weighted_speech, std::int32_t* lag);
// Largest sum over i = 0, 2, ..., 78 of x[i] x[i - lag] for lag = lo,
// lo + step, ... below hi (first maximum wins; -3.4028235e38 and lag 0 when
// the range is empty or step < 1). Negative lags are skipped. Reads hi - 1
// samples before x.
void max_autocorr_lag_even_f32(const float* x, std::int32_t lo, std::int32_t hi, std::int32_t step,
                               float* max, std::int32_t* lag);
// Sum of x[i] y[i] over even i < n.
PrimStatus dot_product_even_f32(const float* x, const float* y, std::int32_t n, float* out);
// y[k] = g h[k] + y[k - 1] for k = n-1 down to 1, then y[0] = g.
PrimStatus filtered_excitation_update_f32(const float* h, float* y, std::int32_t n, float g);
// dst[i] = sum over j < n of x[j] y[j - i], i < m (reads m - 1 samples
// before y); n <= 0 gives zeros, m <= 0 writes nothing.
void cross_correlation_past_f32(const float* x, std::int32_t n, const float* y, float* dst,
                                std::int32_t m);
// Gaussian-like noise: each value is the sum of 12 states of the 16-bit
// generator s -> 31821 s + 13849, shifted right by 7 and scaled by 1/512.
PrimStatus gauss_noise_f32(std::int16_t* seed, float* out, std::int32_t n);

// ---------------------------------------------------------------------------
// Fixed-codebook searches of 40-sample subframes. Position p = 5k + t lies on
// track t (0..4). rr(p, q) is the correlation of h between positions p and q.

// 4-pulse matrix: 40 diagonal terms by track (t * 8 + k), then nine 8 x 8
// cross blocks for the track pairs (0,1) (0,2) (0,3) (0,4) (1,2) (1,3) (1,4)
// (2,3) (2,4), rows in the first track.
inline constexpr std::int32_t FCB_MATRIX_4PULSE_SIZE = 616;
// 2-pulse matrix: the same diagonal, then eight blocks for (0,1) (1,1) (0,3)
// (3,4) (1,2) (1,3) (1,4) (2,3).
inline constexpr std::int32_t FCB_MATRIX_2PULSE_SIZE = 552;

PrimStatus fcb_correlation_matrix_4pulse_f32(const float* h, float* matrix);
PrimStatus fcb_correlation_matrix_2pulse_f32(const float* h, float* matrix);

// 8 kbit/s, 17 bits: words[0] the 13-bit position word, words[1] the 4 sign
// bits. The matrix's cross blocks are sign-weighted in place. The full search
// evaluates the fourth pulse only for triples above a threshold and stops
// after *search_budget + 75 of them; subframe start 0 resets the budget to 30
// and the budget left is written back for the next subframe.
PrimStatus fcb_search_4pulse_f32(const float* d, float* matrix, float* code, std::int32_t* words,
                                 std::int32_t* search_budget, std::int32_t start);
// Reduced-complexity depth-first search of the same codebook.
PrimStatus fcb_search_4pulse_fast_f32(const float* d, float* matrix, float* code,
                                      std::int32_t* words);
// 6.4 kbit/s, 11 bits: d is replaced by |d|; y = code filtered by h;
// words[0] = g(iB) << 4 | g(iA) (g the Gray code), words[1] the 2 sign bits.
PrimStatus fcb_search_2pulse_f32(float* d, float* matrix, const float* h, float* code, float* y,
                                 std::int32_t* words);

// Building blocks of the 4-pulse searches. sign[40] holds +-1 by position,
// neg_sign its negation; blocks points at the nine cross blocks (matrix + 40).
// The two weightings give the same matrix.
PrimStatus fcb_sign_matrix_4pulse_f32(float* blocks, const float* sign);
PrimStatus fcb_sign_matrix_fast_f32(float* blocks, const float* sign, const float* neg_sign);
// Pair searches of the fast search on a sign-weighted 4-pulse matrix, with
// a[40] = |d| by position; the energy of a pulse set is half its diagonals
// plus its cross terms. fast: the first pulse at best[0] or best[1] (two
// positions of one track), the second anywhere on track_b; writes the best
// pair (first wins ties) with its c and e sums. 8x8: with the pair fixed[2]
// placed (sums c_sum, e_sum), every placement on tracks track_a (outer) and
// track_b is compared with best = {c^2, e} (in/out, strictly better wins);
// out gets the winning two positions, or -1 when none won.
// PRIM_ERR_RANGE for positions or tracks without a cross block between them.
PrimStatus fcb_pair_search_fast_f32(const float* a, const float* matrix, const std::int32_t* best,
                                    std::int32_t track_b, std::int32_t* out, float* c_sum,
                                    float* e_sum);
PrimStatus fcb_pair_search_8x8_f32(const float* a, const float* matrix, const std::int32_t* fixed,
                                   float c_sum, float e_sum, std::int32_t track_a,
                                   std::int32_t track_b, float* best, std::int32_t* out);

// ---------------------------------------------------------------------------
// 11.8 kbit/s searches: 10 pulses (filter_mode 0, five 7-bit track codes in
// words[0..4]) or 12 pulses (filter_mode nonzero: a 13-bit word, a 10-bit
// word, three 7-bit words). d is the backward-filtered target (its entries
// are turned to the chosen signs), res the long-term-prediction residual,
// y the code filtered by h.
PrimStatus fcb_search_high_rate_f32(std::int32_t filter_mode, float* d, const float* res,
                                    const float* h, float* code, float* y, std::int32_t* words);
PrimStatus fcb_search_10pulse_f32(float* d, const float* res, const float* h, float* code, float* y,
                                  std::int32_t* words);
PrimStatus fcb_search_12pulse_f32(float* d, const float* res, const float* h, float* code, float* y,
                                  std::int32_t* words);

// Building blocks. Signs from d and res; best_pos/best_val: the position of
// the largest |v| on each track and that value.
PrimStatus fcb_signs_11k8_f32(const float* res, float* d, float* sign, float* neg_sign,
                              std::int16_t* best_pos, float* best_val);
// hp[80], hn[80]: 40 zeros, then h or -h (so hp + 40 - p is h delayed by p);
// energies[t * 8 + k] = rr(p, p) / 2; blocks[t][k][j] (5 x 8 x 8) = the
// sign-weighted rr between track t and track (t + 1) mod 5.
PrimStatus fcb_prepare_11k8_f32(const float* h, const float* sign, const float* neg_sign, float* hp,
                                float* hn, float* energies, float* blocks);
PrimStatus fcb_correlation_matrix_11k8_f32(const float* h, float* energies, float* blocks);
PrimStatus fcb_sign_matrix_11k8_f32(float* blocks, const float* sign, const float* neg_sign);
// Terms of the track pair (track, track + 1 mod 5) for the 8 positions q of
// each: sign[q] (s . h delayed by q) + energies(q).
PrimStatus fcb_pair_terms_11k8_f32(const float* hp, const float* s, std::int32_t track,
                                   const float* sign, const float* energies, float* terms_a,
                                   float* terms_b);
// Best placement on the pair (track, track + 1 mod 5) added to the pulses of
// sums c_sum, e_sum; both sums are updated and out gets the two positions.
PrimStatus fcb_pair_search_11k8_f32(std::int32_t track, float* c_sum, float* e_sum,
                                    std::int16_t* out, const float* d, const float* terms_a,
                                    const float* terms_b, const float* blocks);
// code and y from n pulses (n 1..40) with signs by position; track_codes[t]
// gets the value k (+ 8 when negative) of a track's first pulse, combined
// with its second into hi << 4 | lo (see fcb_pack_track3 for the order).
PrimStatus fcb_build_code_11k8_f32(const std::int16_t* positions, const float* sign, std::int32_t n,
                                   const float* h, float* code, float* y,
                                   std::int16_t* track_codes);
// out[i] = sum over j < n - i step of x[j] y[i step + j] for i < m; returns m
// (0, writing nothing, for null pointers, m < 1 or step < 0).
std::int32_t track_correlation_f32(const float* x, const float* y, std::int32_t n,
                                   std::int32_t step, float* out, std::int32_t m);
// 10-bit code of three pulses of one track from their 4-bit values (position
// index k, + 8 when negative; only the low 4 bits count).
std::int32_t fcb_pack_track3(std::int32_t a, std::int32_t b, std::int32_t c);

// ---------------------------------------------------------------------------
// Gain vector-quantiser searches. t[5] are the gain terms of
// E = t0 gp^2 + t1 gp + t2 gc^2 + t3 gc + t4 gp gc with gc = g0 gamma; rows[0]
// and rows[1] receive the absolute rows of codebooks A and B (tables.h).
// taming 1 skips pairs with gp >= 0.9999 (all skipped gives the start rows).
// Checks: null, then taming, s1, s2 (PRIM_ERR_BAD_ARG).

// start: s1 0..4 (A8 rows s1..s1+3), s2 0..8 (B8 rows s2..s2+7).
PrimStatus gain_vq_search_4x8_f32(const float* t, float g0, const std::int32_t* start,
                                  std::int32_t* rows, std::int32_t taming);
// start: s1, s2 0..2 (A6 and B6 rows s..s+5).
PrimStatus gain_vq_search_6x6_f32(const float* t, float g0, const std::int32_t* start,
                                  std::int32_t* rows, std::int32_t taming);
