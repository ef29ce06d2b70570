/*
 * Checks the scalar building blocks: logarithm, power of two, inverse square root, normalisation,
 * narrowing, products, 64-bit energy, median and the filter state size. Worked values fix exact
 * bits at the ends of each range, while seeded random sweeps compare the approximations with the
 * floating-point functions and the median with a sort. Error cases preset their outputs and
 * confirm that a refused call leaves them unchanged.
 */
#include "primitives/fixed/fixed_prims.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;
using V32 = std::vector<std::int32_t>;

TEST(ScalarArithmetic, Log2WorkedValues)
{
    struct Row {
        std::int32_t x;
        std::int16_t exponent, fraction;
    };
    // For 3 the fraction is log2(1.5) * 32768, about 19168; the routine's approximation gives
    // 19167. Zero and negative inputs give 0 and 0, the same pair as an input of 1, so a caller
    // cannot tell them apart.
    for (const Row r : {Row{1, 0, 0}, Row{1 << 30, 30, 0}, Row{3, 1, 19167}, Row{0, 0, 0}, Row{-5, 0, 0},
                        Row{INT32_MIN, 0, 0}}) {
        std::int16_t e = -1, f = -1;
        log2_i32(r.x, &e, &f);
        EXPECT_EQ(e, r.exponent) << r.x;
        EXPECT_EQ(f, r.fraction) << r.x;
    }
}

TEST(ScalarArithmetic, Log2AndPow2FollowTheRealFunctions)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<std::int32_t> x(1, INT32_MAX);
    std::uniform_int_distribution<int> exponent(0, 30), fraction(0, 32767);
    for (int i = 0; i < 20000; ++i) {
        // A uniform draw is nearly always large; the shift of 0 to 30 gives small values equal
        // weight. It can leave 0, which the calls below replace with 1.
        const std::int32_t v = x(rng) >> (i % 31);
        std::int16_t e = 0, f = 0;
        log2_i32(v > 0 ? v : 1, &e, &f);
        // The tolerance of 2.5e-4 is about eight units of the 15-bit fraction.
        EXPECT_NEAR(e + f / 32768.0, std::log2(v > 0 ? v : 1), 2.5e-4) << v;

        const auto pe = static_cast<std::int16_t>(exponent(rng));
        const auto pf = static_cast<std::int16_t>(fraction(rng));
        const double want = std::exp2(pe + pf / 32768.0);
        // Linear interpolation between the 33 table points, and the rounding
    // of small results.
        EXPECT_NEAR(pow2_i32(pe, pf), want, want * 1.0e-4 + 0.5) << pe << " " << pf;
    }
}

TEST(ScalarArithmetic, Pow2Ends)
{
    EXPECT_EQ(pow2_i32(14, 0), 16384);
    EXPECT_EQ(pow2_i32(0, 0), 1);
    EXPECT_EQ(pow2_i32(-1, 0), 1);  // 0.5 rounds up
    EXPECT_EQ(pow2_i32(-2, 0), 0);
    EXPECT_EQ(pow2_i32(30, 0), 1 << 30);
    EXPECT_EQ(pow2_i32(-32768, 32767), 0);
    // Beyond the 32-bit range the result saturates.
    EXPECT_EQ(pow2_i32(31, 0), INT32_MAX);
    EXPECT_EQ(pow2_i32(32767, 0), INT32_MAX);
    // A negative fraction is one exponent less and a fraction from above
    // (the table has no entry below 0).
    for (const std::int16_t f : {-1, -5000, -32768})
        EXPECT_EQ(pow2_i32(20, f), pow2_i32(19, static_cast<std::int16_t>(f + 32768))) << f;
}

