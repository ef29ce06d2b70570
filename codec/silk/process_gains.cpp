// Subframe gains adjusted for the LTP coding gain and the target SNR, then
// quantised; the quantisation offset of voiced frames and the quantiser's
// rate-distortion weight.
#include <cmath>

#include "codec/silk/internal.h"

using namespace silk;

namespace {
float sigmoid(float x) {
    return static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(x))));
}
}  // namespace

void silk_process_gains(SilkEncoderState* st, SilkEncoderFrameControl* fc) {
    const bool voiced = fc->ix.signal_type == 0;
    if (voiced) {
        const float s = 1.0f - 0.5f * sigmoid(0.25f * (fc->ltp_pred_cod_gain - 12.0f));
        for (float& g : fc->gains) g *= s;
    }
    const float m = std::pow(2.0f, 0.33f * (21.0f - fc->current_snr_db)) / static_cast<float>(st->subframe_length);
    std::int32_t gains_q16[4];
    for (int k = 0; k < 4; ++k) {
        float g = std::sqrt(fc->gains[k] * fc->gains[k] + fc->res_nrg[k] * m);
        if (!(g < 32767.0f)) g = 32767.0f;
        fc->gains[k] = g;
        // Truncated toward zero; at most 32767 << 16, inside the 32-bit range.
        gains_q16[k] = static_cast<std::int32_t>(g * 65536.0f);
    }
    silk_quantize_gains(fc->ix.gain_indices, gains_q16, &st->shape.last_gain_index, st->frames_in_payload);
    for (int k = 0; k < 4; ++k) fc->gains[k] = static_cast<float>(gains_q16[k]) / 65536.0f;

    if (voiced) fc->ix.offset_type = fc->ltp_pred_cod_gain + fc->input_tilt > 1.0f ? 0 : 1;

    const float offset = static_cast<float>(SILK_QUANT_OFFSETS_Q10[fc->ix.signal_type][fc->ix.offset_type]);
    fc->lambda = 1.2f - 0.05f * static_cast<float>(st->nsq_states) - 0.3f * st->speech_activity -
                 0.2f * fc->input_quality - 0.1f * fc->coding_quality + 1.5f * offset / 1024.0f;
}
