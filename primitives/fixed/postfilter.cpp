// Post-filter primitives: pitch post-filter parameters, formant post-filter,
// tilt compensation and gain control.
#include "primitives/fixed/fixed_prims.h"

namespace {

// Square root of G (< 2^30) bit by bit, from 16384 down to 2, so the result
// is even.
std::int32_t even_sqrt(std::int32_t G)
{
    // Builds the largest even r with r * r <= G. For G = 150 the steps 8 and 4 are kept (144 fits)
    // and 2 is refused (196 does not), giving 12. G must stay below 2^30 because r cannot pass
    // 32766.
    std::int32_t r = G >= (1 << 28) ? 16384 : 0;
    for (std::int32_t k = 8192; k >= 2; k >>= 1) {
        const std::int32_t t = r + k;
        if (G >= t * t)
            r = t;
    }
    return r;
}

// Brings v (0 <= v <= M) to 16 bits with the block's common shift.
inline std::int32_t to16(std::int32_t v, int sh)
{
    // Since v <= M, the result is at most 32767, so the product of two such values fits 32 bits.
    return static_cast<std::int32_t>((static_cast<std::int64_t>(v) << sh) >> 16);
}

}  // namespace

// Looks for the segment, earlier or later, that best matches the subframe and returns its signed
// offset with two weights: w1 for that segment, w2 for the subframe itself. When no correlation is
// positive, the defaults of lag 0 and weights 0 and 32767 stand.
PrimStatus pitch_postfilter_params_i16(std::int16_t L, const std::int16_t* x, std::int16_t* lag,
                                       std::int16_t* w1, std::int16_t* w2, std::int16_t subframe,
                                       G723RateCode rate)
{
    if (x == nullptr || lag == nullptr || w1 == nullptr || w2 == nullptr)
        return PRIM_ERR_NULL;
    // Every check runs before the defaults are written.
    if (rate != 2 && rate != 4)
        return PRIM_ERR_BAD_ARG;
    if (subframe < 0 || subframe > 3)
        return PRIM_ERR_BAD_ARG;
    if (L < 18 || L > 145)
        return PRIM_ERR_BAD_ARG;
    *lag = 0;
    *w1 = 0;
    *w2 = 32767;

    const std::int16_t* s = x + 60 * subframe;
    // Capped so that the backward search, up to m + 3, reaches at most 145 samples before s.
    const std::int32_t m = L < 142 ? L : 142;

    std::int32_t Cb = 0, lb = 0;
    max_autocorr_lag_i16(s, 60, m - 3, m + 3, &Cb, &lb);
    const bool back = Cb > 0;

    std::int32_t Cf = 0, lf = 0;
    bool fwd = false;
    // Keeps the forward segment within x[0..239]. Subframe 3 gets a limit of 0, below m - 3, and
    // so has no forward search.
    const std::int32_t fhi = (180 - 60 * subframe) < m + 3 ? 180 - 60 * subframe : m + 3;
    if (fhi >= m - 3) {
        max_forward_corr_lag_i16(s, 60, m - 3, fhi, &Cf, &lf);
        fwd = Cf > 0;
    }
    if (!back && !fwd)
        return PRIM_OK;

    std::int32_t E0 = 0, Eb = 0, Ef = 0;
    energy_i16(s, 60, 0, &E0);
    if (back) {
        energy_i16(s - lb, 60, 0, &Eb);
        Cb >>= 1;
    } else {
        Cb = 0;
    }
    if (fwd) {
        energy_i16(s + lf, 60, 0, &Ef);
        Cf >>= 1;
    } else {
        Cf = 0;
    }

    // The largest of the five values sets one shift for all, so that their ratios survive the
    // narrowing.
    std::int32_t M = E0;
    for (const std::int32_t v : {Cb, Eb, Cf, Ef})
        M = v > M ? v : M;
    const int sh = M == 0 ? 0 : norm_shift_i32(M);
    E0 = to16(E0, sh);
    Cb = to16(Cb, sh);
    Eb = to16(Eb, sh);
    Cf = to16(Cf, sh);
    Ef = to16(Ef, sh);

    bool use_fwd = fwd;
    if (back && fwd)
        use_fwd = Eb * ((Cf * Cf + 16384) >> 15) >= Ef * ((Cb * Cb + 16384) >> 15);
    const std::int32_t C = use_fwd ? Cf : Cb;
    const std::int32_t E = use_fwd ? Ef : Eb;
    const std::int32_t chosen = use_fwd ? lf : -lb;

    *lag = static_cast<std::int16_t>(chosen);
    // C^2 must exceed a quarter of E * E0. The lag is kept even when this fails.
    if (((E * E0) >> 2) >= C * C)
        return PRIM_OK;  // too little gain from the prediction: weights stay

    const std::int32_t p = rate == 4 ? 6144 : 8192;
    std::int32_t f = p;
    // Scales p by C / E, capped at one: at rate 4, C = 10000 and E = 20000 give q = 16384 and f =
    // 3072.
    if (C < E) {
        const std::int32_t q = E <= 0 ? 32767 : (C * 32768) / E;
        f = (p * q) >> 15;
    }
    // Forms E0 + 2 C f + E f^2 with f in Q15, the energy of the subframe plus f times the segment.
    // H is half of it, rounded.
    std::uint32_t hh = static_cast<std::uint32_t>(E0) * 32768u;
    hh += static_cast<std::uint32_t>(2 * C * f);
    hh += static_cast<std::uint32_t>(E * ((f * f) >> 15));
    hh += 32768u;
    const auto h = static_cast<std::int32_t>(hh);
    const std::int32_t H = h >> 16;
    // The energy ratio E0 / 2H in Q15, held at 32767 from one upwards. Its root u scales both
    // weights so that the mix keeps the energy of the subframe: E0 = H = 16000 gives lq = 16384
    // and u = 23170.
    const std::int32_t lq = (E0 < 2 * H && H != 0 && h >= 0) ? (E0 * 16384) / H : 32767;
    const std::int32_t u = even_sqrt(lq * 32768);
    *w2 = static_cast<std::int16_t>(u);
    *w1 = static_cast<std::int16_t>((f * u) >> 15);
    return PRIM_OK;
}

