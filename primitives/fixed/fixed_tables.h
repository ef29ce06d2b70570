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

// cos(x) and sqrt(x) for the tables below; exact to far below their rounding
// (no entry lies within 0.004 of a rounding boundary).
constexpr double cos_rad(double x)
{
    constexpr double pi = 3.14159265358979323846;
    while (x > pi)
        x -= 2.0 * pi;
    while (x < -pi)
        x += 2.0 * pi;
    double term = 1.0, sum = 1.0;
    for (int n = 1; n < 40; ++n) {
        term *= -x * x / ((2 * n - 1) * (2 * n));
        sum += term;
    }
    return sum;
}

constexpr double sqrt_pos(double x)
{
    double r = x > 1.0 ? x : 1.0;
    for (int i = 0; i < 100; ++i)
        r = 0.5 * (r + x / r);
    return r;
}

constexpr std::int32_t round_pos(double v)
{
    return static_cast<std::int32_t>(v + 0.5);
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

// Q14 cosine, one full period: COSINE_TABLE_512[i] = round(16384 cos(2 pi i / 512)).
inline constexpr std::array<std::int16_t, 512> COSINE_TABLE_512 = fixed_detail::make_cos_table();
static_assert(COSINE_TABLE_512[0] == 16384 && COSINE_TABLE_512[128] == 0 && COSINE_TABLE_512[256] == -16384);

// Adaptive-codebook gain rows of 20 words: taps b0..b4 (Q13, b0 on the most
// delayed sample), then -(bc*bc)/2^14 for c = 0..4, then -(bi*bj)/2^14 for
// (i,j) = (1,0),(2,0),(2,1),(3,0),(3,1),(3,2),(4,0),(4,1),(4,2),(4,3).
// Row 0 is all zeros.
extern const std::int16_t ACBK_GAINS_85[85][20];
extern const std::int16_t ACBK_GAINS_170[170][20];

// ---------------------------------------------------------- encoder tables --

namespace fixed_detail {
constexpr std::array<std::int16_t, 180> make_hamming()
{
    constexpr double pi = 3.14159265358979323846;
    std::array<std::int16_t, 180> w{};
    for (int m = 0; m < 180; ++m)
        w[static_cast<std::size_t>(m)] =
            static_cast<std::int16_t>(round_pos(32768.0 * (0.54 - 0.46 * cos_rad(2.0 * pi * m / 179.0))));
    return w;
}

constexpr std::array<std::int16_t, 10> make_bandwidth()
{
    std::array<std::int16_t, 10> b{};
    double p = 1.0;
    for (std::size_t k = 0; k < 10; ++k) {
        p *= 0.994;
        b[k] = static_cast<std::int16_t>(round_pos(32768.0 * p));
    }
    return b;
}

struct InvSqrtTable {
    std::array<std::int32_t, 48> base;   // t[i] << 16
    std::array<std::int16_t, 48> slope;  // 2 (t[i] - t[i+1])
};

constexpr InvSqrtTable make_inv_sqrt()
{
    std::array<std::int32_t, 49> t{};
    t[0] = 32767;
    for (std::size_t i = 1; i < 49; ++i)
        t[i] = round_pos(32768.0 * sqrt_pos(16.0 / (16.0 + static_cast<double>(i))));
    InvSqrtTable r{};
    for (std::size_t i = 0; i < 48; ++i) {
        r.base[i] = t[i] * 65536;
        r.slope[i] = static_cast<std::int16_t>(2 * (t[i] - t[i + 1]));
    }
    return r;
}

constexpr std::array<std::array<std::int32_t, 30>, 6> make_mpmlq_combinatorial()
{
    std::array<std::array<std::int32_t, 30>, 6> c{};
    for (int r = 0; r < 6; ++r)
        for (int f = 0; f < 30; ++f) {
            const int top = 29 - f, k = 5 - r;
            std::int64_t v = k > top ? 0 : 1;
            for (int i = 1; i <= k && k <= top; ++i)
                v = v * (top - k + i) / i;
            c[static_cast<std::size_t>(r)][static_cast<std::size_t>(f)] = static_cast<std::int32_t>(v);
        }
    return c;
}
}  // namespace fixed_detail

// Q15 Hamming window of the 180-sample LPC analysis:
// round(32768 (0.54 - 0.46 cos(2 pi m / 179))).
inline constexpr std::array<std::int16_t, 180> LPC_HAMMING_WINDOW = fixed_detail::make_hamming();
static_assert(LPC_HAMMING_WINDOW[0] == 2621 && LPC_HAMMING_WINDOW[179] == 2621 && LPC_HAMMING_WINDOW[89] == 32766 &&
              LPC_HAMMING_WINDOW[90] == 32766);

// Q15 lag window of the LPC analysis, lags 1 to 10.
inline constexpr std::array<std::int16_t, 10> LPC_LAG_WINDOW = {32749, 32695, 32604, 32477, 32315,
                                                                32118, 31887, 31622, 31324, 30995};

// Q15 powers 0.994^(k+1), k = 0..9, of the LPC-to-LSP bandwidth expansion.
inline constexpr std::array<std::int16_t, 10> LSP_BANDWIDTH_EXPANSION = fixed_detail::make_bandwidth();
static_assert(LSP_BANDWIDTH_EXPANSION[0] == 32571 && LSP_BANDWIDTH_EXPANSION[9] == 30854);

// Q14 cos(m pi j / 256) for grid point j = 0..256 and m = 0..5: entry
// (m j) mod 512 of COSINE_TABLE_512, the same rounding.
inline constexpr std::array<std::array<std::int16_t, 6>, 257> LSP_GRID_COSINES = [] {
    std::array<std::array<std::int16_t, 6>, 257> g{};
    for (std::size_t j = 0; j < 257; ++j)
        for (std::size_t m = 0; m < 6; ++m)
            g[j][m] = COSINE_TABLE_512[(m * j) % 512];
    return g;
}();

// Q31 lag window, lags 1 to 12.
inline constexpr std::array<std::int32_t, 12> LAG_WINDOW_Q31 = {
    2144886016, 2137753344, 2125918208, 2109458944, 2088484096, 2063131264,
    2033565312, 1999976832, 1962580096, 1921610624, 1877322904, 1829987576};

// Inverse square root: t[i] = round(32768 sqrt(16 / (16 + i))), t[0] = 32767,
// stored as t[i] << 16 and the slope to t[i + 1].
inline constexpr fixed_detail::InvSqrtTable INV_SQRT_TABLE = fixed_detail::make_inv_sqrt();
static_assert(INV_SQRT_TABLE.base[0] == 32767 * 65536 && INV_SQRT_TABLE.base[1] == 31790 * 65536 &&
              INV_SQRT_TABLE.slope[47] == 2 * (16514 - 16384));

// Multipulse search: pulse magnitudes by amplitude index, pulses per
// subframe, and C[r][f] = binomial(29 - f, 5 - r) for the position index.
inline constexpr std::array<std::int16_t, 24> MPMLQ_GAINS = {1,   2,   3,   4,   6,    9,    13,   18,
                                                             26,  38,  55,  80,  115,  166,  240,  348,
                                                             502, 726, 1050, 1517, 2193, 3170, 4582, 6623};
inline constexpr std::array<std::int16_t, 4> MPMLQ_PULSES = {6, 5, 6, 5};
inline constexpr std::array<std::array<std::int32_t, 30>, 6> MPMLQ_COMBINATORIAL =
    fixed_detail::make_mpmlq_combinatorial();
static_assert(MPMLQ_COMBINATORIAL[0][0] == 118755 && MPMLQ_COMBINATORIAL[0][1] == 98280 &&
              MPMLQ_COMBINATORIAL[0][2] == 80730 && MPMLQ_COMBINATORIAL[4][0] == 29 && MPMLQ_COMBINATORIAL[4][29] == 0 &&
              MPMLQ_COMBINATORIAL[5][29] == 1);
