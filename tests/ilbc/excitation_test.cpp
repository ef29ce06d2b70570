// Adaptive codebook vectors, gains, the start state and the placement of the
// residual's parts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "codec/ilbc/internal.h"

namespace {

class CodebookMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> dist(-100.0f, 100.0f);
        for (float& v : mem)
            v = dist(rng);
        for (int s = 0; s < 147; ++s) {
            float acc = 0.0f;
            for (int j = 0; j < 8; ++j) {
                int pos = s - 3 + j;
                if (pos >= 0 && pos < 147)
                    acc += mem[pos] * ILBC_CB_FILTER[7 - j];
            }
            filtered[s] = acc;
        }
    }
    float mem[147];
    float filtered[147];
};

// A stretch of the 40-sample vector of `index` (memory of 147) that is a
// plain copy: out[first + j] is mem[source + j], or filtered[source + j] for
// the filtered half of the codebook, for j < count.
struct CopiedStretch {
    const char* name;
    int index;
    bool filtered;
    int first, count, source;
};

class CodebookVectors : public CodebookMemory, public ::testing::WithParamInterface<CopiedStretch> {};

TEST_P(CodebookVectors, CopyTheMemoryAtTheirLag)
{
    const CopiedStretch& c = GetParam();
    float out[40];
    ilbc_codebook_vector(out, mem, c.index, 147, 40);
    for (int j = 0; j < c.count; ++j) {
        if (c.filtered)
            EXPECT_FLOAT_EQ(out[c.first + j], filtered[c.source + j]) << j;
        else
            EXPECT_EQ(out[c.first + j], mem[c.source + j]) << j;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stretches, CodebookVectors,
    ::testing::Values(CopiedStretch{"Index107LastDirect", 107, false, 0, 40, 0},
                      CopiedStretch{"Index0FirstDirect", 0, false, 0, 40, 107},
                      // The first interpolated vector: lag 40 read as two halves of
                      // 20 with a five-sample cross-fade in 15..19.
                      CopiedStretch{"Index108BeforeCrossFade", 108, false, 0, 15, 127},
                      CopiedStretch{"Index108AfterCrossFade", 108, false, 20, 20, 127},
                      CopiedStretch{"Index128FirstFiltered", 128, true, 0, 40, 107},
                      // The last filtered interpolated vector: k = 2 * 19 + 40 = 78,
                      // h = 39.
                      CopiedStretch{"Index255BeforeCrossFade", 255, true, 0, 34, 147 - 39},
                      CopiedStretch{"Index255LastSample", 255, true, 39, 1, 147 - 78 + 39}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CodebookMemory, Index108CrossFadesItsTwoHalves)
{
    float out[40];
    ilbc_codebook_vector(out, mem, 108, 147, 40);
    float a = 0.0f;
    for (int j = 15; j < 20; ++j) {
        EXPECT_FLOAT_EQ(out[j], (1.0f - a) * mem[127 + j] + a * mem[107 + j]);
        a += 0.2f;
    }
}

TEST(CodebookSize, CountsEveryVectorOfTheMemory)
{
    EXPECT_EQ(ilbc_codebook_size(147, 40), 256);
    EXPECT_EQ(ilbc_codebook_size(85, 22), 128);
}

struct GainRow {
    int index;
    float previous;
    int size;
    float expected;
};

class GainDequantize : public ::testing::TestWithParam<GainRow> {};

TEST_P(GainDequantize, ScalesTheTableByThePreviousMagnitude)
{
    const auto r = GetParam();
    EXPECT_FLOAT_EQ(ilbc_gain_dequantize(r.index, r.previous, r.size), r.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GainDequantize,
    ::testing::Values(GainRow{3, 0.8f, 8, 0.0f},                 // zero third stage
                      GainRow{7, 0.05f, 8, 0.1f},                // small gain still scales by 0.1
                      GainRow{0, -0.5f, 16, 0.5f * -1.049988f},  // magnitude of a negative gain
                      GainRow{31, 1.0f, 32, 1.200012f}, GainRow{0, 1.0f, 12, 0.0f}));

TEST(CodebookExcitation, SumsThreeScaledStages)
{
    float mem[147];
    for (int i = 0; i < 147; ++i)
        mem[i] = static_cast<float>(i % 13) - 6.0f;
    const int index[3] = {0, 5, 107};
    const int gains[3] = {31, 0, 7};
    float out[40], v0[40], v1[40], v2[40];
    ilbc_codebook_excitation(out, index, gains, mem, 147, 40, 3);
    ilbc_codebook_vector(v0, mem, 0, 147, 40);
    ilbc_codebook_vector(v1, mem, 5, 147, 40);
    ilbc_codebook_vector(v2, mem, 107, 147, 40);
    const float g0 = 1.200012f, g1 = 1.200012f * -1.049988f, g2 = std::fabs(g1) * 1.0f;
    for (int j = 0; j < 40; ++j)
        EXPECT_NEAR(out[j], g0 * v0[j] + g1 * v1[j] + g2 * v2[j], 1e-4f);
}

TEST(StartState, UnitFilterTurnsTheFoldIntoACircularShift)
{
    // With A(z) = 1 the all-pass pair is a pure delay of 10 samples; the fold
    // of the tail then makes the block a circular shift of the levels.
    float lpc[11] = {1.0f};
    int samples[58];
    for (int k = 0; k < 58; ++k)
        samples[k] = (k * 5 + 3) % 8;
    float out[58];
    ilbc_decode_start_state(10, samples, lpc, out, 58);
    const float max = static_cast<float>(std::pow(10.0, static_cast<double>(ILBC_STATE_SCALES[10]))) / 4.5f;
    for (int k = 0; k < 58; ++k)
        EXPECT_FLOAT_EQ(out[k], max * ILBC_STATE_LEVELS[samples[(k + 10) % 58]]) << k;
}

class ResidualLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        ilbc_decoder_init(&st, 30, 0);
        for (auto& row : lpc) {
            std::memset(row, 0, sizeof row);
            row[0] = 1.0f;
            row[1] = -0.5f;
        }
        for (int k = 0; k < 58; ++k)
            samples[k] = k % 8;
        for (int k = 0; k < 12; ++k) {
            cb[k] = (k * 37) % 256;
            gains[k] = k % 8;
        }
    }
    IlbcDecoderState st;
    float lpc[6][11];
    int samples[58];
    int cb[12];
    int gains[12];
    const int extra[3] = {3, 4, 5};
    const int extra_gain[3] = {10, 2, 6};
};

TEST_F(ResidualLayout, StartOneWithTheScalarPartLastDecodesTheExtraSamplesBackwards)
{
    float residual[240], state[58];
    ilbc_decode_residual(&st, residual, 1, 20, samples, lpc, cb, gains, extra, extra_gain, 0);
    ilbc_decode_start_state(20, samples, lpc[0], state, 58);
    for (int k = 0; k < 58; ++k)
        EXPECT_EQ(residual[22 + k], state[k]);
    // The 22 samples before it come from a codebook on the time-reversed state.
    float mem[147] = {}, reversed[22];
    for (int k = 0; k < 58; ++k)
        mem[146 - k] = state[k];
    ilbc_codebook_excitation(reversed, extra, extra_gain, mem + 62, 85, 22, 3);
    for (int k = 0; k < 22; ++k)
        EXPECT_EQ(residual[21 - k], reversed[k]);
}

TEST_F(ResidualLayout, StartFiveLeavesOnlyBackwardSubblocks)
{
    float residual[240], state[58];
    ilbc_decode_residual(&st, residual, 5, 30, samples, lpc, cb, gains, extra, extra_gain, 1);
    ilbc_decode_start_state(30, samples, lpc[4], state, 58);
    for (int k = 0; k < 58; ++k)
        EXPECT_EQ(residual[160 + k], state[k]);
    // The sub-block just before the start state is the first backward step:
    // codebook indices 0..2 on the reversed tail of the frame.
    float mem[147] = {}, block[40];
    for (int k = 0; k < 80; ++k)
        mem[146 - k] = residual[160 + k];
    ilbc_codebook_excitation(block, cb, gains, mem, 147, 40, 3);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(residual[159 - i], block[i]);
}

}  // namespace
