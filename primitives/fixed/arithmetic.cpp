// Fixed-point vector arithmetic: plain, even-index and autoscaled dot
// products, shifted products, the truncating weighted sum, bandwidth
// expansion, the Q31 lag window, the pairwise average, the Gaussian noise
// generator and the vector inverse square root.
#include "primitives/fixed/bodies.h"
#include "primitives/fixed/fixed_prims.h"

namespace {

// Shifts of 32 or more act as 31: the sum has nothing left but its sign.
inline int cap31(std::int32_t s)
{
    // Shifting a 32-bit value by 32 or more is undefined in C++, hence the limit.
    return s > 31 ? 31 : static_cast<int>(s);
}

// sat16((p + r) >> s) with the addition of the rounding term wrapping in 32
// bits (only a product of 2^30 with s = 31 reaches the wrap).
inline std::int16_t round_shift(std::int32_t p, int s)
{
    // The test on s avoids a shift by -1. Halves round upwards: with s = 1, 3 gives (3 + 1) >> 1 =
    // 2 and -3 gives (-3 + 1) >> 1 = -1.
    const std::uint32_t r = s > 0 ? std::uint32_t{1} << (s - 1) : 0u;
    return sat16(static_cast<std::int32_t>(static_cast<std::uint32_t>(p) + r) >> s);
}

// Shared frame of the shifted products: checks pointers, then size, then shift, and calls each(i,
// sh) with the capped shift. On an error the callback does not run, so the output is untouched.
// The pointers serve only for the null check.
template <class Element>
PrimStatus checked_shift(const void* a, const void* b, std::int32_t n, std::int32_t s, Element each)
{
    if (a == nullptr || b == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    if (s < 0)
        return PRIM_ERR_SCALE;
    const int sh = cap31(s);
    for (std::int32_t i = 0; i < n; ++i)
        each(i, sh);
    return PRIM_OK;
}

// One step of the noise generator's congruential seed.
inline std::int16_t next_seed(std::int16_t s)
{
    // Only the low 16 bits survive, read back as signed: 0 leads to 13849, and that to -26722. The
    // SSE2 noise body relies on the same recurrence to jump ahead.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(s) * 31821u + 13849u));
}

}  // namespace

// The sum is narrowed by a cast, not saturated as in the even-index form. Pointers are not checked
// here, and n < 1 gives 0.
void dot_product_i16(const std::int16_t* a, const std::int16_t* b, std::int32_t n, std::int32_t* out)
{
    *out = n < 1 ? 0 : static_cast<std::int32_t>(FIXED_BODIES.corr_sum(a, b, n));
}

PrimStatus dot_product_even_i16(const std::int16_t* a, const std::int16_t* b, std::int32_t n, std::int32_t* out)
{
    if (a == nullptr || b == nullptr || out == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    // The doubled sum is held in 64 bits, so comparing it with its saturated value detects
    // overflow. The saturated result is written even when the warning is returned.
    const std::int64_t T = 2 * FIXED_BODIES.even_dot_sum(a, b, n);
    *out = sat32(T);
    return *out == T ? PRIM_OK : PRIM_WARN_OVERFLOW;
}

// Recomputes the whole sum with larger input shifts until it fits 32 bits. Four samples of 32767
// in both vectors fail unshifted and with b shifted once; with both shifted once the sum is 8 *
// 16383^2 = 2147221512, returned with a total shift of 2.
PrimStatus dot_product_autoscale_i16(const std::int16_t* a, const std::int16_t* b, std::int32_t n,
                                     std::int32_t* out, std::int32_t* shift_total)
{
    if (a == nullptr || b == nullptr || out == nullptr || shift_total == nullptr)
        return PRIM_ERR_NULL;
    // The count runs in 16 bits: 32768 samples or more would never end.
    if (n < 1 || n > 32767)
        return PRIM_ERR_SIZE;
    int sa = 0, sb = 0;
    // The shifts grow in turn, b first, so sb equals sa or is one larger.
    bool raise_b = true;
    for (;;) {
        std::int64_t T = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            // The doubled term is formed in 32 bits: 2 (-32768)^2 becomes -2^31.
            const std::int32_t p = (a[i] >> sa) * (b[i] >> sb);
            T += static_cast<std::int32_t>(2u * static_cast<std::uint32_t>(p));
        }
        if (T == sat32(T)) {
            *out = static_cast<std::int32_t>(T);
            *shift_total = sa + sb;
            return PRIM_OK;
        }
        // Shifts stop growing long before 16: by then every term is 0 or 2.
        (raise_b ? sb : sa) += 1;
        raise_b = !raise_b;
    }
}

PrimStatus mul_shift_inplace_i16(const std::int16_t* src, std::int16_t* srcdst, std::int32_t n, std::int32_t s)
{
    // Element i depends only on index i, so writing over the input is harmless.
    return checked_shift(src, srcdst, n, s, [&](std::int32_t i, int sh) {
        srcdst[i] = round_shift(std::int32_t{src[i]} * srcdst[i], sh);
    });
}

PrimStatus mul_shift_i16(const std::int16_t* a, const std::int16_t* b, std::int16_t* dst, std::int32_t n,
                         std::int32_t s)
{
    // The helper sees only the two inputs, so the output pointer is checked here.
    if (dst == nullptr)
        return PRIM_ERR_NULL;
    return checked_shift(a, b, n, s,
                         [&](std::int32_t i, int sh) { dst[i] = round_shift(std::int32_t{a[i]} * b[i], sh); });
}

PrimStatus mul_const_shift_inplace_i16(std::int16_t c, std::int16_t* x, std::int32_t n, std::int32_t s)
{
    return checked_shift(x, x, n, s, [&](std::int32_t i, int sh) { x[i] = round_shift(std::int32_t{c} * x[i], sh); });
}

PrimStatus mul_const_shift_i16(const std::int16_t* src, std::int16_t c, std::int16_t* dst, std::int32_t n,
                               std::int32_t s)
{
    return checked_shift(src, dst, n, s,
                         [&](std::int32_t i, int sh) { dst[i] = round_shift(std::int32_t{c} * src[i], sh); });
}

// Each product is shifted before the addition, so fractions are lost separately: with all inputs
// and weights 1 and s = 1 the result is 0 + 0 = 0, where shifting the sum would give 1.
PrimStatus weighted_sum_trunc_i16(const std::int16_t* a, std::int16_t wa, const std::int16_t* b, std::int16_t wb,
                                  std::int16_t* dst, std::int32_t n, std::int32_t s)
{
    if (a == nullptr || b == nullptr || dst == nullptr)
        return PRIM_ERR_NULL;
    if (s < 0)
        return PRIM_ERR_SCALE;
    if (n < 1)
        return PRIM_ERR_SIZE;
    const int sh = cap31(s);
    for (std::int32_t i = 0; i < n; ++i) {
        // Like the rounding form (weighted_sum_i16), the sum wraps in 32 bits.
        const std::uint32_t sum = static_cast<std::uint32_t>((std::int32_t{a[i]} * wa) >> sh) +
                                  static_cast<std::uint32_t>((std::int32_t{b[i]} * wb) >> sh);
        // The wrap needs both products at 2^30 and no shift, that is all four factors at -32768;
        // the sum then turns to -2^31 and the result is -32768.
        dst[i] = sat16(static_cast<std::int32_t>(sum));
    }
    return PRIM_OK;
}

// Multiplies src[i] by the i-th power of g, rounding the power at each step. With s = 15 and g =
// 16384, four samples of 1000 become 1000, 500, 250, 125. dst may equal src, since each element is
// read before it is written.
PrimStatus bandwidth_expand_i16(const std::int16_t* src, std::int16_t g, std::int16_t* dst, std::int32_t n,
                                std::int32_t s)
{
    if (src == nullptr || dst == nullptr)
        return PRIM_ERR_NULL;
    if (s < 0)
        return PRIM_ERR_SCALE;
    if (n < 1)
        return PRIM_ERR_SIZE;
    const int sh = cap31(s);
    const std::int64_t r = sh > 0 ? std::int64_t{1} << (sh - 1) : 0;
    // Unlike round_shift, the rounding saturates instead of wrapping: 2^30 with a shift of 31
    // gives 0 here and -1 there.
    const auto scale = [&](std::int32_t v) { return sh > 0 ? sat32(std::int64_t{v} + r) >> sh : v; };
    dst[0] = src[0];
    std::int16_t w = g;
    for (std::int32_t i = 1; i < n; ++i) {
        // The coefficient saturates; the running power keeps its low 16 bits,
        // so with s = 15 and g = -32768 the square 2^30 comes back as -32768.
        dst[i] = sat16(scale(std::int32_t{src[i]} * w));
        w = static_cast<std::int16_t>(scale(std::int32_t{w} * g));
    }
    return PRIM_OK;
}

PrimStatus lag_window_i32(std::int32_t* r, std::int32_t n)
{
    if (r == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    // Checked before the window table is indexed.
    if (n > 12)
        return PRIM_ERR_BAD_ARG;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t x = r[i], w = LAG_WINDOW_Q31[static_cast<std::size_t>(i)];
        // Splits each factor into a signed upper half and the next 15 bits, dropping the lowest
        // bit, so that the partial products fit 32 bits.
        const std::int32_t xh = x >> 16, xl = (x >> 1) & 0x7FFF;
        const std::int32_t wh = w >> 16, wl = (w >> 1) & 0x7FFF;
        const auto p1 = static_cast<std::int16_t>((xh * wl) >> 15);
        const auto p2 = static_cast<std::int16_t>((xl * wh) >> 15);
        // The product of the two low parts is left out. Doubling restores the Q31 scale: 2^30
        // times 2^30 gives 2 * 2^28 = 2^29, or 0.5 * 0.5 = 0.25.
        const std::uint32_t v = static_cast<std::uint32_t>(xh * wh) + static_cast<std::uint32_t>(p1) +
                                static_cast<std::uint32_t>(p2);
        r[i] = static_cast<std::int32_t>(2u * v);
    }
    return PRIM_OK;
}

PrimStatus average_i16(const std::int16_t* a, const std::int16_t* b, std::int16_t* dst, std::int32_t n)
{
    if (a == nullptr || b == nullptr || dst == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    // Checks are done here because the selected body does none of its own.
    FIXED_BODIES.average(a, b, dst, n);
    return PRIM_OK;
}

PrimStatus gaussian_noise_i16(std::int16_t* seed, std::int16_t* dst, std::int32_t n)
{
    if (seed == nullptr || dst == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    FIXED_BODIES.gaussian(seed, dst, n);
    return PRIM_OK;
}

PrimStatus inv_sqrt_i32(std::int32_t* x, std::int32_t n)
{
    if (x == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    for (std::int32_t i = 0; i < n; ++i) {
        // Zero and negative inputs have no inverse root and cannot be normalised; they get a fixed
        // large result.
        if (x[i] <= 0) {
            x[i] = 0x3FFFFFFF;
            continue;
        }
        const int c = norm_shift_i32(x[i]);
        std::int32_t y = static_cast<std::int32_t>(static_cast<std::uint32_t>(x[i]) << c);
        const int e = 30 - c;
        // The root halves the exponent, so an even e moves one bit into the mantissa. For x = 4, c
        // = 28 and e = 2, so y becomes 2^29, k = 0 and e1 = 2; x = 1 reaches the same table entry
        // with e1 = 1, twice the result.
        if ((e & 1) == 0)
            y >>= 1;
        const int e1 = (e >> 1) + 1;
        // The top bits of y pick the segment, 0 to 15 for a halved y and 16 to 47 otherwise; the
        // 15 bits below them interpolate down along the slope.
        const auto k = static_cast<std::size_t>((y >> 25) - 16);
        const std::int32_t frac = (y >> 10) & 0x7FFF;
        x[i] = (INV_SQRT_TABLE.base[k] - std::int32_t{INV_SQRT_TABLE.slope[k]} * frac) >> e1;
    }
    return PRIM_OK;
}

// Products go in pairs to alternating lanes: 0 and 1 to the first, 2 and 3 to the second. Lanes
// wrap and only their final sum saturates, so an overflowed result depends on this grouping; the
// SSE2 body must keep it.
std::int32_t lane2_dot_sat_scalar(const std::int16_t* a, const std::int16_t* b, std::int32_t n)
{
    std::uint32_t s[2] = {0, 0};
    for (std::int32_t k = 0; k < n; ++k)
        s[(k >> 1) & 1] += static_cast<std::uint32_t>(std::int32_t{a[k]} * b[k]);
    return sat32(std::int64_t{static_cast<std::int32_t>(s[0])} + static_cast<std::int32_t>(s[1]));
}

std::int32_t lane4_dot_sat_scalar(const std::int16_t* a, const std::int16_t* b, std::int32_t n)
{
    std::uint32_t s[4] = {0, 0, 0, 0};
    for (std::int32_t k = 0; k < n; ++k)
        s[(k >> 1) & 3] += static_cast<std::uint32_t>(std::int32_t{a[k]} * b[k]);
    // Folding modulo 2^32 leaves the same two partial sums as the two-lane form.
    const auto even = static_cast<std::int32_t>(s[0] + s[2]);
    const auto odd = static_cast<std::int32_t>(s[1] + s[3]);
    return sat32(std::int64_t{even} + odd);
}

std::int64_t even_dot_sum_scalar(const std::int16_t* a, const std::int16_t* b, std::int32_t n)
{
    std::int64_t S = 0;
    for (std::int32_t i = 0; i < n; i += 2)
        S += std::int32_t{a[i]} * b[i];
    return S;
}

// (a >> 1) + (b >> 1) always fits 16 bits.
void average_scalar(const std::int16_t* a, const std::int16_t* b, std::int16_t* dst, std::int32_t n)
{
    // Each input loses its low bit before the addition: 3 and 5 give 1 + 2 = 3.
    for (std::int32_t i = 0; i < n; ++i)
        dst[i] = static_cast<std::int16_t>((a[i] >> 1) + (b[i] >> 1));
}

// Each sample is the sum of 12 draws, which makes it roughly bell-shaped. The sum stays within 12
// * 32768, so after the shift by 7 the sample lies within 3072 of zero. The final seed is stored
// for the next call, and the SSE2 body uses this one for its last samples.
void gaussian_scalar(std::int16_t* seed, std::int16_t* dst, std::int32_t n)
{
    std::int16_t s = *seed;
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t sum = 0;
        for (int k = 0; k < 12; ++k) {
            s = next_seed(s);
            sum += s;
        }
        dst[i] = static_cast<std::int16_t>(sum >> 7);
    }
    *seed = s;
}
