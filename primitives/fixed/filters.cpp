// General filter family: FIR of any order, Q15 convolution, second- and
// third-order sections with a two-part output history, the symmetric
// three-tap filter, pre- and de-emphasis, the synthesis filter with a 32-bit
// output and the pre-shifted weighted sum.
//
// Filter outputs saturate: sums are formed exactly and clamped where the
// result is taken, instead of wrapping in 32 bits.
#include "primitives/fixed/bodies.h"
#include "primitives/fixed/fixed_prims.h"

namespace {

// Work areas the FIR filter and the convolution keep on the stack.
constexpr std::int32_t MAX_FIR_ORDER = 128;
constexpr std::int32_t MAX_CONVOLUTION = 502;

// The two 16-bit parts of a 32-bit output kept in the section's history.
inline std::int16_t high_part(std::int32_t Y)
{
    return static_cast<std::int16_t>(Y >> 16);
}

inline std::int16_t low_part(std::int32_t Y)
{
    return static_cast<std::int16_t>((Y >> 1) & 0x7FFF);
}

// A 32-bit value scaled by 2^d (d < 0 shifts right), wrapping like the
// 32-bit register it was designed for; |d| >= 32 leaves 0 or the sign.
inline std::int32_t rescale(std::int32_t v, std::int64_t d)
{
    if (d >= 32)
        return 0;
    if (d >= 0)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << d);
    return v >> (d <= -32 ? 31 : -d);
}

// Number of saturating doublings; past 40 every nonzero value saturates.
inline int doublings(std::int64_t k)
{
    return k < 0 ? 0 : (k > 40 ? 40 : static_cast<int>(k));
}

}  // namespace

PrimStatus fir_filter_i16(const std::int16_t* c, std::int16_t order, const std::int16_t* x, std::int16_t* y,
                          std::int32_t n, std::int32_t s)
{
    if (c == nullptr || x == nullptr || y == nullptr)
        return PRIM_ERR_NULL;
    if (order <= 0 || order > MAX_FIR_ORDER || n <= 0 || n < order)
        return PRIM_ERR_SIZE;
    if (s < 0 || s > 15)
        return PRIM_ERR_SCALE;
    // Coefficients reversed, so each output is one dot product with the input.
    std::int16_t rev[MAX_FIR_ORDER + 1];
    for (std::int32_t k = 0; k <= order; ++k)
        rev[k] = c[order - k];
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int64_t S = FIXED_BODIES.dot_sum(rev, x + i - order, order + 1);
        y[i] = round16(sat32_shl(S, 15 - static_cast<int>(s)));
    }
    return PRIM_OK;
}

PrimStatus convolve_q15_i16(const std::int16_t* a, const std::int16_t* b, std::int16_t* y, std::int32_t n)
{
    if (a == nullptr || b == nullptr || y == nullptr)
        return PRIM_ERR_NULL;
    if (n <= 0 || n > MAX_CONVOLUTION)
        return PRIM_ERR_SIZE;
    std::int16_t rev[MAX_CONVOLUTION];
    for (std::int32_t k = 0; k < n; ++k)
        rev[k] = b[n - 1 - k];
    for (std::int32_t j = 0; j < n; ++j)
        y[j] = sat16((FIXED_BODIES.dot_sum(a, rev + n - 1 - j, j + 1) + 16384) >> 15);
    return PRIM_OK;
}

PrimStatus iir23_init_i16(const std::int16_t* a, const std::int16_t* b, std::int32_t order, Iir23State* st)
{
    if (a == nullptr || b == nullptr || st == nullptr)
        return PRIM_ERR_NULL;
    if (order != 2 && order != 3)
        return PRIM_ERR_BAD_ARG;
    st->a0 = a[0];
    st->a1 = a[1];
    st->a2 = a[2];
    st->b0 = b[0];
    st->b1 = b[1];
    st->b2 = b[2];
    st->lo1 = st->lo2 = st->hi1 = st->hi2 = st->x1 = st->x2 = 0;
    if (order == 3) {
        st->a3 = a[3];
        st->b3 = b[3];
        st->lo3 = st->hi3 = st->x3 = 0;
        st->exponent = 0;
    }
    return PRIM_OK;
}

