/*
 * Tests how the excitation is built and measured in fixed point: the pitch-lagged vector, pitch
 * sharpening, mixing, block scaling, energy and lag searches. The expected values separate
 * behaviours that are easy to confuse: sums that clamp, sums that wrap, and sums that wrap and are
 * then clamped. Lags count back from the end of a history or from a pointer into a larger buffer,
 * so the samples in front of that point matter as much as the block itself. The last test requires
 * the bodies in FIXED_BODIES to agree with the scalar ones bit for bit.
 */
#include "primitives/fixed/bodies.h"
#include "primitives/fixed/fixed_prims.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;

// The multiplier scatters 145 different values over -1000 to 1000, so a segment taken from the
// wrong lag does not match by chance as a smooth signal might.
V history_ramp()
{
    V h(145);
    for (int i = 0; i < 145; ++i)
        h[static_cast<size_t>(i)] = static_cast<std::int16_t>((i * 397) % 2001 - 1000);
    return h;
}

struct AcvCase {
    std::int16_t L, l, g;
    G723RateCode rate;
    PrimStatus expected;
};

class AdaptiveCodebookLimits : public ::testing::TestWithParam<AcvCase> {};

TEST_P(AdaptiveCodebookLimits, ChecksLagGainAndRate)
{
    const AcvCase& c = GetParam();
    const V h = history_ramp();
    V out(60, 77);
    EXPECT_EQ(adaptive_codebook_vector_i16(c.L, c.l, c.g, h.data(), out.data(), c.rate), c.expected);
    if (c.expected != PRIM_OK) {
        EXPECT_EQ(out, V(60, 77));
    }
}

// The rows stand on both sides of the limits: L of 17 against 18, L + l of 147 against 144, l of
// -1 and 4 against 0 and 3. Row 85 is past the end of the table used at L = 57 with rate 4 and
// inside the one used at L = 58.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdaptiveCodebookLimits,
    ::testing::Values(AcvCase{57, 0, 85, 4, PRIM_ERR_RANGE},   // short lag: 85-row table
                      AcvCase{58, 0, 85, 4, PRIM_OK},          // 170-row table
                      AcvCase{57, 0, 169, 2, PRIM_OK},         // 5.3 kbit/s: always 170 rows
                      AcvCase{58, 0, 170, 4, PRIM_ERR_RANGE},
                      AcvCase{58, 0, -1, 4, PRIM_ERR_RANGE},
                      AcvCase{58, 0, 1, 3, PRIM_ERR_BAD_ARG},
                      AcvCase{17, 1, 1, 4, PRIM_ERR_RANGE},
                      AcvCase{60, 4, 1, 4, PRIM_ERR_RANGE},
                      AcvCase{60, -1, 1, 4, PRIM_ERR_RANGE},
                      AcvCase{144, 3, 1, 2, PRIM_ERR_RANGE},   // L + l = 147
                      AcvCase{141, 3, 1, 2, PRIM_OK},          // T = 143, the frame decoder's longest lag
                      AcvCase{18, 0, 1, 4, PRIM_OK},           // T = 17
                      AcvCase{140, 3, 1, 7, PRIM_ERR_BAD_ARG}));

// out[i] = taps . seg[i..i+4] in Q14 with the stated rounding and clamps.
V expected_acv(const V& h, int T, const std::int16_t* taps)
{
    V seg(64);
    // At T = 143 this is h[0]. Longer lags would index before h, so the test of the longest lags
    // builds its own segment.
    seg[0] = h[static_cast<size_t>(145 - T - 2)];
    seg[1] = h[static_cast<size_t>(145 - T - 1)];
    // A lag shorter than the segment repeats the last T samples. At T = 61 and i = 61 the plain
    // index would be 145, one past the end; the modulo brings it back to 84.
    for (int i = 0; i < 62; ++i)
        seg[static_cast<size_t>(2 + i)] = h[static_cast<size_t>(T <= 61 ? 145 - T + i % T : 145 - T + i)];
    V out(60);
    for (int i = 0; i < 60; ++i) {
        std::int64_t s = 0;
        for (int k = 0; k < 5; ++k)
            s += std::int32_t{taps[k]} * seg[static_cast<size_t>(i + k)];
        // Doubling and shifting by 15 rounds s out of Q14: a single tap of 16384 returns its
        // sample unchanged.
        out[static_cast<size_t>(i)] = sat16((2 * s + 16384) >> 15);
    }
    return out;
}

