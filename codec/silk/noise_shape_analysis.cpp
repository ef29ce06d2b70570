// Noise-shaping analysis: how loud the coding noise of each subframe may be
// (the gains) and what shape it takes: a short-term spectral envelope from a
// (warped) LPC fit of the windowed input, low-frequency and tilt shaping, and
// harmonic shaping on voiced frames.  The prefilter and the quantisers apply
// what is decided here.
#include <cmath>
#include <cstring>

#include "codec/silk/internal.h"

namespace {

float sigmoid(float x) {
    return static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(x))));
}

float log2_(double x) {
    return static_cast<float>(std::log10(x) * 3.32192809488736);
}

// From direct form to the monic warped form the quantisers' warped filters
// expect: unwinds the all-pass chain and normalises the gain.  Returns the gain.
float warped_to_monic(float* c, float lambda, std::int32_t order) {
    for (std::int32_t i = order - 1; i > 0; --i) c[i - 1] -= lambda * c[i];
    const float g = (1.0f - lambda * lambda) / (1.0f + lambda * c[0]);
    for (std::int32_t i = 0; i < order; ++i) c[i] *= g;
    return g;
}

void monic_to_warped(float* c, float gain, float lambda, std::int32_t order) {
    const float inv = 1.0f / gain;
    for (std::int32_t i = 0; i < order; ++i) c[i] *= inv;
    for (std::int32_t i = 1; i < order; ++i) c[i - 1] += lambda * c[i];
}

// Converts both filters to monic form and, where a coefficient of either is
// above 3.999 (it would not fit the quantisers' Q13 16-bit words), widens the
// bandwidth of both a little more, at most ten times.
void limit_shaping(float* s, float* a, float lambda, std::int32_t order) {
    float gs = warped_to_monic(s, lambda, order);
    float ga = warped_to_monic(a, lambda, order);
    for (int round = 0; round < 10; ++round) {
        float m = -1.0f;
        std::int32_t j = 0;
        for (std::int32_t i = 0; i < order; ++i) {
            if (std::fabs(s[i]) > m) {
                m = std::fabs(s[i]);
                j = i;
            }
            if (std::fabs(a[i]) > m) {
                m = std::fabs(a[i]);
                j = i;
            }
        }
        if (!(m > 3.999f)) return;
        monic_to_warped(s, gs, lambda, order);
        monic_to_warped(a, ga, lambda, order);
        const float chirp = 0.99f - (0.8f + 0.1f * static_cast<float>(round)) * (m - 3.999f) /
                                        (m * static_cast<float>(j + 1));
        silk_bandwidth_expand(s, order, chirp);
        silk_bandwidth_expand(a, order, chirp);
        gs = warped_to_monic(s, lambda, order);
        ga = warped_to_monic(a, lambda, order);
    }
}

}  // namespace

// Autocorrelation through a chain of first-order all-pass sections, which
// bends the frequency axis so that the low band gets more of the model's
// resolution.  State and sums in double.
void silk_warped_autocorrelation(float* corr, const float* in, float warping, std::int32_t length,
                                 std::int32_t order) {
    double state[SILK_MAX_ORDER + 1] = {};
    double c[SILK_MAX_ORDER + 1] = {};
    const double w = warping;
    for (std::int32_t n = 0; n < length; ++n) {
        double t1 = in[n];
        for (std::int32_t i = 0; i < order; i += 2) {
            const double t2 = state[i] + w * (state[i + 1] - t1);
            state[i] = t1;
            c[i] += state[0] * t1;
            t1 = state[i + 1] + w * (state[i + 2] - t2);
            state[i + 1] = t2;
            c[i + 1] += state[0] * t2;
        }
        state[order] = t1;
        c[order] += state[0] * t1;
    }
    for (std::int32_t i = 0; i <= order; ++i) corr[i] = static_cast<float>(c[i]);
}