TEST(ScalarArithmetic, InverseSquareRootOfMantissaAndExponent)
{
    std::int32_t m = 1 << 30;
    std::int16_t e = 0;
    inv_sqrt_norm_i32(&m, &e);  // 1/sqrt(0.5)
    // The input is 0.5 in Q31 and the root 1.41421 is returned as 0.7071 * 2^1. The mantissa is
    // 23170 * 65536, slightly below the exact 1518500250, so this pins the approximation and not
    // the ideal value.
    EXPECT_EQ(m, 1518469120);
    EXPECT_EQ(e, 1);

    for (const std::int32_t bad : {0, -1, INT32_MIN}) {
        m = bad;
        e = 7;
        inv_sqrt_norm_i32(&m, &e);
        // Without a real root the result is the largest mantissa with exponent 0; the 7 put in e
        // shows that the exponent is overwritten too.
        EXPECT_EQ(m, 0x7FFFFFFF);
        EXPECT_EQ(e, 0);
    }

    std::mt19937 rng(11);
    std::uniform_int_distribution<std::int32_t> mant(1 << 30, INT32_MAX);
    std::uniform_int_distribution<int> ex(-40, 40);
    for (int i = 0; i < 5000; ++i) {
        std::int32_t mi = mant(rng);
        std::int16_t ei = static_cast<std::int16_t>(ex(rng));
        const double value = mi / 2147483648.0 * std::exp2(ei);
        inv_sqrt_norm_i32(&mi, &ei);
        const double got = mi / 2147483648.0 * std::exp2(ei);
        // Multiplying by the true root gives 1 at any magnitude, so one relative tolerance serves
        // exponents from -40 to 40, odd ones included.
        EXPECT_NEAR(got * std::sqrt(value), 1.0, 5.0e-4);
    }
}

TEST(ScalarArithmetic, InverseSquareRootNormalisesASmallMantissaFirst)
{
    // 1 with exponent 0 is 2^-31, the same number as 2^30 with exponent -30.
    for (const std::int32_t small : {1, 3, 1 << 29, (1 << 30) - 1}) {
        const int c = norm_shift_i32(small);
        std::int32_t m = small, m_norm = small << c;
        // Shifting the mantissa left by c must lower the exponent by c to keep the value: for 1, c
        // is 30, giving 2^30 with exponent -26.
        std::int16_t e = 4, e_norm = static_cast<std::int16_t>(4 - c);
        inv_sqrt_norm_i32(&m, &e);
        inv_sqrt_norm_i32(&m_norm, &e_norm);
        EXPECT_EQ(m, m_norm) << small;
        EXPECT_EQ(e, e_norm) << small;
    }
}

TEST(ScalarArithmetic, NormalizeShiftsEveryValueJustBelowTheSign)
{
    V32 x = {0, -1, 1, -2, 1 << 30, INT32_MAX, INT32_MIN, -(1 << 30) - 1, 65535, -65536};
    // Negative values move until they lie below -2^30, so -1 shifts by 31 and -2 by 30, both
    // reaching INT32_MIN. Zero has no leading bit to move and keeps shift 0.
    const V32 want = {0, INT32_MIN, 1 << 30, INT32_MIN, 1 << 30, INT32_MAX, INT32_MIN, -(1 << 30) - 1,
                      static_cast<std::int32_t>(0x7FFF8000), INT32_MIN};
    const V want_shift = {0, 31, 30, 30, 0, 0, 0, 0, 15, 15};
    V shifts(x.size());
    ASSERT_EQ(normalize_i32(x.data(), shifts.data(), static_cast<std::int32_t>(x.size())), PRIM_OK);
    EXPECT_EQ(shifts, want_shift);
    EXPECT_EQ(x, want);
}