TEST(AdaptiveCodebook, BuildsPeriodicSegmentAndAppliesTaps)
{
    const V h = history_ramp();
    V out(60);
    ASSERT_EQ(adaptive_codebook_vector_i16(60, 2, 0, h.data(), out.data(), 4), PRIM_OK);
    EXPECT_EQ(out, V(60, 0));
    struct Case { std::int16_t L, l, g; G723RateCode rate; };
    // The lags L + l - 1 come out as 18, 32, 62, 62, 101 and 143. The first two have to repeat
    // samples to fill the segment; the others read it straight from the history.
    for (const Case c : {Case{19, 0, 1, 4}, Case{30, 3, 40, 4}, Case{62, 1, 1, 4}, Case{63, 0, 100, 2},
                         Case{100, 2, 169, 2}, Case{141, 3, 7, 4}}) {
        ASSERT_EQ(adaptive_codebook_vector_i16(c.L, c.l, c.g, h.data(), out.data(), c.rate), PRIM_OK);
        // The table follows from L alone, before l is added.
        const bool short_table = c.rate == 4 && c.L < 58;
        const std::int16_t* taps = short_table ? ACBK_GAINS_85[c.g] : ACBK_GAINS_170[c.g];
        EXPECT_EQ(out, expected_acv(h, c.L + c.l - 1, taps)) << c.L << "+" << c.l;
    }
    // T = 18: the last 18 samples repeat, so from sample 2 on the output has period 18.
    ASSERT_EQ(adaptive_codebook_vector_i16(19, 0, 3, h.data(), out.data(), 4), PRIM_OK);
    // Outputs 0 and 1 stay out: their first taps fall on h[125] and h[126], which lie before the
    // 18 repeated samples.
    for (int i = 2; i + 18 < 60; ++i)
        EXPECT_EQ(out[static_cast<size_t>(i)], out[static_cast<size_t>(i + 18)]);
}

TEST(AdaptiveCodebook, LongestLagsReadTwoSamplesBeforeTheWindow)
{
    // Comfort noise passes T of 144 and 145 on a window whose two preceding
    // samples belong to the caller's larger buffer.
    V buf(205);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = static_cast<std::int16_t>((static_cast<int>(i) * 911) % 4001 - 2000);
    for (std::int16_t l : {2, 3}) {
        V out(60);
        ASSERT_EQ(adaptive_codebook_vector_i16(143, l, 9, buf.data() + 60, out.data(), 2), PRIM_OK);
        const int T = 143 + l - 1;
        // The stated arithmetic, on the window buf + 60 and its two extra samples.
        V seg(64);
        // T = 145 reads buf[58] and buf[59], both before the window; T = 144 reads buf[59] and
        // buf[60].
        seg[0] = buf[static_cast<size_t>(60 + 145 - T - 2)];
        seg[1] = buf[static_cast<size_t>(60 + 145 - T - 1)];
        for (int i = 0; i < 62; ++i)
            seg[static_cast<size_t>(2 + i)] = buf[static_cast<size_t>(60 + 145 - T + i)];
        const std::int16_t* taps = ACBK_GAINS_170[9];
        for (int i = 0; i < 60; ++i) {
            std::int64_t s = 0;
            for (int k = 0; k < 5; ++k)
                s += std::int32_t{taps[k]} * seg[static_cast<size_t>(i + k)];
            EXPECT_EQ(out[static_cast<size_t>(i)], sat16((2 * s + 16384) >> 15)) << T << " " << i;
        }
    }
}

TEST(AdaptiveCodebook, ClampsLoudHistory)
{
    // The row with the largest tap sum: the one that amplifies a constant most.
    std::int16_t row = 0;
    std::int32_t sum = 0;
    for (std::int16_t r = 0; r < 170; ++r) {
        const std::int16_t* taps = ACBK_GAINS_170[r];
        const std::int32_t s = taps[0] + taps[1] + taps[2] + taps[3] + taps[4];
        if (s > sum)
            sum = s, row = r;
    }
    // 16384 is 1.0 in Q14. With a smaller sum, full-scale input would not reach the clamp and the
    // checks below could not show it.
    ASSERT_GT(sum, 16384);
    const V loud(145, 32767), quiet(145, -32768);
    V out(60);
    ASSERT_EQ(adaptive_codebook_vector_i16(100, 1, row, loud.data(), out.data(), 2), PRIM_OK);
    EXPECT_EQ(out, V(60, 32767));
    ASSERT_EQ(adaptive_codebook_vector_i16(100, 1, row, quiet.data(), out.data(), 2), PRIM_OK);
    EXPECT_EQ(out, V(60, -32768));
}

