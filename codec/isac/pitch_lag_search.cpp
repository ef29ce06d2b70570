// Initial pitch lag search: one lag for each half of a 30 ms low half-band
// frame. The whitened signal is decimated to 4 kHz, normalised correlations
// of 65 lags (8..72) are taken over each half, and a map of lag pairs scores
// every first-half lag against the second-half lags within 11 of it. Local
// maxima of the map are refined to sub-sample precision and the best one,
// after a penalty on long lags, is doubled back to the 8 kHz rate.
#include <cmath>
#include <cstring>

#include "codec/isac/internal.h"
#include "codec/isac/tables.h"

namespace {

constexpr int LAGS = 65;         // decimated lags 8..72
constexpr int MIN_LAG = 8;
constexpr int MAX_DIFF = 11;
constexpr int MAX_CANDIDATES = 10;

// The score map S(k1, k2), zero wherever |k1 - k2| exceeds 11 or an index
// leaves 0..64. Kept with a margin so the interpolation may read past it.
class ScoreMap {
public:
    ScoreMap() { std::memset(s_, 0, sizeof s_); }
    double at(int k1, int k2) const {
        if (k1 < 0 || k2 < 0 || k1 >= LAGS || k2 >= LAGS) return 0.0;
        const int d = k1 - k2;
        if (d > MAX_DIFF || d < -MAX_DIFF) return 0.0;
        return s_[k1][k2];
    }
    void set(int k1, int k2, double v) { s_[k1][k2] = v; }
    // Value at a point given in half samples (both coordinates even: a map
    // value; both odd: interpolated half-way along the diagonal).
    double at_half(int h1, int h2) const {
        if ((h1 & 1) == 0) return at(h1 / 2, h2 / 2);
        double v[8];
        const int a = (h1 - 7) / 2;
        const int b = (h2 - 7) / 2;
        for (int j = 0; j < 8; ++j) v[j] = at(a + j, b + j);
        return isac_pitch_half_interp(v + 3);
    }

private:
    double s_[LAGS][LAGS];
};

double clamp_lag(double lag) {
    if (lag < 20.0) return 20.0;
    if (lag > 140.0) return 140.0;
    return lag;
}

}  // namespace

void isac_pitch_ncorr(const double* b, double* r) {
    const double* y = b + 72;
    double e = 1e-13;
    for (int j = 0; j < 60; ++j) e += b[j] * b[j];
    for (int i = 0; i < LAGS; ++i) {
        if (i > 0) {
            e = e - b[i - 1] * b[i - 1] + b[i + 59] * b[i + 59];
            // The running energy may lose more than its floor to rounding
            // after a loud stretch; it never falls below it.
            if (e < 1e-13) e = 1e-13;
        }
        double c = 0.0;
        for (int j = 0; j < 60; ++j) c += y[j] * b[i + j];
        r[64 - i] = c / std::sqrt(e);
    }
}

double isac_pitch_half_interp(const double* v) {
    double out = 0.0;
    for (int j = 0; j < 8; ++j) out += ISAC_PITCH_HALF_INTERP[j] * v[j - 3];
    return out;
}

void isac_pitch_peak_fit(const double* t, double* lag1, double* lag2, double* peak) {
    const double c = t[4];
    const double g1 = 0.5 * ((t[5] + t[7]) - t[1] - t[3]);
    const double g2 = 0.5 * ((t[3] + t[7]) - t[1] - t[5]);
    double h12 = -0.5 * ((t[1] + t[7]) - t[3] - t[5]);
    const double s1 = 0.5 * (t[0] + t[8]) - c;
    const double s2 = 0.5 * (t[6] + t[2]) - c;
    const double u = (t[1] + t[5] + t[3] + t[7] - 4.0 * c) - s1 - s2;
    const double h11 = -0.5 * u - s1;
    const double h22 = -0.5 * u - s2;
    // Not a maximum (the negated Hessian is not positive definite): keep the
    // grid point.
    if (h11 < 1e-7 || h11 * h22 - h12 * h12 < 1e-7) {
        *peak = c;
        return;
    }
    const double l1 = std::sqrt(h11);
    h12 = h12 / l1;
    const double l2 = std::sqrt(h22 - h12 * h12);
    const double y1 = g1 / l1;
    const double y2 = (g2 - h12 * y1) / l2;
    double x2 = y2 / l2;
    double x1 = 0.5 * (y1 - h12 * x2) / l1;
    x2 = 0.5 * x2;
    // The step never leaves the unit circle around the grid point.
    const double n = x1 * x1 + x2 * x2;
    if (n > 1.0) {
        x1 = x1 / n;
        x2 = x2 / n;
    }
    *peak = 0.5 * (g1 * x1 + g2 * x2) + c;
    *lag1 += x1;
    *lag2 += x2;
}

