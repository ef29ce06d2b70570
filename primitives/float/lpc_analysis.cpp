/*
 * Turns speech samples into autocorrelations and those into linear prediction coefficients. The
 * hybrid window path weights 145 samples, folds the older part into a decaying sum kept in the
 * state, and adds a freshly computed tail. The state must be initialised once and then updated
 * once per frame, because each call decays it. The Levinson-Durbin recursion keeps no state and
 * stops early when a reflection coefficient gets too close to 1 in magnitude.
 */
#include <cmath>
#include <cstdint>

#include "primitives/float/float_prims.h"

using ext = long double;

namespace {

constexpr int HW_LAGS = 31;
constexpr int HW_LEN = 145;
constexpr int HW_RECURSIVE_END = 110;  // samples below this enter the state
constexpr int HW_SKIP = 30;            // the recursive sums start here
// Decay of the remembered part per call.
constexpr ext HW_DECAY = 0.31640625L;  // 81/256

constexpr ext STABILITY_LIMIT = 0.9994509816169739L;
constexpr float ERROR_FLOOR = 0.001f;

}  // namespace

// Reads back to x[-(lags - 1)], so the caller must have that many valid samples before x.
void autocorr_with_history_f32(const float* x, std::int32_t n, double* out, std::int32_t lags)
{
    for (std::int32_t k = 0; k < lags; ++k) {
        ext s = 0;
        for (std::int32_t j = 0; j < n; ++j)
            s += static_cast<ext>(x[j]) * x[j - k];
        out[k] = static_cast<double>(s);
    }
}

PrimStatus hybrid_window_state_size_f32(std::int32_t* size)
{
    if (size == nullptr)
        return PRIM_ERR_NULL;
    *size = static_cast<std::int32_t>(sizeof(HybridWindowState));
    return PRIM_OK;
}

PrimStatus hybrid_window_init_f32(HybridWindowState* state)
{
    if (state == nullptr)
        return PRIM_ERR_NULL;
    for (float& v : state->r)
        v = 0.0f;
    return PRIM_OK;
}

PrimStatus hybrid_window_autocorr_f32(const float* src, float* r, HybridWindowState* state)
{
    if (src == nullptr || r == nullptr || state == nullptr)
        return PRIM_ERR_NULL;
    alignas(16) float ws[HW_LEN];
    mul_f32(src, HYBRID_WINDOW, ws, HW_LEN);

    double rec[HW_LAGS];
    // Covers samples 30 to 109. Starting at 30 lets the largest lag, 30, reach back exactly to
    // ws[0].
    autocorr_with_history_f32(ws + HW_SKIP, HW_RECURSIVE_END - HW_SKIP, rec, HW_LAGS);
    for (int k = 0; k < HW_LAGS; ++k)
        state->r[k] = static_cast<float>(state->r[k] * HW_DECAY + rec[k]);

    // The sine-shaped tail is recomputed every call and never remembered.
    for (int k = 0; k < HW_LAGS; ++k) {
        ext s = state->r[k];
        for (int m = HW_RECURSIVE_END; m < HW_LEN; ++m)
            s += static_cast<ext>(ws[m]) * ws[m - k];
        r[k] = static_cast<float>(s);
    }
    return PRIM_OK;
}

// r and a hold order + 1 values and k holds order. For r = {1, 0.5, 0.4} the first step gives a[1]
// = -0.5 and e = 0.75; then acc = 0.15 and kc = -0.2, leaving a = {1, -0.4, -0.2} and e = 0.72.
PrimStatus levinson_durbin_f32(const float* r, std::int32_t order, float* a, float* k, float* err)
{
    if (r == nullptr || a == nullptr || k == nullptr || err == nullptr)
        return PRIM_ERR_NULL;
    if (order < 1)
        return PRIM_ERR_SIZE;

    // The first coefficient is never tested against the limit.
    const ext k0 = -static_cast<ext>(r[1]) / r[0];
    k[0] = static_cast<float>(k0);
    a[0] = 1.0f;
    a[1] = static_cast<float>(k0);
    ext e = r[0] + static_cast<ext>(r[1]) * k0;
    if (order == 1) {
        *err = static_cast<float>(e);
        return PRIM_OK;
    }

    for (std::int32_t i = 2; i <= order; ++i) {
        ext acc = 0;
        for (std::int32_t j = 0; j < i; ++j)
            acc += static_cast<ext>(a[j]) * r[i - j];
        // A zero or NaN error cannot be divided by; the substitute 1 exceeds the limit, so the
        // recursion ends with the warning just below.
        const ext kc = (e == 0 || std::isnan(e)) ? 1.0L : -acc / e;
        k[i - 1] = static_cast<float>(kc);
        if (std::fabs(kc) > STABILITY_LIMIT) {
            // a[0..i-1] keep the order i-1 filter; a[i..] are not written.
            *err = ERROR_FLOOR;
            return PRIM_WARN_OVERFLOW;
        }
        // Both ends of a mirrored pair are read before either is written, as each new value needs
        // the other's old one. For even i the middle element pairs with itself and is written
        // once.
        for (std::int32_t j = 1; j <= i / 2; ++j) {
            const ext lo = a[j];
            const ext hi = a[i - j];
            a[j] = static_cast<float>(lo + kc * hi);
            if (i - j != j)
                a[i - j] = static_cast<float>(hi + kc * lo);
        }
        a[i] = static_cast<float>(kc);
        e = e + kc * acc;
        // Written as a negation so that NaN is replaced too.
        if (!(e > 0))
            e = 0.001L;
    }
    *err = static_cast<float>(e);
    return PRIM_OK;
}
