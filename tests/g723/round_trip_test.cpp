// The encoder end to end: recorded speech encoded at both rates, with and
// without voice activity detection and the high-pass filter, written as a
// payload dump and converted by the real voipconv; silence with the detector
// on; and hostile input, every frame of which must decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "codec/g723/internal.h"
#include "tests/support/support.h"
#include "tools/quality/metrics.h"

using namespace testsupport;

namespace {

using Pcm = std::vector<std::int16_t>;
using Frames = std::vector<Bytes>;

Frames encode(const Pcm& input, std::int16_t rate, std::int32_t mode)
{
    G723EncoderState state;
    g723_encoder_init(&state, mode);
    Frames frames;
    std::uint8_t frame[24];
    for (std::size_t at = 0; at + 240 <= input.size(); at += 240) {
        EXPECT_EQ(g723_encode_frame(&state, input.data() + at, rate, frame), CODEC_OK);
        frames.emplace_back(frame, frame + G723_FRAME_BYTES[frame[0] & 3]);
    }
    return frames;
}

Pcm convert(const Frames& frames)
{
    ScratchDir dir;
    write_file(dir.path("in"), dump_of(frames));
    const RunResult r = run_voipconv({"g723", dir.path("in").string(), dir.path("out").string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return read_pcm(dir.path("out"));
}

int count_kind(const Frames& frames, int kind)
{
    return static_cast<int>(
        std::count_if(frames.begin(), frames.end(), [kind](const Bytes& f) { return (f[0] & 3) == kind; }));
}

struct SpeechCase {
    const char* name;
    std::int16_t rate;
    std::int32_t mode;
    double floor;  // segmental SNR, dB
};

}  // namespace

class G723RoundTrip : public ::testing::TestWithParam<SpeechCase> {};

// The decoded speech follows the input, 60 samples (7.5 ms) later. The floors
// lie about 1.5 dB below what was measured on these 4 s of speech (10.9,
// 10.0, 9.5, 8.8 dB at 6.3 kbit/s; 9.4, 8.7, 8.1, 7.6 dB at 5.3 kbit/s).
TEST_P(G723RoundTrip, SpeechComesBackThroughTheConverter)
{
    const SpeechCase& c = GetParam();
    const Pcm speech = speech_at(8000, 4.0);
    const Frames frames = encode(speech, c.rate, c.mode);
    ASSERT_EQ(frames.size(), speech.size() / 240);
    const Pcm out = convert(frames);
    ASSERT_EQ(out.size(), frames.size() * 240);
    const quality::Scores s = quality::measure(speech, out, 8000);
    EXPECT_EQ(s.delay, 60);
    EXPECT_GT(s.segmental_snr, c.floor) << "snr " << s.snr << " lsd " << s.lsd;
    if ((c.mode & G723_MODE_VAD) == 0) {
        EXPECT_EQ(count_kind(frames, c.rate), static_cast<int>(frames.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    RatesAndModes, G723RoundTrip,
    ::testing::Values(SpeechCase{"High", 0, 0, 9.4}, SpeechCase{"HighHighpass", 0, G723_MODE_HIGHPASS, 8.5},
                      SpeechCase{"HighVad", 0, G723_MODE_VAD, 8.0},
                      SpeechCase{"HighVadHighpass", 0, G723_MODE_VAD | G723_MODE_HIGHPASS, 7.3},
                      SpeechCase{"Low", 1, 0, 7.9}, SpeechCase{"LowHighpass", 1, G723_MODE_HIGHPASS, 7.2},
                      SpeechCase{"LowVad", 1, G723_MODE_VAD, 6.6},
                      SpeechCase{"LowVadHighpass", 1, G723_MODE_VAD | G723_MODE_HIGHPASS, 6.1}),
    [](const ::testing::TestParamInfo<SpeechCase>& info) { return std::string(info.param.name); });

TEST(G723RoundTrip, SilenceWithVadIsSentAsSidAndUntransmittedFrames)
{
    // Three seconds of quiet room noise after half a second of speech; the
    // detector needs about half a second to settle on the new noise floor.
    std::mt19937 rng(17);
    std::normal_distribution<double> noise(0.0, 30.0);
    Pcm input = speech_at(8000, 0.5);
    input.resize(input.size() / 240 * 240);
    for (int i = 0; i < 24000; ++i) {
        input.push_back(static_cast<std::int16_t>(std::lround(noise(rng))));
    }
    for (const std::int16_t rate : {0, 1}) {
        const Frames frames = encode(input, rate, G723_MODE_VAD | G723_MODE_HIGHPASS);
        // Settled on the noise, the detector lets no frame through.
        const Frames settled(frames.begin() + 45, frames.end());
        EXPECT_EQ(count_kind(settled, 2) + count_kind(settled, 3), static_cast<int>(settled.size()));
        // Silence always starts with an SID frame; after that, untransmitted
        // frames unless the noise changes.
        for (std::size_t i = 1; i < frames.size(); ++i) {
            if ((frames[i - 1][0] & 3) < 2 && (frames[i][0] & 3) >= 2) {
                EXPECT_EQ(frames[i][0] & 3, 2) << "frame " << i;
            }
        }
        const Frames silence(frames.begin() + 16, frames.end());
        EXPECT_GE(count_kind(silence, 2), 1);
        EXPECT_GT(count_kind(silence, 3), 3 * count_kind(silence, 2));
        // The decoder keeps producing quiet noise throughout.
        const Pcm out = convert(frames);
        ASSERT_EQ(out.size(), frames.size() * 240);
        double energy = 0;
        for (std::size_t i = 45 * 240; i < out.size(); ++i) {
            energy += static_cast<double>(out[i]) * out[i];
        }
        const double rms = std::sqrt(energy / static_cast<double>(out.size() - 45 * 240));
        EXPECT_GT(rms, 3.0);
        EXPECT_LT(rms, 100.0);
    }
}

namespace {

struct HostileCase {
    const char* name;
    Pcm (*make)();
};

Pcm constant(std::int16_t v) { return Pcm(240 * 20, v); }

Pcm square(int half_period)
{
    Pcm x(240 * 20);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = (i / static_cast<std::size_t>(half_period)) % 2 == 0 ? std::int16_t{32767} : std::int16_t{-32768};
    }
    return x;
}

Pcm white()
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> v(-32768, 32767);
    Pcm x(240 * 20);
    for (auto& s : x) {
        s = static_cast<std::int16_t>(v(rng));
    }
    return x;
}

}  // namespace

class G723HostileInput : public ::testing::TestWithParam<HostileCase> {};

TEST_P(G723HostileInput, EveryFrameDecodes)
{
    const Pcm x = GetParam().make();
    for (const std::int16_t rate : {0, 1}) {
        for (const std::int32_t mode : {0, G723_MODE_VAD | G723_MODE_HIGHPASS}) {
            SCOPED_TRACE(::testing::Message() << "rate " << rate << " mode " << mode);
            G723DecoderState decoder;
            g723_decoder_init(&decoder, 0);
            std::int16_t out[240];
            for (const Bytes& frame : encode(x, rate, mode)) {
                G723FrameParams p{};
                g723_unpack_frame(frame.data(), &p);
                ASSERT_EQ(p.bad_frame, 0);
                ASSERT_EQ(g723_decode_frame(&decoder, frame.data(), 0, out), CODEC_OK);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, G723HostileInput,
    ::testing::Values(HostileCase{"Silence", [] { return constant(0); }},
                      HostileCase{"DcHigh", [] { return constant(32767); }},
                      HostileCase{"DcLow", [] { return constant(-32768); }},
                      HostileCase{"SquareNyquist", [] { return square(1); }},
                      HostileCase{"Square200Hz", [] { return square(20); }},
                      HostileCase{"Square55Hz", [] { return square(73); }},
                      HostileCase{"WhiteNoise", white}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });
