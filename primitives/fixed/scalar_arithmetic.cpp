// Scalar fixed-point arithmetic of the integer G.729 family: truncating
// narrowing and products, the low half of a Q31 product, normalisation, and
// log2 / 2^x / 1/sqrt(x) on 16-bit mantissa and exponent pairs by table
// interpolation; also the exact 64-bit energy and the small median.
#include "primitives/fixed/bodies.h"
#include "primitives/fixed/fixed_prims.h"
#include "primitives/fixed/g729_tables.h"

namespace {

constexpr std::int16_t low16(std::uint32_t v)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
}

constexpr std::int32_t MEDIAN_MAX = 8;

}  // namespace

PrimStatus narrow_trunc_i32_i16(const std::int32_t* src, std::int16_t* dst, std::int32_t n, std::int32_t s)
{
    if (src == nullptr || dst == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    if (s < 0)
        return PRIM_ERR_SHIFT;
    // A shift of 32 or more leaves the sign, as a vector shift does.
    FIXED_BODIES.narrow_trunc(src, dst, n, s > 31 ? 31 : static_cast<int>(s));
    return PRIM_OK;
}

void narrow_trunc_scalar(const std::int32_t* src, std::int16_t* dst, std::int32_t n, int s)
{
    for (std::int32_t i = 0; i < n; ++i)
        dst[i] = low16(static_cast<std::uint32_t>(src[i] >> s));
}

PrimStatus mul_shift_trunc_i16(const std::int16_t* a, const std::int16_t* b, std::int16_t* dst, std::int32_t n,
                               std::int32_t s)
{
    if (a == nullptr || b == nullptr || dst == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    const int sh = static_cast<int>(s & 31);
    for (std::int32_t i = 0; i < n; ++i)
        dst[i] = low16(static_cast<std::uint32_t>((std::int32_t{a[i]} * b[i]) >> sh));
    return PRIM_OK;
}

PrimStatus mpy32_low16_i32(const std::int32_t* x, const std::int32_t* y, std::int16_t* dst, std::int32_t n)
{
    if (x == nullptr || y == nullptr || dst == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t xh = x[i] >> 16, xl = (x[i] >> 1) & 0x7FFF;
        const std::int32_t yh = y[i] >> 16, yl = (y[i] >> 1) & 0x7FFF;
        // v reaches 2^30 + 2^16 at most; only its doubling can wrap.
        const std::int32_t v = xh * yh + ((xh * yl) >> 15) + ((xl * yh) >> 15);
        dst[i] = low16(2u * static_cast<std::uint32_t>(v));
    }
    return PRIM_OK;
}

PrimStatus normalize_i32(std::int32_t* x, std::int16_t* shifts, std::int32_t n)
{
    if (x == nullptr || shifts == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    for (std::int32_t i = 0; i < n; ++i) {
        if (x[i] == 0) {
            shifts[i] = 0;
        } else if (x[i] == -1) {
            x[i] = INT32_MIN;
            shifts[i] = 31;
        } else {
            const int c = norm_shift_i32(x[i]);
            x[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(x[i]) << c);
            shifts[i] = static_cast<std::int16_t>(c);
        }
    }
    return PRIM_OK;
}

void log2_i32(std::int32_t x, std::int16_t* exponent, std::int16_t* fraction)
{
    if (x <= 0) {
        *exponent = 0;
        *fraction = 0;
        return;
    }
    const int c = norm_shift_i32(x);
    const std::int32_t y = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << c);
    const auto i = static_cast<std::size_t>((y >> 25) - 32);
    const std::int32_t a = (y >> 10) & 0x7FFF;
    const std::int32_t t0 = LOG2_TABLE[i], t1 = LOG2_TABLE[i + 1];
    *exponent = static_cast<std::int16_t>(30 - c);
    *fraction = static_cast<std::int16_t>((t0 * 32768 - (t0 - t1) * a) >> 15);
}

std::int32_t pow2_i32(std::int16_t exponent, std::int16_t fraction)
{
    std::int32_t e = exponent, f = fraction;
    if (f < 0) {
        // A negative fraction would index below the table.
        e -= 1;
        f += 32768;
    }
    const auto i = static_cast<std::size_t>(f >> 10);
    const std::int32_t a2 = 2 * ((f << 5) & 0x7FFF);
    const std::int32_t p0 = POW2_TABLE[i], p1 = POW2_TABLE[i + 1];
    // 2^30 <= L < 2^31.
    const std::int32_t L = p0 * 65536 - a2 * (p0 - p1);
    const std::int32_t d = 30 - e;
    if (d < 0)
        return INT32_MAX;
    if (d == 0)
        return L;
    if (d > 31)
        return 0;
    return (L >> d) + ((L >> (d - 1)) & 1);
}

void inv_sqrt_norm_i32(std::int32_t* mantissa, std::int16_t* exponent)
{
    std::int32_t m = *mantissa;
    if (m <= 0) {
        *exponent = 0;
        *mantissa = 0x7FFFFFFF;
        return;
    }
    std::int32_t e = *exponent;
    // The table index needs m >= 2^30.
    const int c = norm_shift_i32(m);
    m <<= c;
    e -= c;
    if ((e & 1) != 0)
        m >>= 1;
    const std::int32_t e1 = -((e - 1) >> 1);
    const auto k = static_cast<std::size_t>((m >> 25) - 16);
    const std::int32_t a = (m >> 10) & 0x7FFF;
    *mantissa = INV_SQRT_TABLE.base[k] - std::int32_t{INV_SQRT_TABLE.slope[k]} * a;
    *exponent = static_cast<std::int16_t>(e1);
}

PrimStatus energy_sum64_i16(const std::int16_t* x, std::int32_t n, std::int32_t s, std::int64_t* out)
{
    if (x == nullptr || out == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    *out = FIXED_BODIES.energy_sum(x, n, s <= 0 ? 0 : (s > 15 ? 15 : static_cast<int>(s)));
    return PRIM_OK;
}

std::int16_t median_i16(const std::int16_t* x, std::int32_t n)
{
    if (x == nullptr || n < 1 || n > MEDIAN_MAX)
        return 0;
    // Selection from the top, marking each taken value; the one at the
    // highest index goes first among equals. A taken flag, not a sentinel
    // value, so that -32768 is a value like any other.
    bool taken[MEDIAN_MAX] = {};
    std::int32_t ix = 0;
    for (std::int32_t i = 0; i <= (n >> 1); ++i) {
        ix = -1;
        for (std::int32_t j = 0; j < n; ++j)
            if (!taken[j] && (ix < 0 || x[j] >= x[ix]))
                ix = j;
        taken[ix] = true;
    }
    return x[ix];
}
