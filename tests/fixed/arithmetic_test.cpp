/*
 * Tests the elementary fixed-point vector operations, from dot products and scaled products to
 * noise and inverse square roots. The cases pin down the edges of each routine with hand-worked
 * values: what rounds, what truncates, what clamps and what wraps. Some routines work in place or
 * keep their state in a word of the caller, so the order of calls matters within several tests. A
 * last sweep feeds random full-scale data through all of them at many lengths and shifts.
 */
#include "primitives/fixed/fixed_prims.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;
using V32 = std::vector<std::int32_t>;

TEST(VectorArithmetic, ChecksComeFirstAndWriteNothing)
{
    V a(4, 1), d(4, 9);
    std::int32_t out = 5;
    std::int16_t seed = 3;
    V32 r(13, 77);
    // The pointer is null and the length is zero; the null check must win.
    EXPECT_EQ(dot_product_even_i16(a.data(), nullptr, 0, &out), PRIM_ERR_NULL);
    EXPECT_EQ(dot_product_even_i16(a.data(), a.data(), 0, &out), PRIM_ERR_SIZE);
    EXPECT_EQ(dot_product_autoscale_i16(a.data(), a.data(), 4, &out, nullptr), PRIM_ERR_NULL);
    // Length 0 and shift -1 are both bad, and here the length is tested first. With a valid length
    // the same shift gives the scale error.
    EXPECT_EQ(mul_shift_inplace_i16(a.data(), d.data(), 0, -1), PRIM_ERR_SIZE);
    EXPECT_EQ(mul_shift_inplace_i16(a.data(), d.data(), 4, -1), PRIM_ERR_SCALE);
    EXPECT_EQ(mul_const_shift_inplace_i16(2, nullptr, 4, 0), PRIM_ERR_NULL);
    EXPECT_EQ(mul_const_shift_i16(a.data(), 2, d.data(), 4, -3), PRIM_ERR_SCALE);
    // These two test the shift before the length.
    EXPECT_EQ(weighted_sum_trunc_i16(a.data(), 1, a.data(), 1, d.data(), 0, -1), PRIM_ERR_SCALE);
    EXPECT_EQ(bandwidth_expand_i16(a.data(), 1, d.data(), 0, -1), PRIM_ERR_SCALE);
    EXPECT_EQ(bandwidth_expand_i16(a.data(), 1, d.data(), 0, 15), PRIM_ERR_SIZE);
    // The window has 12 entries, so 13 words are a bad argument, while 0 words are a size error.
    EXPECT_EQ(lag_window_i32(r.data(), 13), PRIM_ERR_BAD_ARG);
    EXPECT_EQ(lag_window_i32(r.data(), 0), PRIM_ERR_SIZE);
    EXPECT_EQ(average_i16(a.data(), a.data(), nullptr, 4), PRIM_ERR_NULL);
    EXPECT_EQ(gaussian_noise_i16(&seed, d.data(), 0), PRIM_ERR_SIZE);
    EXPECT_EQ(inv_sqrt_i32(nullptr, 3), PRIM_ERR_NULL);
    EXPECT_EQ(d, V(4, 9));
    EXPECT_EQ(r, V32(13, 77));
    EXPECT_EQ(out, 5);
    EXPECT_EQ(seed, 3);
}

TEST(VectorArithmetic, DotProducts)
{
    const V m(1024, -32768);
    std::int32_t out = 0;
    dot_product_i16(m.data(), m.data(), 2, &out);
    EXPECT_EQ(out, INT32_MIN);  // 2^31 wraps
    // An empty sum needs no data: null pointers are accepted with length 0.
    dot_product_i16(nullptr, nullptr, 0, &out);
    EXPECT_EQ(out, 0);

    const V a{3, 1000, -5, 1000}, b{7, 1000, 11, 1000};
    // Only indices 0 and 2 enter the sum. The pairs of 1000 at odd indices would add a million
    // each if they were used.
    EXPECT_EQ(dot_product_even_i16(a.data(), b.data(), 3, &out), PRIM_OK);
    EXPECT_EQ(out, 2 * (21 - 55));
    // This adds 512 products of 2^30. Where the plain dot product wraps, this form clamps and
    // warns.
    EXPECT_EQ(dot_product_even_i16(m.data(), m.data(), 1024, &out), PRIM_WARN_OVERFLOW);
    EXPECT_EQ(out, INT32_MAX);
    const V p(3, 16384);
    EXPECT_EQ(dot_product_even_i16(m.data(), p.data(), 3, &out), PRIM_OK);  // -2^30 doubled fits exactly
    EXPECT_EQ(out, INT32_MIN);
}

