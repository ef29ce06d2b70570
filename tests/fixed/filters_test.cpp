/*
 * Checks the general FIR, IIR, convolution and emphasis filters for scaling, rounding and
 * saturation. Unit pulses and zero coefficients isolate the scaling, exact integer formulas cover
 * the non-recursive filters, and recursions in double precision, with a small tolerance, stand in
 * where rounding errors feed back. The past lives in different places: in an Iir23State that must
 * be initialised first, in one mem sample, or in the samples just before the data pointer. The
 * last test chains the filters over full-range data and compares nothing.
 */
#include "primitives/fixed/fixed_prims.h"
#include "tests/fixed/signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;
using V32 = std::vector<std::int32_t>;

using fixedtest::noise;

TEST(GeneralFilters, ChecksComeFirstAndWriteNothing)
{
    const V c(200, 100), x(700, 5);
    V y(600, 9);
    V32 y32(20, 9);
    std::int16_t mem = 7;
    Iir23State st{};
    // The marker in a1 shows that a refused init leaves the state as it was.
    st.a1 = 55;
    EXPECT_EQ(fir_filter_i16(c.data(), 0, x.data() + 200, y.data(), 10, 11), PRIM_ERR_SIZE);
    EXPECT_EQ(fir_filter_i16(c.data(), 11, x.data() + 200, y.data(), 10, 11), PRIM_ERR_SIZE);  // n < order
    EXPECT_EQ(fir_filter_i16(c.data(), 10, x.data() + 200, y.data(), 10, 16), PRIM_ERR_SCALE);
    // The null pointer wins over the bad length and the bad scale in the same call.
    EXPECT_EQ(fir_filter_i16(nullptr, 10, x.data() + 200, y.data(), 0, 16), PRIM_ERR_NULL);
    EXPECT_EQ(convolve_q15_i16(c.data(), x.data(), y.data(), 0), PRIM_ERR_SIZE);
    EXPECT_EQ(iir23_init_i16(c.data(), c.data(), 4, &st), PRIM_ERR_BAD_ARG);
    EXPECT_EQ(st.a1, 55);
    EXPECT_EQ(iir23_filter3_i16(x.data(), y.data(), 0, &st, 0), PRIM_ERR_SIZE);
    EXPECT_EQ(iir23_filter2_i16(nullptr, 4, &st, 0), PRIM_ERR_NULL);
    EXPECT_EQ(symmetric_fir3_i16(c.data(), x.data(), y.data(), 0, 1), PRIM_ERR_SIZE);
    EXPECT_EQ(preemphasis_i16(100, y.data(), 4, 16, &mem), PRIM_ERR_SCALE);
    EXPECT_EQ(synthesis_filter_32_i16(c.data(), 0, x.data(), y32.data(), 4), PRIM_ERR_SIZE);
    EXPECT_EQ(deemphasis_32_i16(100, y32.data(), y.data(), 0, &mem), PRIM_ERR_SIZE);
    EXPECT_EQ(deemphasis_i16(100, y.data(), 4, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(y, V(600, 9));
    EXPECT_EQ(y32, V32(20, 9));
    EXPECT_EQ(mem, 7);
}

TEST(GeneralFilters, WorkAreasBoundOrderAndLength)
{
    const V c(200, 1), x(1200, 1);
    V y(600, 9);
    // An order of 128 means 129 taps and is accepted, while 129 is refused. Convolution takes 502
    // samples and refuses 503.
    EXPECT_EQ(fir_filter_i16(c.data(), 129, x.data() + 200, y.data(), 200, 15), PRIM_ERR_SIZE);
    EXPECT_EQ(convolve_q15_i16(x.data(), x.data(), y.data(), 503), PRIM_ERR_SIZE);
    EXPECT_EQ(y, V(600, 9));
    ASSERT_EQ(fir_filter_i16(c.data(), 128, x.data() + 200, y.data(), 200, 15), PRIM_OK);
    EXPECT_EQ(y[0], 0);  // round16 of 129
    ASSERT_EQ(convolve_q15_i16(x.data(), x.data(), y.data(), 502), PRIM_OK);
}

TEST(GeneralFilters, FirFilterScales)
{
    std::mt19937 rng(4);
    const V x = noise(rng, 200, 32768);
    V y(180);
    const V copy{4096, 0};
    // The sum is shifted left by 15 - s and its upper 16 bits are kept with rounding. With s = 11
    // the factor is 4096 * 16 = 2^16, a plain copy; with s = 15 the output is the input divided by
    // 16.
    ASSERT_EQ(fir_filter_i16(copy.data(), 1, x.data() + 20, y.data(), 180, 11), PRIM_OK);
    EXPECT_EQ(y, V(x.begin() + 20, x.end()));
    ASSERT_EQ(fir_filter_i16(copy.data(), 1, x.data() + 20, y.data(), 180, 15), PRIM_OK);
    for (std::size_t i = 0; i < 180; ++i)
        EXPECT_EQ(y[i], round16(4096 * x[20 + i]));

    // The inverse filter of the voice activity detector: order 10, s = 14.
    const V c = noise(rng, 11, 4096);
    const V s = noise(rng, 200, 3000);
    ASSERT_EQ(fir_filter_i16(c.data(), 10, s.data() + 20, y.data(), 180, 14), PRIM_OK);
    for (std::size_t i = 0; i < 180; ++i) {
        std::int64_t S = 0;
        for (std::size_t k = 0; k <= 10; ++k)
            S += c[k] * s[20 + i - k];
        EXPECT_EQ(y[i], round16(sat32(2 * S))) << i;
    }
}

TEST(GeneralFilters, FirAndConvolutionSaturateInsteadOfWrapping)
{
    const V full(8, 32767), low(8, -32768);
    V y(4);
    const V c(3, 32767);
    ASSERT_EQ(fir_filter_i16(c.data(), 2, full.data() + 2, y.data(), 2, 15), PRIM_OK);
    EXPECT_EQ(y[0], 32767);  // 3 * 32767^2 does not fit 32 bits
    ASSERT_EQ(convolve_q15_i16(low.data(), low.data(), y.data(), 3), PRIM_OK);
    EXPECT_EQ(y[0], 32767);  // 1.0 in Q15
    EXPECT_EQ(y[1], 32767);  // 2^31 wraps to -2^31 in 32 bits
    // The exact sum is 3 * 2^30, which would wrap to -2^30 in 32 bits.
    EXPECT_EQ(y[2], 32767);
}

TEST(GeneralFilters, ConvolutionOfUnitPulse)
{
    std::mt19937 rng(9);
    V a(60, 0);
    a[0] = 32767;
    const V b = noise(rng, 60, 32768);
    V y(60);
    // 32767 is just under 1.0 in Q15, so the result is not always b itself: 10000 would come back
    // as 10000, but 20000 as 19999.
    ASSERT_EQ(convolve_q15_i16(a.data(), b.data(), y.data(), 60), PRIM_OK);
    for (std::size_t j = 0; j < 60; ++j)
        EXPECT_EQ(y[j], (32767 * b[j] + 16384) >> 15);
}

TEST(GeneralFilters, ThirdOrderSectionRescalesItsHistory)
{
    // y = x + y[-1] / 2 in the section's formats (b in Q12, a in Q13).
    const V a{0, 4096, 0, 0}, b{4096, 0, 0, 0};
    std::mt19937 rng(2);
    const V x = noise(rng, 200, 8000);
    Iir23State base{};
    ASSERT_EQ(iir23_init_i16(a.data(), b.data(), 3, &base), PRIM_OK);
    V y(100);
    ASSERT_EQ(iir23_filter3_i16(x.data(), y.data(), 100, &base, 0), PRIM_OK);
    double ref = 0;
    for (std::size_t n = 0; n < 100; ++n) {
        ref = x[n] + ref / 2;
        ASSERT_NEAR(y[n], ref, 3.0) << n;
    }
    // Same exponent: the history is used as it is.
    Iir23State same = base, halved = base;
    V ya(100), yb(100), xh(100);
    ASSERT_EQ(iir23_filter3_i16(x.data() + 100, ya.data(), 100, &same, 0), PRIM_OK);
    // Input at half scale (exponent 1): the history is halved with it.
    for (std::size_t n = 0; n < 100; ++n)
        xh[n] = static_cast<std::int16_t>(x[100 + n] / 2);
    ASSERT_EQ(iir23_filter3_i16(xh.data(), yb.data(), 100, &halved, 1), PRIM_OK);
    EXPECT_EQ(halved.exponent, 1);
    // Halving the input drops up to 0.5, and the recursion's gain of 2 can make that 1; the
    // tolerance of 3 leaves room for the section's own rounding.
    for (std::size_t n = 0; n < 100; ++n)
        EXPECT_NEAR(yb[n], ya[n] / 2.0, 3.0) << n;
}

TEST(GeneralFilters, SecondOrderSectionScaling)
{
    // b0 = 16384 with q = 15 passes the input through.
    const V a{0, 0, 0}, b{16384, 0, 0};
    // With a and the rest of b at zero, no history reaches the output, so the three runs below
    // show the effect of q alone.
    Iir23State st{};
    ASSERT_EQ(iir23_init_i16(a.data(), b.data(), 2, &st), PRIM_OK);
    V x{1000, -2000, 3000, 123};
    ASSERT_EQ(iir23_filter2_i16(x.data(), 4, &st, 15), PRIM_OK);
    EXPECT_EQ(x, (V{1000, -2000, 3000, 123}));
    // q above 15 still doubles Y once and leaves the output undoubled.
    Iir23State st2{};
    iir23_init_i16(a.data(), b.data(), 2, &st2);
    V x2{1000, -2000, 3000, 123};
    ASSERT_EQ(iir23_filter2_i16(x2.data(), 4, &st2, 40), PRIM_OK);
    EXPECT_EQ(x2, (V{1000, -2000, 3000, 123}));
    // q = 14 doubles twice more: four times the input, saturating.
    Iir23State st3{};
    iir23_init_i16(a.data(), b.data(), 2, &st3);
    V x3{1000, -2000, 30000, 123};
    ASSERT_EQ(iir23_filter2_i16(x3.data(), 4, &st3, 14), PRIM_OK);
    EXPECT_EQ(x3, (V{4000, -8000, 32767, 492}));
}

TEST(GeneralFilters, SymmetricThreeTap)
{
    std::mt19937 rng(6);
    const V x = noise(rng, 40, 32768);
    V y(38);
    const V c{0, 0};
    ASSERT_EQ(symmetric_fir3_i16(c.data(), x.data() + 1, y.data(), 38, 0), PRIM_OK);
    EXPECT_EQ(y, V(x.begin() + 1, x.end() - 1));
    // Mode 0 needs a neighbour for each end sample.
    EXPECT_EQ(symmetric_fir3_i16(c.data(), x.data() + 1, y.data(), 1, 0), PRIM_ERR_SIZE);
    const V c2{16384, 8192};
    // Mode 1 reads a neighbour on both sides of the 38 samples, here x[0] and x[39]. The weights
    // 0.5 and -0.25 cancel a constant signal and keep an alternating one: +-1000 stays +-1000.
    ASSERT_EQ(symmetric_fir3_i16(c2.data(), x.data() + 1, y.data(), 38, 1), PRIM_OK);
    for (std::size_t i = 0; i < 38; ++i)
        EXPECT_EQ(y[i], sat16((16384 * x[i + 1] - 8192 * (x[i] + x[i + 2]) + 16384) >> 15));
    // Full-scale sums pass 2^31: they saturate rather than wrap.
    const V full{32767, -32768, 32767};
    const V c3{0, 32767};
    ASSERT_EQ(symmetric_fir3_i16(c3.data(), full.data(), y.data(), 3, 0), PRIM_OK);
    EXPECT_EQ(y[0], 32767);
    EXPECT_EQ(y[1], -32768);
    EXPECT_EQ(y[2], 32767);
}

TEST(GeneralFilters, PreEmphasisScales)
{
    const V x{100, -101, 32767, -32768, 7};
    struct Case { std::int32_t s; V expected; };
    // With g = 0 the scale is all that acts: 14 copies, 15 halves and 13 doubles. Ties round
    // upwards, so -50.5 becomes -50 and 3.5 becomes 4.
    for (const Case& c : {Case{14, x}, Case{15, {50, -50, 16384, -16384, 4}},
                          Case{13, {200, -202, 32767, -32768, 14}}}) {
        V y = x;
        std::int16_t mem = 999;
        ASSERT_EQ(preemphasis_i16(0, y.data(), 5, c.s, &mem), PRIM_OK);
        EXPECT_EQ(y, c.expected) << c.s;
        // mem takes the last input before scaling: at s = 13 the output in that place is 14.
        EXPECT_EQ(mem, 7);
    }
    V y{1000, 1000};
    std::int16_t mem = 1000;
    // Both outputs are 1000 + 1000. The second one needs the original 1000 before it, not the 2000
    // already written in its place.
    ASSERT_EQ(preemphasis_i16(-32768, y.data(), 2, 14, &mem), PRIM_OK);
    EXPECT_EQ(y, (V{2000, 2000}));  // g = -32768 is a true -1.0
}

TEST(GeneralFilters, DeEmphasis)
{
    V x(4, 1000);
    std::int16_t mem = 0;
    // 22282 is 0.68 in Q15 and the input enters at half weight: 500, then 500 + 340 = 840, then
    // 500 + 571 = 1071.
    ASSERT_EQ(deemphasis_i16(22282, x.data(), 4, &mem), PRIM_OK);
    EXPECT_EQ(x, (V{500, 840, 1071, 1228}));
    EXPECT_EQ(mem, 1228);

    // The 32-bit form: the first sample goes through the entry's own
    // (saturating) form, the rest through the loop; one call or two agree.
    V32 in(10);
    // The sample sits 12 bits up, and the 15 below it is too small to change the rounded result.
    for (std::size_t i = 0; i < 10; ++i)
        in[i] = static_cast<std::int32_t>((i * 997 % 4000) * 4096 + 15);
    V once(10), twice(10);
    std::int16_t m1 = 300, m2 = 300;
    ASSERT_EQ(deemphasis_32_i16(22282, in.data(), once.data(), 10, &m1), PRIM_OK);
    ASSERT_EQ(deemphasis_32_i16(22282, in.data(), twice.data(), 5, &m2), PRIM_OK);
    // Sample 5 opens this call and takes the first-sample form, while the single call above ran it
    // through the loop. The outputs match because m2 carries the fifth output across and both
    // forms round alike.
    ASSERT_EQ(deemphasis_32_i16(22282, in.data() + 5, twice.data() + 5, 5, &m2), PRIM_OK);
    EXPECT_EQ(once, twice);
    EXPECT_EQ(m1, m2);
    V plain(10);
    std::int16_t m0 = 0;
    ASSERT_EQ(deemphasis_32_i16(0, in.data(), plain.data(), 10, &m0), PRIM_OK);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(plain[i], static_cast<std::int16_t>(i * 997 % 4000));
}

TEST(GeneralFilters, SynthesisWith32BitOutput)
{
    // y = x + y[-1] / 2 with Q12 coefficients; the output is the sample
    // times 2^16.
    const V a{4096, -2048};
    std::mt19937 rng(10);
    const V x = noise(rng, 80, 10000);
    // y[0] is the zero history that a filter of order 1 reads just before its output pointer.
    V32 y(81, 0);
    ASSERT_EQ(synthesis_filter_32_i16(a.data(), 1, x.data(), y.data() + 1, 80), PRIM_OK);
    double ref = 0;
    for (std::size_t i = 0; i < 80; ++i) {
        ref = x[i] + ref / 2;
        EXPECT_NEAR(y[i + 1] / 65536.0, ref, 0.01) << i;
    }
    // An unstable filter saturates instead of wrapping to the other sign.
    const V grow{4096, -8192};
    const V loud(40, 20000);
    V32 z(41, 0);
    // The feedback here is 2.0, so the second output would be 20000 + 40000 = 60000, and 60000 *
    // 2^16 does not fit a signed 32-bit value.
    ASSERT_EQ(synthesis_filter_32_i16(grow.data(), 1, loud.data(), z.data() + 1, 40), PRIM_OK);
    for (std::size_t i = 1; i <= 40; ++i)
        EXPECT_GT(z[i], 0) << i;
    EXPECT_EQ(z[40], INT32_MAX);
}

TEST(GeneralFilters, WeightedSumWithPreShift)
{
    const V a{100, -100, 30000}, b{7, 7, 30000};
    V d(3);
    // The pre-shift of 2 acts on the first product alone: 1200 + 35 + 1 = 1236, halved to 618. The
    // third sample reaches 255000 and clamps.
    weighted_sum_preshift_i16(a.data(), 3, 2, b.data(), 5, 1, d.data(), 3, 1);
    EXPECT_EQ(d[0], ((100 * 3 * 4) + 35 + 1) >> 1);
    EXPECT_EQ(d[1], ((-100 * 3 * 4) + 35 + 1) >> 1);
    EXPECT_EQ(d[2], 32767);
}

TEST(GeneralFilters, FullScaleRandomInputs)
{
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::uniform_int_distribution<std::int32_t> any32(INT32_MIN, INT32_MAX);
    for (int trial = 0; trial < 100; ++trial) {
        const V c = noise(rng, 140, 32768), x = noise(rng, 800, 32768);
        V y(600);
        V32 y32(300);
        for (auto& v : y32)
            v = any32(rng);
        const std::int32_t n = 1 + trial * 13 % 300;
        const auto order = static_cast<std::int16_t>(1 + trial % 128);
        // The length is raised to the order where it would be shorter, because the filter refuses
        // such a call and would then run nothing.
        fir_filter_i16(c.data(), order, x.data() + 200, y.data(), n < order ? order : n, trial % 16);
        convolve_q15_i16(x.data(), x.data() + 300, y.data(), n);
        Iir23State st{};
        iir23_init_i16(c.data(), c.data() + 4, 3, &st);
        // The exponent lies between -39 and 39 here and anywhere in the 32-bit range in the next
        // call, so its distance from the stored one can far exceed a valid shift count.
        iir23_filter3_i16(x.data(), y.data(), n, &st, any32(rng) % 40);
        iir23_filter3_i16(x.data(), y.data(), n, &st, any32(rng));
        iir23_init_i16(c.data(), c.data() + 4, 2, &st);
        iir23_filter2_i16(y.data(), n, &st, any32(rng) % 40);
        // The length is n + 1 because mode 0 refuses a single sample and n is 1 in the first
        // trial. Starting at x + 1 gives mode 1 its left neighbour.
        symmetric_fir3_i16(c.data(), x.data() + 1, y.data(), n + 1, trial % 2);
        std::int16_t mem = static_cast<std::int16_t>(any(rng));
        preemphasis_i16(c[0], y.data(), n, trial % 16, &mem);
        // The 20 entries before the output pointer cover the highest order used, 1 + 19.
        synthesis_filter_32_i16(c.data(), 1 + trial % 20, x.data(), y32.data() + 20, 200);
        deemphasis_32_i16(c[1], y32.data(), y.data(), n, &mem);
        deemphasis_i16(c[2], y.data(), n, &mem);
        weighted_sum_preshift_i16(x.data(), c[3], any32(rng), x.data() + 1, c[4], any32(rng), y.data(), n,
                                  any32(rng));
    }
}

}  // namespace
