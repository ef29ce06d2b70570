// Autocorrelation and LPC analysis: normalised autocorrelations in 32 and 16
// bits, the strided form of the multipulse search, the autocorrelation of a
// signal with its own past, and the windowed analysis of the encoder.
#include "primitives/fixed/bodies.h"
#include "primitives/fixed/fixed_prims.h"

namespace {

inline std::int32_t shl_wrap32(std::int32_t v, int s)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << s);
}

// The energy primitive with shift 0: exact, or 2^31 - 1 once it overflows.
inline std::int32_t energy(const std::int16_t* x, std::int32_t n)
{
    return sat32(FIXED_BODIES.energy_sum(x, n, 0));
}

// Twice the energy, normalised to 32 bits; shared by the two 16-bit forms.
// E2 = 0 gives norm 0 and lag 0 of 0.
inline std::int32_t normalised_energy(std::int32_t E2, std::int32_t* norm)
{
    *norm = E2 == 0 ? 0 : norm_shift_i32(E2);
    return shl_wrap32(E2, *norm);
}

// Two wrapping lanes of pairwise products (product i in lane (i >> 1) & 1),
// checked after every 32 samples: the first time the two lanes together leave
// the 32-bit range, the result saturates by the sign of the second lane.
std::int32_t two_lane_blocked(const std::int16_t* a, const std::int16_t* b, std::int32_t n)
{
    std::uint32_t lane[2] = {0, 0};
    for (std::int32_t i = 0; i < n; ++i) {
        lane[(i >> 1) & 1] += static_cast<std::uint32_t>(std::int32_t{a[i]} * b[i]);
        if ((i & 31) == 31 || i == n - 1) {
            const auto l0 = static_cast<std::int32_t>(lane[0]), l1 = static_cast<std::int32_t>(lane[1]);
            const std::int64_t t = std::int64_t{l0} + l1;
            if (t != sat32(t))
                return l1 >= 0 ? INT32_MAX : INT32_MIN;
            if (i == n - 1)
                return static_cast<std::int32_t>(t);
        }
    }
    return 0;
}

}  // namespace

PrimStatus autocorr_norm32_i16(const std::int16_t* x, std::int32_t n, std::int32_t* r, std::int32_t count,
                               std::int32_t* norm)
{
    if (x == nullptr || r == nullptr || norm == nullptr)
        return PRIM_ERR_NULL;
    if (n <= 0 || count <= 0)
        return PRIM_ERR_SIZE;
    const std::int32_t E = sat32(FIXED_BODIES.dot_sum(x, x, n));
    // Up to an energy of 2^30 - 1 every shifted value fits 32 bits. Above it
    // the values are saturated and the warning says so; all is written.
    const std::int32_t E1 = sat32(2 * std::int64_t{E} + 1);
    const int nrm = norm_shift_i32(E1);
    r[0] = shl_wrap32(E1, nrm);
    for (std::int32_t k = 1; k < count; ++k)
        r[k] = k < n ? sat32_shl(FIXED_BODIES.dot_sum(x, x + k, n - k), nrm + 1) : 0;
    *norm = nrm;
    return E > 1073741823 ? PRIM_WARN_OVERFLOW : PRIM_OK;
}

PrimStatus autocorr_norm16_i16(const std::int16_t* x, std::int32_t n, std::int16_t* r, std::int32_t count,
                               std::int32_t* norm)
{
    if (x == nullptr || r == nullptr || norm == nullptr)
        return PRIM_ERR_NULL;
    if (n <= 0 || count <= 0)
        return PRIM_ERR_SIZE;
    const std::int32_t E = energy(x, n);
    std::int32_t nrm = 0;
    r[0] = round16(normalised_energy(E < (1 << 30) ? 2 * E : INT32_MAX, &nrm));
    for (std::int32_t k = 1; k < count; ++k) {
        // Products two at a time (each pair exact), the running sum saturating.
        std::int32_t S = 0;
        const std::int32_t len = k < n ? n - k : 0;
        std::int32_t i = 0;
        for (; i + 1 < len; i += 2)
            S = sat32(std::int64_t{S} + std::int32_t{x[i]} * x[i + k] +
                      std::int64_t{std::int32_t{x[i + 1]} * x[i + 1 + k]});
        if (i < len)
            S = sat32(std::int64_t{S} + std::int32_t{x[i]} * x[i + k]);
        r[k] = round16(sat32_shl(S, nrm + 1));
    }
    *norm = nrm;
    return PRIM_OK;
}

