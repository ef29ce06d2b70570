// Pitch post-filter: comb filter on the low half-band with a fractional lag
// (eighth-sample phases) that glides from the previous sub-frame's values.
#include <cstring>

#include "codec/isac/bodies.h"
#include "codec/isac/internal.h"
#include "codec/isac/tables.h"

namespace {
constexpr int HISTORY = 190;
constexpr int FRAME = 240;
}  // namespace

const double* isac_pitch_interp_row(double lag, int* lag_int) {
    int l = isac_round_to_int(lag + 1.5 + 0.5);
    const double frac = l - (lag + 1.5);
    // A fraction of (almost) zero rounds to phase -1; it takes row 0.
    int phase = isac_round_to_int(8.0 * frac - 0.5);
    if (phase < 0) phase = 0;
    if (phase > 7) phase = 7;
    // Keep the 9-tap window inside the history and the samples already
    // written; neither the lag tables nor the encoder's search ask for more.
    if (l < 9) l = 9;
    if (l > HISTORY) l = HISTORY;
    *lag_int = l;
    return ISAC_PITCH_FRAC_FILTERS[phase];
}

void isac_pitch_comb_scalar(const IsacPitchComb& g) {
    for (int p = g.first; p < g.first + g.count; ++p) {
        double acc = 0.0;
        const double* src = g.u + p + HISTORY - g.lag;
        for (int j = 0; j < 9; ++j) acc += g.row[j] * src[j];
        g.y[p + 4] = g.gain * acc;
        double damp = 0.0;
        for (int j = 0; j < 5; ++j) damp += ISAC_PITCH_DAMP_FILTER[j] * g.y[p + 4 - j];
        g.out[p] = g.in[p] + damp;
        g.u[p + HISTORY] = g.in[p] + g.out[p];
    }
}

void isac_pitch_postfilter(const double* in, double* out, IsacPitchFilterState& state,
                           const double* lags, double* gains) {
    double u[HISTORY + FRAME];
    // The comb's outputs before damping, four earlier ones first (the
    // newest of them last).
    double y[4 + FRAME];
    std::memcpy(u, state.buffer, sizeof state.buffer);
    for (int j = 0; j < 4; ++j) y[j] = state.damping_state[3 - j];
    double lag0 = state.old_lag;
    double gain0 = state.old_gain;
    for (int k = 0; k < 4; ++k) gains[k] *= 1.3;
    if (lags[0] > 1.5 * lag0 || lags[0] < 0.67 * lag0) {
        lag0 = lags[0];
        gain0 = gains[0];
    }
    // Lag and gain glide over each 60-sample sub-frame in five steps, one
    // every 12 samples.
    for (int k = 0; k < 4; ++k) {
        const double dl = (lags[k] - lag0) / 5.0;
        const double dg = (gains[k] - gain0) / 5.0;
        double c = lag0, h = gain0;
        lag0 = lags[k];
        gain0 = gains[k];
        for (int group = 0; group < 5; ++group) {
            h += dg;
            c += dl;
            int lag_int = 0;
            const double* row = isac_pitch_interp_row(c, &lag_int);
            ISAC_BODIES.pitch_comb({row, lag_int, h, in, out, u, y, 60 * k + 12 * group, 12});
        }
    }
    std::memcpy(state.buffer, u + FRAME, sizeof state.buffer);
    for (int j = 0; j < 5; ++j) state.damping_state[j] = y[4 + FRAME - 1 - j];
    state.old_lag = lags[3];
    state.old_gain = gains[3];
}
