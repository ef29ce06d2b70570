// Pitch lag of the frame's end, LPC synthesis and the output high-pass.
#include "codec/ilbc/bodies.h"
#include "codec/ilbc/internal.h"

namespace {

// Finds the pitch lag at a frame's end by correlation, and filters the decoded signal.
// ilbc_lag_search picks the target, and ilbc_best_lag scores the sums it gets through ILBC_BODIES
// with the c * c / e below. A c of zero or less scores 0, so squaring cannot favour an inverted
// match and a silent regressor never divides by zero. Both filters carry their memory arrays from
// call to call.
float normalized(float c, float e) { return c > 0.0f ? c * c / e : 0.0f; }

}  // namespace

float ilbc_normalized_correlation(const float target[], const float regressor[], int n)
{
    float c = 0.0f, e = 0.0f;
    for (int i = 0; i < n; ++i) {
        c += target[i] * regressor[i];
        e += regressor[i] * regressor[i];
    }
    return normalized(c, e);
}

void ilbc_lag_correlations_scalar(const float x[], int n, int first, int count, float c[], float e[])
{
    for (int k = 0; k < count; ++k) {
        // Reads back to x[-(first + count - 1)], so that much history must precede x.
        const float* r = x - (first + k);
        float ck = 0.0f, ek = 0.0f;
        for (int i = 0; i < n; ++i) {
            ck += x[i] * r[i];
            ek += r[i] * r[i];
        }
        c[k] = ck;
        e[k] = ek;
    }
}

int ilbc_best_lag(const float x[], int n, int first, int count)
{
    // count must lie between 1 and ILBC_MAX_LAGS.
    float c[ILBC_MAX_LAGS], e[ILBC_MAX_LAGS];
    ILBC_BODIES.lag_correlations(x, n, first, count, c, e);
    int best_k = 0;
    float best = normalized(c[0], e[0]);
    for (int k = 1; k < count; ++k) {
        const float v = normalized(c[k], e[k]);
        // Strictly greater, so a tie keeps the shorter lag.
        if (v > best) {
            best = v;
            best_k = k;
        }
    }
    return first + best_k;
}

int ilbc_lag_search(const float residual[], int block_length)
{
    // 30 ms: the last 80 samples against lags 20 to 119. A 20 ms frame has
    // only 160 samples, so its target is the last 40 samples, which keeps every
    // lag of the same range inside the frame.
    const int length = block_length == 240 ? 80 : 40;
    // With 160 samples the target starts at 120, and lag 119 reaches back to sample 1.
    return ilbc_best_lag(residual + block_length - length, length, 20, 100);
}

void ilbc_synthesis_filter(float io[], const float lpc[11], int n, float memory[10])
{
    // y[-10 .. -1] is the memory, oldest first.
    float buf[ILBC_ORDER + ILBC_MAX_BLOCK];
    for (int k = 0; k < ILBC_ORDER; ++k)
        buf[k] = memory[k];
    float* y = buf + ILBC_ORDER;
    for (int i = 0; i < n; ++i) {
        float acc = io[i];
        // lpc[0] is never read; it is taken as 1.
        for (int k = 1; k <= ILBC_ORDER; ++k)
            acc -= lpc[k] * y[i - k];
        y[i] = acc;
        io[i] = acc;
    }
    // Also right for short blocks: n = 4 keeps six old values, then four new ones.
    for (int k = 0; k < ILBC_ORDER; ++k)
        memory[k] = y[n - ILBC_ORDER + k];
}

void ilbc_output_highpass(const float in[], int n, float out[], float memory[4])
{
    float x1 = memory[0], x2 = memory[1];
    for (int i = 0; i < n; ++i) {
        float xin = in[i];
        // Input history stays in x1 and x2, so out may be the same array as in.
        out[i] = ILBC_HP_ZEROS[0] * xin + ILBC_HP_ZEROS[1] * x1 + ILBC_HP_ZEROS[2] * x2;
        x2 = x1;
        x1 = xin;
    }
    float y1 = memory[2], y2 = memory[3];
    for (int i = 0; i < n; ++i) {
        out[i] = out[i] - ILBC_HP_POLES[1] * y1 - ILBC_HP_POLES[2] * y2;
        y2 = y1;
        y1 = out[i];
    }
    memory[0] = x1;
    memory[1] = x2;
    memory[2] = y1;
    memory[3] = y2;
}
