/*
 * Block copy and dot product over 16-bit words; a count of zero or less touches no memory.
 */
#include "codec/g7221/basic_ops.h"

#include <cstring>

int siren_copy_i16(int16_t* dst, const int16_t* src, int n) {
    if (n > 0) std::memcpy(dst, src, sizeof(int16_t) * static_cast<size_t>(n));
    return n;
}

int32_t siren_dot_i16(const int16_t* a, const int16_t* b, int n) {
    uint32_t sum = 0;
    // Summed unsigned, since signed overflow would be undefined.
    for (int i = 0; i < n; ++i) sum += static_cast<uint32_t>(int32_t{a[i]} * b[i]);
    return static_cast<int32_t>(sum);
}
