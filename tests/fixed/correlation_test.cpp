/*
 * Exercises the correlation primitives with hand-worked edge cases and with seeded noise compared
 * against a 64-bit dot product. The variants differ in how the second signal's window moves and in
 * how a sum is scaled and narrowed, so each test restates that scaling next to the reference sum.
 * The last test only runs the primitives over many argument combinations and compares no values.
 */
#include "primitives/fixed/fixed_prims.h"
#include "tests/fixed/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;
using V32 = std::vector<std::int32_t>;

using fixedtest::noise;

// Callers choose the lag by moving b and, where the window shrinks, by passing a smaller n. The
// 64-bit sum shows the value before any doubling, shift, saturation or wrap.
std::int64_t dot(const std::int16_t* a, const std::int16_t* b, int n)
{
    std::int64_t s = 0;
    for (int k = 0; k < n; ++k)
        s += a[k] * b[k];
    return s;
}

TEST(Correlation, ChecksComeFirstAndWriteNothing)
{
    const V x(8, 1);
    V out(8, 9);
    V32 out32(8, 9);
    EXPECT_EQ(cross_correlation_norm_i16(x.data(), nullptr, 8, out.data()), PRIM_ERR_NULL);
    EXPECT_EQ(cross_correlation_norm_i16(x.data(), x.data(), 0, out.data()), PRIM_ERR_SIZE);
    EXPECT_EQ(cross_correlation_shift_i16(x.data(), x.data(), -1, out32.data(), 0), PRIM_ERR_SIZE);
    EXPECT_EQ(template_correlation_i16(x.data(), x.data(), 0, out.data(), 4), PRIM_ERR_SIZE);
    // The output count is 0 as well, so the null check has to come before the size check.
    EXPECT_EQ(template_correlation_i16(x.data(), x.data(), 4, nullptr, 0), PRIM_ERR_NULL);
    EXPECT_EQ(out, V(8, 9));
    EXPECT_EQ(out32, V32(8, 9));
}

TEST(Correlation, BlockNormalisedCrossCorrelation)
{
    const V a{1000}, b{1000};
    V out(61, 9);
    ASSERT_EQ(cross_correlation_norm_i16(a.data(), b.data(), 1, out.data()), PRIM_OK);
    EXPECT_EQ(out[0], 7812);  // 2,000,000 normalised by 10, shifted by 8
    const V zeros(61, 0);
    ASSERT_EQ(cross_correlation_norm_i16(zeros.data(), zeros.data(), 61, out.data()), PRIM_OK);
    EXPECT_EQ(out, V(61, 0));

    // A doubled lag sum of exactly -2^31 stays out of the peak; narrowed it
    // saturates in blocks of up to 60 and keeps its low 16 bits beyond.
    V x(61, 0), y(61, 0);
    // Lag 0 doubles to 2^31, which is -2^31 in 32 bits. Lag 1 gives 2 * -32768 * 1 = -65536, so
    // the peak is 65536, its norm is 14 and the shift is 18 - 14 = 4. That makes out[1] -4096,
    // while lag 0 becomes -2^27, which saturates to -32768 or has low 16 bits of 0.
    x[0] = -32768;
    // This sample meets only zeros at lag 2. If x were advanced instead of y, lag 2 would pair it
    // with y[0] and out[2] would not be 0.
    x[2] = 1;
    y[0] = -32768;
    y[1] = 1;
    ASSERT_EQ(cross_correlation_norm_i16(x.data(), y.data(), 3, out.data()), PRIM_OK);
    EXPECT_EQ(out[0], -32768);
    EXPECT_EQ(out[1], -4096);
    EXPECT_EQ(out[2], 0);
    ASSERT_EQ(cross_correlation_norm_i16(x.data(), y.data(), 61, out.data()), PRIM_OK);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], -4096);
}

