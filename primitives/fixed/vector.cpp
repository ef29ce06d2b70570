// 16-bit vector library: saturating element-wise operations, copies, fills,
// extremes, the exact dot product and plain shifts.
#include "primitives/fixed/fixed_prims.h"
#include "primitives/fixed/bodies.h"

#include <cstring>
#include <functional>

namespace {

// Plain left shift of one sample: the low 16 bits survive, s >= 16 clears.
inline std::int16_t plain_left(std::int16_t v, std::int32_t s)
{
    // Also keeps the count below the operand width, past which a C++ shift is undefined.
    if (s >= 16)
        return 0;
    // The unsigned detour gives negative samples a defined left shift. 16385 shifted by 2 is
    // 65540, whose low 16 bits are 4.
    return static_cast<std::int16_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(v)) << s);
}

// Plain arithmetic right shift; s >= 16 leaves only the sign.
inline std::int16_t plain_right(std::int16_t v, std::int32_t s)
{
    // Rounds down, so -3 shifted by 1 is -2, and any negative sample ends at -1 for large counts.
    return static_cast<std::int16_t>(v >> (s >= 16 ? 15 : s));
}

// Each sample is read before the same index is written, so src may equal dst, which the in-place
// entries rely on.
template <std::int16_t (*Shift)(std::int16_t, std::int32_t)>
PrimStatus shift_each(const std::int16_t* src, std::int32_t s, std::int16_t* dst, std::int32_t n)
{
    if (src == nullptr || dst == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    // A negative count is an error, not a shift the other way.
    if (s < 0)
        return PRIM_ERR_SHIFT;
    for (std::int32_t i = 0; i < n; ++i)
        dst[i] = Shift(src[i], s);
    return PRIM_OK;
}

// Largest (std::greater) or smallest (std::less) sample.
template <template <typename> class Beats>
PrimStatus extreme(const std::int16_t* src, std::int32_t n, std::int16_t* out)
{
    if (src == nullptr || out == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    // Starting from the first sample is why an empty input must be rejected above.
    std::int16_t m = src[0];
    for (std::int32_t i = 1; i < n; ++i)
        m = Beats<std::int16_t>{}(src[i], m) ? src[i] : m;
    *out = m;
    return PRIM_OK;
}

// Division by 2^d (1 <= d <= 62) rounding half to even, on a 64-bit value.
inline std::int64_t div_pow2_even(std::int64_t v, int d)
{
    // Adding half less one rounds a tie down; the extra one for an odd quotient pushes it up to
    // the even neighbour. With d = 1, 3 becomes (3 + 0 + 1) >> 1 = 2 and 5 becomes (5 + 0 + 0) >>
    // 1 = 2.
    const std::int64_t odd = (v >> d) & 1;
    return (v + (std::int64_t{1} << (d - 1)) - 1 + odd) >> d;
}

}  // namespace

PrimStatus add_inplace_i16(const std::int16_t* src, std::int16_t* srcdst, std::int32_t n)
{
    if (src == nullptr || srcdst == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    // The sum is formed in 32 bits, where two samples cannot overflow, and then clamped.
    for (std::int32_t i = 0; i < n; ++i)
        srcdst[i] = sat16(std::int32_t{srcdst[i]} + src[i]);
    return PRIM_OK;
}

PrimStatus zero_u8(std::uint8_t* dst, std::int32_t n)
{
    if (dst == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    std::memset(dst, 0, static_cast<std::size_t>(n));
    return PRIM_OK;
}

// Element by element, forward, for every overlap: pitch-repeat concealment
// copies a block onto itself lag samples ahead and relies on the first lag
// samples repeating. (Block copies would only give that for lags of 8 or more.)
PrimStatus copy_i16(const std::int16_t* src, std::int16_t* dst, std::int32_t n)
{
    if (src == nullptr || dst == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    for (std::int32_t i = 0; i < n; ++i)
        dst[i] = src[i];
    return PRIM_OK;
}

// Gives the sum times 2^-sf, clamped to 32 bits: a positive sf divides with ties to even, a
// negative one multiplies. Shifts beyond 31 either way act as 31.
PrimStatus dot_product_sf_i16(const std::int16_t* a, const std::int16_t* b, std::int32_t n,
                              std::int32_t* out, std::int32_t sf)
{
    if (a == nullptr || b == nullptr || out == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    const std::int64_t S = FIXED_BODIES.dot_sum(a, b, n);
    if (sf == 0) {
        *out = sat32(S);
    } else if (sf > 0) {
        *out = sat32(div_pow2_even(S, sf > 31 ? 31 : sf));
    } else {
        // Negated in 64 bits because the negative of INT32_MIN does not fit in 32.
        const std::int64_t s = -static_cast<std::int64_t>(sf) > 31 ? 31 : -static_cast<std::int64_t>(sf);
        // Comparing with the shifted limit first keeps the product in range. For sf = -4 the limit
        // is 134217727: that sum gives 2147483632, one more gives INT32_MAX.
        if (S > (std::int64_t{INT32_MAX} >> s))
            *out = INT32_MAX;
        else if (S < (std::int64_t{INT32_MIN} >> s))
            *out = INT32_MIN;
        else
            *out = static_cast<std::int32_t>(S * (std::int64_t{1} << s));
    }
    return PRIM_OK;
}

std::int64_t dot_product_sum_scalar(const std::int16_t* a, const std::int16_t* b, std::int32_t n)
{
    // A product is at most 2^30 in size and n is below 2^31, so the sum stays under 2^61 and
    // cannot overflow.
    std::int64_t S = 0;
    for (std::int32_t i = 0; i < n; ++i)
        S += std::int32_t{a[i]} * b[i];
    return S;
}

PrimStatus max_i16(const std::int16_t* src, std::int32_t n, std::int16_t* out)
{
    return extreme<std::greater>(src, n, out);
}

PrimStatus min_i16(const std::int16_t* src, std::int32_t n, std::int16_t* out)
{
    return extreme<std::less>(src, n, out);
}

PrimStatus mul_const_sf_i16(const std::int16_t* src, std::int16_t c, std::int16_t* dst, std::int32_t n,
                            std::int32_t sf)
{
    if (src == nullptr || dst == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    // Every |product| is at most 2^30, so beyond sf 30 the rounded quotient is 0.
    if (c == 0 || sf > 30) {
        // At sf 31 the largest product, 2^30, is exactly one half, and the tie goes to the even 0.
        for (std::int32_t i = 0; i < n; ++i)
            dst[i] = 0;
        return PRIM_OK;
    }
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t p = std::int32_t{c} * src[i];
        // For sf from -1 to -15 the product is clamped before scaling, so the multiplication fits
        // 32 bits; the second clamp gives the same result as scaling first. With p = 40000 and sf
        // = -1, 32767 * 2 clamps to 32767. Below -15 any nonzero product passes the 16-bit range,
        // so its sign alone decides.
        std::int16_t v;
        if (sf == 0)
            v = sat16(p);
        else if (sf > 0)
            v = sat16(div_pow2_even(p, sf));
        else if (sf >= -15)
            v = sat16(std::int32_t{sat16(p)} * (std::int32_t{1} << -sf));
        else
            v = p == 0 ? std::int16_t{0} : (p > 0 ? std::int16_t{32767} : std::int16_t{-32768});
        dst[i] = v;
    }
    return PRIM_OK;
}

PrimStatus mul_const_inplace_i16(std::int16_t c, std::int16_t* x, std::int32_t n)
{
    if (x == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    if (c == 1)
        return PRIM_OK;
    // Clamping matters even for c = -1, where -32768 becomes 32767.
    for (std::int32_t i = 0; i < n; ++i)
        x[i] = sat16(std::int32_t{c} * x[i]);
    return PRIM_OK;
}

PrimStatus shift_left_i16(const std::int16_t* src, std::int32_t s, std::int16_t* dst, std::int32_t n)
{
    return shift_each<plain_left>(src, s, dst, n);
}

PrimStatus shift_left_inplace_i16(std::int32_t s, std::int16_t* x, std::int32_t n)
{
    return shift_left_i16(x, s, x, n);
}

PrimStatus shift_right_i16(const std::int16_t* src, std::int32_t s, std::int16_t* dst, std::int32_t n)
{
    return shift_each<plain_right>(src, s, dst, n);
}

PrimStatus shift_right_inplace_i16(std::int32_t s, std::int16_t* x, std::int32_t n)
{
    return shift_right_i16(x, s, x, n);
}
