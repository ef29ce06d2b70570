/*
 * Pins the encoder's fixed-point filters to exact output values, to the state they leave behind
 * and to the order of their argument checks. Expected values come from closed forms or from a
 * second, wide-integer evaluation of the same equation, so a change in rounding, shift or clamp
 * shows up as a wrong sample. The harmonic filters look back from a pointer into the middle of a
 * buffer, while the recursive ones carry their past in a memory array passed from call to call.
 */
#include "primitives/fixed/fixed_prims.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;
using V32 = std::vector<std::int32_t>;

V ramp(std::size_t n, int step, int start)
{
    V x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<std::int16_t>(start + step * static_cast<int>(i));
    return x;
}

TEST(EncoderFilters, ChecksComeFirstAndWriteNothing)
{
    const V c(22, 0), x(300, 5);
    // The outputs start with marker values (9 and 7), so a store made before a failing check shows
    // in the comparisons at the end.
    V y(240, 9), mem(20, 7);
    V32 acc(60, 9), mem32(2, 7);
    EXPECT_EQ(synthesis_filter_60_i16(c.data(), x.data(), acc.data(), nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(pole_zero_filter_i16(c.data(), acc.data(), -1, y.data(), mem.data()), PRIM_ERR_SCALE);
    // Two arguments are bad here, and the null pointer has to win over the shift of -1.
    EXPECT_EQ(pole_zero_filter_i16(c.data(), nullptr, -1, y.data(), mem.data()), PRIM_ERR_NULL);
    EXPECT_EQ(weighting_filter_i16(nullptr, y.data(), mem.data()), PRIM_ERR_NULL);
    EXPECT_EQ(highpass_filter_i16(x.data(), y.data(), nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(harmonic_filter_i16(100, 20, x.data() + 150, y.data(), 0), PRIM_ERR_SIZE);
    EXPECT_EQ(harmonic_filter_i16(100, 20, nullptr, y.data(), 0), PRIM_ERR_NULL);
    EXPECT_EQ(tilt_filter_40_i16(100, x.data(), nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(y, V(240, 9));
    EXPECT_EQ(mem, V(20, 7));
    EXPECT_EQ(acc, V32(60, 9));
    EXPECT_EQ(mem32, V32(2, 7));
}

TEST(EncoderFilters, HarmonicLagIsBoundedByTheHistory)
{
    const V x(300, 5);
    V y(60, 9), t(60, 9);
    // The pointer has 145 samples before it: lag 145 makes the first output read x[0], while 146
    // would read one sample before the buffer.
    for (const std::int32_t L : {-1, 146, 1 << 20}) {
        EXPECT_EQ(harmonic_filter_i16(100, L, x.data() + 145, y.data(), 60), PRIM_ERR_BAD_ARG) << L;
        EXPECT_EQ(harmonic_noise_subtract_i16(100, L, x.data() + 145, t.data()), PRIM_ERR_BAD_ARG) << L;
    }
    EXPECT_EQ(y, V(60, 9));
    EXPECT_EQ(t, V(60, 9));
    EXPECT_EQ(harmonic_filter_i16(100, 145, x.data() + 145, y.data(), 60), PRIM_OK);
    EXPECT_EQ(harmonic_noise_subtract_i16(100, 145, x.data() + 145, t.data()), PRIM_OK);
}

TEST(EncoderFilters, SynthesisOfUnitFilterCopiesAndKeepsMemory)
{
    V c(11, 0);
    c[0] = 8192;
    const V x = ramp(60, 37, -1100);
    V32 acc(60);
    V mem(10, 0);
    ASSERT_EQ(synthesis_filter_60_i16(c.data(), x.data(), acc.data(), mem.data()), PRIM_OK);
    for (std::size_t n = 0; n < 60; ++n)
        EXPECT_EQ(acc[n], 8192 * x[n]);
    EXPECT_EQ(mem, V(x.begin() + 50, x.end()));
}

TEST(EncoderFilters, SynthesisSaturatesItsRecursion)
{
    // y[n] = x[n] + y[n-1]: without saturation 40000 would wrap to -25536
    // and feed back with the wrong sign.
    V c(11, 0);
    c[0] = 8192;
    c[1] = 8192;
    const V x(60, 20000);
    V32 acc(60);
    V mem(10, 0);
    ASSERT_EQ(synthesis_filter_60_i16(c.data(), x.data(), acc.data(), mem.data()), PRIM_OK);
    // acc keeps the unclamped sum 20000 + 20000, but the sample fed back is clamped: the next sum
    // is 20000 + 32767, which clamps to 32767 again.
    EXPECT_EQ(acc[1], 8192 * 40000);
    EXPECT_EQ(mem, V(10, 32767));
}

TEST(EncoderFilters, PoleZeroInputConversionAndShift)
{
    const V c(20, 0);
    V32 x(60);
    for (std::size_t n = 0; n < 60; ++n)
        x[n] = static_cast<std::int32_t>(n) * 81920 - 2000000 + 4095;
    // The shift s comes before the rounding. For n = 0, x is -1995905: s = 0 gives -244 and s = 1
    // gives -487, where doubling the rounded value would give -488.
    for (const std::int32_t s : {0, 1}) {
        V y(60), mem(20, 0);
        ASSERT_EQ(pole_zero_filter_i16(c.data(), x.data(), s, y.data(), mem.data()), PRIM_OK);
        for (std::size_t n = 0; n < 60; ++n)
            EXPECT_EQ(y[n], ((std::int64_t{x[n]} << s) + 4096) >> 13) << s << " " << n;
        // The stored inputs are rounded without s, so the shift affects the accumulator and not
        // the memory.
        for (std::size_t k = 0; k < 10; ++k)
            EXPECT_EQ(mem[k], (x[50 + k] + 4096) >> 13);  // past inputs at 16 bits
    }
    // A Q13 input of 2^28 is 32768 as a sample: it saturates.
    V32 big(60, 1 << 28);
    V y(60), mem(20, 0);
    ASSERT_EQ(pole_zero_filter_i16(c.data(), big.data(), 0, y.data(), mem.data()), PRIM_OK);
    EXPECT_EQ(y, V(60, 32767));
    EXPECT_EQ(V(mem.begin(), mem.begin() + 10), V(10, 32767));
}

TEST(EncoderFilters, PoleZeroMatchesItsDifferenceEquation)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> coef(-3000, 3000), sample(-400000, 400000);
    V c(20);
    for (auto& v : c)
        v = static_cast<std::int16_t>(coef(rng));
    V32 x(60);
    for (auto& v : x)
        v = sample(rng);
    V y(60), mem(20, 0);
    ASSERT_EQ(pole_zero_filter_i16(c.data(), x.data(), 1, y.data(), mem.data()), PRIM_OK);
    // The ten leading zeros play the part of the cleared memory, which lets n = 0 index back to
    // its tenth predecessor.
    V u(70, 0), out(70, 0);
    for (std::size_t n = 0; n < 60; ++n)
        u[10 + n] = static_cast<std::int16_t>((x[n] + 4096) >> 13);
    for (std::size_t n = 0; n < 60; ++n) {
        // The first ten coefficients weigh past inputs and are subtracted; the last ten weigh past
        // outputs and are added. The doubling for a shift of 1 falls between the two, so the
        // feedback terms are not doubled.
        std::int64_t a = x[n];
        for (std::size_t k = 0; k < 10; ++k)
            a -= c[k] * u[9 + n - k];
        a *= 2;
        for (std::size_t k = 0; k < 10; ++k)
            a += c[10 + k] * out[9 + n - k];
        out[10 + n] = sat16((a + 4096) >> 13);
        EXPECT_EQ(y[n], out[10 + n]) << n;
    }
}

TEST(EncoderFilters, WeightingWithZeroCoefficientsPassesThrough)
{
    const V c(20, 0);
    V x = ramp(60, 101, -3000);
    const V orig = x;
    // The memory starts with 3s: zero coefficients keep them out of the output, and both halves
    // must still be replaced by the last ten samples, since input and output are equal here.
    V mem(20, 3);
    ASSERT_EQ(weighting_filter_i16(c.data(), x.data(), mem.data()), PRIM_OK);
    EXPECT_EQ(x, orig);
    EXPECT_EQ(V(mem.begin(), mem.begin() + 10), V(orig.begin() + 50, orig.end()));
    EXPECT_EQ(V(mem.begin() + 10, mem.end()), V(orig.begin() + 50, orig.end()));
}

TEST(EncoderFilters, HighPassStepAndDecay)
{
    V x(240, 2000), y(240);
    V32 mem{0, 0};
    ASSERT_EQ(highpass_filter_i16(x.data(), y.data(), mem.data()), PRIM_OK);
    EXPECT_EQ(y[0], 1000);  // the step, halved
    EXPECT_LT(y[239], y[0] / 5);
    // The memory carries over from call to call. If it were cleared, each frame would begin with a
    // new step of 1000 instead of letting the old one die away.
    for (int frame = 0; frame < 10; ++frame)
        highpass_filter_i16(x.data(), y.data(), mem.data());
    EXPECT_EQ(y[239], 0);
    EXPECT_EQ(mem[0], 2000);
}

TEST(EncoderFilters, HighPassSaturatesItsAccumulator)
{
    // A full-scale step on top of a full accumulator: the sum passes 2^31.
    V x(240, 32767), y(240);
    // mem[0] is the previous input, so the step is 65535, and mem[1] is the accumulator at its
    // upper limit. A wrapped sum would turn y[0] negative.
    V32 mem{-32768, INT32_MAX};
    ASSERT_EQ(highpass_filter_i16(x.data(), y.data(), mem.data()), PRIM_OK);
    EXPECT_EQ(y[0], 32767);
    EXPECT_GT(y[1], 30000);
}

TEST(EncoderFilters, HarmonicNoiseShaping)
{
    const V x = ramp(206, 53, -5000);
    const std::int16_t* e = x.data() + 145;
    V t = ramp(60, -17, 900);
    const V t0 = t;
    ASSERT_EQ(harmonic_noise_subtract_i16(0, 40, e, t.data()), PRIM_OK);
    for (std::size_t n = 0; n < 60; ++n)
        EXPECT_EQ(t[n], -sat16(e[n] - t0[n]));
    t = t0;
    // -8192 is -0.25 in Q15, so a quarter of the sample 40 back is taken off e before the
    // subtraction.
    ASSERT_EQ(harmonic_noise_subtract_i16(-8192, 40, e, t.data()), PRIM_OK);
    for (std::size_t n = 0; n < 60; ++n)
        EXPECT_NEAR(t[n], t0[n] - (e[n] - 0.25 * e[static_cast<std::ptrdiff_t>(n) - 40]), 1.0) << n;

    V y61(61), y60(60);
    ASSERT_EQ(harmonic_filter_i16(-8192, 30, e, y61.data(), 61), PRIM_OK);
    ASSERT_EQ(harmonic_filter_i16(-8192, 30, e, y60.data(), 60), PRIM_OK);
    EXPECT_EQ(V(y61.begin(), y61.begin() + 60), y60);
    for (std::size_t n = 0; n < 60; ++n)
        EXPECT_NEAR(y60[n], e[n] - 0.25 * e[static_cast<std::ptrdiff_t>(n) - 30], 0.5);
    // c = -32768 acts as -32767.
    const V big(100, 32767);
    ASSERT_EQ(harmonic_filter_i16(-32768, 1, big.data() + 1, y60.data(), 60), PRIM_OK);
    // 32767 * 32767 in Q15 rounds to 32766, which leaves 1; a true -1.0 would leave 0.
    EXPECT_EQ(y60[0], 1);
}

TEST(EncoderFilters, TiltFilterGainsAndCopy)
{
    V x(41, 0), y(40);
    x[1] = 1000;
    ASSERT_EQ(tilt_filter_40_i16(-32768, x.data(), y.data()), PRIM_OK);  // m -29491, Q 20478
    // For a negative coefficient the gain is applied with a shift of 11, about 10.0, and 1000
    // becomes 9999. The positive case below uses a shift of 14, which is 1.25, and gives 1250.
    EXPECT_EQ(y[0], (20478 * 1000 + 1024) >> 11);
    // -14746 * 1000 rounds to -900 in Q14, passes the clamp, and the gain then makes it -8999.
    EXPECT_EQ(y[1], (20478 * sat16(((-29491 >> 1) * 1000 + 8192) >> 14) + 1024) >> 11);
    ASSERT_EQ(tilt_filter_40_i16(32767, x.data(), y.data()), PRIM_OK);  // m 6554, Q 20480
    EXPECT_EQ(y[0], (20480 * 1000 + 8192) >> 14);
    const V r = ramp(41, 700, -14000);
    ASSERT_EQ(tilt_filter_40_i16(0, r.data(), y.data()), PRIM_OK);
    EXPECT_EQ(y, V(r.begin() + 1, r.end()));
}

TEST(EncoderFilters, FullScaleRandomInputs)
{
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::uniform_int_distribution<std::int32_t> any32(INT32_MIN, INT32_MAX);
    const auto fill = [&](V& v) {
        for (auto& e : v)
            e = static_cast<std::int16_t>(any(rng));
    };
    // Nothing is compared here. acc, x and mem pass from one filter to the next, the shift runs up
    // to 39, past the width of a 32-bit value, and the lags stay inside the 145 past samples.
    for (int trial = 0; trial < 100; ++trial) {
        V c(22), x(400), y(240), mem(20);
        V32 acc(60), mem32{any32(rng), any32(rng)};
        fill(c);
        fill(x);
        fill(mem);
        synthesis_filter_60_i16(c.data(), x.data(), acc.data(), mem.data());
        pole_zero_filter_i16(c.data(), acc.data(), trial % 40, y.data(), mem.data());
        weighting_filter_i16(c.data(), x.data(), mem.data());
        highpass_filter_i16(x.data(), y.data(), mem32.data());
        const auto g = static_cast<std::int16_t>(any(rng));
        harmonic_noise_subtract_i16(g, trial % 146, x.data() + 145, y.data());
        harmonic_filter_i16(g, trial % 146, x.data() + 145, y.data(), 1 + trial % 100);
        tilt_filter_40_i16(g, x.data(), y.data());
    }
}

}  // namespace