TEST(Correlation, BlockNormalisedPeakLandsInItsRange)
{
    std::mt19937 rng(3);
    // 60 and 61 lie on either side of the block length where the narrowing changes.
    for (const std::int32_t n : {60, 61, 17}) {
        const V h = noise(rng, static_cast<std::size_t>(n), 8000), t = noise(rng, static_cast<std::size_t>(n), 8000);
        V out(static_cast<std::size_t>(n));
        ASSERT_EQ(cross_correlation_norm_i16(h.data(), t.data(), n, out.data()), PRIM_OK);
        std::vector<std::int64_t> d(static_cast<std::size_t>(n));
        std::int64_t P = 0;
        for (int i = 0; i < n; ++i) {
            d[static_cast<std::size_t>(i)] = 2 * dot(h.data(), t.data() + i, n - i);
            P = std::max(P, std::abs(d[static_cast<std::size_t>(i)]));
        }
        // Normalising puts P in [2^30, 2^31), and dropping 18 bits leaves 4096 to 8191, the range
        // asserted below. P has to fit in 32 bits for the cast, and be at least 4096 so that the
        // shift is not negative.
        const int shift = 18 - norm_shift_i32(static_cast<std::int32_t>(P));
        int peak = 0;
        for (std::size_t i = 0; i < d.size(); ++i) {
            EXPECT_EQ(out[i], d[i] >> shift) << n << " " << i;
            peak = std::max(peak, std::abs(out[i]));
        }
        EXPECT_GE(peak, 4096);
        EXPECT_LE(peak, 8191);
    }
}

TEST(Correlation, ShiftedCrossCorrelation)
{
    std::mt19937 rng(4);
    const V a = noise(rng, 60, 8000), b = noise(rng, 60, 8000);
    V32 out(60);
    // A negative shift moves left. The reference shifts as unsigned, so bits pushed past the top
    // are dropped rather than overflowing a signed value.
    ASSERT_EQ(cross_correlation_shift_i16(a.data(), b.data(), 60, out.data(), -3), PRIM_OK);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(out[static_cast<std::size_t>(i)],
                  static_cast<std::int32_t>(static_cast<std::uint32_t>(dot(a.data(), b.data() + i, 60 - i)) << 3));
    ASSERT_EQ(cross_correlation_shift_i16(a.data(), b.data(), 60, out.data(), 5), PRIM_OK);
    EXPECT_EQ(out[7], dot(a.data(), b.data() + 7, 53) >> 5);
    // A right shift beyond the word width leaves just the sign, -1 or 0.
    ASSERT_EQ(cross_correlation_shift_i16(a.data(), b.data(), 60, out.data(), 40), PRIM_OK);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(out[static_cast<std::size_t>(i)], dot(a.data(), b.data() + i, 60 - i) < 0 ? -1 : 0);
}

TEST(Correlation, BackwardAndForwardWindows)
{
    std::mt19937 rng(5);
    const V x = noise(rng, 120, 8000), y = noise(rng, 300, 8000);
    V32 out(125);
    // The window moves towards earlier samples as j grows. With 125 lags it starts as far back as
    // y[160 - 124] = y[36], so the pointer passed in needs 124 samples of history before it.
    backward_correlation_i16(x.data(), y.data() + 160, 120, out.data(), 125);
    for (int j = 0; j < 125; ++j)
        EXPECT_EQ(out[static_cast<std::size_t>(j)], 2 * dot(x.data(), y.data() + 160 - j, 120));
    forward_correlation_i16(x.data(), y.data(), 60, out.data(), 20);
    for (int j = 0; j < 20; ++j)
        EXPECT_EQ(out[static_cast<std::size_t>(j)], static_cast<std::int32_t>(2 * dot(x.data(), y.data() + j, 60)));
}

TEST(Correlation, BackwardCorrelationSaturatesTheDoubling)
{
    const V m(4, -32768);
    V32 out(1);
    backward_correlation_i16(m.data(), m.data(), 2, out.data(), 1);
    EXPECT_EQ(out[0], INT32_MAX);  // 2 * 2^31, which wraps to 0
    // The sum is -2147418112, which still fits in 32 bits; only the doubling goes below the range.
    // Wrapping would give 131072 instead of INT32_MIN.
    const V p{32767, 32767}, q{-32768, -32768};
    backward_correlation_i16(p.data(), q.data(), 2, out.data(), 1);
    EXPECT_EQ(out[0], INT32_MIN);
}