void silk_noise_shape_analysis(SilkEncoderState* st, SilkEncoderFrameControl* fc, const float* residual,
                               const float* x) {
    const std::int32_t khz = st->internal_khz;
    const std::int32_t n = st->subframe_length;
    const std::int32_t order = st->shaping_lpc_order;
    const float activity = st->speech_activity;
    const bool voiced = fc->ix.signal_type == 0;

    // ---- SNR and quality
    fc->current_snr_db = st->snr_db - 0.05f * st->buffered_in_channel_ms;
    if (activity > 0.5f) fc->current_snr_db -= st->fec_snr_compensation;
    fc->input_quality = 0.5f * (fc->input_quality_bands[0] + fc->input_quality_bands[1]);
    fc->coding_quality = sigmoid(0.25f * (fc->current_snr_db - 18.0f));
    // Inactive input with a clean spectrum is coded a little coarser.
    float snr_adj = fc->current_snr_db - 4.0f * fc->coding_quality * (0.5f + 0.5f * fc->input_quality) *
                                             (1.0f - activity) * (1.0f - activity);

    if (voiced) {
        snr_adj += 2.0f * st->ltp_corr;
        fc->ix.offset_type = 0;
        fc->sparseness = 0.0f;
    } else {
        // Sparseness: how much the level of the residual jumps between 2 ms blocks.
        const std::int32_t block = 2 * khz;
        float variation = 0.0f, prev = 0.0f;
        for (int b = 0; b < 10; ++b) {
            const float l = log2_(static_cast<double>(block) + silk_energy(residual + b * block, block));
            if (b > 0) variation += std::fabs(l - prev);
            prev = l;
        }
        fc->sparseness = sigmoid(0.4f * (variation - 5.0f));
        fc->ix.offset_type = fc->sparseness > 0.75f ? 0 : 1;
        snr_adj += (-0.4f * fc->current_snr_db + 6.0f) * (1.0f - fc->input_quality) + 2.0f * (fc->sparseness - 0.5f);
    }

    // ---- bandwidth expansion of the shaping filters
    const float s = 0.001f * fc->pred_gain;
    const float bw = 0.95f / (1.0f + s * s);
    const float delta = 0.01f * (1.0f - 0.75f * fc->coding_quality);
    const float bw2 = bw + delta;
    const float bw1 = (bw - delta) / (bw + delta);
    const float warping = st->warping_q16 > 0
                              ? static_cast<float>(st->warping_q16) / 65536.0f + 0.01f * fc->coding_quality
                              : 0.0f;

    // ---- per subframe: envelope, gain and the two filters
    const std::int32_t wlen = st->shape_window_length;
    const std::int32_t flat = 5 * khz;
    const std::int32_t slope = (wlen - flat) / 2;
    float windowed[5 * 24 + 2 * 5 * 24];
    for (int k = 0; k < 4; ++k) {
        const float* in = x - st->shape_lookahead + k * n;
        silk_sine_window(windowed, in, 1, slope);
        std::memcpy(windowed + slope, in + slope, sizeof(float) * static_cast<std::size_t>(flat));
        silk_sine_window(windowed + slope + flat, in + slope + flat, 2, slope);

        float corr[SILK_MAX_ORDER + 1];
        if (warping > 0.0f) {
            silk_warped_autocorrelation(corr, windowed, warping, wlen, order);
        } else {
            silk_autocorrelation(corr, windowed, wlen, order + 1);
        }
        corr[0] += corr[0] * 1e-5f;

        float* ar2 = fc->ar2 + 16 * k;
        float* ar1 = fc->ar1 + 16 * k;
        const float e = silk_levinson_durbin(ar2, corr, order);
        fc->gains[k] = std::sqrt(e);
        if (warping > 0.0f) {
            // The warped filter's gain at DC differs from the plain one's.
            float g = ar2[order - 1];
            for (std::int32_t i = order - 2; i >= 0; --i) g = -warping * g + ar2[i];
            fc->gains[k] /= 1.0f + warping * g;
        }

        silk_bandwidth_expand(ar2, order, bw2);
        std::memcpy(ar1, ar2, sizeof(float) * static_cast<std::size_t>(order));
        silk_bandwidth_expand(ar1, order, bw1);

        float p2 = 1.0f, p1 = 1.0f;
        silk_lpc_inverse_pred_gain_float(&p2, ar2, order);
        silk_lpc_inverse_pred_gain_float(&p1, ar1, order);
        fc->gains_pre[k] = 1.0f - 0.7f * (1.0f - p2 / p1);

        limit_shaping(ar2, ar1, warping, order);
    }

    // ---- gains from the target SNR, with a floor that follows the level
    const float mult = static_cast<float>(std::pow(2.0, -0.16 * static_cast<double>(snr_adj)));
    const float add = 1.5583291f + 0.00390625f * st->avg_gain;
    for (int k = 0; k < 4; ++k) {
        fc->gains[k] = fc->gains[k] * mult + add;
        st->avg_gain += activity * 0.001f * (fc->gains[k] - st->avg_gain);
    }

    // ---- prefilter gains, with de-essing of unvoiced hiss at the wide rates
    float pre = 1.05f + 0.1f * fc->coding_quality;
    if (!voiced && fc->input_tilt <= 0.0f) {
        const float strength = -fc->input_tilt * activity * (1.0f - fc->sparseness);
        if (khz == 24) {
            pre *= static_cast<float>(std::pow(2.0, -0.32 * static_cast<double>(strength)));
        } else if (khz == 16) {
            pre *= static_cast<float>(std::pow(2.0, -0.16 * static_cast<double>(strength)));
        }
    }
    for (float& g : fc->gains_pre) g *= pre;

    // ---- low-frequency and tilt shaping
    const float strength = 3.0f * (1.0f + 0.5f * (fc->input_quality_bands[0] - 1.0f));
    float tilt;
    if (voiced) {
        for (int k = 0; k < 4; ++k) {
            const float b = 0.2f / static_cast<float>(khz) + 3.0f / static_cast<float>(fc->pitch_lags[k]);
            fc->lf_ma_shaping[k] = b - 1.0f;
            fc->lf_ar_shaping[k] = 1.0f - b - b * strength;
        }
        tilt = -0.3f - 0.245f * activity;
    } else {
        const float b = 1.3f / static_cast<float>(khz);
        for (int k = 0; k < 4; ++k) {
            fc->lf_ma_shaping[k] = b - 1.0f;
            fc->lf_ar_shaping[k] = 1.0f - b - b * strength * 0.6f;
        }
        tilt = -0.3f;
    }

    // ---- harmonic shaping, smoothed across subframes
    const float boost = 0.1f * (1.0f - fc->coding_quality) * st->ltp_corr + 0.1f * (1.0f - fc->input_quality);
    const float harm = voiced ? (0.3f + 0.2f * (1.0f - (1.0f - fc->coding_quality) * fc->input_quality)) *
                                    std::sqrt(st->ltp_corr)
                              : 0.0f;
    SilkShapeState& sh = st->shape;
    for (int k = 0; k < 4; ++k) {
        sh.harmonic_boost_smooth += 0.4f * (boost - sh.harmonic_boost_smooth);
        sh.harmonic_shaping_gain_smooth += 0.4f * (harm - sh.harmonic_shaping_gain_smooth);
        sh.tilt_smooth += 0.4f * (tilt - sh.tilt_smooth);
        fc->harm_boost[k] = sh.harmonic_boost_smooth;
        fc->harm_shape_gain[k] = sh.harmonic_shaping_gain_smooth;
        fc->tilt[k] = sh.tilt_smooth;
    }
}
