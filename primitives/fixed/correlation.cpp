// Correlation primitives: many dot products of one vector against shifted
// windows of another, differing in how the windows move and how the 32-bit
// sums are scaled.
#include "primitives/fixed/bodies.h"
#include "primitives/fixed/fixed_prims.h"

namespace {

// Up to this length the block-normalised correlation keeps its lag sums and
// narrows with saturation; longer blocks recompute each sum and keep the low
// 16 bits. The two differ only for a doubled sum of exactly -2^31.
constexpr std::int32_t NORM_SATURATING_MAX = 60;

inline std::int32_t lag_sum(const std::int16_t* a, const std::int16_t* b, std::int32_t n)
{
    return static_cast<std::int32_t>(FIXED_BODIES.corr_sum(a, b, n));
}

inline std::int32_t doubled(std::int32_t v)
{
    return static_cast<std::int32_t>(2u * static_cast<std::uint32_t>(v));
}

}  // namespace

PrimStatus cross_correlation_norm_i16(const std::int16_t* x, const std::int16_t* y, std::int32_t n,
                                      std::int16_t* out)
{
    if (x == nullptr || y == nullptr || out == nullptr)
        return PRIM_ERR_NULL;
    if (n <= 0)
        return PRIM_ERR_SIZE;
    const auto v = [&](std::int32_t i) { return doubled(lag_sum(x, y + i, n - i)); };
    std::int32_t kept[NORM_SATURATING_MAX];
    // |-2^31| is -2^31 and never raises the peak.
    std::int32_t peak = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t vi = v(i);
        if (n <= NORM_SATURATING_MAX)
            kept[i] = vi;
        const std::int32_t a = vi < 0 ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(vi)) : vi;
        peak = a > peak ? a : peak;
    }
    const int l = peak == 0 ? 0 : (norm_shift_i32(peak) < 16 ? norm_shift_i32(peak) : 16);
    const int shift = 18 - l;
    for (std::int32_t i = 0; i < n; ++i) {
        if (n <= NORM_SATURATING_MAX)
            out[i] = sat16(kept[i] >> shift);
        else
            out[i] = static_cast<std::int16_t>(v(i) >> shift);
    }
    return PRIM_OK;
}

PrimStatus cross_correlation_shift_i16(const std::int16_t* a, const std::int16_t* b, std::int32_t n,
                                       std::int32_t* out, std::int32_t s)
{
    if (a == nullptr || b == nullptr || out == nullptr)
        return PRIM_ERR_NULL;
    if (n <= 0)
        return PRIM_ERR_SIZE;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t d = lag_sum(a, b + i, n - i);
        if (s >= 0)
            out[i] = d >> (s >= 32 ? 31 : s);
        else
            out[i] = s <= -32 ? 0 : static_cast<std::int32_t>(static_cast<std::uint32_t>(d) << -s);
    }
    return PRIM_OK;
}

// The open-loop pitch search reads these doubled correlations as its scores:
// they saturate, where a wrapped value would turn a strong lag into a weak one.
void backward_correlation_i16(const std::int16_t* x, const std::int16_t* y, std::int32_t n, std::int32_t* out,
                              std::int32_t count)
{
    for (std::int32_t j = 0; j < count; ++j)
        out[j] = sat32(2 * FIXED_BODIES.dot_sum(x, y - j, n));
}

void forward_correlation_i16(const std::int16_t* t, const std::int16_t* y, std::int32_t n, std::int32_t* out,
                             std::int32_t m)
{
    for (std::int32_t j = 0; j < m; ++j)
        out[j] = doubled(lag_sum(t, y + j, n));
}

PrimStatus template_correlation_i16(const std::int16_t* t, const std::int16_t* y, std::int32_t m,
                                    std::int16_t* out, std::int32_t n)
{
    if (t == nullptr || y == nullptr || out == nullptr)
        return PRIM_ERR_NULL;
    if (m <= 0 || n <= 0)
        return PRIM_ERR_SIZE;
    for (std::int32_t i = 0; i < n; ++i) {
        if (m == 4 && (n & 1) != 0 && i == n - 1) {
            // The lone last output of the four-tap path keeps its low 16 bits.
            const auto S = static_cast<std::uint32_t>(lag_sum(t, y + i, 4));
            out[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(S + 0x4000u) >> 15);
        } else {
            out[i] = sat16((FIXED_BODIES.dot_sum(t, y + i, m) + 0x4000) >> 15);
        }
    }
    return PRIM_OK;
}

// Shifts of 32 or more (or negative) lie outside the operation's use; short
// blocks then give the sign, long ones shift by s modulo 32.
void strided_correlation_i16(const std::int16_t* x, const std::int16_t* y, std::int32_t L, std::int32_t step,
                             std::int16_t* out, std::int32_t count, std::int32_t s)
{
    const auto us = static_cast<std::uint32_t>(s);
    const std::uint32_t r = us == 0 ? 0u : std::uint32_t{1} << ((us - 1) & 31u);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int64_t offset = std::int64_t{i} * step;
        const std::int64_t w = L - offset;
        const std::int32_t S = w > 0 ? lag_sum(x, y + offset, static_cast<std::int32_t>(w)) : 0;
        const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(S) + r);
        if (us < 32)
            out[i] = static_cast<std::int16_t>(v >> us);
        else if (L >= 100)
            out[i] = static_cast<std::int16_t>(v >> (us & 31u));
        else
            out[i] = static_cast<std::int16_t>(v < 0 ? -1 : 0);
    }
}