TEST(Correlation, TemplateCorrelation)
{
    const V h(8, 16384);
    V out(3);
    ASSERT_EQ(template_correlation_i16(h.data(), h.data(), 4, out.data(), 3), PRIM_OK);
    // Each sum is 2^30, 32768 after the rounding shift: the paired outputs
    // saturate and the odd last one keeps its low 16 bits.
    EXPECT_EQ(out, (V{32767, 32767, -32768}));
    // An even count has no odd last output, so both results take the saturating path.
    ASSERT_EQ(template_correlation_i16(h.data(), h.data(), 4, out.data(), 2), PRIM_OK);
    EXPECT_EQ(out[1], 32767);

    std::mt19937 rng(6);
    const V t = noise(rng, 16, 32768), y = noise(rng, 60, 32768);
    V o(40);
    // The count of 40 is even, so sat16 is the right reference for every output. 0x4000 is half of
    // 2^15 and rounds to nearest; the furthest read is y[39 + 15].
    for (const std::int32_t m : {16, 5}) {
        ASSERT_EQ(template_correlation_i16(t.data(), y.data(), m, o.data(), 40), PRIM_OK);
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(o[static_cast<std::size_t>(i)], sat16((dot(t.data(), y.data() + i, m) + 0x4000) >> 15)) << m;
    }
}

TEST(Correlation, TemplateOutputsSaturateInsteadOfWrapping)
{
    const V h(32, -32768);
    V out(2);
    // The true sum is 2^34, which is 524288 after the shift by 15 and so clips to 32767.
    ASSERT_EQ(template_correlation_i16(h.data(), h.data(), 16, out.data(), 2), PRIM_OK);
    EXPECT_EQ(out, (V{32767, 32767}));  // 16 * 2^30 wraps to 0 in 32 bits
}

TEST(Correlation, StridedCorrelation)
{
    std::mt19937 rng(7);
    const V x = noise(rng, 120, 4000), y = noise(rng, 120, 4000);
    // The window shrinks by 7 per output. At L = 60 it has 4 samples left at i = 8 and none from i
    // = 9 on, where the expected sum is 0; at L = 110 all 12 windows still hold samples.
    for (const std::int32_t L : {60, 110}) {
        V out(12);
        strided_correlation_i16(x.data(), y.data(), L, 7, out.data(), 12, 4);
        for (int i = 0; i < 12; ++i) {
            const int w = L - 7 * i;
            const std::int64_t S = w > 0 ? dot(x.data(), y.data() + 7 * i, w) : 0;
            // Adding 8, half of 2^4, rounds before the shift, and the cast keeps the low 16 bits
            // instead of saturating.
            EXPECT_EQ(out[static_cast<std::size_t>(i)], static_cast<std::int16_t>((S + 8) >> 4)) << L << " " << i;
        }
    }
    V out(3);
    strided_correlation_i16(x.data(), y.data(), 10, 10, out.data(), 3, 0);
    EXPECT_EQ(out[1], 0);  // window past the block: (0 + r) >> s
}

TEST(Correlation, FullScaleRandomInputs)
{
    std::mt19937 rng(8);
    for (int trial = 0; trial < 60; ++trial) {
        const V a = noise(rng, 400, 32768), b = noise(rng, 400, 32768);
        // Lengths stay within 1..130. The backward call starts at b + 130 because its 125 lags
        // reach 124 samples back, and the longest forward read ends well inside the 400 samples.
        const std::int32_t n = 1 + trial * 7 % 130;
        V o(400);
        V32 o32(400);
        cross_correlation_norm_i16(a.data(), b.data(), n, o.data());
        // The shift runs from -40 to 19, so left shifts wider than the word are included.
        cross_correlation_shift_i16(a.data(), b.data(), n, o32.data(), trial % 80 - 40);
        backward_correlation_i16(a.data(), b.data() + 130, n, o32.data(), 125);
        forward_correlation_i16(a.data(), b.data(), n, o32.data(), 125);
        template_correlation_i16(a.data(), b.data(), 1 + trial % 20, o.data(), n);
        strided_correlation_i16(a.data(), b.data(), n, 1 + trial % 5, o.data(), 30, trial % 40);
    }
}

}  // namespace