TEST(PitchSharpen, LongLagsSaturateShortLagsWrap)
{
    V v(12, 0);
    v[0] = 30000;
    v[4] = 30000;
    // At lag 4 the sum 30000 + 15000 clamps to 32767, and half of that, 16383, arrives one lag
    // later.
    ASSERT_EQ(pitch_sharpen_i16(16384, 4, v.data() + 4, 8), PRIM_OK);
    EXPECT_EQ(v[4], 32767);
    EXPECT_EQ(v[8], 16383);  // fed by the updated sample
    V w(12, 0);
    w[0] = 30000;
    w[3] = 30000;
    // At lag 3 the sum wraps instead: 45000 - 65536 = -20536, and half of that feeds on.
    ASSERT_EQ(pitch_sharpen_i16(16384, 3, w.data() + 3, 9), PRIM_OK);
    EXPECT_EQ(w[3], -20536);
    EXPECT_EQ(w[6], -10268);
    // (-32768)(-32768) >> 15 keeps its low 16 bits: -32768.
    V z = {-32768, 0, 0, 0, 100};
    ASSERT_EQ(pitch_sharpen_i16(-32768, 4, z.data() + 4, 1), PRIM_OK);
    // A product clamped to 32767 would end at 32767 here, so the result shows that the wrapped
    // product is added.
    EXPECT_EQ(z[4], -32668);
    EXPECT_EQ(pitch_sharpen_i16(100, 4, nullptr, 4), PRIM_ERR_NULL);
    EXPECT_EQ(pitch_sharpen_i16(100, 4, z.data(), 0), PRIM_ERR_SIZE);
    EXPECT_EQ(pitch_sharpen_i16(100, 0, z.data(), 1), PRIM_ERR_BAD_ARG);
}

TEST(WeightedSum, RoundsWrapsThenSaturates)
{
    const V a = {-32768, 100, 3}, b = {-32768, 300, 0};
    V d(3);
    // Two products of 2^30 wrap to -2^31; shifted by 15 that is about -65536, which the final
    // clamp turns into -32768.
    ASSERT_EQ(weighted_sum_i16(a.data(), -32768, b.data(), -32768, d.data(), 1, 15), PRIM_OK);
    EXPECT_EQ(d[0], -32768);  // the sum wraps to -2^31
    ASSERT_EQ(weighted_sum_i16(a.data() + 1, 4096, b.data() + 1, 12288, d.data(), 2, 14), PRIM_OK);
    EXPECT_EQ(d[0], 250);
    EXPECT_EQ(d[1], 1);  // 0.75 rounds up
    ASSERT_EQ(weighted_sum_i16(a.data() + 1, 1, b.data() + 1, 1, d.data(), 1, 0), PRIM_OK);
    EXPECT_EQ(d[0], 400);
    V untouched(3, 9);
    // The scale is checked before the length, and the null pointer two lines down comes before
    // both.
    EXPECT_EQ(weighted_sum_i16(a.data(), 1, b.data(), 1, untouched.data(), 0, -1), PRIM_ERR_SCALE);
    EXPECT_EQ(weighted_sum_i16(a.data(), 1, b.data(), 1, untouched.data(), 0, 3), PRIM_ERR_SIZE);
    EXPECT_EQ(weighted_sum_i16(a.data(), 1, nullptr, 1, untouched.data(), 0, -1), PRIM_ERR_NULL);
    EXPECT_EQ(untouched, V(3, 9));
}

struct AutoscaleCase {
    V x;
    std::int32_t headroom, shift;
    V expected;
};

class Autoscale : public ::testing::TestWithParam<AutoscaleCase> {};

TEST_P(Autoscale, BringsPeakUnderHeadroom)
{
    const AutoscaleCase& c = GetParam();
    V x = c.x;
    std::int32_t h = c.headroom;
    ASSERT_EQ(autoscale_inplace_i16(x.data(), static_cast<std::int32_t>(x.size()), &h), PRIM_OK);
    EXPECT_EQ(h, c.shift);
    EXPECT_EQ(x, c.expected);
    V y(c.x.size());
    // h is both the requested headroom and the resulting shift, so it has to be loaded again
    // before the second call.
    h = c.headroom;
    ASSERT_EQ(autoscale_i16(c.x.data(), y.data(), static_cast<std::int32_t>(y.size()), &h), PRIM_OK);
    EXPECT_EQ(h, c.shift);
    EXPECT_EQ(y, c.expected);
}

