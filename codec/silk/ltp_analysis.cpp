// Long-term prediction analysis: five-tap predictors per subframe by weighted
// least squares, their codebook search, the LTP state scaling for loss
// robustness and the long-term analysis filter.
#include <cfloat>
#include <cmath>

#include "codec/silk/float_bodies.h"
#include "codec/silk/internal.h"

using namespace silk;

namespace {
// Falling limits indexed by the loss and packet length sum in silk_ltp_scale_control. The final 0
// lies below any value of the logistic curve there, so a large sum selects the strongest scaling.
constexpr float SCALE_THRESHOLDS[11] = {0.95f, 0.8f, 0.5f, 0.4f, 0.3f, 0.2f, 0.15f, 0.1f, 0.08f, 0.075f, 0.0f};
}  // namespace

// Builds the d by d matrix of inner products between delayed copies of x, where column j starts at
// x[d - 1 - j]. It reads l + d - 1 samples from x.
void silk_corr_matrix(const float* x, std::int32_t l, std::int32_t d, float* xx) {
    const float* c0 = x + d - 1;
    double e = silk_energy(c0, l);
    xx[0] = static_cast<float>(e);
    for (std::int32_t j = 1; j < d; ++j) {
        // Moving one column back adds one sample at the front and drops one at the end, so the sum
        // is updated rather than recomputed. It is kept in double because rounding errors would
        // build up over the steps.
        e += static_cast<double>(c0[-j]) * c0[-j] - static_cast<double>(c0[l - j]) * c0[l - j];
        xx[j * d + j] = static_cast<float>(e);
    }
    for (std::int32_t lag = 1; lag < d; ++lag) {
        const float* c = x + d - 1 - lag;
        e = silk_inner_product(c0, c, l);
        // Each value is written on both sides of the diagonal; the codebook search relies on that
        // symmetry.
        xx[lag * d] = xx[lag] = static_cast<float>(e);
        for (std::int32_t j = 1; j < d - lag; ++j) {
            e += static_cast<double>(c0[-j]) * c[-j] - static_cast<double>(c0[l - j]) * c[l - j];
            xx[(lag + j) * d + j] = xx[j * d + lag + j] = static_cast<float>(e);
        }
    }
}

// Uses the same column order as silk_corr_matrix, so the two together form the normal equations
// for the taps.
void silk_corr_vector(const float* x, const float* t, std::int32_t l, std::int32_t d, float* xt) {
    for (std::int32_t lag = 0; lag < d; ++lag) xt[lag] = static_cast<float>(silk_inner_product(x + d - 1 - lag, t, l));
}

void silk_regularize_corr(float* m, float* energy, float c, std::int32_t d) {
    for (std::int32_t i = 0; i < d; ++i) m[i * d + i] += c;
    *energy += c;
}

void silk_scale_vector(float* v, float c, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) v[i] *= c;
}

// For each subframe this solves for five taps, then turns the correlation matrix into the weights
// for the codebook search, and at the end smooths the taps across subframes. The residual must
// have lags[k] + 2 samples of history before each subframe.
void silk_find_ltp(float* taps, float* weights, float* coding_gain, const float* r_first, const float* r_second,
                   const std::int32_t* lags, const float* subframe_weights, std::int32_t n, std::int32_t offset) {
    constexpr std::int32_t D = SILK_LTP_ORDER;
    float energy[4], residual[4], w[4];
    double sum_e = 0.0, sum_s = 0.0;
    for (int k = 0; k < 4; ++k) {
        // Subframes 2 and 3 come from the second half's residual, counted from
        // its own start, so the last subframe stays inside the buffer.
        const float* r = (k < 2 ? r_first + k * n : r_second + (k - 2) * n) + offset;
        // Column 0 then starts at r - lags[k] + 2, which puts the middle tap exactly at the lag
        // and matches the tap order in silk_ltp_analysis_filter.
        const float* x = r - (lags[k] + 2);
        float* W = weights + k * D * D;
        float R[D];
        silk_corr_matrix(x, n, D, W);
        silk_corr_vector(x, r, n, D, R);
        energy[k] = static_cast<float>(silk_energy(r, n));
        // About 1/300 of the energies involved goes onto the diagonal. The added 1 keeps the
        // matrix solvable for a silent subframe, whose taps then come out as zero.
        const float c = (energy[k] + 1.0f + W[0] + W[D * D - 1]) * 0.0033333332f;
        silk_regularize_corr(W, &energy[k], c, D);
        float* b = taps + k * D;
        silk_solve_ldl(W, D, R, b);
        residual[k] = silk_residual_energy_covar(b, W, R, energy[k], D);
        // Dividing by the residual makes the weights relative to what prediction leaves over, and
        // the 0.01 * n term bounds them when that is near zero. This has to follow the solve and
        // the residual energy, which need the unscaled matrix.
        silk_scale_vector(W, subframe_weights[k] / (residual[k] * subframe_weights[k] + 0.01f * static_cast<float>(n)),
                          D * D);
        // The middle diagonal element serves as the subframe's confidence in the smoothing below.
        w[k] = W[2 * D + 2];
        sum_e += static_cast<double>(energy[k]) * subframe_weights[k];
        sum_s += static_cast<double>(residual[k]) * subframe_weights[k];
    }
    *coding_gain = 3.0f * static_cast<float>(std::log10(sum_e / (1e-6 + sum_s)) * 3.32192809488736);

    // Pull each subframe's total gain towards the weighted mean, the more so
    // where the subframe's own estimate is weak.
    float d[4];
    float num = 0.0f, den = 0.0f;
    for (int k = 0; k < 4; ++k) {
        d[k] = 0.0f;
        for (std::int32_t i = 0; i < D; ++i) d[k] += taps[k * D + i];
        num += d[k] * w[k];
        den += w[k];
    }
    const float mean = num / (den + 0.001f);
    for (int k = 0; k < 4; ++k) {
        // With w = 0.1, a mean of 0.8 and a total of 0.4, half of the gap is closed and g is 0.2.
        const float g = 0.1f / (0.1f + w[k]) * (mean - d[k]);
        float delta[D];
        float sum = 0.0f;
        for (std::int32_t i = 0; i < D; ++i) {
            // The floor of 0.1 keeps the sum at 0.5 or more, so the division is defined even for
            // zero or negative taps. The shares add up to g: taps 0, 0, 0.4, 0, 0 have shares 0.1,
            // 0.1, 0.4, 0.1, 0.1, and the middle one receives half.
            delta[i] = taps[k * D + i] > 0.1f ? taps[k * D + i] : 0.1f;
            sum += delta[i];
        }
        for (std::int32_t i = 0; i < D; ++i) taps[k * D + i] += delta[i] * g / sum;
    }
}

