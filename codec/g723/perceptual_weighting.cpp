// Perceptual weighting A(z/0.9) / A(z/0.5) of the delayed frame and the
// open-loop pitch of its two halves, found on the weighted speech.
#include <cstring>

#include "codec/g723/internal.h"
#include "primitives/fixed/fixed_prims.h"

bool g723_weighting_coefficients(const G723Analysis& analysis, G723Weights* w)
{
    for (int k = 0; k < G723_SUBFRAMES; ++k) {
        if (g723_failed(mul_shift_i16(analysis.lpc[k], G723_WEIGHT_ZERO_TABLE.data(), w[k].data(), 10, 15)) ||
            g723_failed(mul_shift_i16(analysis.lpc[k], G723_WEIGHT_POLE_TABLE.data(), w[k].data() + 10, 10, 15))) {
            return false;
        }
    }
    return true;
}

bool g723_weight_frame(G723EncoderState* state, const G723Weights* w, std::int16_t* frame)
{
    for (int k = 0; k < G723_SUBFRAMES; ++k) {
        if (g723_failed(weighting_filter_i16(w[k].data(), frame + G723_SUBFRAME_SAMPLES * k,
                                             state->weighting_memory))) {
            return false;
        }
    }
    return true;
}

bool g723_open_loop_pitch(const G723EncoderState& state, const std::int16_t* weighted, std::int16_t* d,
                          std::int16_t* olp_lag)
{
    std::memcpy(d, state.weighted_history, sizeof(state.weighted_history));
    std::memcpy(d + G723_HISTORY, weighted, G723_FRAME_SAMPLES * sizeof(std::int16_t));
    // Three bits of headroom keep the correlations of the search inside 32 bits.
    std::int32_t headroom = 3;
    return !g723_failed(autoscale_inplace_i16(d, G723_EXCITATION, &headroom)) &&
           !g723_failed(open_loop_pitch_i16(d + G723_HISTORY, &olp_lag[0])) &&
           !g723_failed(open_loop_pitch_i16(d + G723_HISTORY + 120, &olp_lag[1]));
}