// Pole-zero filter in Q13: coefs holds ten numerator then ten denominator coefficients, mem ten
// past inputs then ten past outputs. The caller must carry mem from one block to the next. The
// feedback uses the rounded 16-bit output, not the 32-bit y.
PrimStatus formant_postfilter_i16(const std::int16_t* coefs, const std::int16_t* x, std::int32_t* y,
                                  std::int16_t* mem)
{
    if (coefs == nullptr || x == nullptr || y == nullptr || mem == nullptr)
        return PRIM_ERR_NULL;
    // Inputs and outputs with their 10 past values in front.
    std::int16_t in[70], v[70];
    for (int i = 0; i < 10; ++i) {
        in[i] = mem[i];
        v[i] = mem[10 + i];
    }
    for (int i = 0; i < 60; ++i)
        in[10 + i] = x[i];
    for (int i = 0; i < 60; ++i) {
        std::uint32_t S = static_cast<std::uint32_t>(8192 * std::int32_t{in[10 + i]});
        for (int k = 1; k <= 10; ++k) {
            // The numerator is negated with saturation: -32768 acts as -32767.
            const std::int32_t b = coefs[k - 1] == -32768 ? -32767 : coefs[k - 1];
            S -= static_cast<std::uint32_t>(b * in[10 + i - k]);
            S += static_cast<std::uint32_t>(std::int32_t{coefs[9 + k]} * v[10 + i - k]);
        }
        const auto s = static_cast<std::int32_t>(S);
        // The limits are those within which 8 * s fits 32 bits: 8 * 268435455 = 2147483640.
        if (s > 268435455) {
            y[i] = INT32_MAX;
            v[10 + i] = 32767;
        } else if (s < -268435456) {
            y[i] = INT32_MIN;
            v[10 + i] = -32768;
        } else {
            y[i] = 8 * s;
            v[10 + i] = sat16((std::int64_t{8} * s + 32768) >> 16);
        }
    }
    for (int i = 0; i < 10; ++i) {
        mem[i] = in[60 + i];
        mem[10 + i] = v[60 + i];
    }
    return PRIM_OK;
}

