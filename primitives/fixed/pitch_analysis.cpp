// Open-loop pitch and harmonic-noise analysis of the encoder: the open-loop
// lag of a half-frame, the lag and gain of the harmonic noise-shaping filter
// of a subframe, and the sliding energies and normalised scores they use.
#include "primitives/fixed/fixed_prims.h"

namespace {

constexpr std::int32_t OPEN_LOOP_LAGS = 125;  // lags 18..142
constexpr std::int32_t MIN_LAG = 18;
// The encoder keeps 145 samples of history before the subframe, and the
// harmonic search reads 3 samples beyond the lag.
constexpr std::int32_t MAX_HARMONIC_OPEN_LOOP_LAG = 145 - 3;

// The shift goes through unsigned so that bits pushed out at the top are dropped rather than
// overflowing a signed value; s must lie in 0..31.
inline std::int32_t shl_wrap(std::int32_t v, int s)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << s);
}

inline int norm_or_zero(std::int32_t v)
{
    return v == 0 ? 0 : norm_shift_i32(v);
}

}  // namespace

// Slides an n-sample window forward one sample at a time, so that out[k] is the energy of
// x[k..k+n-1]. It reads n + count - 1 samples, 244 for n = 120 and count = 125. The running sum is
// kept modulo 2^32, where each subtraction exactly undoes an earlier addition, so no error builds
// up between windows.
void sliding_energy_i16(const std::int16_t* x, std::int32_t n, std::int32_t* out, std::int32_t count)
{
    if (count <= 0)
        return;
    std::uint32_t e = 0;
    for (std::int32_t m = 0; m < n; ++m)
        e += static_cast<std::uint32_t>(std::int32_t{x[m]} * x[m]);
    out[0] = static_cast<std::int32_t>(e);
    for (std::int32_t k = 1; k < count; ++k) {
        e -= static_cast<std::uint32_t>(std::int32_t{x[k - 1]} * x[k - 1]);
        e += static_cast<std::uint32_t>(std::int32_t{x[k - 1 + n]} * x[k - 1 + n]);
        out[k] = static_cast<std::int32_t>(e);
    }
}

void normalized_corr_sq_i16(const std::int32_t* E, const std::int32_t* C, std::int16_t* D, std::int16_t* N,
                            std::int16_t* X, std::int32_t count)
{
    // Energies are read backwards from index 124, so E must hold all 125 entries even when count
    // is smaller.
    const std::int32_t lags = count < OPEN_LOOP_LAGS ? count : OPEN_LOOP_LAGS;
    for (std::int32_t j = 0; j < lags; ++j) {
        if (C[j] <= 0) {
            // Exponent 31 lies above the search's starting 30, so open_loop_pitch_i16 skips this
            // lag before reading D[j], which is not written here.
            N[j] = 0;
            X[j] = 31;
            continue;
        }
        // C^2 / 2E as a mantissa pair and an exponent: (N / D) 2^(31 - X).
        const int s = norm_shift_i32(C[j]);
        const std::int32_t c = round16(shl_wrap(C[j], s));
        const std::int32_t q = c * c;
        std::int32_t n, x;
        // Either shift leaves n at 16384 or more: c = 16384 gives q = 2^28, n = 16384 and x = 2 s
        // + 1.
        if (q >= (1 << 29)) {
            n = q >> 15;
            x = 2 * s;
        } else {
            n = q >> 14;
            x = 2 * s + 1;
        }
        // E runs from the longest lag to the shortest, so lag 18 + j sits at index 124 - j.
        const std::int32_t e = sat32(2 * std::int64_t{E[OPEN_LOOP_LAGS - 1 - j]});
        const int t = norm_or_zero(e);
        const std::int16_t d = round16(shl_wrap(e, t));
        x -= t;
        // Halving n while lowering x keeps the value and puts N / D between about a half and one.
        // Exponents can then be compared before mantissas, a smaller X meaning a higher score.
        if (n >= d) {
            n >>= 1;
            x -= 1;
        }
        D[j] = d;
        N[j] = static_cast<std::int16_t>(n);
        X[j] = static_cast<std::int16_t>(x);
    }
}

