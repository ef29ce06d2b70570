// Single-precision signal primitives of the encoder's analysis: prediction
// error filters, the float stability test, windows, correlations, Levinson and
// the all-pass decimators.  Energies and inner products accumulate in double.
#include <cstring>

#include "codec/silk/float_bodies.h"
#include "codec/silk/internal.h"

namespace {

// Writes x[n] minus its prediction from the ORDER samples before it. The prediction is first
// stored in residual and then subtracted in place, so residual must not overlap x. The first ORDER
// outputs lack a full history and are left untouched, as is everything when length is no more than
// ORDER.
template <int ORDER>
void analysis_filter(float* residual, const float* a, const float* x, std::int32_t length) {
    if (length <= ORDER) return;
    // The newest sample used to predict x[ORDER] is x[ORDER - 1], hence the offset.
    silk_fir_prediction(residual + ORDER, a, x + ORDER - 1, length - ORDER, ORDER);
    for (std::int32_t n = ORDER; n < length; ++n) residual[n] = x[n] - residual[n];
}

}  // namespace

// The fixed-order entry points leave the first samples of residual as they were; going through
// silk_lpc_analysis_filter gets them zeroed.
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

// Picks the filter by order, then zeroes the samples at the start that it could not predict.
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
    // A signal shorter than the order is zeroed completely.
    const std::int32_t head = order < length ? order : length;
    if (head > 0) std::memset(residual, 0, sizeof(float) * static_cast<std::size_t>(head));
}

std::int32_t silk_lpc_inverse_pred_gain_float(float* inv_gain, const float* a, std::int32_t order) {
    // Two rows take turns, because each new entry needs two old ones from opposite ends. The
    // caller's coefficients stay unchanged.
    float rows[2][SILK_MAX_ORDER];
    for (std::int32_t i = 0; i < order; ++i) rows[0][i] = a[i];
    float* cur = rows[0];
    float* next = rows[1];
    *inv_gain = 1.0f;
    if (order <= 0) return 0;
    for (std::int32_t k = order - 1; k >= 1; --k) {
        const float rc = -cur[k];
        if (rc > 0.9999f || rc < -0.9999f) return 1;
        // The check above keeps this divisor away from zero, at about 0.0002 or more.
        const float m = 1.0f - rc * rc;
        *inv_gain *= m;
        for (std::int32_t n = 0; n < k; ++n) next[n] = (cur[n] - cur[k - n - 1] * rc) / m;
        float* t = cur;
        cur = next;
        next = t;
    }
    // The last coefficient needs no further step down, only the check and its factor.
    const float rc = -cur[0];
    if (rc > 0.9999f || rc < -0.9999f) return 1;
    *inv_gain *= 1.0f - rc * rc;
    return 0;
}

// Applies a quarter sine, rising from 0 for type 1 and falling from 1 for any other type. Samples
// are handled in fours, so length should be a multiple of four; a remainder is not written.
void silk_sine_window(float* out, const float* in, std::int32_t type, std::int32_t length) {
    const float f = 3.1415927f / static_cast<float>(length + 1);
    // Sines come from the recursion s(n + 1) = 2 cos(f) * s(n) - s(n - 1), with 2 cos(f)
    // approximated by 2 - f * f, which is close for the small steps of a long window.
    const float c = 2.0f - f * f;
    float s0 = 0.0f;
    float s1 = f;
    if (type != 1) {
        s0 = 1.0f;
        s1 = c / 2.0f;
    }
    for (std::int32_t k = 0; k + 3 < length; k += 4) {
        // The recursion advances one step for every two samples; the samples in between use the
        // average of their neighbours.
        out[k] = in[k] * 0.5f * (s0 + s1);
        out[k + 1] = in[k + 1] * s1;
        s0 = c * s1 - s0;
        out[k + 2] = in[k + 2] * 0.5f * (s1 + s0);
        out[k + 3] = in[k + 3] * s0;
        s1 = c * s0 - s1;
    }
}

// Lags are computed in blocks of SILK_MAX_ORDER + 1 so that the double sums fit a fixed array
// whatever count is.
void silk_autocorrelation(float* r, const float* x, std::int32_t length, std::int32_t count) {
    const std::int32_t lags = count < length ? count : length;
    double sums[SILK_MAX_ORDER + 1];
    for (std::int32_t i = 0; i < lags; i += SILK_MAX_ORDER + 1) {
        const std::int32_t m = lags - i < SILK_MAX_ORDER + 1 ? lags - i : SILK_MAX_ORDER + 1;
        silk_lag_products(sums, x, length, i, m);
        for (std::int32_t k = 0; k < m; ++k) r[i + k] = static_cast<float>(sums[k]);
    }
    // Lags beyond the signal correlate nothing.
    for (std::int32_t i = lags > 0 ? lags : 0; i < count; ++i) r[i] = 0.0f;
}

