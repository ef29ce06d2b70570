// Levinson-Durbin recursion and LPC-to-LSP conversion of the encoder.
#include "primitives/fixed/fixed_prims.h"

namespace {

inline std::int32_t wrap_add(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// |v| with |-2^31| held at 2^31 - 1.
inline std::int32_t abs_sat(std::int32_t v)
{
    return v == INT32_MIN ? INT32_MAX : (v < 0 ? -v : v);
}

// Position of a root between grid points base and base + 1 from the values
// at the two ends (of opposite signs), in 1/128 of a grid step.
std::int16_t interpolate(std::int32_t lower, std::int32_t upper, std::int32_t base)
{
    const std::int32_t lo = abs_sat(lower), hi = abs_sat(upper);
    const std::int32_t S = sat32(std::int64_t{lo} + hi);
    if (S == 0)
        return static_cast<std::int16_t>(128 * base);  // cannot happen for values of opposite signs
    const int sh = norm_shift_i32(S);
    const std::int32_t f = ((lo << sh) >> 9) / ((S << sh) >> 16);
    return static_cast<std::int16_t>(128 * base + f);
}

// The six scaled words c0..c5 of one polynomial (0 = P, 1 = Q) evaluated as
// c5 + c4 cos w + ... + c0 cos 5w at w = pi j / 256, times 2^15.
struct Polynomials {
    std::int16_t c[12];  // cp0, cq0, cp1, cq1, ..., cp5, cq5

    std::int64_t sum(int poly, int j) const
    {
        std::int64_t s = 0;
        for (int m = 0; m < 6; ++m)
            s += std::int32_t{LSP_GRID_COSINES[static_cast<std::size_t>(j)][static_cast<std::size_t>(m)]} *
                 c[2 * (5 - m) + poly];
        return s;
    }
    std::int32_t saturated(int poly, int j) const { return sat32(2 * sum(poly, j)); }
    std::int32_t wrapped(int poly, int j) const
    {
        return static_cast<std::int32_t>(2u * static_cast<std::uint32_t>(sum(poly, j)));
    }
};

}  // namespace

PrimStatus levinson_durbin_i16(const std::int16_t* r, std::uint16_t* history, std::int16_t* error,
                               std::int16_t* lpc)
{
    if (r == nullptr || lpc == nullptr || error == nullptr || history == nullptr)
        return PRIM_ERR_NULL;
    std::int16_t a[10] = {};
    std::int32_t E = r[0];
    std::uint32_t hist = *history;
    int i = 0;
    for (; i < 10; ++i) {
        std::uint32_t s = static_cast<std::uint32_t>(std::int32_t{r[i + 1]} * 8192);
        for (int j = 0; j < i; ++j)
            s -= static_cast<std::uint32_t>(std::int32_t{a[j]} * r[i - j]);
        const auto acc = static_cast<std::int32_t>(8u * s);
        // |-2^31| stays -2^31 and so passes the test below.
        const auto mag = static_cast<std::int32_t>(acc < 0 ? 0u - static_cast<std::uint32_t>(acc)
                                                           : static_cast<std::uint32_t>(acc));
        // An error energy that is not positive would divide by zero (or by a
        // negative value) below: the recursion stops there as at its
        // stability limit.
        if (E <= 0 || mag >= E * 65536)
            break;
        std::int32_t kq = (mag >> 1) / E;
        if (acc >= 0)
            kq = -kq;
        const auto k = static_cast<std::int16_t>(kq);
        const auto ai = static_cast<std::int16_t>((2 - k) >> 2);
        if (i == 1)
            hist = (hist << 1) | (k > 31130 ? 1u : 0u);
        const std::int64_t v64 = 2 * std::int64_t{acc >> 16} * k + ((std::int64_t{acc & 0xFFFF} * k) >> 15);
        const std::int32_t v = sat32(v64);
        const auto t = static_cast<std::int32_t>((static_cast<std::uint32_t>(E) << 16) +
                                                 static_cast<std::uint32_t>(v) + 0x8000u);
        E = static_cast<std::int16_t>(t >> 16);
        std::int16_t saved[10];
        for (int j = 0; j < i; ++j)
            saved[j] = a[j];
        for (int j = 0; j < i; ++j) {
            const std::uint32_t u = static_cast<std::uint32_t>(std::int32_t{saved[j]} * 32768) +
                                    static_cast<std::uint32_t>(std::int32_t{k} * saved[i - 1 - j]) + 0x4000u;
            a[j] = static_cast<std::int16_t>(static_cast<std::int32_t>(u) >> 15);
        }
        a[i] = ai;
    }
    if (i < 10)
        hist = (hist << 1) | 1u;  // stopped at step i; a[i..9] stay 0
    *history = static_cast<std::uint16_t>(hist);
    *error = static_cast<std::int16_t>(E);
    for (int k = 0; k < 10; ++k)
        lpc[k] = a[k];
    return PRIM_OK;
}

PrimStatus lpc_to_lsp_i16(const std::int16_t* lpc, const std::int16_t* previous_lsp, std::int16_t* lsp)
{
    if (lpc == nullptr || previous_lsp == nullptr || lsp == nullptr)
        return PRIM_ERR_NULL;
    if (lpc_to_lsp_roots_i16(lpc, lsp) != 0)
        for (int k = 0; k < 10; ++k)
            lsp[k] = previous_lsp[k];
    return PRIM_OK;
}

std::int32_t lpc_to_lsp_roots_i16(const std::int16_t* lpc, std::int16_t* lsp)
{
    // Bandwidth expansion by 0.994^k, into lsp as the work area.
    mul_shift_i16(lpc, LSP_BANDWIDTH_EXPANSION.data(), lsp, 10, 15);
    const std::int16_t* b = lsp;

    // A(z) + z^-11 A(1/z) divided by 1 + 1/z, and A(z) - z^-11 A(1/z) by
    // 1 - 1/z; 8192 is 1.0 of the Q13 coefficients.
    std::int32_t p[6], q[6];
    p[0] = q[0] = 8192;
    for (int k = 1; k <= 5; ++k) {
        p[k] = -(b[k - 1] + b[10 - k]) - p[k - 1];
        q[k] = -(b[k - 1] - b[10 - k]) + q[k - 1];
    }
    for (int k = 0; k < 5; ++k) {
        p[k] *= 2;
        q[k] *= 2;
    }
    std::int32_t v[12];
    for (int k = 0; k < 6; ++k) {
        v[2 * k] = p[k];
        v[2 * k + 1] = q[k];
    }
    Polynomials poly{};
    block_normalize_i32_i16(v, poly.c, 12);

    // Coarse search every 4 grid points, P and Q alternating at each root.
    int which = 0;
    std::int32_t prev = 0;
    for (int m = 0; m < 6; ++m)
        prev = wrap_add(prev, std::int32_t{poly.c[2 * m]} * 32768);
    int count = 0;
    int j = 4;
    while (j <= 256) {
        const std::int32_t cur = poly.saturated(which, j);
        if ((cur ^ prev) >= 0) {
            prev = cur;
            j += 4;
            continue;
        }
        std::int32_t lower = prev, upper = cur;
        for (int step = 2; step >= 1; --step) {
            const int m = j - step;
            const std::int32_t mid = poly.wrapped(which, m);
            if ((mid ^ lower) < 0) {
                j = m;
                upper = mid;
            } else {
                lower = mid;
            }
        }
        lsp[count] = interpolate(lower, upper, j - 1);
        if (++count == 10)
            return 0;
        which ^= 1;
        prev = poly.saturated(which, j);
        j += 4;
    }
    return lsp_roots_fine_i16(poly.c, lsp);
}

std::int32_t lsp_roots_fine_i16(const std::int16_t* coefficients, std::int16_t* lsp)
{
    const auto W = [&](int which, int i) {
        // d5 T[0], d4 T[i], ..., d0 T[5i], saturating after each term.
        std::int32_t acc = 0;
        for (int m = 0; m < 6; ++m) {
            const std::int32_t d = 2 * std::int32_t{coefficients[2 * (5 - m) + which]};
            acc = sat32(std::int64_t{acc} + d * COSINE_TABLE_512[static_cast<std::size_t>((m * i) % 512)]);
        }
        return acc;
    };
    int which = 0;
    std::int32_t prev = W(which, 0);
    int count = 0;
    // Every grid point up to and including 256 (pi): a root in the last
    // interval is found too.
    for (int i = 1; i <= 256; ++i) {
        std::int32_t cur = W(which, i);
        if ((cur ^ prev) < 0) {
            lsp[count] = interpolate(prev, cur, i - 1);
            if (++count == 10)
                return 0;
            which ^= 1;
            cur = W(which, i);
        }
        prev = cur;
    }
    return 1;
}
