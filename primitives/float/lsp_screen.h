// Screening of the first-stage LSP search (lsp_quantiser.cpp).
//
// The search wants the first of the 128 rows of LSP_CB1 at the smallest
// distance sum over k of (t_k - c_k)^2, formed in extended precision. The
// screen first bounds every distance from float sums, lower_r <= d_r <=
// upper_r; with U the smallest upper bound, a row whose lower bound lies
// above U is farther than the nearest row, so it can neither win nor keep
// the winner from winning, and only the other rows get their extended
// sums, compared in ascending order as before.
//
// The bound, with v = 2^-24 the unit roundoff of float: the difference
// rounds once, its square once more, and the ten non-negative squares
// (twelve with the zero padding of the rows) are summed with at most eleven
// roundings, so the float sum lies within 15v of the exact distance,
// relatively, and within 48 2^-126 more where results are subnormal or
// flushed; the extended sum differs from the exact one by a part in 2^60.
// The screen takes 20v and 64 2^-126, which also covers the roundings of
// the bounds themselves. A NaN or infinite bound makes the search run
// without the screen. The bound holds with round-to-nearest and without
// denormals-are-zero (float_screens_available, bodies.h).
#pragma once

#include <cstdint>

#include "primitives/float/tables.h"

// lower[r], upper[r] for the 128 rows; t holds 12 floats, the last two 0.
using LspStage1Screen = void (*)(const float* t, float* lower, float* upper);

namespace lsp_screen_detail {

inline void bounds(float d, float* lower, float* upper)
{
    const float slack = 20.0f * 0x1p-24f * d + 64.0f * 0x1p-126f;
    *lower = d - slack;
    *upper = d + slack;
}

}  // namespace lsp_screen_detail

// Each row as the SSE2 body sums it: lane j takes entries j, j + 4, j + 8,
// then (lane 0 + lane 2) + (lane 1 + lane 3).
inline void lsp_stage1_screen_scalar(const float* t, float* lower, float* upper)
{
    for (int r = 0; r < 128; ++r) {
        float lane[4];
        for (int j = 0; j < 4; ++j) {
            float s = 0.0f;
            for (int k = j; k < 12; k += 4) {
                const float d = t[k] - LSP_CB1[r][k];
                s = s + d * d;
            }
            lane[j] = s;
        }
        lsp_screen_detail::bounds((lane[0] + lane[2]) + (lane[1] + lane[3]), lower + r, upper + r);
    }
}
