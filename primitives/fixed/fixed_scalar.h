// Scalar helpers shared by the fixed-point primitives and their callers.
#pragma once

#include "primitives/fixed/fixed_tables.h"

#include <cstdint>

constexpr std::int16_t sat16(std::int64_t x)
{
    return static_cast<std::int16_t>(x > 32767 ? 32767 : (x < -32768 ? -32768 : x));
}

constexpr std::int32_t sat32(std::int64_t x)
{
    return static_cast<std::int32_t>(x > INT32_MAX ? INT32_MAX : (x < INT32_MIN ? INT32_MIN : x));
}

// sat32(v * 2^s) for 0 <= s <= 62 without overflowing 64 bits.
constexpr std::int32_t sat32_shl(std::int64_t v, int s)
{
    if (v > (std::int64_t{INT32_MAX} >> s))
        return INT32_MAX;
    if (v < (std::int64_t{INT32_MIN} >> s))
        return INT32_MIN;
    return static_cast<std::int32_t>(v * (std::int64_t{1} << s));
}

// 32 bits to 16 with the half added; the top values would overflow the add.
constexpr std::int16_t round16(std::int32_t v)
{
    return v >= 0x7FFF8000 ? static_cast<std::int16_t>(32767)
                           : static_cast<std::int16_t>((static_cast<std::int64_t>(v) + 0x8000) >> 16);
}

// Left shift that brings x (0..32767) into 16384..32767; 15 for 0.
constexpr std::int16_t norm_shift_i16(std::int32_t x)
{
    const std::uint32_t u = static_cast<std::uint32_t>(x) & 0xFFFFu;
    return (u >> 8) != 0 ? NORM_SHIFT_HI[u >> 8] : NORM_SHIFT_LO[u & 0xFF];
}

// Left shift that brings x > 0 into 2^30..2^31-1; negative values are looked
// up on ~x. 0 and -1 have no normalisation (the lookup gives 31).
constexpr std::int16_t norm_shift_i32(std::int32_t x)
{
    const std::uint32_t u = static_cast<std::uint32_t>(x < 0 ? ~x : x);
    const std::uint32_t hi = u >> 16;
    if (hi != 0)
        return (hi >> 8) != 0 ? NORM_SHIFT_HI[hi >> 8] : NORM_SHIFT_LO[hi];
    const std::uint32_t lo = u & 0xFFFFu;
    return static_cast<std::int16_t>(16 + ((lo >> 8) != 0 ? NORM_SHIFT_HI[lo >> 8] : NORM_SHIFT_LO[lo]));
}
