#include "primitives/fixed/fixed_prims.h"
#include "tests/fixed/signals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;
using Past = std::array<std::int16_t, 4>;

double predicted(const Past& past, std::int32_t energy)
{
    std::int16_t g = 0, e = 0;
    gain_predict_i16(past.data(), energy, &g, &e);
    return g / std::exp2(e);
}

TEST(GainPrediction, GainFallsWithTheSquareRootOfTheEnergy)
{
    const Past past = {0, 0, 0, 0};
    const double ref = predicted(past, 1000) * std::sqrt(1000.0);
    for (std::int64_t E = 1; E < (std::int64_t{1} << 30); E = E * 3 + 1)
        EXPECT_NEAR(predicted(past, static_cast<std::int32_t>(E)) * std::sqrt(static_cast<double>(E)), ref, ref * 0.01)
            << E;
}

TEST(GainPrediction, PastEnergiesRaiseItByTheirWeightedSum)
{
    // 1 dB (1024 in Q10) in every past subframe adds the sum of the four
    // prediction weights (14663 in Q13) in dB.
    const double want = std::pow(10.0, 14663.0 / 8192.0 / 20.0);
    for (const std::int32_t E : {50, 40000, 1 << 26})
        EXPECT_NEAR(predicted({1024, 1024, 1024, 1024}, E) / predicted({0, 0, 0, 0}, E), want, want * 0.002) << E;
    EXPECT_GT(predicted({3000, 0, 0, 0}, 40000), predicted({0, 0, 0, 3000}, 40000));  // the newest weighs most
}

TEST(GainPrediction, DoubledEnergySaturatesInsteadOfWrapping)
{
    // From 2^30 on, twice the energy no longer fits 32 bits; wrapped, it
    // would read as no energy and predict a huge gain.
    const Past past = {-2000, 500, 0, 700};
    std::int16_t g0 = 0, e0 = 0;
    gain_predict_i16(past.data(), 1 << 30, &g0, &e0);
    for (const std::int32_t E : {(1 << 30) + 1, (1 << 30) + 12345, INT32_MAX}) {
        std::int16_t g = 0, e = 0;
        gain_predict_i16(past.data(), E, &g, &e);
        EXPECT_EQ(g, g0) << E;
        EXPECT_EQ(e, e0) << E;
    }
    EXPECT_LE(predicted(past, INT32_MAX), predicted(past, (1 << 30) - 1));
}

TEST(GainUpdate, StoresTheGainInDecibelsAndShiftsThePast)
{
    struct Row {
        std::int32_t gain;  // Q13
        std::int16_t stored;  // Q10 dB
    };
    // 1.0 is 0 dB, 2.0 is 6.02 dB; the stored value is limited to +-24 dB,
    // which is also what no gain at all stores (log2 gives 0 for it).
    for (const Row r : {Row{8192, 0}, Row{16384, 6165}, Row{4096, -6165}, Row{0, -24660}, Row{-7, -24660},
                        Row{INT32_MAX, 24659}}) {
        Past past = {11, 22, 33, 44};
        gain_update_i16(past.data(), r.gain);
        EXPECT_EQ(past, (Past{r.stored, 11, 22, 33})) << r.gain;
    }
}

TEST(GainUpdate, ErasureStoresTheMeanLessFourDecibelsWithAFloor)
{
    struct Row {
        Past past;
        std::int16_t stored;
    };
    for (const Row& r : {Row{{0, 0, 0, 0}, -4096}, Row{{-14336, -14336, -14336, -14336}, -14336},
                         Row{{1000, 2000, 3000, 4000}, 2500 - 4096}, Row{{32767, 32767, 32767, 32767}, 32767 - 4096},
                         Row{{-32768, -32768, -32768, -32768}, -14336}}) {
        Past p = r.past;
        gain_update_erasure_i16(p.data());
        EXPECT_EQ(p, (Past{r.stored, r.past[0], r.past[1], r.past[2]}));
    }
}

struct PitchGain {
    std::int16_t gain;
    std::array<std::int16_t, 4> coeff;
};

PitchGain pitch_gain(const V& y, const V& xn, std::int32_t xy_start = 0)
{
    PitchGain r{};
    pitch_gain_i16(xy_start, y.data(), xn.data(), r.coeff.data(), &r.gain);
    return r;
}

V scaled(const V& y, double k)
{
    V out(y.size());
    for (std::size_t i = 0; i < y.size(); ++i)
        out[i] = static_cast<std::int16_t>(std::lround(y[i] * k));
    return out;
}

TEST(PitchGain, GainOfTheTargetAgainstTheFilteredVector)
{
    std::mt19937 rng(4);
    const V y = fixedtest::uniform(rng, 40, -3000, 3000);
    EXPECT_NEAR(pitch_gain(y, y).gain, 16384, 8);
    EXPECT_NEAR(pitch_gain(y, scaled(y, 0.5)).gain, 8192, 8);
    EXPECT_EQ(pitch_gain(y, scaled(y, 2.0)).gain, 19661);  // capped at 1.2
    EXPECT_EQ(pitch_gain(y, scaled(y, -1.0)).gain, 0);

    const PitchGain none = pitch_gain(y, V(40, 0));
    EXPECT_EQ(none.gain, 0);
    EXPECT_EQ(none.coeff[3], 15);
    // The coefficients are the two normalised products and their exponents.
    const PitchGain self = pitch_gain(y, y);
    EXPECT_GE(self.coeff[0], 16384);
    EXPECT_GE(self.coeff[2], 16384);
    EXPECT_EQ(self.coeff[1], self.coeff[3]);
}

TEST(PitchGain, LargeVectorsAreScaledBeforeTheirSumsOverflow)
{
    // 40 * 10362^2 is just above 2^32: wrapped, the correlation comes back as
    // -125536; 40 * 10000 * 9000 comes back as -694967296. Either would pass
    // the test for scaling, keep the large samples and give no gain.
    struct Row {
        std::int16_t y, xn, gain;
    };
    for (const Row r : {Row{10362, 10362, 16384}, Row{10000, 9000, 14746}, Row{-10000, -9000, 14746}}) {
        EXPECT_NEAR(pitch_gain(V(40, r.y), V(40, r.xn)).gain, r.gain, 16) << r.y << " " << r.xn;
    }
    // A start value that would wrap the doubled correlation.
    V y(40, 100);
    EXPECT_EQ(pitch_gain(y, y, INT32_MAX).gain, 19661);
    EXPECT_EQ(pitch_gain(y, y, INT32_MIN).gain, 0);
}

}  // namespace
