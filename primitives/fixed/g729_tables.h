// Read-only tables of the integer G.729 family: interpolation filters of the
// pitch search and the adaptive codebook, and the logarithm and power tables
// of the scalar arithmetic.
#pragma once

#include <array>
#include <cstdint>

namespace fixed_detail {

// 2^x for 0 <= x <= 1 by the series of exp(x ln 2); far more precise than
// the rounding below needs.
constexpr double exp2_unit(double x)
{
    const double y = x * 0.69314718055994530942;
    double term = 1.0, sum = 1.0;
    for (int n = 1; n < 30; ++n) {
        term *= y / n;
        sum += term;
    }
    return sum;
}

constexpr std::array<std::int16_t, 33> make_pow2()
{
    std::array<std::int16_t, 33> t{};
    for (std::size_t i = 0; i < 32; ++i)
        t[i] = static_cast<std::int16_t>(16384.0 * exp2_unit(static_cast<double>(i) / 32.0) + 0.5);
    t[32] = 32767;
    return t;
}

}  // namespace fixed_detail

// Q15 filter that interpolates normalised correlations at 1/3 sample.
inline constexpr std::array<std::int16_t, 13> CORR_INTERP_3 = {29519, 24906, 13896, 2755, -3459, -3969, -1561,
                                                               534,   1023,  516,   0,    -194,  0};

// Q15 filter of the 1/3-resolution adaptive-codebook vector; phase f uses
// taps f + 3i on the past side and 3 - f + 3i on the future side.
inline constexpr std::array<std::int16_t, 31> PITCH_INTERP_3 = {
    29443, 25207, 14701, 3143, -4402, -5850, -2783, 1211, 3130, 2259, 0,   -1652, -1666, -464, 756, 1099,
    550,   -245,  -634,  -451, 0,     308,   296,   78,   -120, -165, -79, 34,    91,    70,   0};

// Q15 filter of 1/6-sample resolution, c[0..60].
inline constexpr std::array<std::int16_t, 61> PITCH_INTERP_6_TAPS = {
    29443, 28346, 25207, 20449, 14701, 8693, 3143, -1352, -4402, -5865, -5850, -4673, -2783, -672, 1211, 2536,
    3130,  2991,  2259,  1170,  0,     -1001, -1652, -1868, -1666, -1147, -464,  218,   756,   1060, 1099, 904,
    550,   135,   -245,  -514,  -634,  -602, -451,  -231,  0,     191,   308,   340,   296,   198,  78,   -36,
    -120,  -163,  -165,  -132,  -79,   -19,  34,    73,    91,    89,    70,    38,    0};

// The same filter as 7 rows of 10: row f holds c[f], c[f + 6], ..., c[f + 54],
// so that each side of one output reads one row.
inline constexpr std::array<std::array<std::int16_t, 10>, 7> PITCH_INTERP_6 = [] {
    std::array<std::array<std::int16_t, 10>, 7> rows{};
    for (std::size_t f = 0; f < 7; ++f)
        for (std::size_t k = 0; k < 10; ++k)
            rows[f][k] = PITCH_INTERP_6_TAPS[f + 6 * k];
    return rows;
}();

// Q15 log2 of 1 + i/32, i = 0..32.
inline constexpr std::array<std::int16_t, 33> LOG2_TABLE = {
    0,     1455,  2866,  4236,  5568,  6863,  8124,  9352,  10549, 11716, 12855, 13967, 15054, 16117, 17156, 18172,
    19167, 20142, 21097, 22033, 22951, 23852, 24735, 25603, 26455, 27291, 28113, 28922, 29716, 30497, 31266, 32023,
    32767};

// round(16384 2^(i/32)) for i = 0..31, then 32767 in place of 32768.
inline constexpr std::array<std::int16_t, 33> POW2_TABLE = fixed_detail::make_pow2();
static_assert(POW2_TABLE[0] == 16384 && POW2_TABLE[1] == 16743 && POW2_TABLE[2] == 17109 && POW2_TABLE[30] == 31379 &&
              POW2_TABLE[31] == 32066 && POW2_TABLE[32] == 32767);
