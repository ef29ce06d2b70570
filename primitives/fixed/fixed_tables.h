// Read-only tables of the fixed-point primitives.
#pragma once

#include <array>
#include <cstdint>

namespace fixed_detail {
constexpr std::array<std::int16_t, 256> make_norm_table(int top, int zero)
{
    std::array<std::int16_t, 256> t{};
    t[0] = static_cast<std::int16_t>(zero);
    for (int i = 1; i < 256; ++i) {
        int lg = 0;
        while ((i >> (lg + 1)) != 0)
            ++lg;
        t[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(top - lg);
    }
    return t;
}

// cos of i/period turns by its Taylor series after folding the angle into
// [0, pi/2]; far more precise than the Q14 rounding needs, and constexpr.
constexpr double cos_turns(int i, int period)
{
    constexpr double pi = 3.14159265358979323846;
    int k = i % period;
    double sign = 1.0;
    if (k > period / 2)
        k = period - k;
    if (k > period / 4) {
        k = period / 2 - k;
        sign = -1.0;
    }
    const double x = 2.0 * pi * k / period;
    double term = 1.0, sum = 1.0;
    for (int n = 1; n < 30; ++n) {
        term *= -x * x / ((2 * n - 1) * (2 * n));
        sum += term;
    }
    return sign * sum;
}

constexpr std::array<std::int16_t, 512> make_cos_table()
{
    std::array<std::int16_t, 512> t{};
    for (int i = 0; i < 512; ++i) {
        const double v = 16384.0 * cos_turns(i, 512);
        t[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(v >= 0 ? static_cast<int>(v + 0.5) : -static_cast<int>(-v + 0.5));
    }
    return t;
}
}  // namespace fixed_detail

// Normalising left shift of a positive value, one byte at a time:
// HI[i] = 6 - floor(log2 i) for the high byte, LO[i] = 14 - floor(log2 i).
inline constexpr std::array<std::int16_t, 256> NORM_SHIFT_HI = fixed_detail::make_norm_table(6, 7);
inline constexpr std::array<std::int16_t, 256> NORM_SHIFT_LO = fixed_detail::make_norm_table(14, 15);

// Mean LSP vector around which the decoded LSPs are predicted.
inline constexpr std::array<std::int16_t, 10> LSP_DC = {3131, 4721, 7690, 10806, 13872,
                                                        16495, 19752, 22260, 25484, 27718};

// Split-VQ LSP codebooks: band 0 holds LSPs 0-2, band 1 LSPs 3-5, band 2
// LSPs 6-9; 256 rows each, row 0 all zeros (designed, see lsp_tables_designed.cpp).
extern const std::int16_t LSP_BAND0[256][3];
extern const std::int16_t LSP_BAND1[256][3];
extern const std::int16_t LSP_BAND2[256][4];

// Q14 cosine, one full period: COS_TABLE_512[i] = round(16384 cos(2 pi i / 512)).
inline constexpr std::array<std::int16_t, 512> COS_TABLE_512 = fixed_detail::make_cos_table();
static_assert(COS_TABLE_512[0] == 16384 && COS_TABLE_512[128] == 0 && COS_TABLE_512[256] == -16384);

// Adaptive-codebook gain rows of 20 words: taps b0..b4 (Q13, b0 on the most
// delayed sample), then -(bc*bc)/2^14 for c = 0..4, then -(bi*bj)/2^14 for
// (i,j) = (1,0),(2,0),(2,1),(3,0),(3,1),(3,2),(4,0),(4,1),(4,2),(4,3).
// Row 0 is all zeros.
extern const std::int16_t ACBK_GAINS_85[85][20];
extern const std::int16_t ACBK_GAINS_170[170][20];
