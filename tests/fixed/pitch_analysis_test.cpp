#include "primitives/fixed/fixed_prims.h"
#include "tests/fixed/signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;
using V32 = std::vector<std::int32_t>;

// A pulse train of the given period with a little noise, at the 4096 peak
// that the encoder's autoscaled weighted speech keeps.
V pulses(std::size_t n, int period, int noise_amplitude, unsigned seed, int phase0 = 0)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-noise_amplitude, noise_amplitude);
    V x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int phase = (static_cast<int>(i) + phase0) % period;
        const int shape = phase == 0 ? 4000 : (phase == 1 ? -2000 : (phase == 2 ? 800 : 0));
        x[i] = static_cast<std::int16_t>(shape + d(rng));
    }
    return x;
}

TEST(PitchAnalysis, ChecksComeFirstAndWriteNothing)
{
    const V x(400, 100);
    std::int16_t lag = 5, gain = 6;
    EXPECT_EQ(open_loop_pitch_i16(nullptr, &lag), PRIM_ERR_NULL);
    EXPECT_EQ(harmonic_noise_params_i16(60, x.data() + 200, nullptr, &gain), PRIM_ERR_NULL);
    for (const std::int16_t L : {17, 143, 145, 146})
        EXPECT_EQ(harmonic_noise_params_i16(L, x.data() + 200, &lag, &gain), PRIM_ERR_SIZE) << L;
    EXPECT_EQ(lag, 5);
    EXPECT_EQ(gain, 6);
}

TEST(PitchAnalysis, HarmonicSearchStaysInsideTheHistory)
{
    // Exactly 145 samples of history: the largest accepted lag, 142, reads
    // all of them and no more (a read before the vector shows under the
    // sanitizers).
    const V buf = pulses(205, 71, 100, 1, 20);
    std::int16_t lag = 0, gain = 0;
    ASSERT_EQ(harmonic_noise_params_i16(142, buf.data() + 145, &lag, &gain), PRIM_OK);
    EXPECT_EQ(lag, 142);
    EXPECT_GT(gain, 9000);
}

TEST(PitchAnalysis, OpenLoopFindsThePeriod)
{
    for (const int period : {18, 37, 60, 99, 142}) {
        const V x = pulses(262, period, 100, static_cast<unsigned>(period));
        std::int16_t lag = 0;
        ASSERT_EQ(open_loop_pitch_i16(x.data() + 142, &lag), PRIM_OK);
        EXPECT_EQ(lag, period);
    }
    const V zeros(262, 0);
    std::int16_t lag = 0;
    ASSERT_EQ(open_loop_pitch_i16(zeros.data() + 142, &lag), PRIM_OK);
    EXPECT_EQ(lag, 18);
}

TEST(PitchAnalysis, OpenLoopPrefersTheShortPeriodOverItsMultiples)
{
    // Period 30: lags 30, 60, 90 and 120 all correlate; a lag 18 or more past
    // the best must score a third more, so the period itself stays.
    const V x = pulses(262, 30, 300, 9);
    std::int16_t lag = 0;
    ASSERT_EQ(open_loop_pitch_i16(x.data() + 142, &lag), PRIM_OK);
    EXPECT_EQ(lag, 30);
}

