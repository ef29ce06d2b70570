// Normalised correlation, the end-of-frame lag search, LPC synthesis and the
// output high-pass.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "codec/ilbc/internal.h"

namespace {

TEST(NormalizedCorrelation, NegativeCorrelationCountsAsZero)
{
    const float t[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    const float r[4] = {-1.0f, -2.0f, -3.0f, -4.0f};
    const float s[4] = {2.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_EQ(ilbc_normalized_correlation(t, r, 4), 0.0f);
    EXPECT_FLOAT_EQ(ilbc_normalized_correlation(t, s, 4), 4.0f / 4.0f);  // c = 2, e = 4
    const float z[4] = {};
    EXPECT_EQ(ilbc_normalized_correlation(t, z, 4), 0.0f);
}

// A pulse train of the given period over the whole frame.
std::vector<float> pulses(int n, int period)
{
    std::vector<float> x(n, 0.0f);
    for (int i = n - 1; i >= 0; i -= period)
        x[i] = 1000.0f;
    return x;
}

struct LagRow {
    int block_length;
    int period;
    int expected;
};

class LagSearch : public ::testing::TestWithParam<LagRow> {};

TEST_P(LagSearch, FindsThePeriodOfTheFrameEnd)
{
    const auto r = GetParam();
    auto x = r.period ? pulses(r.block_length, r.period) : std::vector<float>(r.block_length, 0.0f);
    EXPECT_EQ(ilbc_lag_search(x.data(), r.block_length), r.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, LagSearch,
                         ::testing::Values(LagRow{240, 0, 20},    // silence keeps the first lag
                                           LagRow{240, 57, 57},   //
                                           LagRow{240, 30, 30},   // 60 and 90 tie: the smaller lag wins
                                           LagRow{160, 0, 20},    //
                                           LagRow{160, 45, 45},   //
                                           LagRow{160, 110, 110}  // long lags fit a 20 ms frame too
                                           ));

TEST(SynthesisFilter, RunsTheAllPoleFilterAndKeepsItsMemory)
{
    float lpc[11] = {1.0f, -0.5f};
    float mem[10] = {};
    float io[40] = {1.0f};
    ilbc_synthesis_filter(io, lpc, 40, mem);
    float expect = 1.0f;
    for (int i = 0; i < 12; ++i) {
        EXPECT_FLOAT_EQ(io[i], expect);
        expect *= 0.5f;
    }
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(mem[k], io[30 + k]);
    // The memory carries on into the next call.
    float next[40] = {};
    ilbc_synthesis_filter(next, lpc, 40, mem);
    EXPECT_FLOAT_EQ(next[0], 0.5f * io[39]);
}

TEST(OutputHighpass, SilenceStaysExactlyZeroAndAConstantIsRemoved)
{
    float mem[4] = {};
    std::vector<float> zero(240, 0.0f), out(240);
    ilbc_output_highpass(zero.data(), 240, out.data(), mem);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);

    std::vector<float> dc(240, 1000.0f);
    float last = 0.0f;
    for (int f = 0; f < 20; ++f) {
        ilbc_output_highpass(dc.data(), 240, out.data(), mem);
        last = out[239];
    }
    // The filter passes about 1 % at 0 Hz (its zeros sit a hair inside the unit circle).
    EXPECT_LT(std::fabs(last), 0.012f * 1000.0f);
}

TEST(OutputHighpass, BlockSplitDoesNotChangeTheResult)
{
    std::vector<float> in(240);
    for (int i = 0; i < 240; ++i)
        in[i] = std::sin(0.3f * i) * 500.0f;
    float m1[4] = {}, m2[4] = {};
    std::vector<float> whole(240), parts(240);
    ilbc_output_highpass(in.data(), 240, whole.data(), m1);
    ilbc_output_highpass(in.data(), 100, parts.data(), m2);
    ilbc_output_highpass(in.data() + 100, 140, parts.data() + 100, m2);
    for (int i = 0; i < 240; ++i)
        EXPECT_FLOAT_EQ(whole[i], parts[i]);
}

}  // namespace
