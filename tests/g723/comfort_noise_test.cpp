// SID gain coding and the comfort-noise excitation generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>

#include "codec/g723/internal.h"
#include "primitives/fixed/fixed_prims.h"

namespace {

std::int16_t decode_gain(int index)
{
    std::int16_t gain = -1;
    g723_sid_gain_decode(index, &gain);
    return gain;
}

}  // namespace

TEST(G723SidGain, DecodesThreeSegments)
{
    const std::pair<int, int> rows[] = {{0, 0},       {1, 64},      {15, 960},    {16, 1024}, {17, 1152},
                                        {31, 2944},   {32, 3072},   {33, 3328},   {48, 7168}, {63, 11008}};
    for (const auto& [index, gain] : rows) {
        EXPECT_EQ(decode_gain(index), gain) << index;
    }
}

TEST(G723SidGain, SegmentSearchFindsEveryLevelAndGivesTiesToTheNeighbour)
{
    // An energy of exactly 2 t^2 (t the decoded gain / 32) finds its own index.
    for (int index = 0; index < 64; ++index) {
        const std::int32_t t = decode_gain(index) >> 5;
        EXPECT_EQ(g723_sid_gain_index(2 * t * t), index) << index;
    }
    const std::pair<std::int32_t, std::int32_t> rows[] = {
        {0, 0},
        {3, 0},          // nearer 0 than 2 * 2^2 = 8
        {4, 0},          // equally near 0 and 8: the search ends at 8 and takes its neighbour
        {5, 1},
        {231231, 62},    // 2 * 336^2 = 225792 is nearer than 2 * 344^2 = 236672
        {231232, 62},    // the midpoint, still quantised normally (tie to the neighbour)
        {231233, 63},    // above the range: index 63 at once
        {1 << 30, 63},
    };
    for (const auto& [x, index] : rows) {
        EXPECT_EQ(g723_sid_gain_index(x), index) << x;
    }
}

TEST(G723SidGain, QuantisesOneEnergyWithItsShift)
{
    const std::int16_t zero = 0;
    const std::int16_t shift13 = 13;
    std::int32_t index = -1;
    g723_sid_gain_quantize(&zero, &shift13, 0, &index);
    EXPECT_EQ(index, 0);

    // Shift 8 leaves the energy unscaled: x = E * 273 / 32768.
    const std::int16_t energy = 32767;
    const std::int16_t shift8 = 8;
    g723_sid_gain_quantize(&energy, &shift8, 0, &index);
    EXPECT_EQ(index, g723_sid_gain_index((32767 * 273) >> 15));

    // A large energy with a negative shift saturates and gives the top index.
    const std::int16_t shift_neg = -3;
    g723_sid_gain_quantize(&energy, &shift_neg, 0, &index);
    EXPECT_EQ(index, 63);
}

TEST(G723SidGain, AveragesSeveralEnergiesAtTheSmallestShift)
{
    const std::int16_t energies[2] = {1000, 4000};
    const std::int16_t shifts[2] = {16, 17};
    std::int32_t index = -1;
    g723_sid_gain_quantize(energies, shifts, 2, &index);
    // (1000 * 998 + 0x4000) >> 15 = 30, (2000 * 998 + 0x4000) >> 15 = 61; sum 91 >> 1.
    EXPECT_EQ(index, g723_sid_gain_index(45));
}

class G723ComfortNoise : public ::testing::Test {
protected:
    std::array<std::int16_t, 145> history{};
    std::array<std::int16_t, 240> out{};
    std::int16_t seed = 12345;
    std::int16_t olp_lag[2] = {};
    std::int16_t lag_offset[4] = {};
    std::int16_t acb_gain_index[4] = {};

    void run(std::int16_t gain, std::int32_t rate = 0)
    {
        g723_comfort_noise_excitation(gain, history.data(), out.data(), &seed, olp_lag, lag_offset, acb_gain_index,
                                      rate);
    }
};

