// The encoder end to end on recorded speech: every coding mode with and
// without VAD, through the real converter where it reaches (8 kbit/s frames)
// and through the decoder otherwise; silence with VAD on; hostile signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <random>
#include <string>

#include "tests/g729/codec_harness.h"
#include "tests/support/support.h"
#include "tools/quality/metrics.h"

using namespace g729harness;
using namespace testsupport;

namespace {

const Pcm& speech()
{
    static const Pcm pcm = speech_at(8000, 4.0);
    return pcm;
}

struct RoundTrip {
    std::int32_t mode;
    std::int32_t vad;
    double floor;  // segmental SNR in dB, set below what was measured
};

void PrintTo(const RoundTrip& r, std::ostream* os)
{
    *os << "mode " << r.mode << (r.vad ? " with VAD" : "");
}

class G729RoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// The decoder rebuilds what the encoder reconstructed, and the output follows
// the input.
TEST_P(G729RoundTrip, DecodedSpeechFollowsTheInput)
{
    const RoundTrip c = GetParam();
    Encoder enc(c.vad);
    Decoder dec;
    std::vector<Frame> frames;
    Pcm out;
    int speech_frames = 0;
    for (std::size_t at = 0; at + 80 <= speech().size(); at += 80) {
        const Frame f = enc.encode(speech().data() + at, c.mode);
        const Pcm pcm = dec.decode(f);
        out.insert(out.end(), pcm.begin(), pcm.end());
        frames.push_back(f);
        speech_frames += f.type >= G729_FRAME_6K4 ? 1 : 0;
        // Except at 6.4 kbit/s, where the decoder alone disperses the
        // excitation, both sides synthesise the same samples.
        if (c.mode != 2) {
            for (int i = 0; i < 80; ++i)
                ASSERT_EQ(enc->backward_speech[G729_BWD_HISTORY + i], dec->syn_hist[G729_SYN_HISTORY + i])
                    << "frame " << frames.size() - 1;
        }
    }
    if (c.vad)
        EXPECT_LT(speech_frames, static_cast<int>(frames.size()));
    else
        EXPECT_EQ(speech_frames, static_cast<int>(frames.size()));
    // Delay- and phase-aligned: the high-pass filters at both ends turn the
    // phase of the low band, which a plain waveform SNR would count as error.
    const quality::Scores scores = quality::measure(speech(), out, 8000);
    EXPECT_GE(scores.delay, 38);  // 40 samples of look-ahead, and the filters' phase
    EXPECT_LE(scores.delay, 52);
    EXPECT_GT(scores.segmental_snr, c.floor);

    if (c.vad || (c.mode != 0 && c.mode != 1))
        return;
    // The converter decodes the same frames to the same samples.
    std::vector<Bytes> packets;
    for (const Frame& f : frames)
        packets.push_back(f.bytes);
    ScratchDir dir;
    write_file(dir.path("in.dump"), dump_of(packets));
    const RunResult r = run_voipconv({"g729", dir.path("in.dump").string(), dir.path("out.pcm").string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_pcm(dir.path("out.pcm")), out);
}

INSTANTIATE_TEST_SUITE_P(Modes, G729RoundTrip,
                         ::testing::Values(RoundTrip{0, 0, 4.0}, RoundTrip{1, 0, 3.7}, RoundTrip{2, 0, 3.2},
                                           RoundTrip{3, 0, 5.3}, RoundTrip{0, 1, 3.9}, RoundTrip{1, 1, 3.6},
                                           RoundTrip{2, 1, 3.1}, RoundTrip{3, 1, 5.3}));

// Modes change from frame to frame; the memories they share keep one layout,
// so both sides still synthesise every frame alike and the output follows the
// input. (A 6.4 kbit/s frame's dispersion is the decoder's alone and stays in
// its synthesis memory: with it in the mix only the output is compared.)
TEST(G729RoundTrip, ModesMayChangeFromFrameToFrame)
{
    static constexpr std::int32_t kWithout6k4[] = {1, 0, 1, 3, 1, 3, 3, 0, 0, 3, 1, 1, 3};
    static constexpr std::int32_t kAll[] = {2, 0, 1, 3, 2, 2, 3, 1, 0};
    for (const bool with_6k4 : {false, true}) {
        Encoder enc;
        Decoder dec;
        Pcm out;
        std::size_t frame = 0;
        for (std::size_t at = 0; at + 80 <= speech().size(); at += 80, ++frame) {
            const std::int32_t mode = with_6k4 ? kAll[frame % std::size(kAll)]
                                               : kWithout6k4[frame % std::size(kWithout6k4)];
            const Pcm pcm = dec.decode(enc.encode(speech().data() + at, mode));
            out.insert(out.end(), pcm.begin(), pcm.end());
            if (with_6k4)
                continue;
            for (int i = 0; i < 80; ++i)
                ASSERT_EQ(enc->backward_speech[G729_BWD_HISTORY + i], dec->syn_hist[G729_SYN_HISTORY + i])
                    << "frame " << frame;
        }
        EXPECT_GT(quality::measure(speech(), out, 8000).segmental_snr, 3.5) << with_6k4;
    }
}

// Held tones: at 11.8 kbit/s most frames go backward, and each run of them
// starts from a blend of two filters that need not be stable. The encoder's
// reconstruction stays the decoder's synthesis on every frame (except at
// 6.4 kbit/s, whose dispersion is the decoder's alone), and no decoded frame
// runs much louder than the loudest input frame.
struct Tonal {
    const char* name;
    int frames;
    std::int16_t (*sample)(int n);
};

void PrintTo(const Tonal& t, std::ostream* os)
{
    *os << t.name;
}

std::int16_t tone_sum(int n, std::initializer_list<std::pair<double, double>> tones)
{
    double v = 0.0;
    for (const auto& [frequency, amplitude] : tones)
        v += amplitude * std::sin(2.0 * std::numbers::pi * frequency * n / 8000.0);
    return static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
}

class G729Tonal : public ::testing::TestWithParam<Tonal> {};

TEST_P(G729Tonal, DecoderSynthesisesWhatTheEncoderReconstructed)
{
    const Tonal t = GetParam();
    for (std::int32_t vad : {0, 1}) {
        for (std::int32_t mode : {0, 1, 2, 3}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " vad " << vad);
            Encoder enc(vad);
            Decoder dec;
            double loudest_in = 0.0, loudest_out = 0.0;
            int backward = 0;
            for (int i = 0; i < t.frames; ++i) {
                Pcm in(80);
                for (int k = 0; k < 80; ++k)
                    in[k] = t.sample(80 * i + k);
                const Frame f = enc.encode(in.data(), mode);
                backward += f.type == G729_FRAME_11K8 && (f.bytes[0] >> 6) != 0;
                const Pcm out = dec.decode(f);
                loudest_in = std::max(loudest_in, rms(in.data(), 80));
                loudest_out = std::max(loudest_out, rms(out.data(), 80));
                if (mode == 2)
                    continue;
                for (int k = 0; k < 80; ++k)
                    ASSERT_EQ(enc->backward_speech[G729_BWD_HISTORY + k], dec->syn_hist[G729_SYN_HISTORY + k])
                        << "frame " << i;
            }
            if (mode == 3) {
                EXPECT_GT(backward, t.frames / 3);
            }
            EXPECT_LT(loudest_out, 1.3 * loudest_in);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, G729Tonal,
    ::testing::Values(
        // The key "8": 852 and 1336 Hz, 10 frames on, 10 frames of digital silence.
        Tonal{"dtmf_8", 1000,
              [](int n) -> std::int16_t {
                  return (n / 800) % 2 ? 0 : tone_sum(n, {{852.0, 9000.0}, {1336.0, 9000.0}});
              }},
        // Chords of two to four tones, each held 12 to 23 frames, over and over.
        Tonal{"chords", 400,
              [](int n) -> std::int16_t {
                  const int at = (n / 80) % 82;
                  if (at < 13)
                      return tone_sum(n, {{2478.0, 3472.0}, {530.0, 5189.0}});
                  if (at < 35)
                      return tone_sum(n, {{661.0, 4213.0}, {2661.0, 3432.0}, {3036.0, 5379.0}, {2738.0, 4412.0}});
                  if (at < 58)
                      return tone_sum(n, {{2197.0, 4620.0}, {2433.0, 4817.0}, {2464.0, 2866.0}});
                  if (at < 70)
                      return tone_sum(n, {{918.0, 6198.0}, {1875.0, 5025.0}});
                  return tone_sum(n, {{319.0, 4652.0}, {884.0, 2981.0}});
              }}),
    [](const ::testing::TestParamInfo<Tonal>& info) { return std::string(info.param.name); });

// Silence and a low hiss with VAD on: descriptors now and then, nothing in
// between, and comfort noise no louder than the input. The detector takes
// the first 1.3 s of a steady hiss for speech until its minimum tracking
// finds the floor; digital silence is background from the first frame.
TEST(G729RoundTrip, SilenceWithVadGivesDescriptorsAndQuietComfortNoise)
{
    struct Case {
        double hiss;  // standard deviation of the input
        int first;    // frames from which every frame is background
        double low, high;  // bounds of the comfort noise's rms
    };
    for (const Case c : {Case{0.0, 0, 0.0, 2.0}, Case{30.0, 140, 20.0, 45.0}}) {
        for (std::int32_t mode : {0, 1, 2, 3}) {
            SCOPED_TRACE(::testing::Message() << "hiss " << c.hiss << " mode " << mode);
            std::mt19937 rng(7);
            std::normal_distribution<double> hiss(0.0, c.hiss);
            Encoder enc(1);
            Decoder dec;
            int sid = 0, untransmitted = 0;
            double level = 0.0;
            const int frames = 300;
            for (int i = 0; i < frames; ++i) {
                Pcm in(80);
                for (auto& v : in)
                    v = static_cast<std::int16_t>(std::lround(hiss(rng)));
                const Frame f = enc.encode(in.data(), mode);
                const Pcm pcm = dec.decode(f);
                if (i < c.first)
                    continue;
                ASSERT_LE(f.type, G729_FRAME_SID) << "frame " << i;
                sid += f.type == G729_FRAME_SID;
                untransmitted += f.type == G729_FRAME_UNTRANSMITTED;
                level += rms(pcm.data(), 80) / (frames - c.first);
            }
            EXPECT_GT(sid, 0);
            EXPECT_GT(untransmitted, 2 * sid);
            EXPECT_GE(level, c.low);
            EXPECT_LT(level, c.high);
        }
    }
}

// Signals no microphone gives: every frame is coded, the state stays finite
// and every frame decodes.
struct Signal {
    const char* name;
    std::int16_t (*sample)(int n, std::mt19937& rng);
};

void PrintTo(const Signal& s, std::ostream* os)
{
    *os << s.name;
}

class G729HostileSignal : public ::testing::TestWithParam<Signal> {};

TEST_P(G729HostileSignal, KeepsEverythingFinite)
{
    const Signal signal = GetParam();
    for (std::int32_t vad : {0, 1}) {
        for (std::int32_t mode : {0, 1, 2, 3}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " vad " << vad);
            std::mt19937 rng(11);
            Encoder enc(vad);
            Decoder dec;
            for (int i = 0; i < 60; ++i) {
                Pcm in(80);
                for (int k = 0; k < 80; ++k)
                    in[k] = signal.sample(80 * i + k, rng);
                const Frame f = enc.encode(in.data(), mode);
                ASSERT_TRUE(vad == 1 || f.type == (mode == 2 ? 2 : mode == 3 ? 4 : 3)) << "frame " << i;
                dec.decode(f);
                ASSERT_TRUE(state_finite(enc.memory())) << "frame " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, G729HostileSignal,
    ::testing::Values(
        Signal{"silence", [](int, std::mt19937&) -> std::int16_t { return 0; }},
        Signal{"DC", [](int, std::mt19937&) -> std::int16_t { return 20000; }},
        Signal{"full-scale DC", [](int, std::mt19937&) -> std::int16_t { return -32768; }},
        Signal{"square wave", [](int n, std::mt19937&) -> std::int16_t { return (n / 20) % 2 ? 32767 : -32768; }},
        Signal{"alternating samples", [](int n, std::mt19937&) -> std::int16_t { return n % 2 ? 32767 : -32768; }},
        Signal{"white noise", [](int, std::mt19937& rng) -> std::int16_t {
                   return static_cast<std::int16_t>(static_cast<std::int32_t>(rng() % 65536) - 32768);
               }}),
    [](const ::testing::TestParamInfo<Signal>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ' || c == '-')
                c = '_';
        return name;
    });

}  // namespace
