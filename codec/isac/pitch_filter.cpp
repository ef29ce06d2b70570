// Pitch post-filter: comb filter on the low half-band with a fractional lag
// (eighth-sample phases) that glides from the previous sub-frame's values.
#include <cstring>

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

void isac_pitch_postfilter(const double* in, double* out, IsacPitchFilterState& state,
                           const double* lags, double* gains) {
    double u[HISTORY + FRAME];
    double y[5];
    std::memcpy(u, state.buffer, sizeof state.buffer);
    std::memcpy(y, state.damping_state, sizeof y);
    double lag0 = state.old_lag;
    double gain0 = state.old_gain;
    for (int k = 0; k < 4; ++k) gains[k] *= 1.3;
    if (lags[0] > 1.5 * lag0 || lags[0] < 0.67 * lag0) {
        lag0 = lags[0];
        gain0 = gains[0];
    }
    int p = 0;
    int lag_int = 0;
    const double* row = ISAC_PITCH_FRAC_FILTERS[0];
    for (int k = 0; k < 4; ++k) {
        const double dl = (lags[k] - lag0) / 5.0;
        const double dg = (gains[k] - gain0) / 5.0;
        double c = lag0, h = gain0;
        lag0 = lags[k];
        gain0 = gains[k];
        for (int n = 0; n < 60; ++n, ++p) {
            if (p % 12 == 0) {
                h += dg;
                c += dl;
                row = isac_pitch_interp_row(c, &lag_int);
            }
            y[4] = y[3];
            y[3] = y[2];
            y[2] = y[1];
            y[1] = y[0];
            double acc = 0.0;
            const double* src = u + p + HISTORY - lag_int;
            for (int j = 0; j < 9; ++j) acc += row[j] * src[j];
            y[0] = h * acc;
            double damp = 0.0;
            for (int j = 0; j < 5; ++j) damp += ISAC_PITCH_DAMP_FILTER[j] * y[j];
            out[p] = in[p] + damp;
            u[p + HISTORY] = in[p] + out[p];
        }
    }
    std::memcpy(state.buffer, u + FRAME, sizeof state.buffer);
    std::memcpy(state.damping_state, y, sizeof y);
    state.old_lag = lags[3];
    state.old_gain = gains[3];
}