TEST_F(G723ComfortNoise, RandomParametersStayInTheirRanges)
{
    std::set<int> lags;
    std::set<int> gains;
    for (int frame = 0; frame < 200; ++frame) {
        run(2048, frame & 1);
        for (std::int16_t lag : olp_lag) {
            EXPECT_GE(lag, 123);
            EXPECT_LE(lag, 143);
            lags.insert(lag);
        }
        for (std::int16_t g : acb_gain_index) {
            EXPECT_GE(g, 1);
            EXPECT_LE(g, 50);
            gains.insert(g);
        }
        EXPECT_EQ(lag_offset[0], 1);
        EXPECT_EQ(lag_offset[1], 0);
        EXPECT_EQ(lag_offset[2], 1);
        EXPECT_EQ(lag_offset[3], 3);
    }
    EXPECT_EQ(lags.size(), 21u);
    EXPECT_EQ(gains.size(), 50u);
}

TEST_F(G723ComfortNoise, HistoryMovesOnByOneFrameAndSeedAdvances)
{
    run(3072);
    EXPECT_NE(seed, 12345);
    EXPECT_TRUE(std::equal(history.begin(), history.end(), out.begin() + 95));
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](std::int16_t s) { return s != 0; }));
    for (std::int16_t s : out) {
        EXPECT_LE(std::abs(static_cast<int>(s)), 5000);  // 22 pulses of at most 10000 / 2 on silence
    }
}

TEST_F(G723ComfortNoise, SameSeedAndHistoryGiveTheSameNoise)
{
    run(4096);
    run(4096);
    const auto first_history = history;
    const auto first_out = out;
    const auto first_seed = seed;

    history.fill(0);
    seed = 12345;
    run(4096);
    run(4096);
    EXPECT_EQ(history, first_history);
    EXPECT_EQ(out, first_out);
    EXPECT_EQ(seed, first_seed);
}

TEST_F(G723ComfortNoise, GainZeroOnSilenceStaysSilent)
{
    run(0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t s) { return s == 0; }));
}

TEST_F(G723ComfortNoise, LouderGainGivesMoreEnergy)
{
    auto energy_after = [this](std::int16_t gain) {
        history.fill(0);
        seed = 777;
        std::int64_t e = 0;
        for (int frame = 0; frame < 10; ++frame) {
            run(gain);
            for (std::int16_t s : out) {
                e += s * s;
            }
        }
        return e;
    };
    const std::int64_t quiet = energy_after(512);
    const std::int64_t loud = energy_after(4096);
    EXPECT_GT(quiet, 0);
    EXPECT_GT(loud, 16 * quiet);
}

TEST_F(G723ComfortNoise, PulseAmplitudeIsScaledUpInSixteenBits)
{
    // A loud flat history with seed 10 and gain 0: block 0 has the largest
    // scale (e = 5) and x = -beta = 1102. Shifted left by 5 in 16 bits that is
    // 35264 - 65536 = -30272, limited to -10000, so a pulse of sign s adds
    // -s * 5000 (less where the sum reaches full scale). Nine of the block's
    // eleven pulses are negative: nine samples rise and two fall, where an
    // amplitude scaled without the wrap would make nine fall.
    history.fill(32767);
    seed = 10;
    run(0);

    std::array<std::int16_t, 145 + 120> buffer{};
    std::fill(buffer.begin(), buffer.begin() + 145, std::int16_t{32767});
    const std::int32_t rate_code = 4;
    ASSERT_EQ(adaptive_codebook_vector_i16(olp_lag[0], lag_offset[0], acb_gain_index[0], buffer.data(),
                                           buffer.data() + 145, rate_code),
              PRIM_OK);
    ASSERT_EQ(adaptive_codebook_vector_i16(olp_lag[0], lag_offset[1], acb_gain_index[1], buffer.data() + 60,
                                           buffer.data() + 205, rate_code),
              PRIM_OK);
    int raised = 0;
    int lowered = 0;
    for (int i = 0; i < 120; ++i) {
        const int d = out[static_cast<std::size_t>(i)] - buffer[static_cast<std::size_t>(145 + i)];
        const bool clipped = out[static_cast<std::size_t>(i)] == 32767 || out[static_cast<std::size_t>(i)] == -32768;
        raised += d > 0;
        lowered += d < 0;
        EXPECT_TRUE(d == 0 || d == 5000 || d == -5000 || (clipped && std::abs(d) < 5000)) << i << ": " << d;
    }
    EXPECT_EQ(raised, 9);
    EXPECT_EQ(lowered, 2);
}