void autocorr_norm_i16(const std::int16_t* x, std::int32_t n, std::int32_t step, std::int16_t* r,
                       std::int32_t count, std::int32_t* norm)
{
    const std::int32_t E = energy(x, n);
    std::int32_t nrm = 0;
    r[0] = round16(normalised_energy(2 * (E < 1073741823 ? E : 1073741823), &nrm));
    for (std::int32_t j = 1; j < count; ++j) {
        const std::int64_t k = std::int64_t{j} * step;
        const std::int32_t S = k < n ? FIXED_BODIES.lane2_dot_sat(x, x + k, n - static_cast<std::int32_t>(k)) : 0;
        r[j] = round16(sat32_shl(S, nrm + 1));
    }
    *norm = nrm;
}

// The three paths agree (sat32 of the exact sum) unless a 32-bit lane
// overflows; the path, and so the overflowed result, follows the size.
void autocorr_history_i16(const std::int16_t* x, std::int32_t n, std::int32_t* r, std::int32_t count)
{
    for (std::int32_t j = 0; j < count; ++j) {
        if (n + count >= 250)
            r[j] = sat32(FIXED_BODIES.dot_sum(x, x - j, n));
        else if (n < 60 || n + count > 125)
            r[j] = two_lane_blocked(x, x - j, n);
        else
            r[j] = FIXED_BODIES.lane4_dot_sat(x, x - j, n);
    }
}

PrimStatus lpc_autocorrelation_i16(const std::int16_t* x, std::int16_t* r, std::int32_t* norm)
{
    if (x == nullptr || r == nullptr || norm == nullptr)
        return PRIM_ERR_NULL;
    const std::int32_t E = energy(x, 180);
    // White-noise correction (+1/1024 on lag 0). The windowed input keeps it
    // below 2^31; anything larger is held at 2^31 - 1.
    const std::int32_t Ew = sat32(std::int64_t{E} + (E >> 10));
    if (Ew == 0) {
        *norm = 0;
        for (int k = 0; k <= 10; ++k)
            r[k] = 0;
        return PRIM_OK;
    }
    const int nrm = norm_shift_i32(Ew);
    *norm = nrm;
    r[0] = round16(shl_wrap32(Ew, nrm));
    for (int k = 1; k <= 10; ++k) {
        // |R(k)| <= R(0), so the plain shift cannot overflow.
        const std::int32_t Lk = shl_wrap32(static_cast<std::int32_t>(FIXED_BODIES.corr_sum(x, x + k, 180 - k)), nrm);
        const std::int64_t w = LPC_LAG_WINDOW[static_cast<std::size_t>(k - 1)];
        const std::int64_t v = 2 * w * (Lk >> 16) + ((w * (Lk & 0xFFFF)) >> 15);
        r[k] = round16(sat32(v));
    }
    return PRIM_OK;
}

PrimStatus windowed_autocorrelation_i16(const std::int16_t* x, std::int16_t* exponent, std::int16_t* r)
{
    if (x == nullptr || exponent == nullptr || r == nullptr)
        return PRIM_ERR_NULL;
    std::int16_t y[180];
    std::int32_t s = 3;  // headroom in, shift applied out
    autoscale_i16(x, y, 180, &s);
    mul_shift_inplace_i16(LPC_HAMMING_WINDOW.data(), y, 180, 15);
    std::int32_t nrm = 0;
    lpc_autocorrelation_i16(y, r, &nrm);
    *exponent = static_cast<std::int16_t>(r[0] != 0 ? 2 * s + nrm : 40);
    return PRIM_OK;
}
