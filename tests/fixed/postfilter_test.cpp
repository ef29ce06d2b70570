/*
 * Checks the fixed-point postfilter stages one at a time: the choice of pitch lag and weights, the
 * formant pole-zero filter, tilt compensation, gain control and the rounded product used for
 * weighting. Inputs are either small enough to work out by hand, with exact expected integers, or
 * random, with a tolerance against a floating-point formula. Frame buffers put 145 past samples
 * before the 240-sample frame, so calls receive a pointer into the middle of the buffer. Outputs
 * start from values that a correct call would change or, for refused arguments, must leave alone.
 */
#include "primitives/fixed/fixed_prims.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;

// 145 past samples then a 240-sample frame of a pulse train of period `P`.
V pulse_frame(int P)
{
    V buf(385);
    for (size_t i = 0; i < buf.size(); ++i) {
        const double ph = static_cast<double>(i % static_cast<size_t>(P)) / P;
        // Depends only on i % P, so the signal repeats exactly and a lag of P predicts it without
        // error. Each period holds three cosine cycles that decay by e^-8, which keeps other lags
        // clearly worse.
        buf[i] = static_cast<std::int16_t>(6000 * std::exp(-8 * ph) * std::cos(2 * 3.14159265 * 3 * ph));
    }
    return buf;
}

TEST(PitchPostfilter, SilentFrameKeepsDefaults)
{
    const V frame(385, 0);
    std::int16_t lag = 5, w1 = 5, w2 = 5;
    // The outputs start at 5, so this proves the defaults are really written: lag 0 and lag weight
    // 0, with the sample itself weighted 32767.
    ASSERT_EQ(pitch_postfilter_params_i16(60, frame.data() + 145, &lag, &w1, &w2, 1, 4), PRIM_OK);
    EXPECT_EQ(lag, 0);
    EXPECT_EQ(w1, 0);
    EXPECT_EQ(w2, 32767);
}

TEST(PitchPostfilter, ChecksBeforeWriting)
{
    const V frame(385, 0);
    struct Case { std::int16_t L, sub; G723RateCode rate; };
    // Each case breaks one rule: the rate must be 2 or 4, the subframe 0 to 3, and the open-loop
    // lag 18 to 145. Lags 17 and 146 sit just outside that range.
    for (const Case c : {Case{60, 0, 3}, Case{60, 4, 4}, Case{60, -1, 2}, Case{17, 0, 4}, Case{146, 0, 4}}) {
        std::int16_t lag = 5, w1 = 5, w2 = 5;
        EXPECT_EQ(pitch_postfilter_params_i16(c.L, frame.data() + 145, &lag, &w1, &w2, c.sub, c.rate),
                  PRIM_ERR_BAD_ARG);
        EXPECT_EQ(lag + w1 + w2, 15);
    }
    std::int16_t lag = 5, w1 = 5;
    EXPECT_EQ(pitch_postfilter_params_i16(60, frame.data() + 145, &lag, &w1, nullptr, 0, 4), PRIM_ERR_NULL);
    EXPECT_EQ(pitch_postfilter_params_i16(60, nullptr, &lag, &w1, &w1, 0, 4), PRIM_ERR_NULL);
}

