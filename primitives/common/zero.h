// Clearing a 16-bit vector, offered by both primitive libraries.
#pragma once

#include "primitives/common/status.h"

#include <cstdint>

// dst[0..n) = 0. -8 for a null dst, -6 for n below 1.
PrimStatus zero_i16(std::int16_t* dst, std::int32_t n);
