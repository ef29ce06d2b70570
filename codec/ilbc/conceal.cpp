// Packet-loss concealment: pitch repetition of the last residual mixed with
// randomly lagged noise, faded over consecutive losses.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/ilbc/internal.h"

// Passes received blocks through and replaces lost ones with a signal extrapolated from the last
// block put out. On the first loss ilbc_conceal uses ilbc_plc_correlation to refine the pitch lag
// and measure how periodic the old residual is; further losses in a row reuse both. The state
// keeps the last output, the lag, the loss count and the noise seed, so every block must pass
// through in order, received ones included.
void ilbc_plc_correlation(float* cc, float* gain, float* periodicity, const float x[], int lag, int length,
                          int range)
{
    // Keeps x[p - lag] inside the block: for length 160, range 60 and lag 122 the range shrinks to
    // 38.
    if (length - range - lag < 0)
        range = length - lag;
    float c = 0.0f, e = 0.0f, t = 0.0f;
    for (int i = 0; i < range; ++i) {
        int p = length - range + i;
        c += x[p] * x[p - lag];
        e += x[p - lag] * x[p - lag];
        t += x[p] * x[p];
    }
    // Squaring c drops its sign, so a strong negative correlation scores as high as a positive
    // one. A zero-energy past gives all zeros.
    if (e > 0.0f) {
        *cc = c * c / e;
        *gain = std::fabs(c / e);
        *periodicity = t > 0.0f ? std::fabs(c) / (std::sqrt(e) * std::sqrt(t)) : 0.0f;
    } else {
        *cc = 0.0f;
        *gain = 0.0f;
        *periodicity = 0.0f;
    }
}

void ilbc_conceal(float residual_out[], float lpc_out[11], int lost, const float residual_in[],
                  const float lpc_in[11], int lag, IlbcDecoderState* state)
{
    const int n = state->block_length;
    // The moves tolerate input and output being the same buffer. When the block is lost,
    // residual_in and lpc_in are not read.
    if (!lost) {
        std::memmove(residual_out, residual_in, sizeof(float) * n);
        std::memmove(lpc_out, lpc_in, sizeof(float) * 11);
        state->concealed_count = 0;
    } else {
        state->concealed_count += 1;
        // Lags outside 20..119 would reach before the previous residual.
        lag = std::clamp(lag, 20, 119);
        float periodicity;
        if (!state->previous_concealed) {
            float best_cc = 0.0f, gain = 0.0f;
            int best_lag = lag - 3;
            ilbc_plc_correlation(&best_cc, &gain, &periodicity, state->previous_residual, best_lag, n, 60);
            for (int l = lag - 2; l <= lag + 3; ++l) {
                float cc, g, per;
                ilbc_plc_correlation(&cc, &g, &per, state->previous_residual, l, n, 60);
                if (cc > best_cc) {
                    best_cc = cc;
                    best_lag = l;
                    periodicity = per;
                }
            }
            lag = best_lag;
        } else {
            lag = state->plc_lag;
            periodicity = state->periodicity;
        }

        // The fade depends on concealed samples, not blocks. With n = 160 losses 1 and 2 keep full
        // gain, 3 and 4 get 0.9, 5 and 6 get 0.7, 7 and 8 get 0.5, and from the ninth it is 0.
        const int concealed = state->concealed_count * n;
        float g = 1.0f;
        if (concealed > 1280)
            g = 0.0f;
        else if (concealed > 960)
            g = 0.5f;
        else if (concealed > 640)
            g = 0.7f;
        else if (concealed > 320)
            g = 0.9f;

        float r = std::sqrt(periodicity);
        float factor = 0.0f;
        // Blends linearly between noise and pitch: periodicity 0.3025 gives r = 0.55 and an equal
        // mix.
        if (r > 0.7f)
            factor = 1.0f;
        else if (r > 0.4f)
            factor = (r - 0.4f) / (0.7f - 0.4f);

        // Short lags repeat two periods at a time, 45 as 90. The largest result is 158, from lag
        // 79.
        const int use_lag = lag < 80 ? 2 * lag : lag;
        float noise[ILBC_MAX_BLOCK];
        float out[ILBC_MAX_BLOCK];
        float energy = 0.0f;
        for (int i = 0; i < n; ++i) {
            state->seed = (state->seed * 69069u + 1u) & 0x7FFFFFFFu;
            // Draws a lag of 50 to 119 per sample.
            int noise_lag = 50 + static_cast<int>(state->seed % 70u);
            noise[i] = i - noise_lag < 0 ? state->previous_residual[n + i - noise_lag] : noise[i - noise_lag];
            // Past the first use_lag samples this repeats output that is already scaled, so the
            // fade compounds within the block.
            float p = i - use_lag < 0 ? state->previous_residual[n + i - use_lag] : out[i - use_lag];
            float m = factor * p + (1.0f - factor) * noise[i];
            if (i < 80)
                out[i] = g * m;
            else if (i < 160)
                out[i] = 0.95f * g * m;
            else
                out[i] = 0.9f * g * m;
            energy += out[i] * out[i];
        }
        // An RMS below 30 is replaced by the noise, which has no fade applied; this also takes
        // over once g is 0.
        if (std::sqrt(energy / static_cast<float>(n)) < 30.0f)
            std::memcpy(out, noise, sizeof(float) * n);
        std::memcpy(residual_out, out, sizeof(float) * n);
        std::memcpy(lpc_out, state->previous_lpc, sizeof(float) * 11);
        state->plc_lag = lag;
        state->periodicity = periodicity;
    }
    // Stored for received and lost blocks alike, so a further loss extrapolates from the concealed
    // signal.
    state->previous_concealed = lost;
    std::memmove(state->previous_lpc, lpc_out, sizeof(float) * 11);
    std::memmove(state->previous_residual, residual_out, sizeof(float) * n);
}