PrimStatus open_loop_pitch_i16(const std::int16_t* x, std::int16_t* lag_out)
{
    if (x == nullptr || lag_out == nullptr)
        return PRIM_ERR_NULL;
    std::int32_t E[OPEN_LOOP_LAGS], C[OPEN_LOOP_LAGS];
    sliding_energy_i16(x - 142, 120, E, OPEN_LOOP_LAGS);
    backward_correlation_i16(x, x - MIN_LAG, 120, C, OPEN_LOOP_LAGS);
    std::int16_t D[OPEN_LOOP_LAGS], N[OPEN_LOOP_LAGS], X[OPEN_LOOP_LAGS];
    normalized_corr_sq_i16(E, C, D, N, X, OPEN_LOOP_LAGS);

    std::int32_t b = 0, Xb = 30, Nb = 16384, Db = 32767;
    // Lags are tried shortest first. Twice a lag T lies T >= 18 further on, so a multiple of the
    // best lag has to meet the stricter margin below. If no lag qualifies, b stays 0 and the
    // result is lag 18.
    for (std::int32_t j = 0; j < OPEN_LOOP_LAGS; ++j) {
        if (X[j] > Xb)
            continue;
        // Two or more exponents below the best means about twice its score, which passes both
        // tests; only gaps of 0 and 1 need the cross products.
        if (Xb - X[j] < 2) {
            const std::int32_t P = N[j] * Db;
            const std::int32_t Q = (Nb >> (Xb - X[j])) * D[j];
            if (P <= Q)
                continue;
            // A lag 18 or more past the best must beat it by a third.
            if (j - b >= 18 && P - (P >> 2) <= Q)
                continue;
        }
        b = j;
        Xb = X[j];
        Nb = N[j];
        Db = D[j];
    }
    *lag_out = static_cast<std::int16_t>(b + MIN_LAG);
    return PRIM_OK;
}

PrimStatus harmonic_noise_params_i16(std::int16_t L, const std::int16_t* x, std::int16_t* lag_out,
                                     std::int16_t* gain_out)
{
    if (x == nullptr || lag_out == nullptr || gain_out == nullptr)
        return PRIM_ERR_NULL;
    // The search reads L + 3 samples back; above 142 that passes the history.
    if (L < MIN_LAG || L > MAX_HARMONIC_OPEN_LOOP_LAG)
        return PRIM_ERR_SIZE;
    std::int32_t e0 = 0;
    energy_i16(x, 60, 0, &e0);
    std::int32_t E[7], C[7];
    sliding_energy_i16(x - (L + 3), 60, E, 7);
    backward_correlation_i16(x, x - (L - 3), 60, C, 7);

    std::int32_t M = e0;
    for (int j = 0; j < 7; ++j) {
        const std::int32_t a = C[j] == INT32_MIN ? INT32_MAX : (C[j] < 0 ? -C[j] : C[j]);
        M = (a >> 1) > M ? a >> 1 : M;
        M = E[j] > M ? E[j] : M;
    }
    // One shift for e0, the energies and the halved correlations keeps their ratios intact.
    const int S = norm_or_zero(M);

    int bj = -1;
    std::int32_t bc2 = 1, bd = 32767, bc = 128;
    for (int j = 0; j < 7; ++j) {
        if (C[j] <= 0)
            continue;
        const std::int32_t d = round16(shl_wrap(E[6 - j], S));
        const std::int32_t c = round16(shl_wrap(C[j] >> 1, S));
        const std::int32_t c2 = (c * c + 0x4000) >> 15;
        // Compares c2 / d with the best ratio without dividing; on a tie the shorter lag stays.
        if (std::int64_t{c2} * bd > std::int64_t{bc2} * d) {
            bj = j;
            bc2 = c2;
            bd = d;
            bc = c;
        }
    }
    *gain_out = 0;
    if (bj < 0) {
        *lag_out = L;
        return PRIM_OK;
    }
    *lag_out = static_cast<std::int16_t>(L - 3 + bj);
    const std::int32_t e = round16(shl_wrap(e0, S));
    // The refined lag is already written, so failing this test returns it with gain 0.
    const std::int32_t P = e * bd;
    // The normalised prediction gain must exceed 0.375.
    if ((P >> 2) + (P >> 3) >= bc * bc)
        return PRIM_OK;
    // Also catches bd = 0 before the division. Below one the gain is 10240 bc / bd, rounded: 12000
    // / 24000 gives 5120.
    if (bc >= bd)
        *gain_out = 10240;
    else
        *gain_out = static_cast<std::int16_t>((((bc * 32768) / bd) * 10240 + 16384) >> 15);
    return PRIM_OK;
}