TEST(PitchPostfilter, PeriodicFrameGetsLagAndWeights)
{
    const V frame = pulse_frame(45);
    for (std::int16_t sub = 0; sub < 4; ++sub) {
        for (G723RateCode rate : {2, 4}) {
            std::int16_t lag = 0, w1 = 0, w2 = 0;
            // The open-loop lag is given as 44, one off the true period, so the result is 45 only
            // if the neighbouring lags are searched. The sign of the returned lag gives its
            // direction, negative meaning backward.
            ASSERT_EQ(pitch_postfilter_params_i16(44, frame.data() + 145, &lag, &w1, &w2, sub, rate), PRIM_OK);
            EXPECT_EQ(std::abs(lag), 45) << sub;
            if (sub == 3) {
                EXPECT_EQ(lag, -45);  // no room for a forward lag
            }
            // A perfect prediction: the lag weight approaches the rate's
            // constant and the weights keep the sum near unity.
            EXPECT_GT(w1, 0);
            EXPECT_LT(w2, 32767);
            EXPECT_NEAR(w1 + w2, 32767, 1200);
            // The weight ratio is 6144 / 32768 = 0.1875 for rate 4 and 0.25 for rate 2. With a sum
            // near 32767 that makes w1 about 5170 and w2 about 27590 at rate 4.
            EXPECT_NEAR(static_cast<double>(w1) / w2, (rate == 4 ? 6144 : 8192) / 32768.0, 0.02);
        }
    }
}

TEST(PitchPostfilter, ForwardLagsStopAtTheFrameEnd)
{
    // Subframe 2 reaches forward lags of at most 60: with a period and an
    // open-loop lag of 62 only 59..60 are tried forward, 59..65 backward,
    // and the exact backward match wins.
    const V frame = pulse_frame(62);
    std::int16_t lag = 0, w1 = 0, w2 = 0;
    ASSERT_EQ(pitch_postfilter_params_i16(62, frame.data() + 145, &lag, &w1, &w2, 2, 4), PRIM_OK);
    EXPECT_EQ(lag, -62);
}

TEST(FormantPostfilter, ZeroCoefficientsScaleAndCopy)
{
    const V coefs(20, 0);
    V x(60), mem(20, 0);
    for (int i = 0; i < 60; ++i)
        x[static_cast<size_t>(i)] = static_cast<std::int16_t>(i * 500 - 15000);
    std::vector<std::int32_t> y(60);
    ASSERT_EQ(formant_postfilter_i16(coefs.data(), x.data(), y.data(), mem.data()), PRIM_OK);
    // A unit sample weighs 8192 (Q13) and the sum is then multiplied by 8, hence 65536: the output
    // carries the sample in its upper 16 bits.
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(y[static_cast<size_t>(i)], 65536 * x[static_cast<size_t>(i)]);
    // The first half of the memory takes the last ten inputs and the second half the last ten
    // rounded outputs, oldest first. With zero coefficients both are x[50..59].
    EXPECT_EQ(V(mem.begin(), mem.begin() + 10), V(x.begin() + 50, x.end()));
    EXPECT_EQ(V(mem.begin() + 10, mem.end()), V(x.begin() + 50, x.end()));
}

TEST(FormantPostfilter, RecursionClampsAndUsesMemory)
{
    // Numerator b1 = -32768 acts as -32767; denominator a1 = 2.0 (Q13)
    // doubles the output each step until it clamps.
    V coefs(20, 0);
    coefs[0] = -32768;
    coefs[10] = 16384;
    V x(60, 0), mem(20, 0);
    mem[9] = 1;      // x[-1]
    mem[19] = 100;   // v[-1]
    x[0] = 1000;
    std::vector<std::int32_t> y(60);
    ASSERT_EQ(formant_postfilter_i16(coefs.data(), x.data(), y.data(), mem.data()), PRIM_OK);
    const std::int32_t S0 = 8192 * 1000 + 32767 * 1 + 16384 * 100;
    EXPECT_EQ(y[0], 8 * S0);
    // S0 is 8192000 + 32767 + 1638400 = 9863167, so y[0] is 78905336, just under 1204 * 65536. The
    // recursion feeds back the rounded upper half, 1204; plain truncation would give 1203 and a
    // different y[1].
    const auto v0 = static_cast<std::int16_t>((8LL * S0 + 32768) >> 16);
    const std::int32_t S1 = 32767 * 1000 + 16384 * v0;
    EXPECT_EQ(y[1], 8 * S1);
    EXPECT_EQ(y[59], INT32_MAX);
    EXPECT_EQ(mem[19], 32767);
    EXPECT_EQ(V(mem.begin(), mem.begin() + 10), V(10, 0));
    EXPECT_EQ(formant_postfilter_i16(coefs.data(), x.data(), nullptr, mem.data()), PRIM_ERR_NULL);
}