PrimStatus iir23_filter3_i16(const std::int16_t* x, std::int16_t* y, std::int32_t n, Iir23State* st,
                             std::int32_t exponent)
{
    if (x == nullptr || y == nullptr || st == nullptr)
        return PRIM_ERR_NULL;
    if (n <= 0)
        return PRIM_ERR_SIZE;
    if (exponent != st->exponent) {
        // Bring the history to the scale of the new input.
        const std::int64_t d = std::int64_t{st->exponent} - exponent;
        std::int16_t* hi[3] = {&st->hi1, &st->hi2, &st->hi3};
        std::int16_t* lo[3] = {&st->lo1, &st->lo2, &st->lo3};
        std::int16_t* xs[3] = {&st->x1, &st->x2, &st->x3};
        for (int k = 0; k < 3; ++k) {
            const std::int32_t Y = rescale(std::int32_t{*hi[k]} * 65536 + 2 * std::int32_t{*lo[k]}, d);
            *hi[k] = high_part(Y);
            *lo[k] = low_part(Y);
            *xs[k] = round16(rescale(std::int32_t{*xs[k]} * 65536, d));
        }
        st->exponent = exponent;
    }
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int64_t direct = std::int64_t{st->b0} * x[i] + st->b1 * st->x1 + st->b2 * st->x2 + st->b3 * st->x3 +
                                    st->a1 * st->hi1 + st->a2 * st->hi2 + st->a3 * st->hi3;
        const std::int64_t low = (std::int64_t{st->a1} * st->lo1 + st->a2 * st->lo2 + st->a3 * st->lo3 + 8192) >> 14;
        const std::int32_t Y = sat32(4 * (2 * direct + low));
        y[i] = sat16((2 * std::int64_t{Y} + 32768) >> 16);
        st->hi3 = st->hi2;
        st->hi2 = st->hi1;
        st->hi1 = high_part(Y);
        st->lo3 = st->lo2;
        st->lo2 = st->lo1;
        st->lo1 = low_part(Y);
        st->x3 = st->x2;
        st->x2 = st->x1;
        st->x1 = x[i];
    }
    return PRIM_OK;
}

PrimStatus iir23_filter2_i16(std::int16_t* x, std::int32_t n, Iir23State* st, std::int32_t q)
{
    if (x == nullptr || st == nullptr)
        return PRIM_ERR_NULL;
    if (n <= 0)
        return PRIM_ERR_SIZE;
    // q above 15 gives k < 0: Y still doubles once, the output not at all.
    const std::int64_t k = 15 - std::int64_t{q};
    const int first = doublings(k + 1 < 1 ? 1 : k + 1);
    const int second = doublings(k);
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int64_t direct =
            std::int64_t{st->b0} * x[i] + st->b1 * st->x1 + st->b2 * st->x2 + st->a1 * st->hi1 + st->a2 * st->hi2;
        const std::int64_t low = (std::int64_t{st->a1} * st->lo1 + st->a2 * st->lo2 + 8192) >> 14;
        const std::int32_t Y = sat32_shl(2 * direct + low, first);
        st->x2 = st->x1;
        st->x1 = x[i];
        x[i] = round16(sat32_shl(Y, second));
        st->hi2 = st->hi1;
        st->hi1 = high_part(Y);
        st->lo2 = st->lo1;
        st->lo1 = low_part(Y);
    }
    return PRIM_OK;
}

PrimStatus symmetric_fir3_i16(const std::int16_t* c, const std::int16_t* x, std::int16_t* y, std::int32_t n,
                              std::int32_t mode)
{
    if (x == nullptr || c == nullptr || y == nullptr)
        return PRIM_ERR_NULL;
    // Mode 0 reads only inside x: its end samples need a neighbour.
    if (n <= 0 || (mode == 0 && n < 2))
        return PRIM_ERR_SIZE;
    const std::int64_t c0 = c[0], c1 = c[1];
    if (mode == 0) {
        for (std::int32_t i = 1; i < n - 1; ++i)
            y[i] = sat16((32768 * std::int64_t{x[i]} - c1 * (x[i - 1] + x[i + 1]) + 16384) >> 15);
        const std::int64_t first = 32768 * std::int64_t{x[0]} - c1 * x[1];
        const std::int64_t last = 32768 * std::int64_t{x[n - 1]} - c1 * x[n - 2];
        y[0] = round16(sat32(2 * first));
        y[n - 1] = round16(sat32(2 * last));
        return PRIM_OK;
    }
    for (std::int32_t i = 0; i < n; ++i)
        y[i] = sat16((c0 * x[i] - c1 * (x[i - 1] + x[i + 1]) + 16384) >> 15);
    return PRIM_OK;
}

