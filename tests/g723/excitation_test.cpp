// Excitation of active frames: the two fixed codebooks, pulse trains, pitch
// sharpening, the doubling, and the LSP interpolation; plus the printed tables.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include "codec/g723/internal.h"

namespace {

// Inverse of the multipulse position walk: the code of a set of grid indices.
std::int32_t position_code(const std::set<int>& grid_indices, int subframe)
{
    // Row i, column j of the table holds C(29 - j, 5 - i), the number of sets that put the next
    // pulse at j. Sets with a pulse at j are numbered before those without one, so each index
    // passed over adds that count. The set {0, 1, 2, 3, 4, 6} reaches row 5 at j = 5, adds 1 there
    // and gets code 1, while {0, 1, 2, 3, 4, 5} gets 0.
    std::int32_t code = 0;
    // Five-pulse subframes start in row 1, as if one of six pulses were already placed.
    int i = 6 - G723_PULSE_COUNT[static_cast<std::size_t>(subframe)];
    for (int j = 0; j < 30 && i < 6; ++j) {
        if (grid_indices.count(j) != 0) {
            ++i;
        } else {
            code += G723_COMBINATORIAL[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
        }
    }
    return code;
}

// Runs the fixed codebook on its own at the high rate and drops the sharpening offset and gain it
// also returns. With the default gain index 23 each pulse has magnitude 6623.
std::array<std::int16_t, 60> multipulse(std::int32_t code, std::int16_t signs, int subframe, std::int16_t grid = 0,
                                        std::int16_t gain_index = 23)
{
    std::array<std::int16_t, 60> v{};
    std::int32_t offset = 0;
    std::int16_t gain = 0;
    g723_fixed_codebook_vector(code, signs, gain_index, grid, 0, subframe, 0, v.data(), &offset, &gain);
    return v;
}

}  // namespace

TEST(G723Tables, CombinatorialAndLimitsHoldTheirPrintedValues)
{
    EXPECT_EQ(G723_COMBINATORIAL[0][0], 118755);
    EXPECT_EQ(G723_COMBINATORIAL[0][1], 98280);
    EXPECT_EQ(G723_COMBINATORIAL[0][2], 80730);
    for (int j = 0; j < 30; ++j) {
        EXPECT_EQ(G723_COMBINATORIAL[5][static_cast<std::size_t>(j)], 1);
    }
    EXPECT_EQ(G723_COMBINATORIAL[0][29], 0);  // C(0, 5)
    EXPECT_EQ(G723_POSITION_LIMIT[0], 593775);
    EXPECT_EQ(G723_POSITION_LIMIT[1], 142506);
    EXPECT_EQ(G723_SHARPEN[0].offset, 60);
    EXPECT_EQ(G723_SHARPEN[13].offset, -2);
    EXPECT_EQ(G723_SHARPEN[13].gain, 12072);
    EXPECT_EQ(G723_SHARPEN[97].gain, 32322);
    EXPECT_EQ(G723_SHARPEN[169].gain, 17998);
    EXPECT_EQ(G723_FCB_GAINS[23], 6623);
}

// Each sampled code is turned into pulses and back by position_code; getting the same number back
// shows that no two of them share a pulse set.
TEST(G723FixedCodebook, MultipulseCodesCoverEveryCombinationOnce)
{
    for (int subframe : {0, 1}) {
        const int pulses = G723_PULSE_COUNT[static_cast<std::size_t>(subframe)];
        const std::int32_t limit = G723_POSITION_LIMIT[static_cast<std::size_t>(subframe)];
        for (std::int32_t code : {0, 1, 2, 1000, 99999, 142505, limit - 1}) {
            if (code >= limit) {
                continue;
            }
            const auto v = multipulse(code, 0, subframe, 1);
            std::set<int> found;
            for (int n = 0; n < 60; ++n) {
                if (v[static_cast<std::size_t>(n)] != 0) {
                    EXPECT_EQ(n % 2, 1) << "grid 1 puts pulses on odd positions";
                    EXPECT_EQ(v[static_cast<std::size_t>(n)], 6623);
                    // Grid index j sits at sample 2j + 1 here, so sample 59 goes back to index 29.
                    found.insert((n - 1) / 2);
                }
            }
            ASSERT_EQ(static_cast<int>(found.size()), pulses) << code;
            EXPECT_EQ(position_code(found, subframe), code);
        }
    }
    // The first code puts the pulses on the lowest positions, the last on the highest.
    const auto first = multipulse(0, 0, 0);
    // 593774 is C(30, 6) - 1, the code of the set {24, ..., 29}, which is samples 48 to 58 on the
    // even grid.
    const auto last = multipulse(593774, 0, 0);
    for (int k = 0; k < 6; ++k) {
        EXPECT_NE(first[static_cast<std::size_t>(2 * k)], 0);
        EXPECT_NE(last[static_cast<std::size_t>(58 - 2 * k)], 0);
    }
}

TEST(G723FixedCodebook, PositionCodeAtItsLimitGivesNoPulses)
{
    for (int subframe = 0; subframe < 4; ++subframe) {
        const auto v = multipulse(G723_POSITION_LIMIT[static_cast<std::size_t>(subframe)], 0x3F, subframe);
        for (std::int16_t s : v) {
            EXPECT_EQ(s, 0);
        }
    }
    // Unpacking builds this code from position index 8100: 8100 / 810 = 10, and 10 * 65536 =
    // 655360 is past the limit of 593775.
    EXPECT_EQ(multipulse(10 * 65536, 0, 0)[0], 0);
}

// At this rate a set sign bit makes the pulse negative, the reverse of the low rate. Gain index 5
// gives magnitude 9.
TEST(G723FixedCodebook, LowestPulseTakesTheHighestSignBit)
{
    // Subframe 0: six pulses on positions 0..10; sign bit 5 belongs to position 0.
    auto v = multipulse(0, 0x20, 0, 0, 5);
    EXPECT_EQ(v[0], -9);
    EXPECT_EQ(v[2], 9);
    EXPECT_EQ(v[10], 9);
    v = multipulse(0, 0x01, 0, 0, 5);
    EXPECT_EQ(v[0], 9);
    EXPECT_EQ(v[10], -9);
    // Subframe 1: five pulses, sign bit 4 for the lowest.
    v = multipulse(0, 0x10, 1, 0, 5);
    EXPECT_EQ(v[0], -9);
    EXPECT_EQ(v[8], 9);
    EXPECT_EQ(v[10], 0);
}

TEST(G723FixedCodebook, LowRatePulsesPastPosition59AreDropped)
{
    // Track codes 0, 3, 7, 7 on grid 1: pulses at 1, 27, 61 (dropped), 63 (dropped).
    const std::int32_t code = 0 | 3 << 3 | 7 << 6 | 7 << 9;
    std::array<std::int16_t, 60> v{};
    std::int32_t offset = 0;
    std::int16_t gain = 0;
    // Track t with the 3-bit code c gives position 8c + 2t + grid: track 1 with code 3 lands on 24
    // + 2 + 1 = 27. Adaptive gain index 13 selects the sharpening pair returned in offset and
    // gain.
    g723_fixed_codebook_vector(code, 0x2, 10, 1, 13, 0, 1, v.data(), &offset, &gain);
    int nonzero = 0;
    for (std::int16_t s : v) {
        nonzero += s != 0;
    }
    EXPECT_EQ(nonzero, 2);
    EXPECT_EQ(v[1], -55);  // sign bit 0 clear: negative
    EXPECT_EQ(v[27], 55);  // sign bit 1 set: positive
    EXPECT_EQ(offset, -2);
    EXPECT_EQ(gain, 12072);
}

// Holds one frame of excitation behind G723_HISTORY samples of past excitation. Both start at
// zero, so the adaptive codebook has only silence to draw on before subframe 0.
class G723ActiveExcitation : public ::testing::Test {
protected:
    G723FrameParams params{};
    std::array<std::int16_t, G723_EXCITATION> excitation{};