TEST(ScalarArithmetic, TruncatingNarrowingAndProducts)
{
    const V32 src = {0x12345678, -5, INT32_MIN, 0x00018000};
    V dst(4);
    ASSERT_EQ(narrow_trunc_i32_i16(src.data(), dst.data(), 4, 4), PRIM_OK);
    EXPECT_EQ(dst, (V{0x4567, -1, 0, 0x1800}));
    ASSERT_EQ(narrow_trunc_i32_i16(src.data(), dst.data(), 4, 0), PRIM_OK);
    // The low 16 bits are kept without saturation: 0x00018000 becomes -32768 and INT32_MIN becomes
    // 0.
    EXPECT_EQ(dst, (V{0x5678, -5, 0, -32768}));
    ASSERT_EQ(narrow_trunc_i32_i16(src.data(), dst.data(), 4, 40), PRIM_OK);  // the sign is left
    EXPECT_EQ(dst, (V{0, -1, -1, 0}));

    const V a = {-32768, 300, -7, 32767}, b = {-32768, 300, 3, 32767};
    ASSERT_EQ(mul_shift_trunc_i16(a.data(), b.data(), dst.data(), 4, 0), PRIM_OK);
    EXPECT_EQ(dst, (V{0, 24464, -21, 1}));  // low halves of 2^30, 90000, -21, 1073676289
    ASSERT_EQ(mul_shift_trunc_i16(a.data(), b.data(), dst.data(), 4, 33), PRIM_OK);  // counts as 1
    // Here the shift count wraps modulo 32, unlike the narrowing above, where 40 leaves just the
    // sign. With a shift of 1, 90000 becomes 45000, whose low half reads as -20536.
    EXPECT_EQ(dst, (V{0, -20536, -11, -32768}));

    // The Q31 product of 0.5 and 0.5 is 0.25: 2^29, whose low half is 0; that
    // of (2^31 - 1) and 3 * 2^15 is 98300 from the halves (98303.99 exactly).
    const V32 x = {1 << 30, INT32_MAX}, y = {1 << 30, 3 << 15};
    ASSERT_EQ(mpy32_low16_i32(x.data(), y.data(), dst.data(), 2), PRIM_OK);
    EXPECT_EQ(dst[0], 0);
    // From the halves: 2 * 32767 * 1 is 65534, the cross term 32767 * 16384 >> 15 is 16383 and
    // doubles to 32766, and the other cross term truncates to 0. The sum is 98300, whose low half
    // is 32764.
    EXPECT_EQ(dst[1], static_cast<std::int16_t>(98300 - 65536));
}

TEST(ScalarArithmetic, ChecksComeFirstAndWriteNothing)
{
    const V32 src(4, 5);
    const V a(4, 2);
    V dst(4, 9), shifts(4, 9);
    V32 x(4, 3);
    std::int64_t e64 = 7;
    EXPECT_EQ(narrow_trunc_i32_i16(src.data(), nullptr, 4, 0), PRIM_ERR_NULL);
    // Count and shift are both invalid, and the count is reported; the next line gives a valid
    // count to reach the shift error.
    EXPECT_EQ(narrow_trunc_i32_i16(src.data(), dst.data(), 0, -1), PRIM_ERR_SIZE);
    EXPECT_EQ(narrow_trunc_i32_i16(src.data(), dst.data(), 4, -1), PRIM_ERR_SHIFT);
    EXPECT_EQ(mul_shift_trunc_i16(a.data(), a.data(), dst.data(), 0, 0), PRIM_ERR_SIZE);
    EXPECT_EQ(mpy32_low16_i32(src.data(), nullptr, dst.data(), 4), PRIM_ERR_NULL);
    EXPECT_EQ(mpy32_low16_i32(src.data(), src.data(), dst.data(), -3), PRIM_ERR_SIZE);
    EXPECT_EQ(normalize_i32(x.data(), shifts.data(), 0), PRIM_ERR_SIZE);
    EXPECT_EQ(energy_sum64_i16(a.data(), 0, 0, &e64), PRIM_ERR_SIZE);
    EXPECT_EQ(energy_sum64_i16(nullptr, 4, 0, &e64), PRIM_ERR_NULL);
    EXPECT_EQ(dst, V(4, 9));
    EXPECT_EQ(shifts, V(4, 9));
    // normalize_i32 works in place, so a refused call must leave its input untouched as well.
    EXPECT_EQ(x, V32(4, 3));
    EXPECT_EQ(e64, 7);
}

