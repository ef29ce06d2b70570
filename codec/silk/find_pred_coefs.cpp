// Prediction parameters of a frame: LTP taps of voiced frames (analysed,
// quantised, scaled), then the short-term predictor of the gain-normalised
// LTP residual, its NLSFs quantised, and the residual energies.
#include <cstring>

#include "codec/silk/internal.h"

// Brings the frame to unit gain, fits and quantises its predictors there, and scales the residual
// energies back. Both branches fill lpc_in with the same layout, four blocks of p history samples
// followed by n new ones, which the later steps rely on. The gains and, for voiced frames, the
// pitch lags must already be in fc.
void silk_find_pred_coefs(SilkEncoderState* st, SilkEncoderFrameControl* fc, const float* residual) {
    const std::int32_t n = st->subframe_length;
    const std::int32_t p = st->predict_lpc_order;
    const std::int32_t frame = st->frame_length;

    float inv_gains[4], weights[4];
    for (int k = 0; k < 4; ++k) {
        inv_gains[k] = 1.0f / fc->gains[k];
        // A gain of 4 gives an inverse of 0.25 and a weight of 0.0625, so loud subframes do not
        // dominate the LTP fit.
        weights[k] = inv_gains[k] * inv_gains[k];
    }

    float lpc_in[4 * (SILK_MAX_FRAME / 4 + SILK_MAX_ORDER)];
    if (fc->ix.signal_type == 0) {
        float w[4 * SILK_LTP_ORDER * SILK_LTP_ORDER];
        silk_find_ltp(fc->ltp_coef, w, &fc->ltp_pred_cod_gain, residual, residual + frame / 2, fc->pitch_lags,
                      weights, n, frame);
        silk_quantize_ltp_gains(fc->ltp_coef, fc->ix.ltp_indices, &fc->ix.periodicity_index, w, st->mu_ltp,
                                st->ltp_low_complexity);
        silk_ltp_scale_control(st, fc);
        silk_ltp_analysis_filter(lpc_in, st->x_buffer + frame - p, fc->ltp_coef, fc->pitch_lags, inv_gains, n, p);
    } else {
        for (int k = 0; k < 4; ++k) {
            silk_scale_copy_vector(lpc_in + k * (n + p), st->x_buffer + frame - p + k * n, inv_gains[k], n + p);
        }
        // Clears the taps so that none from an earlier voiced frame remain.
        std::memset(fc->ltp_coef, 0, sizeof(fc->ltp_coef));
        fc->ltp_pred_cod_gain = 0.0f;
    }

    float nlsf[SILK_MAX_ORDER];
    silk_find_lpc(nlsf, &fc->ix.nlsf_interp_q2, st->prev_nlsf_q,
                  st->use_interpolated_nlsfs == 1 && st->first_frame_after_reset == 0 ? 1 : 0, p, lpc_in, n + p);
    silk_process_nlsfs(st, fc, nlsf);
    silk_residual_energies(fc->res_nrg, lpc_in, fc->pred_coef, fc->gains, n, p);
    // Saved last, because silk_find_lpc above still needs the previous frame's NLSFs for its
    // blends.
    std::memcpy(st->prev_nlsf_q, nlsf, sizeof(float) * static_cast<std::size_t>(p));
}
