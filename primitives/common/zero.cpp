/*
 * Zeroes a 16-bit vector once both arguments pass.
 */
#include "primitives/common/zero.h"

#include <cstring>

PrimStatus zero_i16(std::int16_t* dst, std::int32_t n)
{
    if (dst == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    // n is at least 1 here, so the unsigned cast cannot wrap.
    std::memset(dst, 0, static_cast<std::size_t>(n) * sizeof(std::int16_t));
    return PRIM_OK;
}