    std::int16_t at(int subframe, int n) const
    {
        return excitation[static_cast<std::size_t>(G723_HISTORY + 60 * subframe + n)];
    }
};

TEST_F(G723ActiveExcitation, PulseTrainRepeatsAtTheLagAndSaturates)
{
    params.rate = 0;
    params.olp_lag[0] = params.olp_lag[1] = 18;
    // The pitch lag is olp_lag + lag_offset - 1, so an offset of 1 leaves it at 18.
    params.lag_offset[0] = params.lag_offset[2] = 1;
    for (int m = 0; m < 4; ++m) {
        params.fcb_gain_index[m] = 23;
        params.pulse_positions[m] = G723_POSITION_LIMIT[static_cast<std::size_t>(m)];  // empty
    }
    // Pulses at 0, 2, 4, 18, 36, 54 in subframe 0, all positive; gain row 0 of the
    // adaptive codebook contributes nothing.
    params.pulse_positions[0] = position_code({0, 1, 2, 9, 18, 27}, 0);
    // The train repeats each pulse at every multiple of the lag within the subframe, so position
    // 36 collects its own pulse and those of 0 and 18.
    params.train[0] = 1;
    g723_active_excitation(params, excitation.data());
    EXPECT_EQ(at(0, 0), 2 * 6623);
    EXPECT_EQ(at(0, 2), 2 * 6623);
    EXPECT_EQ(at(0, 18), 4 * 6623);       // own pulse plus the repeat of 0
    EXPECT_EQ(at(0, 20), 2 * 6623);       // repeat of 2
    // 3 * 6623 = 19869 still fits 16 bits; it is the doubling to 39738 that hits the ceiling.
    EXPECT_EQ(at(0, 36), 32767);          // three pulses doubled: saturated
    EXPECT_EQ(at(0, 54), 32767);
    EXPECT_EQ(at(0, 1), 0);
    EXPECT_EQ(at(0, 58), 2 * 6623);       // repeat of 4 at 54 + 4
    // Subframe 0 is part of the past of subframe 1 by now, so zeros here also show that adaptive
    // gain row 0 passes none of it on.
    for (int n = 0; n < 60; ++n) {
        EXPECT_EQ(at(1, n), 0);           // empty subframe, silent history
    }
}

TEST_F(G723ActiveExcitation, LowRateSharpeningAtTheShortestPeriod)
{
    params.rate = 1;
    params.olp_lag[0] = params.olp_lag[1] = 18;
    params.lag_offset[0] = 0;
    params.acb_gain_index[0] = 13;  // sharpening offset -2: period 18 + 0 - 1 - 2 = 15
    params.fcb_gain_index[0] = 23;
    params.pulse_signs[0] = 0xF;
    params.pulse_positions[0] = 0 | 7 << 3 | 7 << 6 | 7 << 9;  // pulses at 0 and 58
    for (int m = 1; m < 4; ++m) {
        params.pulse_positions[m] = 07777;  // pulses at 56 and 58 only
        params.acb_gain_index[m] = 0;
    }
    g723_active_excitation(params, excitation.data());
    // Each repeat is scaled from the one before and truncated anew: 6623 gives 2439, 898 and 330,
    // while a single multiplication by the cubed gain would give 331.
    const int g1 = (6623 * 12072) >> 15;
    const int g2 = (g1 * 12072) >> 15;
    const int g3 = (g2 * 12072) >> 15;
    EXPECT_EQ(at(0, 0), 2 * 6623);
    EXPECT_EQ(at(0, 15), 2 * g1);
    EXPECT_EQ(at(0, 30), 2 * g2);
    EXPECT_EQ(at(0, 45), 2 * g3);
    EXPECT_EQ(at(0, 58), 2 * 6623);
    // Zeros on both sides of sample 15 pin the period exactly.
    EXPECT_EQ(at(0, 14), 0);
    EXPECT_EQ(at(0, 16), 0);
}

TEST(G723LspInterpolation, EqualVectorsGiveFourEqualCoefficientSets)
{
    std::array<G723Lpc, 4> lpc{};
    g723_lsp_interpolate(G723_LSP_DC.data(), G723_LSP_DC.data(), lpc.data());
    const G723Lpc expected = {4096, 6798, -4183, 4180, -3778, 2915, -3231, 1891, -2172, 1428, -1052};
    for (const G723Lpc& set : lpc) {
        EXPECT_EQ(set, expected);
    }
}

TEST(G723LspInterpolation, SubframesMoveFromThePreviousToTheNewVector)
{
    std::array<std::int16_t, 10> shifted{};
    for (int k = 0; k < 10; ++k) {
        shifted[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(G723_LSP_DC[static_cast<std::size_t>(k)] + 800);
    }
    std::array<G723Lpc, 4> lpc{};
    std::array<G723Lpc, 4> ends{};
    g723_lsp_interpolate(shifted.data(), G723_LSP_DC.data(), lpc.data());
    // Passing one vector as both new and previous gives the coefficients of that vector alone;
    // matching lpc[3] shows that the last subframe takes nothing from the previous vector.
    g723_lsp_interpolate(shifted.data(), shifted.data(), ends.data());
    EXPECT_EQ(lpc[3], ends[3]);
    EXPECT_NE(lpc[0], lpc[1]);
    EXPECT_NE(lpc[1], lpc[2]);
    EXPECT_NE(lpc[2], lpc[3]);
}