PrimStatus preemphasis_i16(std::int16_t g, std::int16_t* x, std::int32_t n, std::int32_t s, std::int16_t* mem)
{
    if (x == nullptr || mem == nullptr)
        return PRIM_ERR_NULL;
    if (n <= 0)
        return PRIM_ERR_SIZE;
    if (s < 0 || s > 15)
        return PRIM_ERR_SCALE;
    // g = -32768 subtracts a true -1.0 times the previous input.
    std::int16_t prev = *mem;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int16_t cur = x[i];
        x[i] = sat16((32768 * std::int64_t{cur} - std::int64_t{g} * prev + (std::int64_t{1} << s)) >> (s + 1));
        prev = cur;
    }
    *mem = prev;
    return PRIM_OK;
}

PrimStatus synthesis_filter_32_i16(const std::int16_t* a, std::int32_t order, const std::int16_t* x,
                                   std::int32_t* y, std::int32_t n)
{
    if (a == nullptr || x == nullptr || y == nullptr)
        return PRIM_ERR_NULL;
    if (order <= 0 || n <= 0)
        return PRIM_ERR_SIZE;
    for (std::int32_t i = 0; i < n; ++i) {
        // High halves of the past outputs at full weight, their 12 bits below
        // (Y >> 4 & 0xFFF) at 2^-11.
        std::int64_t H = std::int64_t{a[0]} * x[i];
        std::int64_t L = 0;
        for (std::int32_t j = 1; j <= order; ++j) {
            H -= std::int64_t{a[j]} * (y[i - j] >> 16);
            L -= std::int64_t{a[j]} * ((y[i - j] >> 4) & 0xFFF);
        }
        y[i] = sat32(8 * std::int64_t{sat32((L >> 11) + sat32(2 * H))});
    }
    return PRIM_OK;
}

PrimStatus deemphasis_32_i16(std::int16_t g, const std::int32_t* x, std::int16_t* y, std::int32_t n,
                             std::int16_t* mem)
{
    if (x == nullptr || y == nullptr || mem == nullptr)
        return PRIM_ERR_NULL;
    if (n <= 0)
        return PRIM_ERR_SIZE;
    // The input's low 4 bits are dropped.
    const auto coarse = [](std::int32_t v) { return std::int64_t{v & ~15}; };
    const std::int32_t v = sat32(std::int64_t{sat32(4 * coarse(x[0]))} + std::int32_t{g} * *mem);
    y[0] = round16(sat32(4 * std::int64_t{v}));
    for (std::int32_t i = 1; i < n; ++i)
        y[i] = sat16((4 * coarse(x[i]) + std::int32_t{g} * y[i - 1] + 8192) >> 14);
    *mem = y[n - 1];
    return PRIM_OK;
}

PrimStatus deemphasis_i16(std::int16_t g, std::int16_t* x, std::int32_t n, std::int16_t* mem)
{
    if (x == nullptr || mem == nullptr)
        return PRIM_ERR_NULL;
    if (n <= 0)
        return PRIM_ERR_SIZE;
    // The input enters at half scale.
    std::int16_t prev = *mem;
    for (std::int32_t i = 0; i < n; ++i) {
        prev = sat16((16384 * std::int32_t{x[i]} + std::int32_t{g} * prev + 16384) >> 15);
        x[i] = prev;
    }
    *mem = prev;
    return PRIM_OK;
}

void weighted_sum_preshift_i16(const std::int16_t* a, std::int16_t wa, std::int32_t sa, const std::int16_t* b,
                               std::int16_t wb, std::int32_t s, std::int16_t* dst, std::int32_t n, std::int32_t r)
{
    const unsigned ls = static_cast<unsigned>(sa) & 31u, rs = static_cast<unsigned>(s) & 31u;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint32_t sum = (static_cast<std::uint32_t>(std::int32_t{a[i]} * wa) << ls) +
                                  static_cast<std::uint32_t>(std::int32_t{b[i]} * wb) + static_cast<std::uint32_t>(r);
        dst[i] = sat16(static_cast<std::int32_t>(sum) >> rs);
    }
}
