// Lag searches of the integer G.729 family: two open-loop estimators over an
// 80-sample frame (full correlations, or correlations over the even samples)
// and the closed-loop pieces (normalised correlation lag by lag, the plain
// cross-correlation maximum, and the choice of lag and 1/3 fraction).
#include "primitives/fixed/bodies.h"
#include "primitives/fixed/fixed_prims.h"
#include "primitives/fixed/g729_tables.h"

namespace {

constexpr std::int32_t FRAME = 80;
constexpr std::int32_t HISTORY = G729_SPEECH_HISTORY_I16;
constexpr std::int32_t SPAN = HISTORY + FRAME;
// Work area of the filtered excitation in the closed-loop correlation.
constexpr std::int32_t NORM_CORR_MAX = 160;

// (a b) >> 15 taken as a 16-bit value.
inline std::int16_t m15(std::int16_t a, std::int16_t b)
{
    return static_cast<std::int16_t>((std::int32_t{a} * b) >> 15);
}

inline std::int16_t add16(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(a + b)));
}

// |v| of a 16-bit difference, -32768 giving 32767.
inline std::int32_t abs16(std::int32_t v)
{
    const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v)));
    return d == -32768 ? 32767 : (d < 0 ? -d : d);
}

// r = the low 16 bits of the Q31 product of a correlation and the inverse
// square root of an energy.
inline std::int16_t normalised(std::int32_t max, std::int32_t inv_sqrt)
{
    std::int16_t r = 0;
    mpy32_low16_i32(&max, &inv_sqrt, &r, 1);
    return r;
}

// The scaled copy of x[-143..79] the estimators work on.
void scale_copy(const std::int16_t* x, std::int16_t* s, int direction)
{
    if (direction < 0)
        shift_right_i16(x - HISTORY, 3, s, SPAN);
    else if (direction > 0)
        shift_left_i16(x - HISTORY, 3, s, SPAN);
    else
        copy_i16(x - HISTORY, s, SPAN);
}

}  // namespace

// ------------------------------------------------------------ open loop -----

PrimStatus lag_max_even_i16(const std::int16_t* x, std::int32_t lo, std::int32_t hi, std::int32_t step,
                            std::int32_t* max, std::int32_t* lag)
{
    if (x == nullptr || max == nullptr || lag == nullptr)
        return PRIM_ERR_NULL;
    // A step below 1 would never end; a negative lag would read ahead, and
    // one past the history before the signal.
    if (step < 1 || lo < 0)
        return PRIM_ERR_BAD_ARG;
    if (lo < hi && lo + (hi - 1 - lo) / step * step > HISTORY)
        return PRIM_ERR_BAD_ARG;
    std::int32_t best = INT32_MIN, T = 0;
    for (std::int64_t t = lo; t < hi; t += step) {
        std::uint32_t S = 0;
        for (std::int32_t j = 0; j < FRAME; j += 2)
            S += static_cast<std::uint32_t>(std::int32_t{x[j]} * x[j - t]);
        if (static_cast<std::int32_t>(S) > best) {
            best = static_cast<std::int32_t>(S);
            T = static_cast<std::int32_t>(t);
        }
    }
    *lag = T;
    *max = best >= (1 << 30) ? INT32_MAX : (best < -(1 << 30) ? INT32_MIN : 2 * best);
    return PRIM_OK;
}

PrimStatus open_loop_pitch_even_g729_i16(const std::int16_t* x, std::int16_t* lag)
{
    if (x == nullptr || lag == nullptr)
        return PRIM_ERR_NULL;
    // The scale comes from every sample, not from the even ones alone: the
    // correlations pair even samples with odd ones, and an odd sample left
    // large by an up-shift would wrap. The sum of all squares stands where
    // twice the even sum stood, with the same thresholds.
    const std::int64_t energy = FIXED_BODIES.dot_sum(x - HISTORY, x - HISTORY, SPAN);
    alignas(32) std::int16_t scaled[SPAN];
    scale_copy(x, scaled, energy > INT32_MAX ? -1 : (energy < (1 << 20) ? 1 : 0));
    const std::int16_t* s = scaled + HISTORY;

    std::int32_t max[3], T[3];
    lag_max_even_i16(s, 20, 40, 1, &max[0], &T[0]);
    lag_max_even_i16(s, 40, 80, 1, &max[1], &T[1]);
    lag_max_even_i16(s, 80, 143, 2, &max[2], &T[2]);

    // The third section searched every other lag; try its neighbours.
    const std::int32_t T3 = T[2];
    std::int32_t C = 0;
    dot_product_even_i16(s, s - (T3 + 1), FRAME, &C);
    if (C > max[2]) {
        max[2] = C;
        T[2] = T3 + 1;
    }
    dot_product_even_i16(s, s - (T3 - 1), FRAME, &C);
    if (C > max[2]) {
        max[2] = C;
        T[2] = T3 - 1;
    }

    std::int32_t e[3];
    for (int k = 0; k < 3; ++k) {
        dot_product_even_i16(s - T[k], s - T[k], FRAME, &e[k]);
        if (e[k] != INT32_MAX)
            e[k] += 1;
    }
    inv_sqrt_i32(e, 3);
    std::int16_t r[3];
    for (int k = 0; k < 3; ++k)
        r[k] = normalised(max[k], e[k]);

    // Favour the shorter lag where the longer one is near its multiple.
    if (abs16(2 * T[1] - T[2]) < 5 || abs16(3 * T[1] - T[2]) < 7)
        r[1] = add16(r[1], r[2] >> 2);
    if (abs16(2 * T[0] - T[1]) < 5 || abs16(3 * T[0] - T[1]) < 7)
        r[0] = add16(r[0], m15(r[1], 6554));

    std::int16_t best = r[0];
    std::int32_t lag_out = T[0];
    if (r[0] < r[1]) {
        best = r[1];
        lag_out = T[1];
    }
    if (best < r[2])
        lag_out = T[2];
    *lag = static_cast<std::int16_t>(lag_out);
    return PRIM_OK;
}