void silk_ltp_analysis_filter(float* out, const float* x, const float* taps, const std::int32_t* lags,
                              const float* inv_gains, std::int32_t n, std::int32_t p) {
    for (int k = 0; k < 4; ++k) {
        const float* b = taps + k * SILK_LTP_ORDER;
        // Each subframe writes n + p samples but x advances by only n, so the first p overlap the
        // previous subframe's input and are filtered again with this one's taps, lag and gain.
        for (std::int32_t i = 0; i < n + p; ++i) {
            const float* past = x + i - lags[k] + 2;
            float v = x[i];
            for (std::int32_t j = 0; j < SILK_LTP_ORDER; ++j) v -= b[j] * past[-j];
            out[i] = v * inv_gains[k];
        }
        x += n;
        out += n + p;
    }
}

void silk_ltp_scale_control(SilkEncoderState* st, SilkEncoderFrameControl* fc) {
    const float rise = fc->ltp_pred_cod_gain - st->prev_ltp_pred_cod_gain;
    // Only rises in gain feed this memory, which halves every frame. It is updated for later
    // frames of a packet too, though the index stays 0 there.
    st->hp_ltp_pred_cod_gain = (rise > 0.0f ? rise : 0.0f) + 0.5f * st->hp_ltp_pred_cod_gain;
    st->prev_ltp_pred_cod_gain = fc->ltp_pred_cod_gain;
    const float g = 0.5f * fc->ltp_pred_cod_gain + 0.5f * st->hp_ltp_pred_cod_gain;
    // A logistic curve centred on 6: g = 6 gives 0.5 and g = 10 gives about 0.88. With no loss and
    // a 20 ms packet, n is 1 and the limits are 0.95 and 0.8, so 0.88 selects index 1.
    const float limit = 1.0f / (1.0f + std::exp(-0.5f * (g - 6.0f)));

    fc->ix.ltp_scale_index = 0;
    if (st->frames_in_payload == 0) {
        // Only a packet's first frame can be decoded after a lost packet, so
        // only it pays for robustness.
        std::int32_t n = (st->packet_loss_percent > 0 ? st->packet_loss_percent : 0) + st->packet_size_ms / 20;
        // A 10 ms packet without loss gives 0, which would index before the table.
        if (n < 1) n = 1;
        const float t1 = SCALE_THRESHOLDS[n - 1 < 10 ? n - 1 : 10];
        const float t2 = SCALE_THRESHOLDS[n < 10 ? n : 10];
        if (limit > t1) {
            fc->ix.ltp_scale_index = 2;
        } else if (limit > t2) {
            fc->ix.ltp_scale_index = 1;
        }
    }
    fc->ltp_scale = static_cast<float>(SILK_LTP_SCALES_Q14[fc->ix.ltp_scale_index]) / 16384.0f;
}

void silk_ltp_codebook_search(std::int32_t* index, float* rate_distortion, const float* target, const float* w,
                              const std::int16_t* codebook_q14, const std::int16_t* lengths_q6, float mu,
                              std::int32_t rows) {
    // Forwards to the body chosen in the table.
    SILK_FLOAT_BODIES.ltp_codebook_search(index, rate_distortion, target, w, codebook_q14, lengths_q6, mu, rows);
}

void silk_ltp_codebook_search_scalar(std::int32_t* index, float* rate_distortion, const float* target,
                                     const float* w, const std::int16_t* codebook_q14,
                                     const std::int16_t* lengths_q6, float mu, std::int32_t rows) {
    constexpr std::int32_t D = SILK_LTP_ORDER;
    float best = FLT_MAX;
    *index = 0;
    for (std::int32_t k = 0; k < rows; ++k) {
        const std::int16_t* row = codebook_q14 + k * D;
        float delta[D];
        for (std::int32_t i = 0; i < D; ++i) delta[i] = target[i] - static_cast<float>(row[i]) * SILK_LTP_Q14_TO_FLOAT;
        // The rate term comes first, with code lengths in 1/64 units weighted by mu; the weighted
        // squared error is added to it.
        float cost = mu * static_cast<float>(lengths_q6[k]) / 64.0f;
        for (std::int32_t i = 0; i < D; ++i) {
            float cross = 0.0f;
            // Only the part above the diagonal is summed and then doubled, so w must be symmetric.
            for (std::int32_t j = i + 1; j < D; ++j) cross += w[i * D + j] * delta[j];
            cost += delta[i] * (w[i * D + i] * delta[i] + 2.0f * cross);
        }
        // The strict comparison keeps the lowest index on a tie. With no rows, index 0 and FLT_MAX
        // are returned.
        if (cost < best) {
            best = cost;
            *index = k;
        }
    }
    *rate_distortion = best;
}
