// Pitch analysis of the low half-band: lags from the initial search on the
// whitened signal, gains by two Newton steps that minimise the energy the
// pre-filter leaves in the perceptually weighted signal (with a smoothness
// penalty across sub-frames and a barrier against gains near 1), and the
// pre-filtered signal the frame encoder codes, 24 samples late with 24
// samples of look-ahead.
#include <cmath>
#include <cstring>

#include "codec/isac/internal.h"
#include "codec/isac/tables.h"

namespace {

constexpr int FRAME = 240;
constexpr int TAIL = 24;
constexpr int EXTENDED = FRAME + TAIL;
constexpr double START_GAIN = 0.27;
constexpr double SMOOTH_WEIGHT = 3.0;
constexpr double BARRIER = 0.005;
constexpr double MAX_GAIN = 0.45;

// Solves A x = -b for a symmetric 4 x 4 A given by its lower triangle, by an
// LDL' factorisation.
void solve(const double (&a)[4][4], const double* b, double* x) {
    const double l10 = a[1][0] / a[0][0];
    const double l20 = a[2][0] / a[0][0];
    const double l30 = a[3][0] / a[0][0];
    const double d1 = a[1][1] - l10 * l10 * a[0][0];
    const double l21 = (a[2][1] - a[2][0] * l10) / d1;
    const double l31 = (a[3][1] - a[3][0] * l10) / d1;
    const double d2 = a[2][2] - (l21 * l21 * d1 + l20 * l20 * a[0][0]);
    const double l32 = ((a[3][2] - a[3][0] * l20) - l31 * d1 * l21) / d2;
    const double d3 = a[3][3] - (l32 * l32 * d2 + l31 * l31 * d1 + l30 * l30 * a[0][0]);
    x[0] = -b[0];
    x[1] = -b[1] - l10 * x[0];
    x[2] = -b[2] - (l21 * x[1] + l20 * x[0]);
    x[3] = -b[3] - (l32 * x[2] + l31 * x[1] + l30 * x[0]);
    x[0] /= a[0][0];
    x[1] /= d1;
    x[2] /= d2;
    x[3] /= d3;
    x[2] -= l32 * x[3];
    x[1] -= l21 * x[2] + l31 * x[3];
    x[0] -= l10 * x[1] + l20 * x[2] + l30 * x[3];
}

// One Newton step on the gains; false (gains untouched) when the step is not
// a number.
bool newton_step(const double* w, double inv_energy, const IsacPitchFilterState& state,
                 const double* lags, double* gains) {
    double y[EXTENDED];
    double d[4][EXTENDED];
    isac_pitch_prefilter_gains(w, y, d, state, lags, gains);
    double b[4];
    double a[4][4] = {};
    for (int i = 0; i < 4; ++i) {
        double s = 0.0;
        for (int n = 0; n < EXTENDED; ++n) s += d[i][n] * y[n];
        b[i] = inv_energy * s;
        for (int j = 0; j <= i; ++j) {
            double t = 0.0;
            for (int n = 0; n < EXTENDED; ++n) t += d[i][n] * d[j][n];
            a[i][j] = inv_energy * t;
        }
    }
    const double (&m)[5][5] = ISAC_PITCH_GAIN_SMOOTHING;
    for (int i = 0; i < 4; ++i) {
        double s = m[i + 1][0] * state.old_gain;
        for (int j = 0; j < 4; ++j) s += m[i + 1][j + 1] * gains[j];
        b[i] += SMOOTH_WEIGHT * s;
        for (int j = 0; j <= i; ++j) a[i][j] += SMOOTH_WEIGHT * m[i + 1][j + 1];
    }
    // Barrier 0.005 / (1 - g), a third stronger for the last gain, which
    // also starts the next frame.
    for (int i = 0; i < 3; ++i) {
        const double r = 1.0 / (1.0 - gains[i]);
        b[i] += BARRIER * r * r;
        a[i][i] += BARRIER * r * r * (2.0 * r);
    }
    const double r = 1.0 / (1.0 - gains[3]);
    b[3] += BARRIER * r * r * 1.33;
    a[3][3] += BARRIER * r * r * r * 2.66;

    double x[4];
    solve(a, b, x);
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(x[i])) return false;
    for (int i = 0; i < 4; ++i) {
        gains[i] += x[i];
        if (gains[i] > MAX_GAIN) gains[i] = MAX_GAIN;
        if (gains[i] < 0.0) gains[i] = 0.0;
    }
    return true;
}

}  // namespace

void isac_pitch_analysis(const double* in, double* out, IsacPitchAnalysisState& st, double* lags,
                         double* gains) {
    double hp[FRAME];
    isac_highpass_filter(in, hp, st.hp_state, FRAME);

    double w[EXTENDED], whitened[FRAME];
    std::memcpy(w, st.weighted_tail, sizeof st.weighted_tail);
    isac_pitch_weighting_filter(hp, w + TAIL, whitened, st.weighting_state);
    std::memcpy(st.weighted_tail, w + FRAME, sizeof st.weighted_tail);

    isac_initial_pitch_search(whitened, st.weighted_prefilter_state.old_lag,
                              st.weighted_prefilter_state.old_gain, st, lags);

    double energy = 0.0;
    for (int n = 0; n < EXTENDED; ++n) energy += w[n] * w[n];
    for (int k = 0; k < 4; ++k) gains[k] = START_GAIN;
    // A silent weighted signal has no energy to minimise: the starting gains
    // stand.
    const double inv_energy = energy > 0.0 ? 1.0 / energy : 0.0;
    if (inv_energy > 0.0 && std::isfinite(inv_energy)) {
        for (int step = 0; step < 2; ++step)
            if (!newton_step(w, inv_energy, st.weighted_prefilter_state, lags, gains)) break;
    }

    // Advances the weighted signal's pre-filter state for the next frame's
    // optimisation; its output is not used.
    isac_pitch_prefilter(w, out, st.weighted_prefilter_state, lags, gains);
    double z[EXTENDED];
    std::memcpy(z, st.input_tail, sizeof st.input_tail);
    std::memcpy(z + TAIL, in, FRAME * sizeof(double));
    isac_pitch_prefilter_lookahead(z, out, st.lookahead_prefilter_state, lags, gains);
    std::memcpy(st.input_tail, in + FRAME - TAIL, sizeof st.input_tail);
}
