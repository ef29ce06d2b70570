/*
 * Checks the sample rate converters: which converter and ratio a pair of rates selects, how many
 * samples a call writes, and whether the level of a tone survives. A resampler is set up once and
 * then run on successive blocks, carrying its filter state from call to call, so the tests also
 * compare one long call with two halves. Guard samples after the expected end reveal a write past
 * it. The two fixed down-converters are tested apart, with state arrays of their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "codec/silk/internal.h"

namespace {

// 31693, well above the tones' peaks of 8000 and 12000, so converted samples are unlikely to be
// mistaken for it.
constexpr std::int16_t SENTINEL = 0x7BCD;

std::vector<std::int16_t> tone(int rate, double hz, int n, double amp = 8000.0) {
    std::vector<std::int16_t> x(n);
    // The phase follows from the index alone, so consecutive slices of one tone join without a
    // jump.
    for (int i = 0; i < n; ++i) x[i] = static_cast<std::int16_t>(std::lround(amp * std::sin(2 * M_PI * hz * i / rate)));
    return x;
}

double rms(const std::int16_t* x, int n) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / n);
}

TEST(SilkResampler, KnownSetups) {
    SilkResampler rs;
    ASSERT_EQ(silk_resampler_setup(&rs, 8000, 16000), 0);
    EXPECT_EQ(rs.converter, SILK_CONV_UP2);
    ASSERT_EQ(silk_resampler_setup(&rs, 8000, 12000), 0);
    EXPECT_EQ(rs.converter, SILK_CONV_INTERP);
    // Input steps per output sample in Q16 after the input is doubled: 16000 / 12000 x 65536 =
    // 87381.3, rounded up.
    EXPECT_EQ(rs.inv_ratio_q16, 87382);
    EXPECT_EQ(rs.input_2x, 1);
    ASSERT_EQ(silk_resampler_setup(&rs, 24000, 16000), 0);
    EXPECT_EQ(rs.converter, SILK_CONV_DOWN_FIR);
    // The phases equal the numerator of the reduced ratio: 2 for 2/3, 3 for 3/4 and 1 for 1/3.
    EXPECT_EQ(rs.fir_phases, 2);
    ASSERT_EQ(silk_resampler_setup(&rs, 16000, 12000), 0);
    EXPECT_EQ(rs.fir_phases, 3);
    ASSERT_EQ(silk_resampler_setup(&rs, 24000, 8000), 0);
    EXPECT_EQ(rs.fir_phases, 1);
    ASSERT_EQ(silk_resampler_setup(&rs, 11025, 8000), 0);
    // 11025 to 8000 reduces to 441:320, so a batch of whole multiples of 441 input samples ends on
    // a whole output sample.
    EXPECT_EQ(rs.batch_size % (11025 / 25), 0);
    EXPECT_GT(rs.batch_size, 0);
    ASSERT_EQ(silk_resampler_setup(&rs, 24000, 96000), 0);
    // Fourfold upsampling needs one extra doubling after the main converter.
    EXPECT_EQ(rs.post_up_count, 1);
}

TEST(SilkResampler, RatesOutsideTheRangeAreRefused) {
    SilkResampler rs;
    EXPECT_EQ(silk_resampler_setup(&rs, 7999, 16000), -1);
    std::int16_t in[10] = {}, out[40];
    // A refused setup must leave a state that run refuses as well, instead of converting with
    // undefined settings.
    EXPECT_EQ(silk_resampler_run(&rs, out, in, 10), -1);
    EXPECT_EQ(silk_resampler_setup(&rs, 16000, 192001), -1);
    EXPECT_EQ(silk_resampler_run(&rs, out, in, 10), -1);
}

struct Pair {
    int in;
    int out;
};
class SilkResamplerPairs : public ::testing::TestWithParam<Pair> {};

TEST_P(SilkResamplerPairs, WritesExactlyTheExpectedCountAndKeepsTheLevel) {
    const int in_rate = GetParam().in, out_rate = GetParam().out;
    const int n = in_rate / 50;
    // 20 ms of input gives 20 ms of output: 160 samples at 8000 Hz become 882 at 44100 Hz.
    const int expected = n * out_rate / in_rate;
    SilkResampler rs;
    ASSERT_EQ(silk_resampler_setup(&rs, in_rate, out_rate), 0);
    const auto x = tone(in_rate, 440.0, 10 * n);
    std::vector<std::int16_t> y;
    for (int f = 0; f < 10; ++f) {
        std::vector<std::int16_t> out(expected + 64, SENTINEL);
        // The same state serves all ten blocks, so a fault at a block boundary would also affect
        // the level.
        ASSERT_EQ(silk_resampler_run(&rs, out.data(), x.data() + f * n, n), 0);
        for (int i = expected; i < expected + 64; ++i) ASSERT_EQ(out[i], SENTINEL) << "wrote past " << expected;
        y.insert(y.end(), out.begin(), out.begin() + expected);
    }
    // Skip the filters' start-up; a 440 Hz tone passes every converter at about unit gain.
    const int skip = 2 * expected;
    const double ratio = rms(y.data() + skip, static_cast<int>(y.size()) - skip) / rms(x.data(), 10 * n);
    EXPECT_NEAR(ratio, 1.0, 0.1) << in_rate << " -> " << out_rate;
}

TEST_P(SilkResamplerPairs, SplittingACallDoesNotChangeTheResult) {
    const int in_rate = GetParam().in, out_rate = GetParam().out;
    const int n = in_rate / 50;
    // Half a block must yield a whole number of output samples, or the second half would not start
    // at total / 2. From 8000 to 44100 Hz, 80 samples give 441.
    if ((n / 2) * out_rate % in_rate != 0) GTEST_SKIP();
    const auto x = tone(in_rate, 700.0, n, 12000);
    SilkResampler a, b;
    silk_resampler_setup(&a, in_rate, out_rate);
    silk_resampler_setup(&b, in_rate, out_rate);
    const int total = n * out_rate / in_rate;
    std::vector<std::int16_t> ya(total), yb(total);
    silk_resampler_run(&a, ya.data(), x.data(), n);
    silk_resampler_run(&b, yb.data(), x.data(), n / 2);
    silk_resampler_run(&b, yb.data() + total / 2, x.data() + n / 2, n / 2);
    EXPECT_EQ(ya, yb);
}

INSTANTIATE_TEST_SUITE_P(
    DecoderRates, SilkResamplerPairs,
    ::testing::Values(Pair{8000, 12000}, Pair{8000, 16000}, Pair{8000, 24000}, Pair{8000, 32000}, Pair{8000, 44100},
                      Pair{8000, 48000}, Pair{12000, 8000}, Pair{12000, 16000}, Pair{12000, 24000},
                      Pair{12000, 48000}, Pair{16000, 8000}, Pair{16000, 12000}, Pair{16000, 24000},
                      Pair{16000, 32000}, Pair{16000, 44100}, Pair{24000, 8000}, Pair{24000, 12000},
                      Pair{24000, 16000}, Pair{24000, 48000}, Pair{24000, 44100}, Pair{24000, 24000},
                      Pair{48000, 16000}, Pair{44100, 16000}, Pair{96000, 24000}, Pair{24000, 96000}));

TEST(SilkResampler, EncoderDownConvertersKeepALowTone) {
    const auto x = tone(24000, 300.0, 2400);
    // Zeroed filter memories, of the sizes these two converters take.
    std::int32_t s23[6] = {}, s3[8] = {};
    std::vector<std::int16_t> y23(1600 + 8, SENTINEL), y3(800 + 8, SENTINEL);
    silk_down2_3(s23, y23.data(), x.data(), 2400);
    silk_down3(s3, y3.data(), x.data(), 2400);
    EXPECT_EQ(y23[1600], SENTINEL);
    EXPECT_EQ(y3[800], SENTINEL);
    // Leaves out the first 25 ms of output, 400 samples here and 200 below, while the filters
    // fill.
    EXPECT_NEAR(rms(y23.data() + 400, 1200) / rms(x.data(), 2400), 1.0, 0.15);
    EXPECT_NEAR(rms(y3.data() + 200, 600) / rms(x.data(), 2400), 1.0, 0.15);
}

}  // namespace