PrimStatus open_loop_pitch_g729_i16(const std::int16_t* x, std::int16_t* lag)
{
    if (x == nullptr || lag == nullptr)
        return PRIM_ERR_NULL;
    std::int32_t energy = 0;
    dot_product_sf_i16(x - HISTORY, x - HISTORY, SPAN, &energy, 0);
    alignas(8) std::int16_t scaled[SPAN];
    const int direction = energy > (1 << 30) - 1 ? -1 : (energy < (1 << 19) ? 1 : 0);
    scale_copy(x, scaled, direction);
    // The 80-sample sums below are doubled in 32 bits. Three bits down are
    // not enough for a loud frame (a clipped one reaches 223 * 4096^2): a
    // copy whose energy still reaches 2^30 goes one bit further, which keeps
    // every doubled energy and correlation inside 32 bits.
    if (direction < 0 && FIXED_BODIES.dot_sum(scaled, scaled, SPAN) > (1 << 30) - 1)
        shift_right_i16(x - HISTORY, 4, scaled, SPAN);
    const std::int16_t* s = scaled + HISTORY;

    // Longest lags first; at 80 samples the doubled correlations wrap.
    std::int32_t max[3], T[3];
    max_autocorr_lag_i16(s, FRAME, 80, 143, &max[0], &T[0]);
    max_autocorr_lag_i16(s, FRAME, 40, 79, &max[1], &T[1]);
    max_autocorr_lag_i16(s, FRAME, 20, 39, &max[2], &T[2]);

    std::int32_t e[3];
    for (int k = 0; k < 3; ++k) {
        energy_i16(s - T[k], FRAME, 0, &e[k]);
        e[k] = static_cast<std::int32_t>(2u * static_cast<std::uint32_t>(e[k]));
    }
    inv_sqrt_i32(e, 3);
    std::int16_t r[3];
    for (int k = 0; k < 3; ++k)
        r[k] = normalised(max[k], e[k]);

    // A shorter lag must beat 0.85 (27853 in Q15) of the current one.
    std::int32_t T_out = T[0];
    std::int16_t v = m15(r[0], 27853);
    if (v < r[1]) {
        T_out = T[1];
        v = m15(r[1], 27853);
    }
    if (v < r[2])
        T_out = T[2];
    *lag = static_cast<std::int16_t>(T_out);
    return PRIM_OK;
}

// ---------------------------------------------------------- closed loop -----

PrimStatus pitch_norm_corr_i16(const std::int16_t* exc, const std::int16_t* xn, const std::int16_t* h,
                               std::int32_t t_min, std::int32_t t_max, std::int16_t* corr, std::int32_t L)
{
    if (exc == nullptr || xn == nullptr || h == nullptr || corr == nullptr)
        return PRIM_ERR_NULL;
    if (L < 1 || L > NORM_CORR_MAX)
        return PRIM_ERR_SIZE;
    if (t_min < 0 || t_min > t_max || t_max > G729_EXC_HISTORY_I16)
        return PRIM_ERR_BAD_ARG;

    std::int16_t y[NORM_CORR_MAX];
    convolve_shift_i16(exc - t_min, h, y, L, 12);
    std::int32_t E = 0;
    energy_i16(y, L, 0, &E);
    int u = 12, q = 0;
    if (E > (1 << 25)) {
        shift_right_inplace_i16(2, y, L);
        u = 14;
        q = 2;
    }
    for (std::int32_t t = t_min;; ++t) {
        energy_i16(y, L, 0, &E);
        std::int32_t s = E <= (1 << 30) - 1 ? 2 * E : INT32_MAX;
        inv_sqrt_i32(&s, 1);
        std::int32_t c = 0;
        dot_product_i16(xn, y, L, &c);
        const std::int32_t s_hi = s >> 16, s_lo = (s >> 1) & 0x7FFF;
        const std::int32_t c_hi =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(c >> 15)));
        const std::int32_t c_lo = c & 0x7FFF;
        const std::int32_t T = s_hi * c_hi + ((c_lo * s_hi) >> 15) + ((s_lo * c_hi) >> 15);
        corr[t] = static_cast<std::int16_t>(static_cast<std::uint16_t>(2u * static_cast<std::uint32_t>(T)));
        if (t == t_max)
            break;
        // Next lag: the excitation moves one sample on, so the filtered
        // vector moves up and takes the next older sample's response.
        const std::int16_t e = exc[-(t + 1)];
        FIXED_BODIES.lag_update(h, e, y, L, u);
        y[0] = static_cast<std::int16_t>(e >> q);
    }
    return PRIM_OK;
}

