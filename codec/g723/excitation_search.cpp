// The excitation search of one subframe after the adaptive codebook: the
// filtered adaptive contribution leaves the target, then the fixed codebook
// (multipulse at 6.3 kbit/s, four algebraic pulses at 5.3 kbit/s) codes what
// is left, and at 5.3 kbit/s its gain is quantised here.
#include <algorithm>
#include <cstdlib>

#include "codec/g723/internal.h"
#include "primitives/fixed/fixed_prims.h"

bool g723_subtract_adaptive_contribution(const std::int16_t* v, const std::int16_t* h, std::int16_t* t)
{
    std::int32_t c[G723_SUBFRAME_SAMPLES];
    if (g723_failed(convolve_i16(v, h, c, G723_SUBFRAME_SAMPLES))) {
        return false;
    }
    // h[0] = 8192 is a unit gain on a half-level target: the contribution is
    // c / 2^14, rounded.
    for (int i = 0; i < G723_SUBFRAME_SAMPLES; ++i) {
        t[i] = sat16(std::int64_t{t[i]} + ((std::int64_t{8192} - c[i]) >> 14));
    }
    return true;
}

void g723_quantize_fcb_gain(const std::int16_t* t, const std::int16_t* y, std::int16_t* gain, std::int32_t* index,
                            std::int16_t* scratch)
{
    std::int16_t* s = scratch;
    std::int64_t c = 0;
    std::int64_t e = 0;
    for (int i = 0; i < G723_SUBFRAME_SAMPLES; ++i) {
        s[i] = static_cast<std::int16_t>(y[i] >> 3);
        c += std::int32_t{t[i]} * s[i];
        e += std::int32_t{s[i]} * s[i];
    }
    const std::int32_t c32 = sat32(c);
    *index = 0;
    if (c32 > 0) {
        // c / e in Q9 (a unit gain on the halved response is 512), from the
        // two normalised words.
        const int n_c = g723_doublings(c32);
        const int b = n_c + 5;
        const std::int32_t e32 = sat32(e);
        const int n_e = g723_doublings(e32);
        const std::int32_t c_norm = c32 << n_c;
        const std::int32_t e_hi = e32 > 0 ? (e32 << n_e) >> 16 : 0;
        std::int32_t g0 = 32767;
        if (e_hi > 0) {
            g0 = static_cast<std::int16_t>(((c_norm >> 17) << 15) / e_hi);
        }
        const int d = b - n_e;
        const std::int32_t g = d >= 0 ? g0 >> std::min(d, 31) : sat16(std::int64_t{g0} << std::min(-d, 31));
        std::int32_t best = 0;
        for (std::int32_t i = 1; i < static_cast<std::int32_t>(G723_FCB_GAINS.size()); ++i) {
            if (std::abs(g - G723_FCB_GAINS[static_cast<std::size_t>(i)]) <
                std::abs(g - G723_FCB_GAINS[static_cast<std::size_t>(best)])) {
                best = i;
            }
        }
        *index = best;
    }
    *gain = G723_FCB_GAINS[static_cast<std::size_t>(*index)];
}

namespace {

bool acelp_search(G723EncoderState* state, G723FrameParams* params, std::int16_t* t, std::int16_t* h, int k)
{
    const G723SharpenRow& row = G723_SHARPEN[static_cast<std::size_t>(params->acb_gain_index[k])];
    const std::int32_t period = params->olp_lag[k >> 1] + params->lag_offset[k] - 1 + row.offset;
    const bool sharpen = period <= 57;
    // The decoder sharpens its fixed vector at the pitch period; sharpening
    // the response instead lets the search see the same vector.
    if (g723_failed(shift_right_inplace_i16(1, h, G723_SUBFRAME_SAMPLES)) ||
        (sharpen && g723_failed(pitch_sharpen_i16(row.gain, period, h + period, G723_SUBFRAME_SAMPLES - period)))) {
        return false;
    }
    std::int16_t d[G723_SUBFRAME_SAMPLES];
    std::int32_t rr[416];
    std::int16_t signs[4];
    std::int16_t positions[4];
    std::int16_t grid = 0;
    std::int16_t code[G723_SUBFRAME_SAMPLES];
    if (g723_failed(cross_correlation_norm_i16(h, t, G723_SUBFRAME_SAMPLES, d)) ||
        g723_failed(fcb_correlation_matrix_i16(h, rr)) ||
        g723_failed(fcb_search_acelp_i16(d, rr, signs, positions, &grid, code, &state->acelp_budget))) {
        return false;
    }

    // The filtered codeword in 16 bits; a unit pulse contributes h itself.
    std::int16_t y[G723_SUBFRAME_SAMPLES] = {};
    for (int j = 0; j < 4; ++j) {
        for (int n = positions[j]; n < G723_SUBFRAME_SAMPLES; ++n) {
            y[n] = static_cast<std::int16_t>(y[n] + signs[j] * h[n - positions[j]]);
        }
    }
    std::int16_t gain = 0;
    std::int32_t index = 0;
    std::int16_t scratch[G723_SUBFRAME_SAMPLES];
    g723_quantize_fcb_gain(t, y, &gain, &index, scratch);

    if (g723_failed(mul_const_sf_i16(code, gain, t, G723_SUBFRAME_SAMPLES, 0)) ||
        (sharpen && g723_failed(pitch_sharpen_i16(row.gain, period, t + period, G723_SUBFRAME_SAMPLES - period)))) {
        return false;
    }
    params->train[k] = 0;
    params->fcb_gain_index[k] = static_cast<std::int16_t>(index);
    params->grid[k] = grid;
    params->pulse_signs[k] = 0;
    params->pulse_positions[k] = 0;
    for (int j = 0; j < 4; ++j) {
        if (signs[j] > 0) {
            params->pulse_signs[k] = static_cast<std::int16_t>(params->pulse_signs[k] | (1 << j));
        }
        params->pulse_positions[k] += (positions[j] >> 3) << (3 * j);
    }
    return true;
}

}  // namespace

bool g723_fixed_codebook_search(G723EncoderState* state, G723FrameParams* params, std::int16_t* t, std::int16_t* h,
                                int k)
{
    if (params->rate == 1) {
        return acelp_search(state, params, t, h, k);
    }
    return !g723_failed(fcb_search_mpmlq_i16(params->olp_lag[k >> 1], h, t, t, &params->grid[k], &params->train[k],
                                             &params->fcb_gain_index[k], &params->pulse_signs[k],
                                             &params->pulse_positions[k], static_cast<std::int16_t>(k)));
}