// Adds a times the previous sample to each sample, with a in Q15. y_prev holds 61 values, the
// first being the one before the block.
PrimStatus tilt_compensate_i16(std::int16_t a, const std::int32_t* y_prev, std::int16_t* out)
{
    if (y_prev == nullptr || out == nullptr)
        return PRIM_ERR_NULL;
    // 2a kept to 16 bits: a = 16384 acts like -16384.
    const auto c = static_cast<std::int16_t>(2 * a);
    for (int j = 0; j < 60; ++j) {
        // The cap is INT32_MAX - 32768, so that the rounding below cannot overflow.
        const std::int32_t prev = y_prev[j] < 2147450879 ? y_prev[j] : 2147450879;
        const std::int32_t r = (prev + 32768) >> 16;
        const std::int64_t t = std::int64_t{y_prev[j + 1]} + std::int64_t{c} * r;
        if (t > INT32_MAX)
            out[j] = 32767;
        else if (t < INT32_MIN)
            out[j] = -32768;
        else
            out[j] = sat16((t + 32768) >> 16);
    }
    return PRIM_OK;
}

PrimStatus gain_control_i16(std::int32_t E_in, std::int16_t* x, std::int16_t* g)
{
    if (x == nullptr || g == nullptr)
        return PRIM_ERR_NULL;
    if (E_in < 0)
        return PRIM_ERR_NEGATIVE;
    std::int32_t E = 0;
    energy_i16(x, 60, 2, &E);
    const std::int32_t Ep = E <= 1073741823 ? 2 * E : INT32_MAX;

    std::int32_t target = 4096;  // energy ratio one
    // With no energy on either side there is no ratio to form, and the target stays at one.
    if (Ep != 0 && E_in != 0) {
        const int nb = norm_shift_i32(Ep);
        const int na = norm_shift_i32(E_in);
        const std::int32_t B = static_cast<std::int32_t>(static_cast<std::uint32_t>(Ep) << nb);
        const std::int32_t A = static_cast<std::int32_t>(static_cast<std::uint32_t>(E_in) << na);
        const auto q = static_cast<std::int16_t>((A >> 2) / (B >> 16));
        // G becomes E_in / Ep in Q24, so its root is in Q12. For E_in = 4 Ep, q = 16384 and f = 3
        // give G = 2^26 and a target of 8192.
        const int f = na - nb + 5 > 0 ? na - nb + 5 : 0;
        // f is at most 36 (na <= 31), so the right shift stays below 32.
        const std::int32_t G = f <= 15 ? std::int32_t{q} * (1 << (15 - f)) : std::int32_t{q} >> (f - 15);
        target = even_sqrt(G);
    }
    std::int16_t gs = *g;
    for (int i = 0; i < 60; ++i) {
        // Moves the gain a sixteenth of the way to the target per sample, which avoids jumps: 4096
        // heading for 8192 becomes 4352. Only gs carries over to the next call, not the 17/16
        // larger gp.
        gs = static_cast<std::int16_t>((15 * std::int32_t{gs} + target + 8) >> 4);
        const auto gp = static_cast<std::int16_t>(gs + (gs >> 4));
        x[i] = sat16((std::int32_t{gp} * x[i] + 1024) >> 11);
    }
    *g = gs;
    return PRIM_OK;
}
