// Speech through the analysis and quantisation routines, the frame writer and
// the decoder, in both frame modes and with the enhancer on and off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "tests/support/support.h"
#include "tools/encoders/ilbc/mini_encoder.h"

namespace {

// The analysis takes float samples, so the generated 8 kHz speech is converted here without
// rescaling.
std::vector<float> speech(double seconds)
{
    auto pcm = testsupport::speech_at(8000, seconds);
    return std::vector<float>(pcm.begin(), pcm.end());
}

// Normalised correlation of out (delayed by `delay`) with in, past the first frames.
double correlation(const std::vector<float>& in, const std::vector<float>& out, int delay)
{
    double c = 0, e1 = 0, e2 = 0;
    // Skipping 480 samples leaves out two frames at 30 ms or three at 20 ms, where the codec is
    // still starting up. Both ends are checked because the output is read `delay` samples ahead
    // and may be shorter than the input.
    for (std::size_t i = 480; i + delay < out.size() && i < in.size(); ++i) {
        double a = in[i], b = out[i + delay];
        c += a * b;
        e1 += a * a;
        e2 += b * b;
    }
    // The small constant turns 0 / 0 into 0 when either signal is silent.
    return c / std::sqrt(e1 * e2 + 1e-9);
}

struct RoundTripCase {
    int mode;
    int enhancer;
    int delay;  // enhancer look-ahead in samples
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, DecodedSpeechFollowsTheInput)
{
    const auto c = GetParam();
    const auto in = speech(3.0);
    const auto stream = mini_encode_signal(in, c.mode);
    const auto out = decode_signal(stream, c.mode, c.enhancer);
    // The integer division drops a trailing partial frame. Three seconds are 24000 samples,
    // exactly 100 frames of 240 or 150 of 160.
    ASSERT_EQ(out.size(), in.size() / (c.mode * 8) * (c.mode * 8));
    double peak = 0;
    for (float v : out) {
        ASSERT_TRUE(std::isfinite(v));
        peak = std::max(peak, std::fabs(static_cast<double>(v)));
    }
    // Samples are floats and may pass the 16-bit limit of 32767 a little; the bound catches a
    // filter that runs away.
    EXPECT_LT(peak, 40000.0);
    double r = correlation(in, out, c.delay);
    EXPECT_GT(r, 0.7) << "mode " << c.mode << " enhancer " << c.enhancer;
}

INSTANTIATE_TEST_SUITE_P(Modes, RoundTrip,
                         ::testing::Values(RoundTripCase{30, 0, 0}, RoundTripCase{20, 0, 0},
                                           RoundTripCase{30, 1, 80}, RoundTripCase{20, 1, 40}));

// Root mean square over n samples, summed in double; n must be above zero.
double rms(const float* x, int n)
{
    double e = 0;
    for (int i = 0; i < n; ++i)
        e += static_cast<double>(x[i]) * x[i];
    return std::sqrt(e / n);
}

TEST_P(RoundTrip, LostFramesInSpeechAreBridgedAndFade)
{
    const auto c = GetParam();
    const auto in = speech(3.0);
    const auto stream = mini_encode_signal(in, c.mode);
    IlbcDecoderState st;
    const int n = ilbc_decoder_init(&st, c.mode, c.enhancer);
    const int bytes = st.frame_bytes;
    const int frames = static_cast<int>(stream.size()) / bytes;

    // The loudest frame of the clean decode, then lose the run after it.
    std::vector<float> clean = decode_signal(stream, c.mode, c.enhancer);
    // The search starts at frame 5 to stay clear of the start-up.
    int loud = 5;
    for (int f = 5; f < frames - 12; ++f)
        if (rms(&clean[f * n], n) > rms(&clean[loud * n], n))
            loud = f;

    std::vector<float> out(static_cast<std::size_t>(frames) * n);
    for (int f = 0; f < frames; ++f) {
        // Ten frames in a row are lost, 300 ms or 200 ms depending on the mode, long enough for
        // the fade to show.
        const bool lost = f > loud && f <= loud + 10;
        ilbc_decode_frame(&out[f * n], lost ? nullptr : stream.data() + f * bytes, &st, lost ? 0 : 1);
        ASSERT_GE(st.last_lag, 20);
        ASSERT_LE(st.last_lag, 119);
    }
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
    // Measured on this decoder's own output, so the level before the loss and the levels after it
    // come from the same run.
    const double before = rms(&out[loud * n], n);
    EXPECT_GT(rms(&out[(loud + 1) * n], n), 0.05 * before);  // not silence
    EXPECT_LT(rms(&out[(loud + 10) * n], n), rms(&out[(loud + 1) * n], n));  // faded
    // Decoding picks up again after the losses.
    const int back = loud + 14;
    EXPECT_GT(rms(&out[back * n], n), 0.0);
}

// The two runs must agree exactly, without a tolerance, so anything carried over between calls or
// read before being set could make them differ.
TEST(RoundTrip, DecodingIsDeterministic)
{
    const auto in = speech(1.0);
    const auto stream = mini_encode_signal(in, 30);
    EXPECT_EQ(decode_signal(stream, 30, 1), decode_signal(stream, 30, 1));
}

}  // namespace
