/*
 * Checks the scalar helpers for saturation, rounding and normalisation, and the vector functions
 * for adding, copying, scaling, shifting, filling and searching 16-bit data. Most tests list
 * inputs with exact results, chosen where rounding, saturation or wrapping changes the answer. The
 * dot-product body picked through FIXED_BODIES is also compared with the scalar sum on random data
 * at shifting alignments.
 */
#include "primitives/fixed/bodies.h"
#include "primitives/fixed/fixed_prims.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;

TEST(FixedScalar, SaturationRoundingAndNormalisation)
{
    EXPECT_EQ(sat16(32768), 32767);
    EXPECT_EQ(sat16(-32769), -32768);
    EXPECT_EQ(sat32(std::int64_t{INT32_MAX} + 1), INT32_MAX);
    // Adding the rounding half to 0x7FFF8000 would pass the 32-bit range, so the result has to
    // stop at 32767. The next value is 1.5 in units of 2^16 and goes up to 2.
    EXPECT_EQ(round16(0x7FFF8000), 32767);
    EXPECT_EQ(round16(0x00018000), 2);
    EXPECT_EQ(round16(-0x00018001), -2);
    struct Row { std::int32_t x; int shift; };
    // The shift is the largest that keeps the sign: 1 << 30 is still positive, and -2 shifted by
    // 30 is exactly INT32_MIN. A 16-bit zero has no leading bit and is given 15.
    for (const Row r : {Row{1, 30}, Row{1 << 30, 0}, Row{INT32_MAX, 0}, Row{65535, 15}, Row{65536, 14},
                        Row{-2, 30}, Row{INT32_MIN, 0}})
        EXPECT_EQ(norm_shift_i32(r.x), r.shift) << r.x;
    for (const Row r : {Row{1, 14}, Row{256, 6}, Row{0, 15}, Row{32767, 0}, Row{16384, 0}, Row{255, 7}})
        EXPECT_EQ(norm_shift_i16(r.x), r.shift) << r.x;
}

