// Result codes shared by every routine of the two primitive libraries.
// Zero is success, a negative value an error (nothing written), a positive
// value a warning (outputs written).
#pragma once

#include <cstdint>

using PrimStatus = std::int32_t;

enum : PrimStatus {
    PRIM_OK = 0,
    PRIM_ERR_NEGATIVE = -5,
    PRIM_ERR_SIZE = -6,
    PRIM_ERR_BAD_ARG = -7,
    PRIM_ERR_NULL = -8,
    PRIM_ERR_MEMORY = -9,
    PRIM_ERR_DIVISOR = -10,
    PRIM_ERR_RANGE = -11,
    PRIM_ERR_SCALE = -13,
    PRIM_ERR_FFT_ORDER = -15,
    PRIM_ERR_FFT_FLAG = -16,
    PRIM_ERR_CONTEXT = -17,
    PRIM_ERR_ORDER = -25,
    PRIM_ERR_SHIFT = -32,
    PRIM_ERR_NO_SSE = -9998,
    PRIM_WARN_OVERFLOW = 12,
    PRIM_WARN_UNSTABLE = 13,
};
