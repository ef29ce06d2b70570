/*
 * Tests fixed-point autocorrelation: forms that normalise by the energy, a form with strided lags,
 * one that reaches into past samples, and two that give 11 lags for linear prediction. Expected
 * values come from hand-sized inputs, a floating-point energy or a direct 64-bit sum. The
 * normalising forms double the energy, shift it up and report that shift, which then applies to
 * the other lags as well. The history form reads samples before its input pointer, so its tests
 * start inside the buffer.
 */
#include "primitives/fixed/fixed_prims.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;
using V32 = std::vector<std::int32_t>;

// A voiced-like test signal: a few harmonics of 140 Hz at 8 kHz with a
// little noise.
V voiced(std::size_t n, double amplitude, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, amplitude * 0.02);
    V x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        double v = 0;
        // Harmonic h has weight 1/h, so v stays within 1 + 1/2 + 1/3 + 1/4 + 1/5 = 2.28. The
        // factor 0.45 then keeps an amplitude of 30000 below 30830 before noise, inside 16 bits.
        for (int h = 1; h <= 5; ++h)
            v += std::sin(2 * M_PI * 140.0 * h * t + h) / h;
        x[i] = static_cast<std::int16_t>(std::lround(amplitude * 0.45 * v + noise(rng)));
    }
    return x;
}