TEST(TiltCompensate, RoundsAndAddsScaledPrevious)
{
    // Y[0] is the sample before the subframe and Y[1..60] are the subframe, so out[k] belongs to
    // Y[k + 1].
    std::vector<std::int32_t> Y(61, 0);
    Y[0] = 100 << 16;
    Y[1] = 0x00018000;         // 1.5 -> 2
    Y[2] = -0x00018001;        // -1.5 - tiny -> -2
    Y[3] = INT32_MAX - 4095;   // 2^31 - 4096 rounds past 32767
    Y[4] = INT32_MIN;
    V out(60);
    ASSERT_EQ(tilt_compensate_i16(0, Y.data(), out.data()), PRIM_OK);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], -2);
    EXPECT_EQ(out[2], 32767);
    EXPECT_EQ(out[3], -32768);
    // a = -8192 (Q15, -0.25): c = -16384 times the rounded previous sample.
    std::vector<std::int32_t> Z(61, 0);
    Z[0] = 100 << 16;
    Z[1] = 1000 << 16;
    ASSERT_EQ(tilt_compensate_i16(-8192, Z.data(), out.data()), PRIM_OK);
    EXPECT_EQ(out[0], 1000 - 25);
    // The previous sample is the unfiltered 1000, not the output 975: -16384 * 1000 / 65536 =
    // -250.
    EXPECT_EQ(out[1], -250);
    // a = 16384 doubles to -32768.
    ASSERT_EQ(tilt_compensate_i16(16384, Z.data(), out.data()), PRIM_OK);
    EXPECT_EQ(out[0], 1000 - 50);
    // The previous sample is clamped before rounding; an overflow saturates.
    std::vector<std::int32_t> W(61, INT32_MAX);
    ASSERT_EQ(tilt_compensate_i16(-16384, W.data(), out.data()), PRIM_OK);
    // The sum is 2147483647 - 1073709056 + 32768 = 1073807359, one short of 16385 * 65536, so the
    // result is 16384. The 64-bit type keeps the expected value itself from overflowing.
    EXPECT_EQ(out[0], (static_cast<std::int64_t>(INT32_MAX) - 32768LL * 32767 + 32768) >> 16);
    ASSERT_EQ(tilt_compensate_i16(8000, W.data(), out.data()), PRIM_OK);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(tilt_compensate_i16(0, nullptr, out.data()), PRIM_ERR_NULL);
}

TEST(GainControl, UnitTargetWhenInputEnergyIsZero)
{
    V x(60, 2048);
    std::int16_t g = 4096;
    ASSERT_EQ(gain_control_i16(0, x.data(), &g), PRIM_OK);
    EXPECT_EQ(g, 4096);
    // The factor 4352 is 4096 * 17 / 16, and dividing by 2048 instead of 4096 also doubles the
    // output, so a unit gain turns 2048 into 4352.
    EXPECT_EQ(x, V(60, 4352));  // 2048 * 4352 / 2048
    g = 0;
    V z(60, 0);
    ASSERT_EQ(gain_control_i16(12345, z.data(), &g), PRIM_OK);  // zero subframe: target 4096 too
    // Fits a gain that closes a sixteenth of its gap to 4096 at each sample: after 60 samples
    // (15/16)^60 of it is left, about 85.
    EXPECT_EQ(g, 4011);
    EXPECT_EQ(z, V(60, 0));
}

