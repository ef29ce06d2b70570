// Saturating 16/32-bit operators the G.722.1 arithmetic is defined in.
// They keep no overflow or carry flag: each result depends on its arguments
// only. Every saturation rule matters for bit-exact output.
#pragma once

#include <cstdint>

namespace siren {

inline int16_t saturate(int32_t x) {
    if (x > 32767) return 32767;
    if (x < -32768) return -32768;
    return static_cast<int16_t>(x);
}

inline int16_t add(int16_t a, int16_t b) { return saturate(int32_t{a} + b); }
inline int16_t sub(int16_t a, int16_t b) { return saturate(int32_t{a} - b); }
inline int16_t negate(int16_t a) { return a == -32768 ? int16_t{32767} : static_cast<int16_t>(-a); }
inline int16_t abs_s(int16_t a) {
    if (a == -32768) return 32767;
    return a < 0 ? static_cast<int16_t>(-a) : a;
}

// Truncating Q15 product; only -1 * -1 overflows.
inline int16_t mult(int16_t a, int16_t b) { return saturate((int32_t{a} * b) >> 15); }

int16_t shr(int16_t a, int16_t n);

inline int16_t shl(int16_t a, int16_t n) {
    if (n < 0) return shr(a, static_cast<int16_t>(-(n < -16 ? -16 : n)));
    if (a == 0) return 0;
    const int16_t sat = a > 0 ? int16_t{32767} : int16_t{-32768};
    if (n > 15) return sat;
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(a) << n);
    return v == static_cast<int16_t>(v) ? static_cast<int16_t>(v) : sat;
}

inline int16_t shr(int16_t a, int16_t n) {
    if (n < 0) return shl(a, static_cast<int16_t>(-(n < -16 ? -16 : n)));
    if (n >= 15) return a < 0 ? int16_t{-1} : int16_t{0};
    return static_cast<int16_t>(a >> n);
}

// 31 minus the number of leading zero bits; -1 for 0.
inline int highest_set_bit_i32(uint32_t x) { return x == 0 ? -1 : 31 - __builtin_clz(x); }

inline int16_t norm_s(int16_t a) {
    if (a == 0) return 0;
    if (a == -1) return 15;
    const int32_t folded = a ^ (a >> 15);
    return static_cast<int16_t>(14 - highest_set_bit_i32(static_cast<uint32_t>(folded)));
}

inline int32_t L_add(int32_t x, int32_t y) {
    int32_t s;
    if (__builtin_add_overflow(x, y, &s)) return x >= 0 ? INT32_MAX : INT32_MIN;
    return s;
}

inline int32_t L_sub(int32_t x, int32_t y) {
    int32_t d;
    if (__builtin_sub_overflow(x, y, &d)) return x >= 0 ? INT32_MAX : INT32_MIN;
    return d;
}

inline int32_t L_mult(int16_t a, int16_t b) {
    const int32_t p = int32_t{a} * b;
    return p == 0x40000000 ? INT32_MAX : p * 2;
}

inline int32_t L_mult0(int16_t a, int16_t b) { return int32_t{a} * b; }
inline int32_t L_mac(int32_t x, int16_t a, int16_t b) { return L_add(x, L_mult(a, b)); }

int32_t L_shr(int32_t x, int16_t n);

inline int32_t L_shl(int32_t x, int16_t n) {
    if (n <= 0) return L_shr(x, static_cast<int16_t>(-(n < -32 ? -32 : n)));
    // Shifting one place at a time and saturating as soon as the value would
    // leave the range comes to this single test.
    if (x == 0) return 0;
    if (n >= 31) return x > 0 ? INT32_MAX : INT32_MIN;
    if (x > (INT32_MAX >> n)) return INT32_MAX;
    if (x < (INT32_MIN >> n)) return INT32_MIN;
    return static_cast<int32_t>(static_cast<uint32_t>(x) << n);
}

inline int32_t L_shr(int32_t x, int16_t n) {
    if (n < 0) return L_shl(x, static_cast<int16_t>(-(n < -32 ? -32 : n)));
    if (n >= 31) return x < 0 ? -1 : 0;
    return x >> n;
}

// Upper half after adding half of its last unit, with saturation.
inline int16_t round_fx(int32_t x) { return static_cast<int16_t>(L_add(x, 32768) >> 16); }

// Low 16 bits of a 32-bit value, read as signed (wraps, never saturates).
inline int16_t low16(int32_t x) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(x))); }

}  // namespace siren

// Copies n words between buffers that do not overlap; returns n.
int siren_copy_i16(int16_t* dst, const int16_t* src, int n);
// Plain wrapping 32-bit sum of products.
int32_t siren_dot_i16(const int16_t* a, const int16_t* b, int n);
