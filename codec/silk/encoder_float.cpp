// Single-precision signal primitives of the encoder's analysis: prediction
// error filters, the float stability test, windows, correlations, Levinson and
// the all-pass decimators.  Energies and inner products accumulate in double.
#include <cstring>

#include "codec/silk/internal.h"

namespace {

template <int ORDER>
void analysis_filter(float* residual, const float* a, const float* x, std::int32_t length) {
    for (std::int32_t n = ORDER; n < length; ++n) {
        const float* past = x + n - 1;
        float pred = 0.0f;
        for (int j = 0; j < ORDER; ++j) pred += a[j] * past[-j];
        residual[n] = x[n] - pred;
    }
}

}  // namespace

void silk_lpc_analysis_filter_order16(float* residual, const float* a, const float* x, std::int32_t length) {
    analysis_filter<16>(residual, a, x, length);
}
void silk_lpc_analysis_filter_order12(float* residual, const float* a, const float* x, std::int32_t length) {
    analysis_filter<12>(residual, a, x, length);
}
void silk_lpc_analysis_filter_order10(float* residual, const float* a, const float* x, std::int32_t length) {
    analysis_filter<10>(residual, a, x, length);
}
void silk_lpc_analysis_filter_order8(float* residual, const float* a, const float* x, std::int32_t length) {
    analysis_filter<8>(residual, a, x, length);
}
void silk_lpc_analysis_filter_order6(float* residual, const float* a, const float* x, std::int32_t length) {
    analysis_filter<6>(residual, a, x, length);
}

void silk_lpc_analysis_filter(float* residual, const float* a, const float* x, std::int32_t length,
                              std::int32_t order) {
    switch (order) {
    case 6: silk_lpc_analysis_filter_order6(residual, a, x, length); break;
    case 8: silk_lpc_analysis_filter_order8(residual, a, x, length); break;
    case 10: silk_lpc_analysis_filter_order10(residual, a, x, length); break;
    case 12: silk_lpc_analysis_filter_order12(residual, a, x, length); break;
    case 16: silk_lpc_analysis_filter_order16(residual, a, x, length); break;
    default:
        // An order without a filter gives silence rather than leaving the
        // caller's buffer as it was.
        if (length > 0) std::memset(residual, 0, sizeof(float) * static_cast<std::size_t>(length));
        return;
    }
    const std::int32_t head = order < length ? order : length;
    if (head > 0) std::memset(residual, 0, sizeof(float) * static_cast<std::size_t>(head));
}

std::int32_t silk_lpc_inverse_pred_gain_float(float* inv_gain, const float* a, std::int32_t order) {
    float rows[2][SILK_MAX_ORDER];
    for (std::int32_t i = 0; i < order; ++i) rows[0][i] = a[i];
    float* cur = rows[0];
    float* next = rows[1];
    *inv_gain = 1.0f;
    if (order <= 0) return 0;
    for (std::int32_t k = order - 1; k >= 1; --k) {
        const float rc = -cur[k];
        if (rc > 0.9999f || rc < -0.9999f) return 1;
        const float m = 1.0f - rc * rc;
        *inv_gain *= m;
        for (std::int32_t n = 0; n < k; ++n) next[n] = (cur[n] - cur[k - n - 1] * rc) / m;
        float* t = cur;
        cur = next;
        next = t;
    }
    const float rc = -cur[0];
    if (rc > 0.9999f || rc < -0.9999f) return 1;
    *inv_gain *= 1.0f - rc * rc;
    return 0;
}

void silk_sine_window(float* out, const float* in, std::int32_t type, std::int32_t length) {
    const float f = 3.1415927f / static_cast<float>(length + 1);
    const float c = 2.0f - f * f;
    float s0 = 0.0f;
    float s1 = f;
    if (type != 1) {
        s0 = 1.0f;
        s1 = c / 2.0f;
    }
    for (std::int32_t k = 0; k + 3 < length; k += 4) {
        out[k] = in[k] * 0.5f * (s0 + s1);
        out[k + 1] = in[k + 1] * s1;
        s0 = c * s1 - s0;
        out[k + 2] = in[k + 2] * 0.5f * (s1 + s0);
        out[k + 3] = in[k + 3] * s0;
        s1 = c * s0 - s1;
    }
}

void silk_autocorrelation(float* r, const float* x, std::int32_t length, std::int32_t count) {
    const std::int32_t lags = count < length ? count : length;
    for (std::int32_t i = 0; i < lags; ++i) r[i] = static_cast<float>(silk_inner_product(x, x + i, length - i));
    // Lags beyond the signal correlate nothing.
    for (std::int32_t i = lags > 0 ? lags : 0; i < count; ++i) r[i] = 0.0f;
}