TEST(PitchAnalysis, HarmonicNoiseParameters)
{
    // Periodic at 51: the open-loop lag 50 is refined to 51 with the full gain.
    const V x = pulses(205, 51, 0, 2);
    std::int16_t lag = 0, gain = -1;
    ASSERT_EQ(harmonic_noise_params_i16(50, x.data() + 145, &lag, &gain), PRIM_OK);
    EXPECT_EQ(lag, 51);
    EXPECT_EQ(gain, 10240);

    // Weakly periodic: the lag is refined but the gain stays 0.
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> d(-3000, 3000);
    V w = pulses(205, 51, 0, 2);
    for (auto& v : w)
        v = static_cast<std::int16_t>(v / 4 + d(rng));
    ASSERT_EQ(harmonic_noise_params_i16(50, w.data() + 145, &lag, &gain), PRIM_OK);
    EXPECT_GE(lag, 47);
    EXPECT_LE(lag, 53);
    EXPECT_EQ(gain, 0);

    // A subframe at 0.7 of its past: gain 0.7 of the full 10240.
    V decay = pulses(205, 51, 0, 2);
    for (std::size_t i = 145; i < 205; ++i)
        decay[i] = static_cast<std::int16_t>(std::lround(0.7 * decay[i - 51]));
    ASSERT_EQ(harmonic_noise_params_i16(50, decay.data() + 145, &lag, &gain), PRIM_OK);
    EXPECT_EQ(lag, 51);
    EXPECT_NEAR(gain, 0.7 * 10240, 60);

    // No positive correlation among the seven lags (silent history): the
    // open-loop lag is kept and the gain is 0.
    V quiet(205, 0);
    for (std::size_t i = 145; i < 185; ++i)
        quiet[i] = static_cast<std::int16_t>(i * 37 % 2000 - 1000);
    gain = -1;
    ASSERT_EQ(harmonic_noise_params_i16(50, quiet.data() + 145, &lag, &gain), PRIM_OK);
    EXPECT_EQ(lag, 50);
    EXPECT_EQ(gain, 0);
}

TEST(PitchAnalysis, SlidingEnergyAndScores)
{
    std::mt19937 rng(5);
    const V x = fixedtest::uniform(rng, 300, -32768, 32767);
    V32 e(125, 7);
    sliding_energy_i16(x.data(), 120, e.data(), 125);
    for (std::size_t k = 0; k < 125; k += 31) {
        std::uint32_t s = 0;
        for (std::size_t m = 0; m < 120; ++m)
            s += static_cast<std::uint32_t>(x[k + m] * x[k + m]);
        EXPECT_EQ(e[k], static_cast<std::int32_t>(s));
    }
    V32 none(2, 7);
    sliding_energy_i16(x.data(), 120, none.data(), 0);
    EXPECT_EQ(none, V32(2, 7));  // a count of 0 writes nothing

    V32 E(125, 1 << 30), C(125, 0);
    C[0] = 0x7FFF8000;
    C[1] = -5;
    V D(125, 9), N(125, 9), X(125, 9);
    normalized_corr_sq_i16(E.data(), C.data(), D.data(), N.data(), X.data(), 2);
    EXPECT_EQ(D[0], 32767);
    EXPECT_EQ(N[0], 32766);  // the correlation rounds to 32767
    EXPECT_EQ(X[0], 0);
    EXPECT_EQ(N[1], 0);
    EXPECT_EQ(X[1], 31);
    EXPECT_EQ(D[1], 9);
    EXPECT_EQ(N[2], 9);  // the count bounds the lags scored
    normalized_corr_sq_i16(E.data(), C.data(), D.data(), N.data(), X.data(), 0);
    EXPECT_EQ(N[0], 32766);
}

TEST(PitchAnalysis, FullScaleRandomInputs)
{
    std::mt19937 rng(6);
    std::uniform_int_distribution<int> any(-32768, 32767), lag(18, 142);
    for (int trial = 0; trial < 200; ++trial) {
        V x(262);
        for (auto& v : x)
            v = static_cast<std::int16_t>(trial % 5 == 0 ? -32768 : any(rng));
        std::int16_t l = 0, g = 0;
        ASSERT_EQ(open_loop_pitch_i16(x.data() + 142, &l), PRIM_OK);
        ASSERT_TRUE(l >= 18 && l <= 142);
        ASSERT_EQ(harmonic_noise_params_i16(static_cast<std::int16_t>(lag(rng)), x.data() + 145, &l, &g), PRIM_OK);
        ASSERT_TRUE(g >= 0 && g <= 10240);
    }
}

}  // namespace
