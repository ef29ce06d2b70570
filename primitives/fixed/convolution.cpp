// Convolution primitives: the first n outputs of the linear convolution of a
// signal with a response, as 32-bit sums or shifted to 16 bits. Both keep
// the 32-bit wrap of their sums (2^31 comes back as -2^31) and the low 16 bits
// of a shifted output.
#include "primitives/fixed/bodies.h"
#include "primitives/fixed/fixed_prims.h"

namespace {

// Reversed-response work areas: the shifted form reverses up to 160 samples
// (longer inputs are convolved directly); the 32-bit form holds 502.
constexpr std::int32_t SHIFT_REVERSED_MAX = 160;
constexpr std::int32_t CONVOLVE_MAX = 502;

// c_i = sum over m <= i of x[m] h[i-m], modulo 2^32, through the dot-product
// body: rev holds h reversed, so c_i is x[0..i] . rev[n-1-i..n-1].
inline std::int32_t output(const std::int16_t* x, const std::int16_t* rev, std::int32_t n, std::int32_t i)
{
    return static_cast<std::int32_t>(FIXED_BODIES.corr_sum(x, rev + n - 1 - i, i + 1));
}

}  // namespace

PrimStatus convolve_shift_i16(const std::int16_t* x, const std::int16_t* h, std::int16_t* y, std::int32_t n,
                              std::int32_t s)
{
    if (x == nullptr || h == nullptr || y == nullptr)
        return PRIM_ERR_NULL;
    if (s < 0)
        return PRIM_ERR_NEGATIVE;
    if (n <= 0)
        return PRIM_ERR_SIZE;
    if (n > SHIFT_REVERSED_MAX) {
        // Direct sums; a shift of 32 or more counts modulo 32 here.
        for (std::int32_t i = 0; i < n; ++i) {
            std::uint32_t c = 0;
            for (std::int32_t m = 0; m <= i; ++m)
                c += static_cast<std::uint32_t>(std::int32_t{x[m]} * h[i - m]);
            y[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(c) >> (s & 31));
        }
        return PRIM_OK;
    }
    std::int16_t rev[SHIFT_REVERSED_MAX];
    for (std::int32_t k = 0; k < n; ++k)
        rev[k] = h[n - 1 - k];
    // Up to 160 samples a shift of 32 or more leaves the sign.
    const int sh = s >= 32 ? 31 : static_cast<int>(s);
    for (std::int32_t i = 0; i < n; ++i)
        y[i] = static_cast<std::int16_t>(output(x, rev, n, i) >> sh);
    return PRIM_OK;
}

PrimStatus convolve_i16(const std::int16_t* x, const std::int16_t* h, std::int32_t* y, std::int32_t n)
{
    if (x == nullptr || h == nullptr || y == nullptr)
        return PRIM_ERR_NULL;
    if (n <= 0 || n > CONVOLVE_MAX)
        return PRIM_ERR_SIZE;
    std::int16_t rev[CONVOLVE_MAX];
    for (std::int32_t k = 0; k < n; ++k)
        rev[k] = h[n - 1 - k];
    for (std::int32_t i = 0; i < n; ++i)
        y[i] = output(x, rev, n, i);
    return PRIM_OK;
}