TEST(GainControl, MatchingEnergyKeepsUnitGainAndRatioFourQuadruples)
{
    V x(60);
    for (int i = 0; i < 60; ++i)
        x[static_cast<size_t>(i)] = static_cast<std::int16_t>(((i * 37) % 61 - 30) * 100);
    std::int32_t E = 0;
    energy_i16(x.data(), 60, 2, &E);
    V a = x;
    std::int16_t g = 4096;
    // An input energy of 2 * E counts as equal to the subframe's own energy, so the target is
    // 4096. The next case passes four times that, and the square root makes it 8192.
    ASSERT_EQ(gain_control_i16(2 * E, a.data(), &g), PRIM_OK);
    EXPECT_EQ(g, 4096);
    // Four times the energy: gain 2, the state climbs toward 8192.
    V b = x;
    g = 8192;
    ASSERT_EQ(gain_control_i16(8 * E, b.data(), &g), PRIM_OK);
    EXPECT_NEAR(g, 8192, 8);
    EXPECT_EQ(gain_control_i16(-1, b.data(), &g), PRIM_ERR_NEGATIVE);
    EXPECT_EQ(gain_control_i16(0, nullptr, &g), PRIM_ERR_NULL);
}

TEST(GainControl, TargetIsSquareRootOfEnergyRatio)
{
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> ratio(0.05, 3.5);
    std::uniform_int_distribution<int> amp(200, 8000);
    for (int trial = 0; trial < 200; ++trial) {
        V x(60);
        const int a = amp(rng);
        for (auto& v : x)
            v = static_cast<std::int16_t>(std::uniform_int_distribution<int>(-a, a)(rng));
        std::int32_t E = 0;
        energy_i16(x.data(), 60, 2, &E);
        if (E == 0)
            continue;
        const double r = ratio(rng);
        const auto E_in = static_cast<std::int32_t>(2.0 * E * r);
        // Computed from E_in after its conversion to an integer, not from r, so that truncation
        // adds no error to the comparison.
        const double target = 4096.0 * std::sqrt(static_cast<double>(E_in) / (2.0 * E));
        // Starting at the target, the smoothed gain stays there.
        auto g = static_cast<std::int16_t>(target);
        ASSERT_EQ(gain_control_i16(E_in, x.data(), &g), PRIM_OK);
        EXPECT_NEAR(g, target, 0.01 * target + 4) << "ratio " << r;
    }
}

TEST(MulShift, RoundsWrapsAndChecks)
{
    const V a = {32767, -32768, 3, -3}, b = {32767, -32768, 1, 1};
    V d(4);
    ASSERT_EQ(mul_shift_i16(a.data(), b.data(), d.data(), 1, 15), PRIM_OK);
    EXPECT_EQ(d[0], 32766);
    ASSERT_EQ(mul_shift_i16(a.data() + 1, b.data() + 1, d.data(), 1, 31), PRIM_OK);
    EXPECT_EQ(d[0], -1);  // 2^30 + 2^30 wraps
    ASSERT_EQ(mul_shift_i16(a.data() + 2, b.data() + 2, d.data(), 2, 1), PRIM_OK);
    // Halves round upward: (3 + 1) >> 1 is 2, while (-3 + 1) >> 1 is -1.
    EXPECT_EQ(d[0], 2);
    EXPECT_EQ(d[1], -1);
    ASSERT_EQ(mul_shift_i16(a.data(), b.data(), d.data(), 2, 0), PRIM_OK);
    // A result beyond 16 bits saturates: 32767 * 32767 with no shift becomes 32767, not its low
    // half, 1.
    EXPECT_EQ(d[0], 32767);
    // Count and shift are both bad here; the size error shows that the count is tested first.
    EXPECT_EQ(mul_shift_i16(a.data(), b.data(), d.data(), 0, -1), PRIM_ERR_SIZE);
    EXPECT_EQ(mul_shift_i16(a.data(), b.data(), d.data(), 2, -1), PRIM_ERR_SCALE);
    EXPECT_EQ(mul_shift_i16(a.data(), nullptr, d.data(), 2, 1), PRIM_ERR_NULL);
}

}  // namespace