// Scales coefficient i by chirp to the power i + 1: with 0.9 the factors are 0.9, 0.81, 0.729 and
// so on. A chirp below 1 pulls the filter's poles towards the origin.
void silk_bandwidth_expand(float* a, std::int32_t order, float chirp) {
    float g = chirp;
    for (std::int32_t i = 0; i < order; ++i) {
        a[i] *= g;
        g *= chirp;
    }
}

// Eight lanes, product i in lane i & 7, joined as ((0 + 4) + (2 + 6)) +
// ((1 + 5) + (3 + 7)): the order the SSE2 bodies keep too.
double silk_inner_product_scalar(const float* x, const float* y, std::int32_t n) {
    double l[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    // A product of two floats is exact in double, so only the additions round, and their order
    // settles the result.
    for (std::int32_t i = 0; i < n; ++i) l[i & 7] += static_cast<double>(x[i]) * y[i];
    return ((l[0] + l[4]) + (l[2] + l[6])) + ((l[1] + l[5]) + (l[3] + l[7]));
}

double silk_energy_scalar(const float* x, std::int32_t n) {
    return silk_inner_product_scalar(x, x, n);
}

// Entry k sums x[i] * x[i + first + k] over the samples where both exist. A lag of n or more gives
// 0.
void silk_lag_products_scalar(double* out, const float* x, std::int32_t n, std::int32_t first, std::int32_t count) {
    for (std::int32_t k = 0; k < count; ++k) out[k] = silk_inner_product_scalar(x, x + first + k, n - first - k);
}

// Entry k sums x[i] * y[i - k], so count - 1 samples before y must be readable. Each lag adds its
// products in plain order of i, without the eight lanes of the inner product.
void silk_correlations_scalar(double* out, const float* x, const float* y, std::int32_t n, std::int32_t count) {
    // Four lags side by side: independent sums.
    std::int32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const float* b = y - k;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (std::int32_t i = 0; i < n; ++i) {
            const double t = x[i];
            s0 += t * b[i];
            s1 += t * b[i - 1];
            s2 += t * b[i - 2];
            s3 += t * b[i - 3];
        }
        out[k] = s0;
        out[k + 1] = s1;
        out[k + 2] = s2;
        out[k + 3] = s3;
    }
    for (; k < count; ++k) {
        double s = 0.0;
        for (std::int32_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * y[i - k];
        out[k] = s;
    }
}

// pred[i] is the sum of a[j] * newest[i - j]. It needs an order of at least 1, since a[0] is used
// unconditionally, and order - 1 readable samples before newest. Accumulation is in float, in
// order of j.
void silk_fir_prediction_scalar(float* pred, const float* a, const float* newest, std::int32_t count,
                                std::int32_t order) {
    // Four samples side by side: independent sums.
    std::int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const float* p = newest + i;
        float s0 = a[0] * p[0], s1 = a[0] * p[1], s2 = a[0] * p[2], s3 = a[0] * p[3];
        for (std::int32_t j = 1; j < order; ++j) {
            const float c = a[j];
            s0 += c * p[-j];
            s1 += c * p[1 - j];
            s2 += c * p[2 - j];
            s3 += c * p[3 - j];
        }
        pred[i] = s0;
        pred[i + 1] = s1;
        pred[i + 2] = s2;
        pred[i + 3] = s3;
    }
    for (; i < count; ++i) {
        const float* p = newest + i;
        float s = a[0] * p[0];
        for (std::int32_t j = 1; j < order; ++j) s += a[j] * p[-j];
        pred[i] = s;
    }
}

// The entries are positional and must follow the member order of SilkFloatBodies.
const SilkFloatBodies SILK_FLOAT_SCALAR_BODIES = {silk_inner_product_scalar,     silk_energy_scalar,
                                                  silk_lag_products_scalar,      silk_correlations_scalar,
                                                  silk_fir_prediction_scalar,    silk_ltp_codebook_search_scalar};
#if defined(__SSE2__)
// The choice is made when compiling, not by testing the processor at run time.
const SilkFloatBodies SILK_FLOAT_BODIES = {silk_inner_product_sse2,  silk_energy_sse2,
                                           silk_lag_products_sse2,   silk_correlations_sse2,
                                           silk_fir_prediction_sse2, silk_ltp_codebook_search_sse2};
#else
const SilkFloatBodies SILK_FLOAT_BODIES = SILK_FLOAT_SCALAR_BODIES;
#endif