void lag_update_scalar(const std::int16_t* h, std::int16_t e, std::int16_t* y, std::int32_t L, int u)
{
    for (std::int32_t j = L - 1; j >= 1; --j) {
        const auto p = static_cast<std::int16_t>(
            static_cast<std::uint16_t>(static_cast<std::uint32_t>((std::int32_t{h[j]} * e) >> u)));
        y[j] = sat16(std::int32_t{p} + y[j - 1]);
    }
}

PrimStatus max_cross_corr_lag_i16(const std::int16_t* d, const std::int16_t* exc, std::int32_t n,
                                  std::int32_t t_min, std::int32_t t_max, std::int32_t* max, std::int32_t* lag)
{
    if (d == nullptr || exc == nullptr || max == nullptr || lag == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    if (t_min < 0 || t_min > t_max || t_max > G729_EXC_HISTORY_I16)
        return PRIM_ERR_BAD_ARG;
    std::int32_t best = INT32_MIN, T = t_min;
    for (std::int32_t t = t_min; t <= t_max; ++t) {
        // The 40-sample subframe doubles its wrapped sum; other lengths
        // saturate the doubled exact sum.
        const std::int32_t v =
            n == 40 ? static_cast<std::int32_t>(2u * FIXED_BODIES.corr_sum(d, exc - t, n))
                    : sat32(2 * FIXED_BODIES.dot_sum(d, exc - t, n));
        if (v > best) {
            best = v;
            T = t;
        }
    }
    *max = best;
    *lag = T;
    return PRIM_OK;
}

std::int16_t interpolate_corr_frac3_i16(const std::int16_t* c, std::int32_t frac)
{
    if (c == nullptr || frac < -2 || frac > 2)
        return 0;
    std::int32_t f = frac;
    const std::int16_t* x = c + 4;
    if (f < 0) {
        f += 3;
        x = c + 3;
    }
    std::uint32_t S = 0;
    for (std::int32_t i = 0; i < 4; ++i) {
        S += static_cast<std::uint32_t>(std::int32_t{x[-i]} * CORR_INTERP_3[static_cast<std::size_t>(f + 3 * i)]);
        S += static_cast<std::uint32_t>(std::int32_t{x[1 + i]} *
                                        CORR_INTERP_3[static_cast<std::size_t>(3 - f + 3 * i)]);
    }
    return static_cast<std::int16_t>(
        static_cast<std::uint16_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(S + 0x4000u) >> 15)));
}

PrimStatus fractional_lag_select_i16(const std::int16_t* c, std::int32_t flag, std::int32_t t_min,
                                     std::int32_t t_max, std::int32_t* frac, std::int32_t* lag)
{
    if (c == nullptr || frac == nullptr || lag == nullptr)
        return PRIM_ERR_NULL;
    if (t_min > t_max)
        return PRIM_ERR_BAD_ARG;
    // The larger lag wins a tie.
    std::int16_t best = c[4];
    std::int32_t d = 0;
    for (std::int32_t i = 1; i <= t_max - t_min; ++i)
        if (c[4 + i] >= best) {
            d = i;
            best = c[4 + i];
        }
    const std::int32_t T = t_min + d;
    if (flag == 0 && T > 84) {
        *frac = 0;
        *lag = T;
        return PRIM_OK;
    }
    std::int16_t m = interpolate_corr_frac3_i16(c + d, -2);
    std::int32_t g = -2;
    for (std::int32_t i = -1; i <= 2; ++i) {
        const std::int16_t v = interpolate_corr_frac3_i16(c + d, i);
        if (v > m) {
            m = v;
            g = i;
        }
    }
    // -2/3 and +2/3 are the neighbouring lags' +1/3 and -1/3.
    if (g == -2) {
        *frac = 1;
        *lag = T - 1;
    } else if (g == 2) {
        *frac = -1;
        *lag = T + 1;
    } else {
        *frac = g;
        *lag = T;
    }
    return PRIM_OK;
}
