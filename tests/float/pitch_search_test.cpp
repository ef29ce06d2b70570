// Pitch-search helpers and the noise generator.
#include <gtest/gtest.h>

#include <cmath>
#include <climits>
#include <random>
#include <tuple>
#include <vector>

#include "primitives/float/float_prims.h"

namespace {

// 143 samples of history and an 80-sample frame of a voiced-like signal:
// harmonics of 1/period below a quarter of the sampling rate with random
// phases, so the correlation peaks at the period and stays high one sample
// either side.
std::vector<float> periodic_frame(int period, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> phase(0.0, 6.283185307179586);
    std::vector<float> x(223, 0.0f);
    for (int h = 1; 4 * h < period; ++h) {
        const double ph = phase(rng);
        for (std::size_t n = 0; n < x.size(); ++n)
            x[n] += static_cast<float>(1000.0 * std::cos(6.283185307179586 * h * n / period + ph));
    }
    return x;
}

TEST(OpenLoopPitch, SilenceGivesTheShortestLag)
{
    const std::vector<float> x(223, 0.0f);
    std::int32_t lag = -1;
    ASSERT_EQ(open_loop_pitch_f32(x.data() + 143, &lag), PRIM_OK);
    EXPECT_EQ(lag, 20);
}

TEST(OpenLoopPitch, FindsThePeriodInEachSection)
{
    // 101 lies between the even lags of the longest section and is found by
    // its refinement; 30 and 57 have multiples in the longer sections, which
    // the submultiple bonus turns down.
    for (int period : {23, 30, 57, 76, 101, 124, 141}) {
        const auto x = periodic_frame(period, 7u + period);
        std::int32_t lag = -1;
        ASSERT_EQ(open_loop_pitch_f32(x.data() + 143, &lag), PRIM_OK);
        EXPECT_EQ(lag, period);
    }
    std::int32_t lag;
    EXPECT_EQ(open_loop_pitch_f32(nullptr, &lag), PRIM_ERR_NULL);
    const std::vector<float> x(223, 0.0f);
    EXPECT_EQ(open_loop_pitch_f32(x.data() + 143, nullptr), PRIM_ERR_NULL);
}

TEST(MaxAutocorrLagEven, FirstMaximumAndEmptyRanges)
{
    // A constant signal correlates equally at every lag: the first one wins.
    const std::vector<float> x(300, 1.0f);
    float m = 0;
    std::int32_t lag = -1;
    max_autocorr_lag_even_f32(x.data() + 150, 21, 60, 3, &m, &lag);
    EXPECT_EQ(lag, 21);
    EXPECT_EQ(m, 40.0f);
    // An empty range, or a step that would never leave it, finds nothing.
    for (auto [lo, hi, step] : {std::tuple{30, 30, 1}, std::tuple{40, 20, 1}, std::tuple{20, 40, 0},
                                std::tuple{20, 40, -2}, std::tuple{INT32_MIN, 0, 7}}) {
        m = 0;
        lag = -1;
        max_autocorr_lag_even_f32(x.data() + 150, lo, hi, step, &m, &lag);
        EXPECT_EQ(lag, 0);
        EXPECT_EQ(m, -3.4028235e38f);
    }
    // Negative lags would read ahead of the frame: the scan starts at the
    // first lag of its grid at or above 0.
    const std::vector<float> ramp = [] {
        std::vector<float> v(300);
        for (int i = 0; i < 300; ++i)
            v[i] = static_cast<float>(i % 7);
        return v;
    }();
    max_autocorr_lag_even_f32(ramp.data() + 150, -9, 5, 3, &m, &lag);
    EXPECT_EQ(lag % 3, 0);
    EXPECT_GE(lag, 0);
}

TEST(OpenLoopPitch, DataThatAreNotNumbersStillGiveALagOfTheSearch)
{
    std::vector<float> x(223, std::nanf(""));
    std::int32_t lag = -1;
    ASSERT_EQ(open_loop_pitch_f32(x.data() + 143, &lag), PRIM_OK);
    EXPECT_GE(lag, 20);
    EXPECT_LE(lag, 143);
}

TEST(DotProductEven, UsesEvenIndicesOnly)
{
    const float x[10] = {1, 100, 2, 100, 3, 100, 4, 100, 5, 100};
    const float y[10] = {2, 100, 2, 100, 2, 100, 2, 100, 2, 100};
    float out = 0;
    ASSERT_EQ(dot_product_even_f32(x, y, 1, &out), PRIM_OK);
    EXPECT_EQ(out, 2.0f);
    ASSERT_EQ(dot_product_even_f32(x, y, 10, &out), PRIM_OK);
    EXPECT_EQ(out, 30.0f);
    ASSERT_EQ(dot_product_even_f32(x, y, 9, &out), PRIM_OK);
    EXPECT_EQ(out, 30.0f);
    out = 7;
    EXPECT_EQ(dot_product_even_f32(x, y, 0, &out), PRIM_ERR_SIZE);
    EXPECT_EQ(dot_product_even_f32(x, nullptr, 4, &out), PRIM_ERR_NULL);
    EXPECT_EQ(dot_product_even_f32(x, y, 4, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(out, 7.0f);
}

TEST(FilteredExcitationUpdate, MovesTheFilteredPastOneLagFurther)
{
    // y_k = h * (excitation at delay k); one update with the sample at delay
    // k + 1 gives y_{k+1}.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> exc(200), h(40);
    for (float& v : exc)
        v = u(rng);
    for (int n = 0; n < 40; ++n)
        h[n] = n == 0 ? 1.0f : 0.9f * h[n - 1] * u(rng);
    auto filtered = [&](int k) {
        std::vector<float> y(40);
        for (int n = 0; n < 40; ++n) {
            double s = 0;
            for (int j = 0; j <= n; ++j)
                s += h[j] * exc[100 + n - j - k];
            y[n] = static_cast<float>(s);
        }
        return y;
    };
    auto y = filtered(30);
    ASSERT_EQ(filtered_excitation_update_f32(h.data(), y.data(), 40, exc[100 - 31]), PRIM_OK);
    const auto want = filtered(31);
    for (int n = 0; n < 40; ++n)
        EXPECT_NEAR(y[n], want[n], 1e-5) << n;

    float one[3] = {5, 6, 7};
    ASSERT_EQ(filtered_excitation_update_f32(h.data(), one, 1, 0.25f), PRIM_OK);
    EXPECT_EQ(one[0], 0.25f);
    EXPECT_EQ(one[1], 6.0f);
    EXPECT_EQ(filtered_excitation_update_f32(h.data(), one, 0, 1.0f), PRIM_ERR_SIZE);
    EXPECT_EQ(filtered_excitation_update_f32(nullptr, one, 1, 1.0f), PRIM_ERR_NULL);
    EXPECT_EQ(one[0], 0.25f);
}

TEST(CrossCorrelationPast, SumsAgainstTheHistory)
{
    const float x[3] = {1, 2, 3};
    const float ybuf[6] = {10, 20, 30, 1, 2, 3};
    const float* y = ybuf + 3;
    float dst[4] = {9, 9, 9, 9};
    cross_correlation_past_f32(x, 3, y, dst, 3);
    EXPECT_EQ(dst[0], 1 * 1 + 2 * 2 + 3 * 3);
    EXPECT_EQ(dst[1], 1 * 30 + 2 * 1 + 3 * 2);
    EXPECT_EQ(dst[2], 1 * 20 + 2 * 30 + 3 * 1);
    EXPECT_EQ(dst[3], 9);
    cross_correlation_past_f32(x, 0, y, dst, 2);
    EXPECT_EQ(dst[0], 0.0f);
    EXPECT_EQ(dst[1], 0.0f);
    dst[0] = 9;
    cross_correlation_past_f32(x, 3, y, dst, 0);
    EXPECT_EQ(dst[0], 9.0f);
}

TEST(GaussNoise, KnownStartAndUnitSpread)
{
    std::int16_t seed = 0;
    float v = 0;
    ASSERT_EQ(gauss_noise_f32(&seed, &v, 1), PRIM_OK);
    EXPECT_EQ(v, 1.046875f);
    EXPECT_EQ(seed, -8188);

    // One call of n values equals n calls of one value.
    std::int16_t s1 = 11111, s2 = 11111;
    std::vector<float> block(5000), single(5000);
    ASSERT_EQ(gauss_noise_f32(&s1, block.data(), 5000), PRIM_OK);
    for (float& x : single)
        ASSERT_EQ(gauss_noise_f32(&s2, &x, 1), PRIM_OK);
    EXPECT_EQ(block, single);
    EXPECT_EQ(s1, s2);

    // Twelve uniform 16-bit states: about unit variance after the scaling.
    double sum = 0, sq = 0;
    for (float x : block) {
        sum += x;
        sq += x * x;
    }
    EXPECT_NEAR(sum / 5000, 0.0, 0.05);
    EXPECT_NEAR(std::sqrt(sq / 5000), 1.0, 0.05);

    EXPECT_EQ(gauss_noise_f32(&seed, &v, 0), PRIM_ERR_SIZE);
    EXPECT_EQ(gauss_noise_f32(nullptr, &v, 1), PRIM_ERR_NULL);
    EXPECT_EQ(seed, -8188);
}

}  // namespace