TEST(VectorArithmetic, AutoscaledDotProductRaisesShiftsAlternately)
{
    const V x(40, 32767);
    std::int32_t out = 0, shifts = 0;
    // Shifts go to one input and then the other until the doubled sum fits. Five in total would
    // give 80 * 4095 * 8191 = 2683371600, too large for 32 bits; the sixth brings both samples to
    // 4095 and the sum to 1341522000.
    ASSERT_EQ(dot_product_autoscale_i16(x.data(), x.data(), 40, &out, &shifts), PRIM_OK);
    EXPECT_EQ(out, 80 * 4095 * 4095);
    EXPECT_EQ(shifts, 6);
    const V m(8, -32768);
    ASSERT_EQ(dot_product_autoscale_i16(m.data(), m.data(), 1, &out, &shifts), PRIM_OK);
    EXPECT_EQ(out, INT32_MIN);  // the one doubled term formed in 32 bits
    EXPECT_EQ(shifts, 0);
}

TEST(VectorArithmetic, AutoscaledDotProductRejectsLengthsItCannotCount)
{
    const V x(40000, 1);
    std::int32_t out = 5, shifts = 5;
    // The array is long enough, so the length itself is refused: 32767 is the largest one
    // accepted. The outputs keep their 5.
    EXPECT_EQ(dot_product_autoscale_i16(x.data(), x.data(), 32768, &out, &shifts), PRIM_ERR_SIZE);
    EXPECT_EQ(out, 5);
    ASSERT_EQ(dot_product_autoscale_i16(x.data(), x.data(), 32767, &out, &shifts), PRIM_OK);
    EXPECT_EQ(out, 65534);
}

TEST(VectorArithmetic, ShiftedProductsRoundHalfUpAndClampOnce)
{
    V d{3, -32768};
    const V s{16384, -32768};
    // 3 * 16384 is 1.5 after the shift and rounds to 2. The square of -32768 gives 32768, one too
    // many for 16 bits, and clamps.
    ASSERT_EQ(mul_shift_inplace_i16(s.data(), d.data(), 2, 15), PRIM_OK);
    EXPECT_EQ(d, (V{2, 32767}));
    V x{20000, -3};
    V y(2);
    ASSERT_EQ(mul_const_shift_i16(x.data(), 2, y.data(), 2, 0), PRIM_OK);
    EXPECT_EQ(y, (V{32767, -6}));
    // Half of -3 is -1.5, and rounding half up moves toward the larger value, -1. The call before
    // wrote to y, so x still holds its first values here.
    ASSERT_EQ(mul_const_shift_inplace_i16(1, x.data(), 2, 1), PRIM_OK);
    EXPECT_EQ(x, (V{10000, -1}));
    const V one{1};
    V w(1);
    // Each product is shifted before the addition, so 1 >> 1 taken twice gives 0, where shifting
    // the sum of 2 would give 1.
    ASSERT_EQ(weighted_sum_trunc_i16(one.data(), 1, one.data(), 1, w.data(), 1, 1), PRIM_OK);
    EXPECT_EQ(w[0], 0);  // the rounding form would give 1
}

TEST(VectorArithmetic, AverageHalvesBeforeAdding)
{
    const V a{1, -1, 32767, -32768}, b{1, -1, 32767, -32768};
    V d(4);
    // Each input loses its low bit on its own: 1 and 1 average to 0, and -1 and -1 to -2. In
    // return the sum of two extremes stays within 16 bits.
    ASSERT_EQ(average_i16(a.data(), b.data(), d.data(), 4), PRIM_OK);
    EXPECT_EQ(d, (V{0, -2, 32766, -32768}));
}

TEST(VectorArithmetic, BandwidthExpansion)
{
    const V src(6, 1000);
    V d(6, 9);
    // The first coefficient has the factor g^0 and is copied as it is; the 9s show that length 1
    // writes nothing further.
    ASSERT_EQ(bandwidth_expand_i16(src.data(), 16384, d.data(), 1, 15), PRIM_OK);
    EXPECT_EQ(d, (V{1000, 9, 9, 9, 9, 9}));
    // Coefficient i is scaled by g^i, and 16384 is 0.5 in Q15, so each value is half the one
    // before.
    ASSERT_EQ(bandwidth_expand_i16(src.data(), 16384, d.data(), 6, 15), PRIM_OK);
    EXPECT_EQ(d, (V{1000, 500, 250, 125, 63, 31}));  // 62.5 rounds up, 31.25 down

    // g = -32768: the power g^2 = 2^30 comes back as -32768 (its low 16 bits),
    // so the second coefficient takes the wrong sign.
    const V h(3, 100);
    ASSERT_EQ(bandwidth_expand_i16(h.data(), -32768, d.data(), 3, 15), PRIM_OK);
    EXPECT_EQ(d[1], -100);
    EXPECT_EQ(d[2], -100);
}