// A null pointer is tried with valid sizes and a bad size with valid pointers, so each status has
// one cause. Asking for zero lags is an error just like passing zero samples.
TEST(Autocorrelation, ChecksComeFirstAndWriteNothing)
{
    const V x(8, 100);
    V32 r(4, 7);
    V r16(11, 7);
    std::int32_t norm = 99;
    std::int16_t e = 99;
    EXPECT_EQ(autocorr_norm32_i16(x.data(), 8, nullptr, 4, &norm), PRIM_ERR_NULL);
    EXPECT_EQ(autocorr_norm32_i16(x.data(), 0, r.data(), 4, &norm), PRIM_ERR_SIZE);
    EXPECT_EQ(autocorr_norm32_i16(x.data(), 8, r.data(), 0, &norm), PRIM_ERR_SIZE);
    EXPECT_EQ(autocorr_norm16_i16(x.data(), 8, r16.data(), -1, &norm), PRIM_ERR_SIZE);
    EXPECT_EQ(autocorr_norm16_i16(nullptr, 8, r16.data(), 4, &norm), PRIM_ERR_NULL);
    EXPECT_EQ(lpc_autocorrelation_i16(x.data(), r16.data(), nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(windowed_autocorrelation_i16(x.data(), nullptr, r16.data()), PRIM_ERR_NULL);
    EXPECT_EQ(r, V32(4, 7));
    EXPECT_EQ(r16, V(11, 7));
    EXPECT_EQ(norm, 99);
    EXPECT_EQ(e, 99);
}

// Silence is valid input and returns OK, but it has no energy to normalise, so the scale words
// take fixed values: 40 in one form and 0 in the other.
TEST(Autocorrelation, ZeroWindowGivesExponent40)
{
    const V zeros(180, 0);
    V r(11, 7);
    std::int16_t exponent = 0;
    ASSERT_EQ(windowed_autocorrelation_i16(zeros.data(), &exponent, r.data()), PRIM_OK);
    EXPECT_EQ(exponent, 40);
    EXPECT_EQ(r, V(11, 0));
    std::int32_t norm = 5;
    // Without this refill the zeros of the first call would pass for results of the second.
    r.assign(11, 7);
    ASSERT_EQ(lpc_autocorrelation_i16(zeros.data(), r.data(), &norm), PRIM_OK);
    EXPECT_EQ(norm, 0);
    EXPECT_EQ(r, V(11, 0));
}

TEST(Autocorrelation, WindowedWordsAreNormalisedAndBounded)
{
    for (const double amplitude : {3.0, 300.0, 9000.0, 30000.0}) {
        const V x = voiced(180, amplitude, 3);
        V r(11);
        std::int16_t exponent = 0;
        ASSERT_EQ(windowed_autocorrelation_i16(x.data(), &exponent, r.data()), PRIM_OK);
        // A nonzero window is shifted until r[0] lies in 16384 to 32767.
        EXPECT_GE(r[0], 16384);
        for (int k = 1; k <= 10; ++k)
            EXPECT_LE(std::abs(r[static_cast<std::size_t>(k)]), r[0]);
        EXPECT_GT(r[1], r[0] / 2) << "a voiced signal correlates strongly at lag 1";
        // The exponent carries the scale: 2^(exponent - 16) r[0] is the
        // corrected lag-0 energy of the windowed input.
        double E = 0;
        for (std::size_t m = 0; m < 180; ++m) {
            // The window table holds 1.0 as 32768.
            const double v = x[m] * (LPC_HAMMING_WINDOW[m] / 32768.0);
            E += v * v;
        }
        E *= 1.0 + 1.0 / 1024;
        // The energy is r[0] * 2^(16 - exponent), so quieter input has a larger exponent: 16384
        // with exponent 10 means 2^20. A shift wrong by one bit would make this ratio 2 or 0.5.
        EXPECT_NEAR(r[0] * std::ldexp(1.0, 16 - exponent) / E, 1.0, 0.02) << amplitude;
    }
}

TEST(Autocorrelation, Norm32EnergyLimit)
{
    V32 r(3, 7);
    std::int32_t norm = 99;
    // The squares sum to 1073676289 + 65025 + 484 + 25. Lag 0 is formed as 2E + 1, which for this
    // energy is exactly INT32_MAX, so one more unit would not fit.
    const V limit{32767, 255, 22, 5};  // energy 2^30 - 1
    ASSERT_EQ(autocorr_norm32_i16(limit.data(), 4, r.data(), 3, &norm), PRIM_OK);
    EXPECT_EQ(r[0], INT32_MAX);
    EXPECT_EQ(norm, 0);
    EXPECT_EQ(r[1], 2 * (32767 * 255 + 255 * 22 + 22 * 5));

    const V one{1};
    ASSERT_EQ(autocorr_norm32_i16(one.data(), 1, r.data(), 3, &norm), PRIM_OK);
    // For a single 1 the word 2E + 1 is 3, and 29 is the largest shift that keeps it below 2^31.
    EXPECT_EQ(r[0], 3 << 29);
    EXPECT_EQ(norm, 29);
    EXPECT_EQ(r[1], 0);  // lags past the input
}

TEST(Autocorrelation, Norm32AboveTheEnergyLimitWritesSaturatedResult)
{
    const V over{32767, 255, 22, 5, 1};  // energy 2^30
    V32 r(2, 7);
    std::int32_t norm = 99;
    // The status is a warning, not an error: the results are still written, with lag 0 clamped and
    // lag 1 exact because it fits.
    ASSERT_EQ(autocorr_norm32_i16(over.data(), 5, r.data(), 2, &norm), PRIM_WARN_OVERFLOW);
    EXPECT_EQ(r[0], INT32_MAX);
    EXPECT_EQ(norm, 0);
    EXPECT_EQ(r[1], 2 * (32767 * 255 + 255 * 22 + 22 * 5 + 5));
    // Lag 1 has 63 products of 2^30, so it leaves the 32-bit range as well and clamps.
    const V loud(64, -32768);
    ASSERT_EQ(autocorr_norm32_i16(loud.data(), 64, r.data(), 2, &norm), PRIM_WARN_OVERFLOW);
    EXPECT_EQ(r[1], INT32_MAX);
}

TEST(Autocorrelation, Norm16)
{
    V r(3, 7);
    std::int32_t norm = 99;
    const V loud(3, 32767);  // energy above 2^31
    // Unlike the 32-bit form, this one returns OK even when the energy clamps.
    ASSERT_EQ(autocorr_norm16_i16(loud.data(), 3, r.data(), 3, &norm), PRIM_OK);
    EXPECT_EQ(r[0], 32767);
    EXPECT_EQ(norm, 0);
    EXPECT_EQ(r[1], 32767);  // two products, doubled: saturates
    EXPECT_EQ(r[2], 32766);  // one product, doubled: 2147352578

    // E is 1000000 + 250000 + 40000 = 1290000. Nine bits bring 2E to 1320960000, above 2^30, and
    // rounding to the high half gives 20156.
    const V x{1000, 500, -200};
    ASSERT_EQ(autocorr_norm16_i16(x.data(), 3, r.data(), 1, &norm), PRIM_OK);
    // 2E = 2,580,000 normalised by 9: round16(2580000 * 512).
    EXPECT_EQ(norm, 9);
    EXPECT_EQ(r[0], (2580000LL * 512 + 32768) >> 16);
}

TEST(Autocorrelation, StridedLagsOfTheMultipulseSearch)
{
    V x(60, 0);
    x[0] = 1000;
    x[1] = 500;
    x[58] = 1000;
    x[59] = 500;
    V r(30, 7);
    std::int32_t norm = 0;
    // With a stride of 2, r[j] is lag 2j, so 30 words reach lag 58, where x[0]x[58] and x[1]x[59]
    // meet. A stride of 1 would end at lag 29 and leave r[29] zero.
    autocorr_norm_i16(x.data(), 60, 2, r.data(), 30, &norm);
    EXPECT_EQ(norm, 8);         // 2E = 5,000,000
    EXPECT_EQ(r[0], 19531);     // round16(5e6 << 8)
    EXPECT_EQ(r[29], 9766);     // lag 58: two products, 1.25e6 << 9
    EXPECT_EQ(r[28], 0);        // lag 56
}

TEST(Autocorrelation, HistoryPathsAgreeOnSpeech)
{
    const V x = voiced(400, 9000.0, 5);
    struct Size { std::int32_t n, count; };
    for (const Size s : {Size{59, 66}, Size{60, 65}, Size{200, 50}, Size{30, 10}, Size{100, 20}}) {
        V32 r(static_cast<std::size_t>(s.count));
        // This form neither doubles nor normalises. The largest count, 66, reaches back 65
        // samples, well within the 150 before the start.
        autocorr_history_i16(x.data() + 150, s.n, r.data(), s.count);
        for (std::int32_t j = 0; j < s.count; ++j) {
            // The reference clamps once, after the full sum. Clamping partial sums would differ
            // whenever later products bring the sum back into range.
            std::int64_t exact = 0;
            for (std::int32_t i = 0; i < s.n; ++i)
                exact += x[static_cast<std::size_t>(150 + i)] * x[static_cast<std::size_t>(150 + i - j)];
            ASSERT_EQ(r[static_cast<std::size_t>(j)], sat32(exact)) << s.n << "," << s.count << " lag " << j;
        }
    }
}

TEST(Autocorrelation, FullScaleRandomInputs)
{
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> any(-32768, 32767);
    V x(600);
    for (int trial = 0; trial < 60; ++trial) {
        for (auto& v : x)
            v = static_cast<std::int16_t>(trial % 3 == 0 ? -32768 : any(rng));
        // n stays within 1 to 240 and count within 1 to 130, and lags may outnumber samples: trial
        // 1 has 8 samples and 12 lags.
        const std::int32_t n = 1 + trial * 7 % 240, count = 1 + trial * 11 % 130;
        V32 r32(static_cast<std::size_t>(count));
        // The two linear prediction forms write 11 words whatever count is.
        V r16(static_cast<std::size_t>(count > 11 ? count : 11));
        std::int32_t norm = 0;
        std::int16_t e = 0;
        autocorr_norm32_i16(x.data(), n, r32.data(), count, &norm);
        autocorr_norm16_i16(x.data(), n, r16.data(), count, &norm);
        autocorr_norm_i16(x.data(), n, 1 + trial % 3, r16.data(), count, &norm);
        // The 200 samples in front cover the longest reach back, 129.
        autocorr_history_i16(x.data() + 200, n, r32.data(), count);
        lpc_autocorrelation_i16(x.data(), r16.data(), &norm);
        windowed_autocorrelation_i16(x.data(), &e, r16.data());
        // Speaks for the last call alone, because each 16-bit form overwrites r16.
        EXPECT_GE(r16[0], 16384);
    }
}

}  // namespace