void isac_pitch_lag_pick(const double* r1, const double* r2, double* lags) {
    ScoreMap map;
    double best = 0.0;
    int best1 = -2, best2 = 9;  // lags 6 and 17 when nothing scores above 0
    auto track = [&](int k1, int k2, double v) {
        map.set(k1, k2, v);
        if (v > best) {
            best = v;
            best1 = k1;
            best2 = k2;
        }
    };
    for (int k = 0; k < LAGS; ++k) track(k, k, r1[k] + r2[k]);
    // Pairs far apart score less: 0.2 at a difference of 11, 0.9 at 10, and
    // in proportion to how close the two lags are.
    for (int d = MAX_DIFF; d >= 1; --d) {
        const double f = d == 11 ? 0.2 : d == 10 ? 0.9 : 1.0;
        for (int n = 0; n + d < LAGS; ++n) {
            const double q = (n + 12.0) / (n + d + 12.0);
            track(n, n + d, (r1[n] + r2[n + d]) * f * (2.0 - q) * q);
            track(n + d, n, (r1[n + d] + r2[n]) * f * (2.0 - q) * q);
        }
    }

    const double threshold = 0.6 * best;
    int cand1[MAX_CANDIDATES], cand2[MAX_CANDIDATES];
    int count = 0;
    for (int d = -MAX_DIFF; d <= MAX_DIFF && count < MAX_CANDIDATES; ++d) {
        if (d < -10 || d > 10) continue;
        for (int k1 = 2; k1 <= 62 && count < MAX_CANDIDATES; ++k1) {
            const int k2 = k1 - d;
            if (k2 < 2 || k2 > 62) continue;
            const double v = map.at(k1, k2);
            if (v > threshold && v > map.at(k1 - 1, k2) && v > map.at(k1, k2 + 1) &&
                v > map.at(k1, k2 - 1) && v > map.at(k1 + 1, k2)) {
                cand1[count] = k1;
                cand2[count] = k2;
                ++count;
            }
        }
    }

    // Without a candidate the map's maximum stands; its lags are decimated
    // lags like a candidate's and are doubled the same way below.
    double lag1 = best1 + MIN_LAG;
    double lag2 = best2 + MIN_LAG;
    double best_score = 0.0;
    for (int c = 0; c < count; ++c) {
        const int k1 = cand1[c], k2 = cand2[c];
        double l1 = k1 + MIN_LAG, l2 = k2 + MIN_LAG;
        // Positions in half samples from here on.
        int c1 = 2 * k1, c2 = 2 * k2;
        static constexpr int OFFSET[4][2] = {{-1, 1}, {-1, -1}, {1, 1}, {1, -1}};
        double h[4];
        for (int i = 0; i < 4; ++i) h[i] = map.at_half(c1 + OFFSET[i][0], c2 + OFFSET[i][1]);
        int top = 0;
        for (int i = 1; i < 4; ++i)
            if (h[i] > h[top]) top = i;
        if (!(map.at(k1, k2) > h[top])) {
            c1 += OFFSET[top][0];
            c2 += OFFSET[top][1];
            l1 += 0.5 * OFFSET[top][0];
            l2 += 0.5 * OFFSET[top][1];
        }
        double t[9];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) t[3 * a + b] = map.at_half(c1 + a + b - 2, c2 + a - b);
        double peak = 0.0;
        isac_pitch_peak_fit(t, &l1, &l2, &peak);
        const double score = peak * std::pow(0.85, std::log(l1 + l2));
        if (score > best_score) {
            best_score = score;
            lag1 = l1;
            lag2 = l2;
        }
    }
    lag1 = clamp_lag(2.0 * lag1);
    lag2 = clamp_lag(2.0 * lag2);
    lags[0] = lags[1] = lag1;
    lags[2] = lags[3] = lag2;
}

void isac_initial_pitch_search(const double* x, double prev_lag, double prev_gain,
                               IsacPitchAnalysisState& st, double* lags) {
    double b[192];
    std::memcpy(b, st.decimated_buffer, sizeof st.decimated_buffer);
    isac_decimate_by_two(x, st.decimator_state, 240, b + 72);
    for (int i = 72; i < 192; ++i) b[i] = b[i - 2] * (-0.25) + b[i - 1] * 0.75 + b[i];
    std::memcpy(st.decimated_buffer, b + 120, sizeof st.decimated_buffer);

    double r1[LAGS], r2[LAGS];
    isac_pitch_ncorr(b, r1);
    isac_pitch_ncorr(b + 60, r2);

    // Favour the previous frame's lag in the first half, the more so the
    // stronger its gain was.
    const double l = std::log(0.5 * prev_lag);
    double g = 4.0 * prev_gain * prev_gain;
    if (g > 0.8) g = 0.8;
    for (int k = 0; k < LAGS; ++k) {
        const double d = std::log(k + 8.0) - l;
        r1[k] = r1[k] * (1.0 + g * std::exp(-5.0 * d * d));
    }
    static constexpr double EDGE[3] = {0.2, 0.5, 0.98};
    for (int i = 0; i < 3; ++i) {
        r1[i] *= EDGE[i];
        r2[i] *= EDGE[i];
        r1[64 - i] *= EDGE[i];
        r2[64 - i] *= EDGE[i];
    }
    isac_pitch_lag_pick(r1, r2, lags);
}
