// Pitch front end: a short LPC fit over the last 24 ms whitens the analysis
// span, whose residual the pitch search then reads.  The whitening keeps the
// formants from passing for periodicity.
#include <cstring>

#include "codec/silk/internal.h"

void silk_reflection_to_lpc(float* a, const float* rc, std::int32_t order) {
    for (std::int32_t k = 0; k < order; ++k) {
        float t[SILK_MAX_ORDER];
        for (std::int32_t i = 0; i < k; ++i) t[i] = a[i];
        for (std::int32_t i = 0; i < k; ++i) a[i] += t[k - i - 1] * rc[k];
        a[k] = -rc[k];
    }
}

std::int32_t silk_find_pitch_lags(SilkEncoderState* st, SilkEncoderFrameControl* fc, float* residual,
                                  const float* x) {
    const std::int32_t L = st->frame_length;
    const std::int32_t la = st->pitch_lookahead;
    const std::int32_t W = st->pitch_lpc_window_length;
    const std::int32_t p = st->pitch_lpc_order;
    const std::int32_t N = 2 * L + la;
    const float* span = x - L;

    // Half-sine edges of the look-ahead's length on both ends of the window.
    float windowed[24 * 24];
    const float* w_in = span + N - W;
    silk_sine_window(windowed, w_in, 1, la);
    std::memcpy(windowed + la, w_in + la, sizeof(float) * static_cast<std::size_t>(W - 2 * la));
    silk_sine_window(windowed + W - la, w_in + W - la, 2, la);

    float r[SILK_MAX_ORDER + 1];
    silk_autocorrelation(r, windowed, W, p + 1);
    r[0] += 0.001f * r[0];  // white-noise floor

    float rc[SILK_MAX_ORDER];
    const float e = silk_schur(rc, r, p);
    fc->pred_gain = r[0] / (e > 1.0f ? e : 1.0f);

    float a[SILK_MAX_ORDER];
    silk_reflection_to_lpc(a, rc, p);
    silk_bandwidth_expand(a, p, 0.99f);
    silk_lpc_analysis_filter(residual, a, span, N, p);

    // Voicing is harder to claim after an unvoiced frame and easier when the
    // detector hears speech or the spectrum tilts down.
    const float threshold = 0.45f - 0.004f * static_cast<float>(p) - 0.1f * st->speech_activity +
                            0.15f * static_cast<float>(st->prev_signal_type) - 0.1f * fc->input_tilt;
    fc->ix.signal_type = silk_pitch_analysis_core(
        residual, fc->pitch_lags, &fc->ix.lag_index, &fc->ix.contour_index, &st->ltp_corr, st->prev_lag,
        static_cast<float>(st->pitch_threshold_q16) / 65536.0f, threshold, st->internal_khz, st->pitch_complexity);
    return fc->ix.signal_type;
}
