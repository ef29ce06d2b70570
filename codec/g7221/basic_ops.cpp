#include "codec/g7221/basic_ops.h"

int siren_copy_i16(int16_t* dst, const int16_t* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = src[i];
    return n;
}

int32_t siren_dot_i16(const int16_t* a, const int16_t* b, int n) {
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i) sum += static_cast<uint32_t>(int32_t{a[i]} * b[i]);
    return static_cast<int32_t>(sum);
}