// A nonzero peak of b significant bits is shifted left by 15 - headroom - b: 100 has 7 bits, so
// headroom 0 gives 8 and 25600. A peak of -32768 counts as 15 bits, which gives -3 and lands on
// -4096. Right shifts round down, so -9 becomes -2, and a shift of -40 still leaves -1 as -1.
INSTANTIATE_TEST_SUITE_P(Cases, Autoscale,
                         ::testing::Values(AutoscaleCase{{0, 0, 0}, 3, 13, {0, 0, 0}},
                                           AutoscaleCase{{1, 0, -1}, 3, 11, {2048, 0, -2048}},
                                           AutoscaleCase{{-32768, 8, -9}, 3, -3, {-4096, 1, -2}},
                                           AutoscaleCase{{2048, -2047}, 3, 0, {2048, -2047}},
                                           AutoscaleCase{{4096, -4095}, 3, -1, {2048, -2048}},
                                           AutoscaleCase{{100, -3}, 0, 8, {25600, -768}},
                                           AutoscaleCase{{32767, -1}, 40, -40, {0, -1}}));

TEST(Autoscale, Checks)
{
    V x(4, 5);
    std::int32_t h = -1;
    EXPECT_EQ(autoscale_inplace_i16(x.data(), 4, &h), PRIM_ERR_SCALE);
    h = 3;
    EXPECT_EQ(autoscale_inplace_i16(x.data(), 0, &h), PRIM_ERR_SIZE);
    EXPECT_EQ(autoscale_inplace_i16(x.data(), 4, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(autoscale_i16(x.data(), nullptr, 4, &h), PRIM_ERR_NULL);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(x, V(4, 5));
}

TEST(Energy, SaturatesAndReportsAtAnyAddress)
{
    V x(40, -32768);
    // 32 squares of 2^30 do not fit 32 bits, so the sum clamps and the call returns a warning with
    // a usable E. The offsets move the data off vector alignment.
    for (int off : {0, 1, 3}) {
        std::int32_t E = 0;
        EXPECT_EQ(energy_i16(x.data() + off, 32, 0, &E), PRIM_WARN_OVERFLOW);
        EXPECT_EQ(E, INT32_MAX);
    }
    std::int32_t E = 0;
    // Samples are shifted before they are squared: -32768 >> 3 is -4096, whose square is 2^24.
    EXPECT_EQ(energy_i16(x.data(), 32, 3, &E), PRIM_OK);
    EXPECT_EQ(E, 32 * (1 << 24));
    const V y = {-5, 7, 32767};
    EXPECT_EQ(energy_i16(y.data(), 3, 15, &E), PRIM_OK);
    EXPECT_EQ(E, 1);  // -1, 0, 0
    EXPECT_EQ(energy_i16(y.data(), 3, 40, &E), PRIM_OK);
    EXPECT_EQ(E, 1);
    EXPECT_EQ(energy_i16(y.data(), 2, 0, &E), PRIM_OK);
    EXPECT_EQ(E, 74);
    // Checked like its siblings.
    EXPECT_EQ(energy_i16(nullptr, 3, 0, &E), PRIM_ERR_NULL);
    EXPECT_EQ(energy_i16(y.data(), 3, 0, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(energy_i16(y.data(), 0, 0, &E), PRIM_ERR_SIZE);
    EXPECT_EQ(energy_i16(y.data(), 3, -1, &E), PRIM_ERR_SHIFT);
    // The refused calls leave E at the 74 of the last accepted one.
    EXPECT_EQ(E, 74);
}

TEST(LagSearch, ConstantSignalPicksLowestLag)
{
    const V x(300, 1000);
    std::int32_t max = 0, lag = 0;
    ASSERT_EQ(max_autocorr_lag_i16(x.data() + 150, 120, 40, 46, &max, &lag), PRIM_OK);
    // Lags 40 to 46 tie, so the lowest one stays: a later lag has to be strictly larger to replace
    // it.
    EXPECT_EQ(lag, 40);
    EXPECT_EQ(max, 2 * 120 * 1000000);
    ASSERT_EQ(max_forward_corr_lag_i16(x.data(), 60, 40, 46, &max, &lag), PRIM_OK);
    EXPECT_EQ(lag, 40);
}

TEST(LagSearch, FindsThePeriod)
{
    V x(400);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<std::int16_t>(i % 53 < 5 ? 8000 : -300);
    std::int32_t max = 0, lag = 0;
    ASSERT_EQ(max_autocorr_lag_i16(x.data() + 200, 60, 48, 58, &max, &lag), PRIM_OK);
    EXPECT_EQ(lag, 53);
    ASSERT_EQ(max_forward_corr_lag_i16(x.data() + 10, 60, 48, 58, &max, &lag), PRIM_OK);
    EXPECT_EQ(lag, 53);
}

TEST(LagSearch, DoublingWrapsOnlyForForty80Samples)
{
    // 40 * 6000^2 = 1.44e9 fits; doubled it does not.
    for (std::int32_t n : {40, 41, 80, 81}) {
        V x(static_cast<size_t>(n) + 10, 6000);
        // With 6000, 80 samples would pass 2^31 even before the doubling. The smaller value keeps
        // the undoubled sum inside 32 bits.
        if (n >= 80)
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = 4243;  // 80 * 4243^2 = 1.44e9
        std::int32_t max = 0, lag = 0;
        ASSERT_EQ(max_autocorr_lag_i16(x.data() + 10, n, 1, 2, &max, &lag), PRIM_OK);
        const std::int64_t S = std::int64_t{n} * x[0] * x[0];
        // At n = 40 the doubled sum 2.88e9 wraps to -1414967296, while at 41 and 81 it clamps. A
        // search that clamped at every length would fail here.
        const std::int32_t expected =
            n == 40 || n == 80 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(2 * S)) : INT32_MAX;
        EXPECT_EQ(max, expected) << n;
    }
}

TEST(LagSearch, ForwardSearchTakesOnlyValuesAboveTheFloor)
{
    // Alternating +-5000: odd lags correlate to -1.5e9, doubled below -2^31.
    V x(80);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<std::int16_t>(i % 2 ? -5000 : 5000);
    std::int32_t max = 0, lag = 0;
    // The doubled sum clamps to INT32_MIN, which does not exceed the floor the search starts from,
    // so no lag is taken and lag reads 0, outside the searched range.
    ASSERT_EQ(max_forward_corr_lag_i16(x.data(), 60, 3, 3, &max, &lag), PRIM_OK);
    EXPECT_EQ(max, INT32_MIN);
    EXPECT_EQ(lag, 0);
    // The backward search reports lag 3 for the same clamped value, so the two searches are not
    // interchangeable at the floor.
    ASSERT_EQ(max_autocorr_lag_i16(x.data() + 10, 60, 3, 3, &max, &lag), PRIM_OK);
    EXPECT_EQ(max, INT32_MIN);
    EXPECT_EQ(lag, 3);
    EXPECT_EQ(max_forward_corr_lag_i16(x.data(), 0, 3, 3, &max, &lag), PRIM_ERR_SIZE);
    EXPECT_EQ(max_autocorr_lag_i16(x.data(), 60, 3, 3, nullptr, &lag), PRIM_ERR_NULL);
}

TEST(CorrelationBodies, Sse2MatchesScalarOnRandomData)
{
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> v(-32768, 32767), pick(0, 5);
    V a(700), b(700);
    for (int trial = 0; trial < 300; ++trial) {
        for (size_t i = 0; i < a.size(); ++i) {
            // Frequent -32768 pairs: the one pair a 32-bit lane cannot hold.
            a[i] = pick(rng) == 0 ? -32768 : static_cast<std::int16_t>(v(rng));
            b[i] = pick(rng) == 0 ? -32768 : static_cast<std::int16_t>(v(rng));
        }
        // The offsets 0 to 7 take a through the sample positions of a 16-byte block, and the
        // lengths vary the tail left after whole vectors. The largest reach, 7 + 680, stays within
        // the 700 samples.
        const int off = trial % 8;
        const int n = 1 + (trial * 53) % 680;
        const int s = trial % 16;
        EXPECT_EQ(FIXED_BODIES.corr_sum(a.data() + off, b.data() + 3, n), corr_sum_scalar(a.data() + off, b.data() + 3, n));
        EXPECT_EQ(FIXED_BODIES.energy_sum(a.data() + off, n, s), energy_sum_scalar(a.data() + off, n, s));
    }
    const V m(96, -32768);
    // 96 * 2^30 is about 1.03e11, so the running sum needs 64 bits.
    EXPECT_EQ(FIXED_BODIES.energy_sum(m.data(), 96, 0), 96LL << 30);
    EXPECT_EQ(FIXED_BODIES.corr_sum(m.data(), m.data(), 96), corr_sum_scalar(m.data(), m.data(), 96));
}

}  // namespace
