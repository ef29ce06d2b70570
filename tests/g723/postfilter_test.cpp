// Per-subframe post-filter: tilt factor, behaviour on silence, level keeping.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "codec/g723/internal.h"

TEST(G723PostFilter, TiltFactorIsHalfTheNegatedRatioRoundedDownToFour)
{
    // Rounding goes toward minus infinity for both signs: 1002 gives -501 and then -504, while -7
    // gives 3.5 and then 0. The extreme input -32768 ends at 16384, which still fits 16 bits.
    const std::pair<std::int16_t, std::int16_t> rows[] = {
        {0, 0}, {1000, -500}, {1002, -504}, {-1000, 500}, {7, -4}, {-7, 0}, {16384, -8192}, {-32768, 16384}};
    for (const auto& [ratio, factor] : rows) {
        EXPECT_EQ(g723_tilt_factor(ratio), factor) << ratio;
    }
}

class G723PostFilterSubframe : public ::testing::Test {
protected:
    void SetUp() override { g723_decoder_init(&state, 1); }

    G723DecoderState state{};
    // Coefficients of the mean LSP vector, a1..a10 in Q13.
    const std::array<std::int16_t, 10> lpc = {6798, -4183, 4180, -3778, 2915, -3231, 1891, -2172, 1428, -1052};
};

TEST_F(G723PostFilterSubframe, SilenceMovesTheTiltRatioAQuarterTowardsZero)
{
    // A nonzero start makes the decay visible; silence adds nothing new to the ratio, so only
    // three quarters of the old value remain.
    state.pf_tilt_ratio = 1000;
    std::array<std::int16_t, 60> y{};
    g723_postfilter_subframe(&state, y.data(), lpc.data());
    EXPECT_EQ(state.pf_tilt_ratio, 750);  // (3 * 1000 + 2) >> 2
    EXPECT_EQ(state.pf_gain, 4096);
    for (std::int16_t s : y) {
        EXPECT_EQ(s, 0);
    }
}

TEST_F(G723PostFilterSubframe, OutputFollowsTheInputLevel)
{
    // A vowel-like signal at half level, as the synthesis delivers it.
    std::array<std::int16_t, 60> x{};
    double in_energy = 0;
    double out_energy = 0;
    for (int sub = 0; sub < 20; ++sub) {
        for (int n = 0; n < 60; ++n) {
            // Time runs on across subframes, so the tones have no phase jumps at the borders.
            const double t = (60 * sub + n) / 8000.0;
            x[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(
                2000 * std::sin(2 * std::numbers::pi * 140 * t) + 1000 * std::sin(2 * std::numbers::pi * 700 * t));
        }
        std::array<std::int16_t, 60> y = x;
        g723_postfilter_subframe(&state, y.data(), lpc.data());
        // The first ten subframes give the filter memories and the gain time to settle before
        // energy is counted.
        if (sub >= 10) {
            for (int n = 0; n < 60; ++n) {
                // The factor 4 is 2 squared, because x is at half level and the output at full
                // level.
                in_energy += 4.0 * x[static_cast<std::size_t>(n)] * x[static_cast<std::size_t>(n)];
                out_energy += 1.0 * y[static_cast<std::size_t>(n)] * y[static_cast<std::size_t>(n)];
            }
        }
    }
    // The gain control restores full level: within a factor of two in energy.
    EXPECT_GT(out_energy, in_energy / 2);
    EXPECT_LT(out_energy, in_energy * 2);
    // Tones at 140 and 700 Hz are low for 8 kHz sampling, so neighbouring samples are alike and
    // the ratio ends up positive.
    EXPECT_GT(state.pf_tilt_ratio, 0);
}
