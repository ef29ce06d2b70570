// Optional post-filter: a pitch stage on the excitation of good frames, then
// per subframe a formant filter A(z/0.65)/A(z/0.75), tilt compensation and a
// gain control that brings the energy back to that of the unfiltered speech.
#include <algorithm>
#include <cstring>

#include "codec/g723/internal.h"
#include "primitives/fixed/fixed_prims.h"

std::int16_t g723_tilt_factor(std::int16_t tilt_ratio)
{
    // Half the negated Q14 ratio as a Q15 factor, rounded down to a multiple of 4.
    return static_cast<std::int16_t>(4 * ((-static_cast<std::int32_t>(tilt_ratio)) >> 3));
}

void g723_pitch_postfilter_params(const std::int16_t* excitation, const G723FrameParams& params, std::int16_t lag[4],
                                  std::int16_t w_lag[4], std::int16_t w_cur[4])
{
    for (int m = 0; m < G723_SUBFRAMES; ++m) {
        pitch_postfilter_params_i16(params.olp_lag[m >> 1], excitation + G723_HISTORY, &lag[m], &w_lag[m], &w_cur[m],
                                    static_cast<std::int16_t>(m), g723_rate_code(params.rate));
    }
}

void g723_postfilter_subframe(G723DecoderState* state, std::int16_t* y, const std::int16_t* a)
{
    std::int16_t z[G723_SUBFRAME_SAMPLES];
    std::int32_t shift = 3;
    autoscale_i16(y, z, G723_SUBFRAME_SAMPLES, &shift);
    std::int32_t e0 = 0;
    std::int32_t e1 = 0;
    dot_product_sf_i16(z, z, G723_SUBFRAME_SAMPLES, &e0, 0);
    dot_product_sf_i16(z, z + 1, G723_SUBFRAME_SAMPLES - 1, &e1, 0);

    // First correlation ratio E1 / E0 in Q14, smoothed.
    std::int32_t ratio = 0;
    if ((e0 >> 15) != 0) {
        ratio = static_cast<std::int16_t>(static_cast<std::uint32_t>((e1 >> 1) / (e0 >> 15)));
    }
    state->pf_tilt_ratio = static_cast<std::int16_t>((3 * state->pf_tilt_ratio + 2 + ratio) >> 2);

    std::int16_t coef[20];
    mul_shift_i16(a, G723_PF_ZERO_WEIGHTS.data(), coef, 10, 15);
    mul_shift_i16(a, G723_PF_POLE_WEIGHTS.data(), coef + 10, 10, 15);

    std::int16_t memory[20];
    std::memcpy(memory, state->pf_input_memory, sizeof(state->pf_input_memory));
    std::memcpy(memory + 10, state->pf_output_memory, sizeof(state->pf_output_memory));
    // Element 0 carries the previous subframe's last output for the tilt stage.
    std::int32_t filtered[G723_SUBFRAME_SAMPLES + 1];
    filtered[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(memory[19])) << 16);
    formant_postfilter_i16(coef, y, filtered + 1, memory);
    std::memcpy(state->pf_input_memory, memory, sizeof(state->pf_input_memory));
    std::memcpy(state->pf_output_memory, memory + 10, sizeof(state->pf_output_memory));

    tilt_compensate_i16(g723_tilt_factor(state->pf_tilt_ratio), filtered, y);

    // Energy of the unfiltered subframe on the gain control's scale (divided by 8).
    const std::int32_t d = 2 * shift + 3;
    std::int32_t energy;
    if (d >= 0) {
        energy = e0 >> std::min(d, 31);
    } else {
        energy = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(static_cast<std::int64_t>(e0) << -d, INT32_MIN, INT32_MAX));
    }
    gain_control_i16(energy, y, &state->pf_gain);
}