// Calls with two faults fix the order of the checks, such as a null pointer with length 0, or
// length 0 with shift -1. Callers can therefore tell which fault is reported first.
TEST(VectorLibrary, ChecksPointersBeforeLengthsBeforeShifts)
{
    V x(4, 1), y(4, 7);
    std::int16_t m = 0;
    std::int32_t out = 0;
    EXPECT_EQ(add_inplace_i16(nullptr, x.data(), 0), PRIM_ERR_NULL);
    EXPECT_EQ(add_inplace_i16(x.data(), x.data(), 0), PRIM_ERR_SIZE);
    EXPECT_EQ(copy_i16(x.data(), nullptr, -1), PRIM_ERR_NULL);
    EXPECT_EQ(zero_i16(x.data(), 0), PRIM_ERR_SIZE);
    EXPECT_EQ(zero_u8(nullptr, 4), PRIM_ERR_NULL);
    EXPECT_EQ(max_i16(x.data(), 4, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(min_i16(x.data(), 0, &m), PRIM_ERR_SIZE);
    EXPECT_EQ(dot_product_sf_i16(x.data(), x.data(), 4, nullptr, 0), PRIM_ERR_NULL);
    EXPECT_EQ(dot_product_sf_i16(x.data(), x.data(), 0, &out, 0), PRIM_ERR_SIZE);
    EXPECT_EQ(mul_const_sf_i16(x.data(), 3, y.data(), 0, 99), PRIM_ERR_SIZE);
    EXPECT_EQ(shift_left_i16(x.data(), -1, y.data(), 0), PRIM_ERR_SIZE);
    EXPECT_EQ(shift_left_i16(x.data(), -1, y.data(), 4), PRIM_ERR_SHIFT);
    EXPECT_EQ(shift_right_inplace_i16(-3, y.data(), 4), PRIM_ERR_SHIFT);
    EXPECT_EQ(y, V(4, 7));  // nothing written after an error
}

TEST(VectorLibrary, AddInplaceSaturatesAndDoublesWhenAliased)
{
    V a{30000, -30000, 5}, b{10000, -10000, -7};
    ASSERT_EQ(add_inplace_i16(a.data(), b.data(), 3), PRIM_OK);
    EXPECT_EQ(b, (V{32767, -32768, -2}));
    V c(40, 20000);
    ASSERT_EQ(add_inplace_i16(c.data(), c.data(), 40), PRIM_OK);
    EXPECT_EQ(c, V(40, 32767));
}

TEST(VectorLibrary, CopyForwardRepeatsSourcePeriodicallyForAnyOverlap)
{
    for (int d : {1, 3, 7, 8, 18, 100}) {
        V buf(400);
        for (int i = 0; i < 400; ++i)
            buf[static_cast<size_t>(i)] = static_cast<std::int16_t>(i * 7 - 500);
        const V orig = buf;
        // Source and destination overlap by design. Copying upwards in element order reads values
        // just written, so the first d samples repeat: with d = 7, output 8 is orig[1]. A copy
        // that kept the source intact, as memmove does, would give orig[8].
        ASSERT_EQ(copy_i16(buf.data(), buf.data() + d, 240), PRIM_OK);
        for (int i = 0; i < 240; ++i)
            ASSERT_EQ(buf[static_cast<size_t>(d + i)], orig[static_cast<size_t>(i % d)]) << "d=" << d << " i=" << i;
    }
}

TEST(VectorLibrary, DotProductScalesExactSum)
{
    struct Case { std::vector<std::int16_t> a, b; std::int32_t sf, expected; };
    const V big(1024, -32768);
    // 1024 products of 2^30 sum to 2^40, so shift 31 gives 512. Shift 40 gives 512 too, which
    // shows that right shifts stop at 31; a full shift would give 1. Halves go to the even
    // neighbour, so 1.5 and 2.5 both become 2. A negative sf scales up, and the result saturates.
    const std::vector<Case> cases = {
        {big, big, 0, INT32_MAX},
        {big, big, 31, 512},
        {big, big, 40, 512},
        {{3}, {1}, 1, 2},   // 1.5 -> 2
        {{5}, {1}, 1, 2},   // 2.5 -> 2
        {{-3}, {1}, 1, -2},
        {{-5}, {1}, 1, -2},
        {{7}, {1}, 2, 2},   // 1.75 -> 2
        {{16384, 16384}, {16384, 16384}, 0, 536870912},
        {V(4, 16384), V(4, 16384), -1, INT32_MAX},  // 2^30 doubled
        {V(4, 16384), V(4, 16384), 0, 1 << 30},
        {{16384}, {16384}, -1, 536870912},
        {V(4, -16384), V(4, 16384), -1, INT32_MIN},
        {{-3}, {1}, -40, INT32_MIN},  // -3 * 2^31 is below the range
    };
    for (const Case& c : cases) {
        std::int32_t out = 0;
        ASSERT_EQ(dot_product_sf_i16(c.a.data(), c.b.data(), static_cast<std::int32_t>(c.a.size()), &out, c.sf),
                  PRIM_OK);
        EXPECT_EQ(out, c.expected) << "sf=" << c.sf << " n=" << c.a.size();
    }
}

TEST(VectorLibrary, DotProductSse2BodyMatchesScalar)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> v(-32768, 32767), pick(0, 9);
    std::vector<std::int16_t> a(1100), b(1100);
    for (int trial = 0; trial < 200; ++trial) {
        for (size_t i = 0; i < a.size(); ++i) {
            // Plenty of -32768 pairs, the one pair sum a 32-bit lane cannot hold.
            a[i] = pick(rng) == 0 ? -32768 : static_cast<std::int16_t>(v(rng));
            b[i] = pick(rng) == 0 ? -32768 : static_cast<std::int16_t>(v(rng));
        }
        // Offsets 0 to 7 against a constant 1 vary the alignment of the two inputs, and the
        // changing lengths leave different tails behind the full vectors. The largest use, 7 +
        // 1000, stays inside the 1100 samples.
        const int off = trial % 8;
        const int n = 1 + (trial * 37) % 1000;
        EXPECT_EQ(FIXED_BODIES.dot_sum(a.data() + off, b.data() + 1, n),
                  dot_product_sum_scalar(a.data() + off, b.data() + 1, n));
    }
    const V m(64, -32768);
    // 64 products of 2^30 give 2^36, so the body has to widen its partial sums to 64 bits.
    EXPECT_EQ(FIXED_BODIES.dot_sum(m.data(), m.data(), 64), 64LL << 30);
}

TEST(VectorLibrary, MulConstScaleFactorPaths)
{
    struct Case { std::int16_t c, x; std::int32_t sf; std::int16_t expected; };
    // A positive sf divides with halves to even: 2^30 at shift 31 is 0.5 and becomes 0. A negative
    // sf first saturates the product and then scales it up: 100 * 50 at -2 is 20000, while 100 *
    // 100 would be 40000 and clips.
    const Case cases[] = {
        {0, 1234, -20, 0},
        {-32768, -32768, 15, 32767},
        {-32768, -32768, 31, 0},
        {3, 1, 1, 2},      // 1.5 -> 2
        {5, 1, 1, 2},      // 2.5 -> 2
        {-3, 1, 1, -2},
        {1, 1234, 0, 1234},
        {300, 300, 0, 32767},
        {100, 100, -2, 32767},
        {100, 50, -2, 20000},
        {-300, 300, -1, -32768},  // saturated before the shift, then again
        {2, -3, -16, -32768},
        {-2, -3, -20, 32767},
        {7, 0, -20, 0},
    };
    for (const Case& c : cases) {
        // No case expects 99, so an output that was not written cannot pass, even where the result
        // is 0.
        std::int16_t out = 99;
        ASSERT_EQ(mul_const_sf_i16(&c.x, c.c, &out, 1, c.sf), PRIM_OK);
        EXPECT_EQ(out, c.expected) << c.c << "*" << c.x << " sf " << c.sf;
    }
}

TEST(VectorLibrary, SixteenBitScalarCountsByLowBits)
{
    const std::int32_t wide_two = 65536 + 2, wide_min = 65536 + 32768;
    V x{100, -100};
    // The cast keeps the low 16 bits: 65538 becomes 2 and 98304 becomes -32768, which drives both
    // samples into saturation.
    ASSERT_EQ(mul_const_inplace_i16(static_cast<std::int16_t>(wide_two), x.data(), 2), PRIM_OK);
    EXPECT_EQ(x, (V{200, -200}));
    ASSERT_EQ(mul_const_inplace_i16(static_cast<std::int16_t>(wide_min), x.data(), 2), PRIM_OK);
    EXPECT_EQ(x, (V{-32768, 32767}));
}

TEST(VectorLibrary, MulConstInplaceSpecialConstants)
{
    // The three calls run on the same vector, each on the result before. Negating -32768 has no
    // 16-bit answer and gives 32767, which multiplying by 1 then has to leave alone.
    V x{-32768, 5, -7};
    ASSERT_EQ(mul_const_inplace_i16(-1, x.data(), 3), PRIM_OK);
    EXPECT_EQ(x, (V{32767, -5, 7}));
    ASSERT_EQ(mul_const_inplace_i16(1, x.data(), 3), PRIM_OK);
    EXPECT_EQ(x, (V{32767, -5, 7}));
    ASSERT_EQ(mul_const_inplace_i16(0, x.data(), 3), PRIM_OK);
    EXPECT_EQ(x, V(3, 0));
}

TEST(VectorLibrary, PlainShiftsKeepLowBitsOrSign)
{
    // Left shifts drop high bits without saturating: 0x4000 << 2 leaves 0, and 0x4000 << 1 turns
    // into -32768. Right shifts copy the sign and round down, so -5 >> 1 is -3 and shifts of 16 or
    // more end at 0 or -1.
    V x{0x4000, -5, 5, 3}, y(4);
    ASSERT_EQ(shift_left_i16(x.data(), 2, y.data(), 4), PRIM_OK);
    EXPECT_EQ(y, (V{0, -20, 20, 12}));
    ASSERT_EQ(shift_left_i16(x.data(), 16, y.data(), 4), PRIM_OK);
    EXPECT_EQ(y, V(4, 0));
    ASSERT_EQ(shift_right_i16(x.data(), 20, y.data(), 4), PRIM_OK);
    EXPECT_EQ(y, (V{0, -1, 0, 0}));
    ASSERT_EQ(shift_right_i16(x.data(), 1, y.data(), 4), PRIM_OK);
    EXPECT_EQ(y, (V{0x2000, -3, 2, 1}));
    ASSERT_EQ(shift_left_inplace_i16(1, x.data(), 4), PRIM_OK);
    EXPECT_EQ(x, (V{-32768, -10, 10, 6}));
    ASSERT_EQ(shift_right_inplace_i16(0, x.data(), 4), PRIM_OK);
    EXPECT_EQ(x, (V{-32768, -10, 10, 6}));
}

TEST(VectorLibrary, ExtremesAndFills)
{
    const V one{-9};
    std::int16_t m = 0;
    ASSERT_EQ(max_i16(one.data(), 1, &m), PRIM_OK);
    EXPECT_EQ(m, -9);
    ASSERT_EQ(min_i16(one.data(), 1, &m), PRIM_OK);
    EXPECT_EQ(m, -9);
    const V x{3, -32768, 32767, 0, 5};
    max_i16(x.data(), 5, &m);
    EXPECT_EQ(m, 32767);
    min_i16(x.data(), 5, &m);
    EXPECT_EQ(m, -32768);
    // Fills from the second element and stops before the last, so the two 5s reveal a write past
    // either end.
    V z(33, 5);
    ASSERT_EQ(zero_i16(z.data() + 1, 31), PRIM_OK);
    EXPECT_EQ(z.front(), 5);
    EXPECT_EQ(z.back(), 5);
    EXPECT_EQ(V(z.begin() + 1, z.end() - 1), V(31, 0));
    std::uint8_t bytes[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(zero_u8(bytes + 1, 3), PRIM_OK);
    EXPECT_EQ(bytes[0] + bytes[1] + bytes[2] + bytes[3], 1);
    EXPECT_EQ(bytes[4], 5);
}

}  // namespace
