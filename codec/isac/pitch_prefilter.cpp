// Pitch pre-filters: the decoder's comb filter run the other way round. The
// periodic part (fractional-delay interpolation of the feedback signal,
// gain, damping filter) is subtracted, and lag and gain glide exactly as in
// the post-filter, so the post-filter restores what was removed.
#include <cstring>

#include "codec/isac/internal.h"
#include "codec/isac/tables.h"

namespace {

constexpr int HISTORY = 190;
constexpr int FRAME = 240;
constexpr int LOOKAHEAD = 24;
constexpr int EXTENDED = FRAME + LOOKAHEAD;

double damped(const double* y) {
    double d = 0.0;
    for (int j = 0; j < 5; ++j) d += ISAC_PITCH_DAMP_FILTER[j] * y[j];
    return d;
}

void shift(double* y) {
    y[4] = y[3];
    y[3] = y[2];
    y[2] = y[1];
    y[1] = y[0];
}

// Runs the comb over n samples (240, or 264 with the look-ahead, whose last
// 24 keep the final lag, row and gain). `commit` stores the state as it is
// after sample 239. With `dout`, also the derivative of every output sample
// with respect to each of the four gains, the feedback through the history
// included and the derivatives of samples before the frame taken as 0.
void run(const double* in, double* out, int n, IsacPitchFilterState& state, bool commit,
         const double* lags, const double* gains, double (*dout)[EXTENDED]) {
    double u[HISTORY + EXTENDED];
    double y[5];
    std::memcpy(u, state.buffer, sizeof state.buffer);
    std::memcpy(y, state.damping_state, sizeof y);
    double lag0 = state.old_lag;
    double gain0 = state.old_gain;
    // weight[j]: the share of gains[j] in the current gain h; z: the damping
    // memories of the four derivative signals.
    double weight[4] = {0.0, 0.0, 0.0, 0.0};
    double z[4][5] = {};
    if (lags[0] > 1.5 * lag0 || lags[0] < 0.67 * lag0) {
        lag0 = lags[0];
        gain0 = gains[0];
        weight[0] = 1.0;
    }
    double c = 0.0, h = 0.0, dl = 0.0, dg = 0.0;
    int lag_int = 0;
    const double* row = ISAC_PITCH_FRAC_FILTERS[0];
    for (int p = 0; p < n; ++p) {
        const int k = p < FRAME ? p / 60 : 4;
        if (p < FRAME) {
            if (p % 60 == 0) {
                dl = (lags[k] - lag0) / 5.0;
                dg = (gains[k] - gain0) / 5.0;
                c = lag0;
                h = gain0;
                lag0 = lags[k];
                gain0 = gains[k];
            }
            if (p % 12 == 0) {
                h += dg;
                c += dl;
                row = isac_pitch_interp_row(c, &lag_int);
                if (dout) {
                    weight[k] = weight[k] + 0.2 > 1.0 ? 1.0 : weight[k] + 0.2;
                    if (k > 0) weight[k - 1] -= 0.2;
                }
            }
        } else if (p == FRAME && commit) {
            std::memcpy(state.buffer, u + FRAME, sizeof state.buffer);
            std::memcpy(state.damping_state, y, sizeof y);
            state.old_lag = lags[3];
            state.old_gain = gains[3];
        }
        shift(y);
        double s = 0.0;
        const double* src = u + p + HISTORY - lag_int;
        for (int j = 0; j < 9; ++j) s += row[j] * src[j];
        y[0] = h * s;
        out[p] = in[p] - damped(y);
        u[p + HISTORY] = in[p] + out[p];

        if (dout) {
            const int last = k < 4 ? k : 3;
            for (int j = 0; j < 4; ++j) shift(z[j]);
            const int first_tap = lag_int - p > 0 ? lag_int - p : 0;
            for (int j = 0; j <= last; ++j) {
                double t = 0.0;
                for (int i = 8; i >= first_tap; --i) t += row[i] * dout[j][p - lag_int + i];
                z[j][0] = h * t + weight[j] * s;
                dout[j][p] = -damped(z[j]);
            }
            for (int j = last + 1; j < 4; ++j) dout[j][p] = 0.0;
        }
    }
    if (n == FRAME && commit) {
        std::memcpy(state.buffer, u + FRAME, sizeof state.buffer);
        std::memcpy(state.damping_state, y, sizeof y);
        state.old_lag = lags[3];
        state.old_gain = gains[3];
    }
}

}  // namespace

void isac_pitch_prefilter(const double* in, double* out, IsacPitchFilterState& state,
                          const double* lags, const double* gains) {
    run(in, out, FRAME, state, true, lags, gains, nullptr);
}

void isac_pitch_prefilter_lookahead(const double* in, double* out, IsacPitchFilterState& state,
                                    const double* lags, const double* gains) {
    run(in, out, EXTENDED, state, true, lags, gains, nullptr);
}

void isac_pitch_prefilter_gains(const double* in, double* out, double (*dout)[264],
                                const IsacPitchFilterState& state, const double* lags,
                                const double* gains) {
    IsacPitchFilterState scratch = state;
    run(in, out, EXTENDED, scratch, false, lags, gains, dout);
}
