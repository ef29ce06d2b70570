// Prefilter: the frame's input through the analysis side of the noise
// shaping (warped short-term filter, emphasis, low-frequency, tilt and
// harmonic shaping), so that the quantiser works on a signal whose spectrum
// already carries the shaping.
#include <cstring>

#include "codec/silk/internal.h"

namespace {

constexpr std::int32_t RING_MASK = 511;

// One sample of the warped analysis filter: its prediction of x from the state.
inline float warped_prediction(float* s, const float* c, float lambda, float x, std::int32_t order) {
    float t2 = s[0] + lambda * s[1];
    s[0] = x;
    float t1 = s[1] + lambda * (s[2] - t2);
    s[1] = t2;
    float acc = c[0] * t2;
    for (std::int32_t i = 2; i < order; i += 2) {
        t2 = s[i] + lambda * (s[i + 1] - t1);
        s[i] = t1;
        acc += c[i - 1] * t1;
        t1 = s[i + 1] + lambda * (s[i + 2] - t2);
        s[i + 1] = t2;
        acc += c[i] * t2;
    }
    s[order] = t1;
    acc += c[order - 1] * t1;
    return acc;
}

}  // namespace

void silk_warped_lpc_analysis_filter(float* state, float* residual, const float* coef, const float* in,
                                     float warping, std::int32_t length, std::int32_t order) {
    if (warping != 0.0f) {
        for (std::int32_t n = 0; n < length; ++n) {
            residual[n] = in[n] - warped_prediction(state, coef, warping, in[n], order);
        }
        return;
    }
    // Unwarped, the state is a plain delay line (state[i] the input i samples
    // back) and the filter an FIR, whose samples are independent work; the
    // sums keep their tap order.
    float line[SILK_MAX_ORDER + SILK_MAX_FRAME / 4];
    if (length < 1 || length > SILK_MAX_FRAME / 4) {
        for (std::int32_t n = 0; n < length; ++n) residual[n] = in[n] - warped_prediction(state, coef, 0.0f, in[n], order);
        return;
    }
    for (std::int32_t i = 0; i < order; ++i) line[order - 1 - i] = state[i];
    std::memcpy(line + order, in, sizeof(float) * static_cast<std::size_t>(length));
    silk_fir_prediction(residual, coef, line + order - 1, length, order);
    for (std::int32_t n = 0; n < length; ++n) residual[n] = in[n] - residual[n];
    for (std::int32_t i = 0; i <= order; ++i) state[i] = line[order - 1 + length - i];
}

void silk_prefilter(SilkEncoderState* st, const SilkEncoderFrameControl* fc, float* out, const float* in) {
    SilkPrefilterState& p = st->prefilter;
    const std::int32_t n = st->subframe_length;
    const std::int32_t order = st->shaping_lpc_order;
    const float lambda = static_cast<float>(st->warping_q16) / 65536.0f;
    std::int32_t lag = p.previous_lag;
    float r[SILK_MAX_FRAME / 4];
    float y[SILK_MAX_FRAME / 4];
    for (int k = 0; k < 4; ++k) {
        if (fc->ix.signal_type == 0) lag = fc->pitch_lags[k];
        const float g = fc->harm_shape_gain[k] * (1.0f - fc->harm_boost[k]);
        const float h0 = 0.25f * g;
        const float h1 = 0.4999847412109375f * g;
        const float h2 = 0.25f * g;

        silk_warped_lpc_analysis_filter(p.warped_state, r, fc->ar1 + 16 * k, in + k * n, lambda, n, order);

        const float b0 = fc->gains_pre[k];
        const float b1 = -fc->gains_pre[k] * (fc->harm_boost[k] * g + 0.05f + fc->coding_quality * 0.1f);
        y[0] = b0 * r[0] + b1 * p.emphasis_state;
        for (std::int32_t j = 1; j < n; ++j) y[j] = b0 * r[j] + b1 * r[j - 1];
        p.emphasis_state = r[n - 1];

        const float tilt = fc->tilt[k];
        const float lf_ar = fc->lf_ar_shaping[k];
        const float lf_ma = fc->lf_ma_shaping[k];
        float* o = out + k * n;
        // The recursions' state in locals: each sample's stores to the ring
        // would otherwise keep them in memory.
        float lf_ar_state = p.lf_ar_state;
        float lf_ma_state = p.lf_ma_state;
        std::int32_t index = p.harmonic_index;
        float* ring = p.harmonic_buffer;
        for (std::int32_t j = 0; j < n; ++j) {
            float harmonic = 0.0f;
            if (lag > 0) {
                const std::int32_t d = lag + index;
                harmonic = h0 * ring[(d - 2) & RING_MASK] + h1 * ring[(d - 1) & RING_MASK] + h2 * ring[d & RING_MASK];
            }
            const float ar = y[j] - tilt * lf_ar_state;
            const float ma = ar - (lf_ar * lf_ar_state + lf_ma * lf_ma_state);
            lf_ar_state = ar;
            lf_ma_state = ma;
            index = (index - 1) & RING_MASK;
            ring[index] = ma;
            o[j] = ma - harmonic;
        }
        p.lf_ar_state = lf_ar_state;
        p.lf_ma_state = lf_ma_state;
        p.harmonic_index = index;
    }
    p.previous_lag = fc->pitch_lags[3];
}