TEST(VectorArithmetic, BandwidthExpansionSaturatesItsCoefficients)
{
    const V src(2, -32768);
    V d(2);
    ASSERT_EQ(bandwidth_expand_i16(src.data(), -32768, d.data(), 2, 15), PRIM_OK);
    EXPECT_EQ(d[1], 32767);  // (-32768)(-32768) in Q15 is 1.0, not -1.0
}

TEST(VectorArithmetic, LagWindowOfHalfScaleGivesHalfTheWindow)
{
    // 1 << 30 is 0.5 in Q31.
    V32 r(12, 1 << 30);
    ASSERT_EQ(lag_window_i32(r.data(), 12), PRIM_OK);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(r[i], LAG_WINDOW_Q31[i] / 2) << i;
}

TEST(VectorArithmetic, GaussianNoiseSequence)
{
    std::int16_t seed = 0;
    V d(2);
    // Exact words are compared, so a change to the recurrence or its scaling fails here even if
    // the noise still looks plausible.
    ASSERT_EQ(gaussian_noise_i16(&seed, d.data(), 2), PRIM_OK);
    EXPECT_EQ(d, (V{536, -285}));
    EXPECT_EQ(seed, -15672);

    // The seed word carries the whole state between calls, so 9 samples made in two runs must
    // equal 9 made in one, wherever the cut falls.
    for (const int split : {1, 3, 4, 5}) {
        std::int16_t s1 = 1234, s2 = 1234;
        V once(9), twice(9);
        gaussian_noise_i16(&s1, once.data(), 9);
        gaussian_noise_i16(&s2, twice.data(), split);
        gaussian_noise_i16(&s2, twice.data() + split, 9 - split);
        EXPECT_EQ(once, twice) << split;
        EXPECT_EQ(s1, s2) << split;
    }
}

TEST(VectorArithmetic, InverseSquareRoot)
{
    V32 x{0, -5, 1, 4, 1 << 30, INT32_MAX};
    ASSERT_EQ(inv_sqrt_i32(x.data(), 6), PRIM_OK);
    // Zero and negative inputs have no inverse root and give the fixed value 2^30 - 1.
    EXPECT_EQ(x[0], 0x3FFFFFFF);
    EXPECT_EQ(x[1], 0x3FFFFFFF);
    // Results approximate 2^30 / sqrt(x), with 32767 << 15 in place of 2^30 when x is 1. Four
    // times the input halves the result, and 2^30 leaves 32767.
    EXPECT_EQ(x[2], 1073709056);
    EXPECT_EQ(x[3], 1073709056 / 2);
    EXPECT_EQ(x[4], 32767);
    EXPECT_NEAR(x[5], 1073741824.0 / 46340.95, 3.0);
}

TEST(VectorArithmetic, FullScaleRandomInputs)
{
    std::mt19937 rng(41);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::uniform_int_distribution<std::int32_t> any32(INT32_MIN, INT32_MAX);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = 1 + trial % 97;
        V a(static_cast<std::size_t>(n)), b(a.size()), d(a.size());
        V32 r(a.size());
        for (int i = 0; i < n; ++i) {
            a[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(any(rng));
            b[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(any(rng));
            r[static_cast<std::size_t>(i)] = any32(rng);
        }
        const auto c = static_cast<std::int16_t>(any(rng));
        // Shifts run from 0 to 39, beyond the width of a 32-bit word.
        const std::int32_t s = trial % 40;
        std::int32_t out = 0, sh = 0;
        dot_product_i16(a.data(), b.data(), n, &out);
        // Full-scale data may overflow this sum and bring a warning, so its status is not tested.
        dot_product_even_i16(a.data(), b.data(), n, &out);
        ASSERT_EQ(dot_product_autoscale_i16(a.data(), b.data(), n, &out, &sh), PRIM_OK);
        mul_shift_inplace_i16(a.data(), d.data(), n, s);
        mul_const_shift_inplace_i16(c, d.data(), n, s);
        mul_const_shift_i16(a.data(), c, d.data(), n, s);
        weighted_sum_trunc_i16(a.data(), c, b.data(), c, d.data(), n, s);
        bandwidth_expand_i16(a.data(), c, d.data(), n, s);
        lag_window_i32(r.data(), n > 12 ? 12 : n);
        average_i16(a.data(), b.data(), d.data(), n);
        std::int16_t seed = c;
        // The noise must be the last call to write d, because the range check reads d next. The
        // same holds for the inverse root and r.
        gaussian_noise_i16(&seed, d.data(), n);
        for (const std::int16_t v : d)
            ASSERT_TRUE(v >= -3072 && v <= 3071);
        inv_sqrt_i32(r.data(), n);
        for (const std::int32_t v : r)
            ASSERT_GT(v, 0);
    }
}

}  // namespace