// This and the next four functions go through the chosen table, so their callers need not know
// which body runs.
void silk_fir_prediction(float* pred, const float* a, const float* newest, std::int32_t count, std::int32_t order) {
    SILK_FLOAT_BODIES.fir_prediction(pred, a, newest, count, order);
}

void silk_correlations(double* out, const float* x, const float* y, std::int32_t n, std::int32_t count) {
    SILK_FLOAT_BODIES.correlations(out, x, y, n, count);
}

double silk_energy(const float* x, std::int32_t length) {
    return SILK_FLOAT_BODIES.energy(x, length);
}

double silk_inner_product(const float* x, const float* y, std::int32_t length) {
    return SILK_FLOAT_BODIES.inner_product(x, y, length);
}

void silk_lag_products(double* out, const float* x, std::int32_t length, std::int32_t first, std::int32_t count) {
    SILK_FLOAT_BODIES.lag_products(out, x, length, first, count);
}

// Solves for the order prediction coefficients from order + 1 autocorrelations and returns the
// remaining error energy. With r = {1, 0.5, 0.25} and order 2 the result is {0.5, 0} and an energy
// of 0.75.
float silk_levinson_durbin(float* a, const float* r, std::int32_t order) {
    // Keeps the divisor positive: the first part scales with the signal, the second covers
    // silence. An all-zero r gives zero coefficients and returns the floor.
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
        // The update works in place from both ends, so both values of a pair are read before
        // either is written. For odd m the middle entry is its own partner and is handled
        // afterwards: with m = 3, entries 0 and 2 form the pair and 1 is the middle.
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

// A first-order all-pass with one word of memory, which carries over between calls so that a
// signal can be processed in blocks.
void silk_allpass_section(const float* in, float* state, float coefficient, float* out, std::int32_t length) {
    float s = *state;
    for (std::int32_t i = 0; i < length; ++i) {
        const float x = in[i];  // read first: `out` may be `in`
        const float t = (x - s) * coefficient;
        out[i] = s + t;
        s = x + t;
    }
    *state = s;
}

namespace {

// Even and odd samples each through their chain of all-pass sections, then
// averaged; `even`/`odd` list the coefficients in order with their state words.
void decimate2(const float* in, float* state, float* out, float* scratch, std::int32_t length, const float* even,
               int n_even, const float* odd, int n_odd) {
    // length counts output samples: the input has twice as many, and so must scratch. Because the
    // input is copied out completely first, out may overlap it.
    float* e = scratch;
    float* o = scratch + length;
    for (std::int32_t k = 0; k < length; ++k) {
        e[k] = in[2 * k];
        o[k] = in[2 * k + 1];
    }
    // The two branches are independent: run side by side, their recursions
    // overlap.  A section reads each sample before it writes it, so it runs
    // in place.
    for (int s = 0; s < n_even || s < n_odd; ++s) {
        // The state holds the even chain's words first and the odd chain's after them. The
        // branches below finish whichever chain is longer.
        if (s < n_even && s < n_odd) {
            float se = state[s], so = state[n_even + s];
            const float ce = even[s], co = odd[s];
            for (std::int32_t k = 0; k < length; ++k) {
                const float xe = e[k], xo = o[k];
                const float te = (xe - se) * ce;
                const float to = (xo - so) * co;
                e[k] = se + te;
                o[k] = so + to;
                se = xe + te;
                so = xo + to;
            }
            state[s] = se;
            state[n_even + s] = so;
        } else if (s < n_even) {
            silk_allpass_section(e, state + s, even[s], e, length);
        } else {
            silk_allpass_section(o, state + n_even + s, odd[s], o, length);
        }
    }
    // Each section passes a constant signal unchanged once settled, so halving the sum keeps its
    // level.
    for (std::int32_t k = 0; k < length; ++k) out[k] = 0.5f * (e[k] + o[k]);
}

}  // namespace

// Uses four words of state, two for each chain, which must be kept between calls.
void silk_decimate2_coarse(const float* in, float* state, float* out, float* scratch, std::int32_t length) {
    static constexpr float EVEN[2] = {0.24566650390625f, 0.819732666015625f};
    static constexpr float ODD[2] = {0.064666748046875f, 0.508514404296875f};
    decimate2(in, state, out, scratch, length, EVEN, 2, ODD, 2);
}

// A shorter filter with one section per chain and two words of state.
void silk_decimate2_coarsest(const float* in, float* state, float* out, float* scratch, std::int32_t length) {
    static constexpr float EVEN[1] = {0.780487060546875f};
    static constexpr float ODD[1] = {0.28900146484375f};
    decimate2(in, state, out, scratch, length, EVEN, 1, ODD, 1);
}