void silk_bandwidth_expand(float* a, std::int32_t order, float chirp) {
    float g = chirp;
    for (std::int32_t i = 0; i < order; ++i) {
        a[i] *= g;
        g *= chirp;
    }
}

double silk_energy(const float* x, std::int32_t length) {
    double e = 0.0;
    std::int32_t i = 0;
    for (; i + 3 < length; i += 4) {
        e += static_cast<double>(x[i]) * x[i] + static_cast<double>(x[i + 1]) * x[i + 1] +
             static_cast<double>(x[i + 2]) * x[i + 2] + static_cast<double>(x[i + 3]) * x[i + 3];
    }
    for (; i < length; ++i) e += static_cast<double>(x[i]) * x[i];
    return e;
}

double silk_inner_product(const float* x, const float* y, std::int32_t length) {
    double s = 0.0;
    std::int32_t i = 0;
    for (; i + 3 < length; i += 4) {
        s += static_cast<double>(x[i]) * y[i] + static_cast<double>(x[i + 1]) * y[i + 1] +
             static_cast<double>(x[i + 2]) * y[i + 2] + static_cast<double>(x[i + 3]) * y[i + 3];
    }
    for (; i < length; ++i) s += static_cast<double>(x[i]) * y[i];
    return s;
}

float silk_levinson_durbin(float* a, const float* r, std::int32_t order) {
    const float floor = 1e-12f * r[0] + 1e-9f;
    float e = r[0] > floor ? r[0] : floor;
    a[0] = r[1] / e;
    e -= a[0] * r[1];
    if (e < floor) e = floor;
    for (std::int32_t m = 1; m < order; ++m) {
        float t = r[m + 1];
        for (std::int32_t i = 0; i < m; ++i) t -= a[i] * r[m - i];
        const float k = t / e;
        e -= k * t;
        if (e < floor) e = floor;
        for (std::int32_t i = 0; i < m / 2; ++i) {
            const float lo = a[i];
            const float hi = a[m - 1 - i];
            a[i] = lo - k * hi;
            a[m - 1 - i] = hi - k * lo;
        }
        if (m & 1) a[m / 2] -= k * a[m / 2];
        a[m] = k;
    }
    return e;
}

void silk_allpass_section(const float* in, float* state, float coefficient, float* out, std::int32_t length) {
    float s = *state;
    for (std::int32_t i = 0; i < length; ++i) {
        const float y = in[i] - s;
        const float t = y * coefficient;
        out[i] = s + t;
        s = in[i] + t;
    }
    *state = s;
}

namespace {

// Even and odd samples each through their chain of all-pass sections, then
// averaged; `even`/`odd` list the coefficients in order with their state words.
void decimate2(const float* in, float* state, float* out, float* scratch, std::int32_t length, const float* even,
               int n_even, const float* odd, int n_odd) {
    float* e = scratch;
    float* o = scratch + length;
    float* t = scratch + 2 * length;
    for (std::int32_t k = 0; k < length; ++k) {
        e[k] = in[2 * k];
        o[k] = in[2 * k + 1];
    }
    for (int s = 0; s < n_even; ++s) {
        silk_allpass_section(e, state + s, even[s], t, length);
        std::memcpy(e, t, sizeof(float) * static_cast<std::size_t>(length));
    }
    for (int s = 0; s < n_odd; ++s) {
        silk_allpass_section(o, state + n_even + s, odd[s], t, length);
        std::memcpy(o, t, sizeof(float) * static_cast<std::size_t>(length));
    }
    for (std::int32_t k = 0; k < length; ++k) out[k] = 0.5f * (e[k] + o[k]);
}

}  // namespace

void silk_decimate2_coarse(const float* in, float* state, float* out, float* scratch, std::int32_t length) {
    static constexpr float EVEN[2] = {0.24566650390625f, 0.819732666015625f};
    static constexpr float ODD[2] = {0.064666748046875f, 0.508514404296875f};
    decimate2(in, state, out, scratch, length, EVEN, 2, ODD, 2);
}

void silk_decimate2_coarsest(const float* in, float* state, float* out, float* scratch, std::int32_t length) {
    static constexpr float EVEN[1] = {0.780487060546875f};
    static constexpr float ODD[1] = {0.28900146484375f};
    decimate2(in, state, out, scratch, length, EVEN, 1, ODD, 1);
}
