// LSF dequantisation, stabilisation, per-sub-block interpolation and the
// LSF-to-LPC conversion.
#include <cmath>
#include <cstring>

#include "codec/ilbc/internal.h"

// Rebuilds LSF vectors from split-codebook indices, moves apart values that sit too close, and
// derives one LPC filter per sub-block. The dequantiser fills the caller's lsf array and the
// stabiliser edits such an array in place. ilbc_subblock_lpcs blends neighbouring vectors and
// converts each blend; previous_lsf in the decoder state links a frame to the one before, so
// frames must come in order.
void ilbc_lsf_dequantize(float lsf[20], const int index[6], int lsf_sets)
{
    for (int s = 0; s < lsf_sets; ++s) {
        int split_start = 0;
        int pos = 10 * s;
        for (int k = 0; k < 3; ++k) {
            const float* entry = ILBC_LSF_CB + split_start + index[3 * s + k] * ILBC_LSF_DIM[k];
            for (int j = 0; j < ILBC_LSF_DIM[k]; ++j)
                lsf[pos + j] = entry[j];
            pos += ILBC_LSF_DIM[k];
            split_start += ILBC_LSF_CB_SIZE[k] * ILBC_LSF_DIM[k];
        }
    }
}

// Runs two passes, because moving a pair can close the gap to a value already visited. Returns 1
// if either pass changed anything.
int ilbc_lsf_stabilise(float lsf[], int order, int vectors)
{
    constexpr float min_spacing = 0.039f;
    constexpr float push = 0.0195f;
    constexpr float low = 0.01f;
    constexpr float high = 3.14f;
    int changed = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int v = 0; v < vectors; ++v) {
            float* x = lsf + v * order;
            for (int k = 0; k < order - 1; ++k) {
                if (x[k + 1] - x[k] < min_spacing) {
                    changed = 1;
                    if (x[k + 1] < x[k]) {
                        // A crossed pair 1.00, 0.90 becomes 1.00, 1.0195, still under the minimum
                        // spacing; unless a neighbour interferes, the second pass opens it to
                        // 0.9805, 1.039.
                        x[k + 1] = x[k] + push;
                        x[k] = x[k + 1] - push;
                    } else {
                        x[k] -= push;
                        x[k + 1] += push;
                    }
                }
                // The last value is pushed above but never clamped here.
                if (x[k] < low) {
                    x[k] = low;
                    changed = 1;
                }
                if (x[k] > high) {
                    x[k] = high;
                    changed = 1;
                }
            }
        }
    }
    return changed;
}

void ilbc_interpolate(float out[], const float a[], const float b[], float weight, int n)
{
    float other = 1.0f - weight;
    for (int i = 0; i < n; ++i)
        out[i] = weight * a[i] + b[i] * other;
}

void ilbc_lsf_to_lpc(float lpc[11], const float lsf[10])
{
    float f[10];
    // Radians to cycles per sample (1 / 2 pi), so 0.5 is half the sampling rate.
    for (int i = 0; i < 10; ++i)
        f[i] = lsf[i] * 0.15915494f;
    if (f[0] <= 0.0f || f[9] >= 0.5f) {
        if (f[0] <= 0.0f)
            f[0] = 0.022f;
        if (f[9] >= 0.5f)
            f[9] = 0.499f;
        // One end out of range discards all the inner values: f[0] reset to 0.022 with f[9] =
        // 0.472 gives steps of 0.05.
        float step = (f[9] - f[0]) / 9.0f;
        for (int i = 1; i < 10; ++i)
            f[i] = f[i - 1] + step;
    }
    float p[5], q[5];
    for (int i = 0; i < 5; ++i) {
        p[i] = static_cast<float>(std::cos(static_cast<double>(6.2831855f * f[2 * i])));
        q[i] = static_cast<float>(std::cos(static_cast<double>(6.2831855f * f[2 * i + 1])));
    }
    float a1[5] = {}, a2[5] = {}, b1[5] = {}, b2[5] = {};
    auto run = [](const float c[5], float m1[5], float m2[5], float input) {
        float x = input;
        for (int i = 0; i < 5; ++i) {
            // Each stage multiplies by 1 - 2c z^-1 + z^-2.
            float next = x - 2.0f * c[i] * m1[i] + m2[i];
            m2[i] = m1[i];
            m1[i] = x;
            x = next;
        }
        return x;
    };
    // Priming with 0.25, then feeding 0.25 or -0.25, applies the factors 1 + z^-1 and 1 - z^-1.
    // The outputs dropped here are 0.25 each; 2 * (0.25 + 0.25) is the 1 stored in lpc[0].
    run(p, a1, a2, 0.25f);
    run(q, b1, b2, 0.25f);
    for (int j = 0; j < 10; ++j) {
        float xa = run(p, a1, a2, j == 0 ? 0.25f : 0.0f);
        float xb = run(q, b1, b2, j == 0 ? -0.25f : 0.0f);
        lpc[j + 1] = 2.0f * (xa + xb);
    }
    lpc[0] = 1.0f;
}

void ilbc_lsf_blend_to_lpc(float lpc[11], const float lsf_a[10], const float lsf_b[10], float weight, int order)
{
    float mixed[ILBC_ORDER];
    // The conversion reads ten values, so a smaller order would leave some unset.
    ilbc_interpolate(mixed, lsf_a, lsf_b, weight, order);
    ilbc_lsf_to_lpc(lpc, mixed);
}

void ilbc_subblock_lpcs(float lpc[6][11], const float lsf[20], int order, IlbcDecoderState* state)
{
    if (state->mode == 30) {
        ilbc_lsf_blend_to_lpc(lpc[0], state->previous_lsf, lsf, ILBC_LSF_WEIGHTS_30MS[0], order);
        for (int i = 1; i < 6; ++i)
            ilbc_lsf_blend_to_lpc(lpc[i], lsf, lsf + order, ILBC_LSF_WEIGHTS_30MS[i], order);
        // Saved last, since the first blend still needs the old vector.
        std::memcpy(state->previous_lsf, lsf + order, sizeof(float) * order);
    } else {
        for (int i = 0; i < 4; ++i)
            ilbc_lsf_blend_to_lpc(lpc[i], state->previous_lsf, lsf, ILBC_LSF_WEIGHTS_20MS[i], order);
        std::memcpy(state->previous_lsf, lsf, sizeof(float) * order);
    }
}
