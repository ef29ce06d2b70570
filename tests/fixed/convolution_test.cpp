/*
 * Checks the two convolution primitives, one returning 32-bit sums and one shifting them down to
 * 16 bits, against a plain 64-bit reference. Hand-worked cases pin the argument checks, the length
 * limit and the wrap-around; a random sweep over many lengths then compares both primitives with
 * the same reference sums.
 */
#include "primitives/fixed/fixed_prims.h"
#include "tests/fixed/signals.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;
using V32 = std::vector<std::int32_t>;

using fixedtest::noise;

// Output i uses x[0..i] and h[0..i] only, so both need more than i samples. At i = 1 it is
// x[0]*h[1] + x[1]*h[0]. The 64-bit total never wraps here.
std::int64_t conv(const V& x, const V& h, std::size_t i)
{
    std::int64_t c = 0;
    for (std::size_t m = 0; m <= i; ++m)
        c += x[m] * h[i - m];
    return c;
}

TEST(Convolution, ChecksInOrder)
{
    const V x(8, 1);
    V y(8, 9);
    V32 y32(8, 9);
    // The shift is negative too, so this also shows that the null check outranks it.
    EXPECT_EQ(convolve_shift_i16(nullptr, x.data(), y.data(), 8, -1), PRIM_ERR_NULL);
    EXPECT_EQ(convolve_shift_i16(x.data(), x.data(), y.data(), 0, -1), PRIM_ERR_NEGATIVE);  // shift before length
    EXPECT_EQ(convolve_shift_i16(x.data(), x.data(), y.data(), 0, 0), PRIM_ERR_SIZE);
    EXPECT_EQ(convolve_i16(x.data(), x.data(), y32.data(), 0), PRIM_ERR_SIZE);
    EXPECT_EQ(convolve_i16(x.data(), nullptr, y32.data(), 0), PRIM_ERR_NULL);
    EXPECT_EQ(y, V(8, 9));
    EXPECT_EQ(y32, V32(8, 9));
}

TEST(Convolution, LengthIsBoundedByTheWorkArea)
{
    const V x(600, 1);
    V32 y(600, 9);
    // The buffers hold 600 samples, so the refusal comes from the length itself; 502 is the
    // largest accepted.
    EXPECT_EQ(convolve_i16(x.data(), x.data(), y.data(), 503), PRIM_ERR_SIZE);
    EXPECT_EQ(y, V32(600, 9));
    ASSERT_EQ(convolve_i16(x.data(), x.data(), y.data(), 502), PRIM_OK);
    EXPECT_EQ(y[501], 502);
}

TEST(Convolution, WrapCase)
{
    const V m(2, -32768);
    V32 y32(2);
    ASSERT_EQ(convolve_i16(m.data(), m.data(), y32.data(), 2), PRIM_OK);
    EXPECT_EQ(y32, (V32{1073741824, INT32_MIN}));  // 2^31 wraps
    V y(2, 9);
    ASSERT_EQ(convolve_shift_i16(m.data(), m.data(), y.data(), 2, 12), PRIM_OK);
    EXPECT_EQ(y, (V{0, 0}));  // low 16 bits of 2^18 and -2^19
    const V one{-7}, two{300};
    ASSERT_EQ(convolve_i16(one.data(), two.data(), y32.data(), 1), PRIM_OK);
    EXPECT_EQ(y32[0], -2100);
}

TEST(Convolution, EveryPathMatchesTheWrappedSumOnFullScaleInput)
{
    std::mt19937 rng(1);
    for (const std::int32_t n : {1, 8, 9, 40, 60, 80, 81, 160, 161, 300}) {
        const V x = noise(rng, static_cast<std::size_t>(n), 32768), h = noise(rng, static_cast<std::size_t>(n), 32768);
        V32 y32(static_cast<std::size_t>(n));
        ASSERT_EQ(convolve_i16(x.data(), h.data(), y32.data(), n), PRIM_OK);
        // Shift 40 exceeds the word width: at n = 161 the expected shift is 8, at n = 160 it is
        // 31, leaving 0 or -1.
        for (const std::int32_t s : {0, 12, 15, 40}) {
            V y(static_cast<std::size_t>(n));
            ASSERT_EQ(convolve_shift_i16(x.data(), h.data(), y.data(), n, s), PRIM_OK);
            for (std::size_t i = 0; i < y.size(); ++i) {
                // The sum is reduced to 32 bits before the shift; shifting the 64-bit sum would
                // keep bits that the primitive has already lost.
                const auto c = static_cast<std::int32_t>(conv(x, h, i));
                ASSERT_EQ(y32[i], c);
                // Shifts of 32 or more: the sign up to 160 samples, modulo 32 beyond.
                const int sh = s < 32 ? s : (n > 160 ? s % 32 : 31);
                ASSERT_EQ(y[i], static_cast<std::int16_t>(c >> sh)) << n << " " << s << " " << i;
            }
        }
    }
}

}  // namespace
