// Double-precision filters of the encoder's analysis: direct-form all-pole
// and all-zero filters, autocorrelation, the perceptual weighting filter of
// the pitch analysis, the decimating all-pass pair and the input high-pass.
#include <cstring>

#include "codec/isac/internal.h"

// Filters in place, so x[-order] to x[-1] must hold the earlier outputs. A zero a[0] returns -1
// with x unchanged.
int isac_allpole_filter(double* x, const double* a, int n, int order) {
    if (a[0] == 0.0) return -1;
    // A leading coefficient this close to one is taken as exactly one, which avoids the scaling by
    // g in the other branch.
    if (a[0] > 0.9999 && a[0] < 1.0001) {
        for (int i = 0; i < n; ++i) {
            double s = 0.0;
            for (int j = 1; j <= order; ++j) s += a[j] * x[i - j];
            x[i] -= s;
        }
    } else {
        const double g = 1.0 / a[0];
        for (int i = 0; i < n; ++i) {
            x[i] *= g;
            for (int j = 1; j <= order; ++j) x[i] -= x[i - j] * a[j] * g;
        }
    }
    return 0;
}

// Reads back to x[-order], so the caller must keep that many earlier inputs in front of x. y must
// not be x, or later sums would read filtered values.
void isac_allzero_filter(const double* x, const double* b, int n, int order, double* y) {
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int j = 0; j <= order; ++j) s += b[j] * x[i - j];
        y[i] = s;
    }
}

int isac_zero_pole_filter(const double* x, const double* b, const double* a, int n, int order,
                          double* y) {
    if (a[0] == 0.0) return -1;
    // The zeros are written to y and the poles then run on y in place, so y needs its own order
    // earlier outputs in front.
    isac_allzero_filter(x, b, n, order, y);
    return isac_allpole_filter(y, a, n, order);
}

int isac_autocorrelation(double* r, const double* x, int n, int order) {
    for (int l = 0; l <= order; ++l) {
        double s = 0.0;
        for (int i = 0; i + l < n; ++i) s += x[i] * x[i + l];
        r[l] = s;
    }
    return order + 1;
}

// Scales coefficient i by g to the power i, so 0.9 gives factors 1, 0.9, 0.81. n counts the
// leading coefficient too.
void isac_bandwidth_expand(double* out, const double* in, double g, std::int16_t n) {
    double f = g;
    out[0] = in[0];
    for (int i = 1; i < n; ++i) {
        out[i] = in[i] * f;
        f *= g;
    }
}

void isac_pitch_weighting_filter(const double* in, double* weighted, double* whitened,
                                 IsacWeightingState& st) {
    constexpr int ORDER = 6;
    // Previous frame's input, then this one: the windows reach back into it
    // and the filters read their six earlier inputs from it.
    double buf[480];
    std::memcpy(buf, st.weighting_buffer, sizeof st.weighting_buffer);
    std::memcpy(buf + 240, in, 240 * sizeof(double));
    // The stored frame is replaced only after its old content has gone into buf.
    std::memcpy(st.weighting_buffer, in, sizeof st.weighting_buffer);
    // Outputs with their last six values of the previous call in front.
    double wy[ORDER + 240], hy[ORDER + 240];
    std::memcpy(wy, st.mem2, sizeof st.mem2);
    std::memcpy(hy, st.mem3, sizeof st.mem3);
    const double flat[ORDER + 1] = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (int j = 0; j < 4; ++j) {
        double win[240];
        // Window j ends with the 60 samples filtered in this round: for j = 0 it covers buf[60] to
        // buf[299], and the filters work on buf[240] to buf[299].
        for (int i = 0; i < 240; ++i) win[i] = buf[60 + 60 * j + i] * st.weighting_window[i];
        double r[ORDER + 1];
        isac_autocorrelation(r, win, 240, ORDER);
        // The added 1.0 keeps r[0] positive even for an all-zero window, and the 1 percent lifts
        // the diagonal for a better conditioned recursion.
        r[0] = r[0] * 1.01 + 1.0;
        double a[ORDER + 1], k[ORDER], a_exp[ORDER + 1];
        isac_levinson(a, k, r, ORDER);
        isac_bandwidth_expand(a_exp, a, 0.9, ORDER + 1);
        const double* x = buf + 240 + 60 * j;
        // The weighted signal uses a over its expanded copy. The whitened one uses the expanded
        // copy as zeros only, since flat makes the pole stage change nothing.
        isac_zero_pole_filter(x, a, a_exp, 60, ORDER, wy + ORDER + 60 * j);
        isac_zero_pole_filter(x, a_exp, flat, 60, ORDER, hy + ORDER + 60 * j);
    }
    std::memcpy(weighted, wy + ORDER, 240 * sizeof(double));
    std::memcpy(whitened, hy + ORDER, 240 * sizeof(double));
    // The arrays hold 246 values, so the six from index 240 are the newest outputs, which the next
    // call puts in front.
    std::memcpy(st.mem2, wy + 240, sizeof st.mem2);
    std::memcpy(st.mem3, hy + 240, sizeof st.mem3);
}

// Touches only every second sample from x[0], so the two phases of one buffer can be filtered
// separately.
void isac_allpass_stride2(double* x, const double* c, int n, double* state) {
    for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < n; i += 2) {
            const double v = x[i];
            x[i] = c[s] * v + state[s];
            state[s] = v - c[s] * x[i];
        }
    }
}

void isac_decimate_by_two(const double* in, double* state, int n, double* out) {
    static constexpr double PHASE1[2] = {0.0347, 0.3826};
    static constexpr double PHASE2[2] = {0.1544, 0.744};
    double t[480];
    // t is the input delayed by one sample, its first value coming from the previous call. The
    // even inputs sit at odd places of t, and the last input waits in state[4]. n must be even and
    // at most 480.
    t[0] = state[4];
    std::memcpy(t + 1, in, static_cast<std::size_t>(n - 1) * sizeof(double));
    state[4] = in[n - 1];
    isac_allpass_stride2(t + 1, PHASE1, n - 1, state);
    isac_allpass_stride2(t, PHASE2, n, state + 2);
    // The two phases are summed without the factor 1/2.
    for (int i = 0; i < n / 2; ++i) out[i] = t[2 * i] + t[2 * i + 1];
}

namespace {

// (1 - 1.9952 z^-1 + 0.9960 z^-2) / (1 - 1.8686 z^-1 + 0.8836 z^-2), in the
// transposed form: s1 is the state's second value, s2 its first.
template <typename In, typename Real>
void highpass(const In* in, double* out, double* state, int n, Real b1, Real a1, Real b2, Real a2) {
    for (int i = 0; i < n; ++i) {
        const double x = in[i];
        const double y = x + state[1];
        out[i] = y;
        // state[1] needs the old state[0], so it must be updated first.
        state[1] = state[0] - b1 * x + a1 * y;
        state[0] = b2 * x - a2 * y;
    }
}

}  // namespace

void isac_highpass_filter(const double* in, double* out, double* state, int n) {
    highpass(in, out, state, n, 1.9952459171827, 1.86864659625574, 0.996004, 0.8836);
}

int isac_highpass_filter_float(const float* in, double* out, double* state, int n) {
    // The float coefficients are rounded before they enter the double arithmetic, so the output
    // can differ slightly from that of the double version.
    highpass(in, out, state, n, 1.9952459171827f, 1.86864659625574f, 0.996004f, 0.8836f);
    return n;
}