TEST(ScalarArithmetic, Energy64IsExactWithItsShiftCapped)
{
    const V x(1000, -32768);
    std::int64_t e = 0;
    ASSERT_EQ(energy_sum64_i16(x.data(), 1000, 0, &e), PRIM_OK);
    // The sum, 1000 * 2^30, is far beyond 32 bits, so a 32-bit accumulator would fail here.
    EXPECT_EQ(e, 1000LL << 30);
    ASSERT_EQ(energy_sum64_i16(x.data(), 1000, -3, &e), PRIM_OK);  // no shift
    EXPECT_EQ(e, 1000LL << 30);
    ASSERT_EQ(energy_sum64_i16(x.data(), 1000, 40, &e), PRIM_OK);  // as 15: -1 per sample
    // The shift applies to the samples before squaring: -32768 >> 15 is -1, whose square adds 1
    // for each of the 1000 samples.
    EXPECT_EQ(e, 1000);
}

TEST(ScalarArithmetic, MedianWorkedValues)
{
    EXPECT_EQ(median_i16(V{3, 1, 2}.data(), 3), 2);
    EXPECT_EQ(median_i16(V{5, 5}.data(), 2), 5);
    EXPECT_EQ(median_i16(V{-9}.data(), 1), -9);
    // -32768 is a value like any other (it was the work area's "taken" mark).
    EXPECT_EQ(median_i16(V{-32768, -32768, 5}.data(), 3), -32768);
    EXPECT_EQ(median_i16(V{-32768, 7, -32768, -32768}.data(), 4), -32768);
}

TEST(ScalarArithmetic, MedianIsTheMiddleOfTheSortedValues)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> pick(0, 4), len(1, 8);
    // Five values in up to eight places make duplicates frequent, and both 16-bit extremes are
    // among them.
    const std::int16_t pool[] = {-32768, -1, 0, 9, 32767};
    for (int trial = 0; trial < 3000; ++trial) {
        V x(static_cast<std::size_t>(len(rng)));
        for (auto& v : x)
            v = pool[pick(rng)];
        V sorted = x;
        // Descending order matters for even counts: index n / 2 then picks the lower of the two
        // middle values.
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        EXPECT_EQ(median_i16(x.data(), static_cast<std::int32_t>(x.size())), sorted[x.size() / 2]);
    }
}

TEST(ScalarArithmetic, MedianRejectsCountsItsWorkAreaCannotHold)
{
    // Exactly 8 values on the heap: reading a ninth shows under the sanitizers.
    const V x = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(median_i16(x.data(), 8), 4);  // the lower middle of an even count
    // A refused count returns 0, which is also a possible median, so callers must check the count
    // themselves.
    EXPECT_EQ(median_i16(x.data(), 9), 0);
    EXPECT_EQ(median_i16(x.data(), 0), 0);
    EXPECT_EQ(median_i16(x.data(), -1), 0);
    EXPECT_EQ(median_i16(nullptr, 3), 0);
}

TEST(ScalarArithmetic, IirStateSizeQuery)
{
    std::int32_t size = -1;
    for (const std::int32_t order : {2, 3}) {
        size = -1;
        ASSERT_EQ(iir_state_size_i16(order, &size), PRIM_OK);
        // Orders 2 and 3 both report a size of 40; the reset to -1 before each query shows that
        // each call writes it.
        EXPECT_EQ(size, 40);
    }
    size = -1;
    EXPECT_EQ(iir_state_size_i16(1, &size), PRIM_ERR_BAD_ARG);
    EXPECT_EQ(iir_state_size_i16(4, &size), PRIM_ERR_BAD_ARG);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(iir_state_size_i16(2, nullptr), PRIM_ERR_NULL);
}

}  // namespace
