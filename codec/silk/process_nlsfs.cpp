// NLSF quantisation of a frame, weighted for the interpolated first half, and
// the two prediction sets from the quantised NLSFs.
#include <cstring>

#include "codec/silk/internal.h"

// On entry nlsf holds the unquantised values; the prediction sets below are built after the
// encoder has run on it. prev_nlsf_q must still be the previous frame's.
void silk_process_nlsfs(SilkEncoderState* st, SilkEncoderFrameControl* fc, float* nlsf) {
    const std::int32_t order = st->predict_lpc_order;
    const float sa = st->speech_activity;
    float mu, fluctuation;
    if (fc->ix.signal_type == 0) {
        // Voiced frames start from a smaller mu, 0.002 against 0.005 at no speech activity; at
        // full activity both reach 0.001.
        mu = 0.002f - 0.001f * sa;
        fluctuation = 0.1f - 0.05f * sa;
    } else {
        mu = 0.005f - 0.004f * sa;
        fluctuation = 0.2f - 0.1f * (sa + fc->sparseness);
    }

    float w[SILK_MAX_ORDER];
    silk_nlsf_weights_laroia(w, nlsf, order);
    // The index counts quarters: 1 gives a factor of 0.25, and 4 means no interpolation.
    const bool interpolated = st->use_interpolated_nlsfs == 1 && fc->ix.nlsf_interp_q2 < 4;
    const float factor = 0.25f * static_cast<float>(fc->ix.nlsf_interp_q2);
    if (interpolated) {
        // The first half frame is heard through the interpolation: weight it in.
        float half[SILK_MAX_ORDER], v[SILK_MAX_ORDER];
        silk_interpolate_float(half, st->prev_nlsf_q, nlsf, factor, order);
        silk_nlsf_weights_laroia(v, half, order);
        // An NLSF error reaches the first half scaled by factor, so its squared error scales by
        // factor squared: index 2 adds v at a quarter weight.
        for (std::int32_t i = 0; i < order; ++i) w[i] = 0.5f * (w[i] + factor * factor * v[i]);
    }

    silk_nlsf_msvq_encode(fc->ix.nlsf_indices, nlsf, silk_nlsf_codebook_float(order, fc->ix.signal_type),
                          st->prev_nlsf_q, w, mu, fluctuation, st->nlsf_survivors, order,
                          st->first_frame_after_reset);

    silk_nlsf_to_lpc_stable_float(fc->pred_coef[1], nlsf, order);
    if (interpolated) {
        float half[SILK_MAX_ORDER];
        // Computed anew, because the earlier interpolation used the NLSFs before quantisation.
        silk_interpolate_float(half, st->prev_nlsf_q, nlsf, factor, order);
        silk_nlsf_to_lpc_stable_float(fc->pred_coef[0], half, order);
    } else {
        std::memcpy(fc->pred_coef[0], fc->pred_coef[1], sizeof(float) * static_cast<std::size_t>(order));
    }
}
