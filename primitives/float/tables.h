// Tables of the float library: the G.729 LSP quantiser (shared by the
// decoder and the encoder), the adaptive-codebook interpolation filter and
// the backward-analysis window.
#pragma once

#include <cstdint>

// First-stage codebook: 128 LSF-like rows of 10, stored in rows of 12 whose
// last two entries are 0.0.
extern const float LSP_CB1[128][12];
// Second-stage codebook: 32 correction rows of 10 (low half 0..4, high 5..9).
extern const float LSP_CB2[32][10];
// MA predictor: [mode][past vector][coefficient].
extern const float LSP_MA_PRED[2][4][10];
// 1 minus the sum of the four coefficients, and its reciprocal.
extern const float LSP_MA_SUM[2][10];
extern const float LSP_MA_SUM_INV[2][10];
// Comfort-noise predictor (mode 0 is the speech predictor's mode 0).
extern const float LSP_NOISE_PRED[2][4][10];
extern const float LSP_NOISE_SUM[2][10];
extern const float LSP_NOISE_SUM_INV[2][10];
// SID index maps into the two codebooks.
extern const std::int32_t SID_FIRST_ROWS[32];
extern const std::int32_t SID_SECOND_LO_ROWS[16];
extern const std::int32_t SID_SECOND_HI_ROWS[16];

// 1/3-resolution interpolation filter of the adaptive codebook.
extern const float ACB_INTERP_FILTER[31];
// Backward-analysis window: 110 recursive samples, then 35 sine-shaped ones.
extern const float HYBRID_WINDOW[145];
