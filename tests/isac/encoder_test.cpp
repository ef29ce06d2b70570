// The lower-band frame encoder: framing of 10 ms blocks into 30 and 60 ms
// packets, the re-scaling against the payload limit and its failures, real
// speech through the real converter, and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "codec/isac/internal.h"
#include "codec/isac/isac.h"
#include "tests/support/support.h"

using namespace testsupport;

namespace {

using Pcm = std::vector<std::int16_t>;

constexpr int DELAY = 48;  // the two-band filter bank's look-ahead, both ways

// The frame length is written after the init call, so the caller's value is the one that stands
// when the first block arrives.
std::unique_ptr<IsacLowerBandEncoder> make_encoder(int frame_samples) {
    auto enc = std::make_unique<IsacLowerBandEncoder>();
    isac_lower_encoder_init(*enc, 1, 16);
    enc->new_frame_samples = static_cast<std::int16_t>(frame_samples);
    return enc;
}

// Feeds `pcm` in 10 ms blocks; packets in order, and the negative results.
struct Encoded {
    std::vector<Bytes> packets;
    std::vector<int> errors;
};

// A result of 0 means the block was taken in and no packet is due yet, so it is recorded nowhere.
// Samples after the last whole block of 160 are not fed. The encoder keeps its state, so a second
// call goes on from where the first one stopped.
Encoded encode(IsacLowerBandEncoder& enc, const Pcm& pcm, std::int16_t mode = 1) {
    Encoded e;
    for (std::size_t i = 0; i + 160 <= pcm.size(); i += 160) {
        float block[160];
        for (int k = 0; k < 160; ++k) block[k] = pcm[i + static_cast<std::size_t>(k)];
        const int r = isac_encode_lower_band(block, enc, mode, 5);
        // The packet is copied out at once, because the next block works in the same stream buffer
        // inside the encoder.
        if (r > 0) e.packets.emplace_back(enc.bitstream.stream, enc.bitstream.stream + r);
        if (r < 0) e.errors.push_back(r);
    }
    return e;
}

// One instance decodes the whole list, so decoder state runs from packet to packet as in a call. A
// packet that fails is reported and adds no samples, which also shows up in the size the callers
// check.
Pcm decode(const std::vector<Bytes>& packets) {
    IsacInstance* inst = nullptr;
    isac_create(&inst);
    isac_set_decoder_rate(inst, 16);
    isac_decoder_init(inst);
    Pcm out;
    // Twice the 960 samples that a 60 ms packet gives at 16 kHz.
    std::int16_t block[1920];
    for (const Bytes& p : packets) {
        std::int16_t type = 0;
        const auto length = static_cast<std::int16_t>(p.size());
        const int n = isac_decode(inst, p.data(), length, block, &type);
        EXPECT_GT(n, 0) << "error " << isac_get_error_code(inst);
        if (n > 0) out.insert(out.end(), block, block + n);
    }
    isac_free(inst);
    return out;
}

// The input as the codec's two-band filter bank alone gives it back (its
// high-pass filters and phase), without the delay: what coding can reach.
Pcm filter_bank_only(const Pcm& pcm) {
    IsacAnalysisFilterbankState analysis;
    IsacSynthesisFilterbankState synthesis;
    isac_prefilterbank_init(analysis);
    isac_postfilterbank_init(synthesis);
    Pcm out;
    // Both filter states live across the blocks, so the output is continuous. A tail shorter than
    // 480 samples is left out.
    for (std::size_t i = 0; i + 480 <= pcm.size(); i += 480) {
        float in[480], lo_la[240], hi_la[240], y[480];
        double lo[240], hi[240];
        for (int k = 0; k < 480; ++k) in[k] = pcm[i + static_cast<std::size_t>(k)];
        // The synthesis below is fed from the look-ahead pair of bands; the double-precision pair
        // has to be supplied but is not used here.
        isac_two_band_analysis(in, lo_la, hi_la, lo, hi, analysis);
        isac_two_band_synthesis(lo_la, hi_la, y, synthesis);
        for (float v : y)
            out.push_back(static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0f, 32767.0f))));
    }
    // Needs at least one whole block of 480 input samples, as the first DELAY samples are cut from
    // the output.
    return Pcm(out.begin() + DELAY, out.end());
}

// Mean SNR over the 20 ms segments of `ref` that are not near silence, each
// limited to -10..40 dB; `out` lags `ref` by `lag` samples.
double segmental_snr(const Pcm& ref, const Pcm& out, int lag) {
    double sum = 0.0;
    int count = 0;
    // Stops at the last segment that lies wholly inside both signals once the lag is added.
    for (std::size_t s = 0; s + 320 <= ref.size() && s + 320 + lag <= out.size(); s += 320) {
        double signal = 0.0, noise = 0.0;
        for (std::size_t k = 0; k < 320; ++k) {
            const double x = ref[s + k], y = out[s + k + static_cast<std::size_t>(lag)];
            signal += x * x;
            noise += (x - y) * (x - y);
        }
        // The threshold is an RMS of 300 over 320 samples, an energy of 28.8 million. Near silence
        // the ratio would mostly describe the quantiser's floor and pull the mean down.
        if (signal < 320.0 * 300.0 * 300.0) continue;
        // The 1 keeps the division defined when the two signals are identical. The quotient is
        // then at least 28.8 million, about 75 dB, which the clamp brings down to 40 so that one
        // perfect segment cannot dominate the mean.
        sum += std::clamp(10.0 * std::log10(signal / (noise + 1.0)), -10.0, 40.0);
        ++count;
    }
    // Without one loud segment the result is -100, below the bounds the tests set, so an empty
    // comparison cannot pass.
    return count ? sum / count : -100.0;
}

// The generator's sequence is fixed by the C++ standard but that of the normal distribution is
// not. The same seed can give other samples with another standard library, so checks must not
// depend on exact sample values.
Pcm noise(std::size_t n, unsigned seed, double level) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, level);
    Pcm x(n);
    for (auto& v : x) v = static_cast<std::int16_t>(std::clamp(g(rng), -32768.0, 32767.0));
    return x;
}

// ---------------------------------------------------------------------------

TEST(IsacLowerBandEncoder, CollectsBlocksIntoPackets) {
    for (int frame : {480, 960}) {
        auto enc = make_encoder(frame);
        const Pcm pcm = noise(static_cast<std::size_t>(frame), 1, 2000.0);
        // 3 blocks for 30 ms and 6 for 60 ms.
        const int blocks = frame / 160;
        for (int b = 0; b < blocks; ++b) {
            float block[160];
            for (int k = 0; k < 160; ++k) block[k] = pcm[static_cast<std::size_t>(160 * b + k)];
            const int r = isac_encode_lower_band(block, *enc, 1, 5);
            // The bound is 2 for both lengths: the third block completes 30 ms, which is coded at
            // once even when it is just the first half of a 60 ms packet.
            if (b < 2) {
                EXPECT_EQ(enc->bitstream.stream_index, 0) << "nothing coded before the frame";
            }
            if (b + 1 < blocks) {
                EXPECT_EQ(r, 0) << frame << " block " << b;
                // For 960 samples the flag is 0 after blocks 0 and 1, then 1 after blocks 2, 3 and
                // 4, while the second half is being collected. For 480 it stays 0.
                EXPECT_EQ(enc->second_frame, frame == 960 && b >= 2 ? 1 : 0);
                continue;
            }
            // Reached on the last block of the frame, the one that has to return the packet.
            ASSERT_GT(r, 0);
            const Bytes packet(enc->bitstream.stream, enc->bitstream.stream + r);
            std::int16_t samples = 0;
            IsacInstance* inst = nullptr;
            isac_create(&inst);
            // The length is first read from the packet's own header and then confirmed by a full
            // decode with a separate instance.
            EXPECT_EQ(isac_read_frame_length(inst, packet.data(), &samples), 0);
            isac_free(inst);
            EXPECT_EQ(samples, frame);
            EXPECT_EQ(decode({packet}).size(), static_cast<std::size_t>(frame));
            EXPECT_EQ(enc->saved.frame_samples, frame);
        }
    }
}

TEST(IsacLowerBandEncoder, FrameLengthFollowsTheBottleneckInAdaptiveMode) {
    struct Case {
        double bottleneck;
        std::int16_t enforce;
        std::size_t first, second;  // samples of the first two packets
    };
    const Case cases[] = {
        {30000.0, 0, 960, 480},  // 60 ms after init, then 30 ms from 27 kbit/s
        {20000.0, 0, 960, 960},
        {30000.0, 1, 960, 960},  // enforced
    };
    // Enough for two 60 ms packets. In the first case the second packet is 30 ms long, so a third
    // can follow, which is why the packet count below is a minimum.
    const Pcm x = noise(960 + 960, 4, 2000.0);
    for (const Case& c : cases) {
        auto enc = std::make_unique<IsacLowerBandEncoder>();
        isac_lower_encoder_init(*enc, 0, 16);
        enc->bottleneck = c.bottleneck;
        enc->enforce_frame_length = c.enforce;
        const Encoded e = encode(*enc, x, 0);
        ASSERT_GE(e.packets.size(), 2u);
        // Each packet is decoded alone by a new decoder, so the size is that packet's own length.
        EXPECT_EQ(decode({e.packets[0]}).size(), c.first);
        EXPECT_EQ(decode({e.packets[1]}).size(), c.second) << c.bottleneck;
    }
    // The two switching points differ, which keeps the length from flipping back and forth: 18000
    // leaves a 30 ms coder as it is and 17999 sends it to 60 ms, while a 60 ms coder is still at
    // 60 ms at 26999.
    EXPECT_EQ(isac_choose_frame_length(18000.0, 480), 480);
    EXPECT_EQ(isac_choose_frame_length(17999.0, 480), 960);
    EXPECT_EQ(isac_choose_frame_length(26999.0, 960), 960);
    // At 32000 this is 15.36 - 23 = -7.64 dB for 30 ms, and 16.96 - 23 = -6.04 dB for 60 ms. A
    // length that is neither 480 nor 960 gives 0.
    EXPECT_DOUBLE_EQ(isac_target_snr_db(32000.0, 480), 32000.0 * 0.48 * 0.001 - 23.0);
    EXPECT_DOUBLE_EQ(isac_target_snr_db(32000.0, 960), 32000.0 * 0.53 * 0.001 - 23.0);
    EXPECT_EQ(isac_target_snr_db(32000.0, 400), 0.0);
}

class IsacSpeechRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(IsacSpeechRoundTrip, ConverterOutputFollowsTheInput) {
    const int frame = GetParam();
    const Pcm speech = speech16k(3.0);
    auto enc = make_encoder(frame);
    const Encoded e = encode(*enc, speech);
    EXPECT_TRUE(e.errors.empty());
    // The division rounds down, since an incomplete last frame gives no packet. Stopping here on a
    // mismatch keeps the later size and rate figures meaningful.
    ASSERT_EQ(e.packets.size(), speech.size() / static_cast<std::size_t>(frame));
    // Both limits stand for the same rate: 200 bytes in 30 ms or 400 bytes in 60 ms is about 53
    // kbit/s.
    const std::size_t limit = frame == 480 ? 200 : 400;
    std::size_t bytes = 0;
    Bytes dump;
    for (const Bytes& p : e.packets) {
        EXPECT_LE(p.size(), limit);
        bytes += p.size();
        // Packets are joined in the grouped form that the converter reads back from the input
        // file.
        append_group(dump, p);
    }
    ScratchDir dir;
    write_file(dir.path("in"), dump);
    const RunResult r =
        run_voipconv({"isac", dir.path("in").string(), dir.path("out").string(), "16000"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Pcm out = read_pcm(dir.path("out"));
    ASSERT_EQ(out.size(), e.packets.size() * static_cast<std::size_t>(frame));

    // Payload bits over the playing time of the output. An average of 99 bytes per 480 samples,
    // for example, is 792 bits in 0.03 s, or 26.4 kbit/s.
    const double kbps = bytes * 8.0 / (out.size() / 16000.0) / 1000.0;
    const double snr_input = segmental_snr(speech, out, DELAY);
    // The filter bank's output already has its delay removed, so it lines up with the speech and
    // takes the same lag.
    const double snr_bank = segmental_snr(filter_bank_only(speech), out, DELAY);
    RecordProperty("kbps", std::to_string(kbps));
    RecordProperty("segmental_snr_db", std::to_string(snr_bank));
    // Measured at 32 kbit/s bottleneck: 13.4 dB (30 ms, 26.4 kbit/s) and
    // 14.1 dB (60 ms, 29.7 kbit/s) against the filter bank's own output,
    // 5.9 and 6.0 dB against the input (the bank's high-pass filters and
    // phase cost the rest).
    EXPECT_GT(snr_bank, 11.0);
    // Both bounds sit below the measured values, so small numeric differences pass while a real
    // loss of quality fails.
    EXPECT_GT(snr_input, 4.5);
}

INSTANTIATE_TEST_SUITE_P(FrameLengths, IsacSpeechRoundTrip, ::testing::Values(480, 960));

TEST(IsacLowerBandEncoder, RescalesFramesToATightLimit) {
    const Pcm speech = speech16k(1.5);
    auto loose = make_encoder(480);
    auto tight = make_encoder(480);
    // Set after the init call inside make_encoder; the loose encoder keeps the limit that init
    // gave it.
    tight->payload_limit_30 = 70;
    const Encoded a = encode(*loose, speech);
    const Encoded b = encode(*tight, speech);
    ASSERT_TRUE(b.errors.empty());
    // Equal counts make index i the same stretch of speech in both lists, which the comparison
    // below relies on.
    ASSERT_EQ(b.packets.size(), a.packets.size());
    int rescaled = 0;
    for (std::size_t i = 0; i < b.packets.size(); ++i) {
        // A packet has to stay strictly below the limit, so 69 bytes is the largest allowed here.
        EXPECT_LE(b.packets[i].size(), 70u - 1u);
        rescaled += a.packets[i].size() > 70;
    }
    // Counts frames that took more than 70 bytes without the tight limit and so must have been
    // reduced. Without this check, quiet speech could pass the test with no re-scaling at all.
    EXPECT_GT(rescaled, 5);
    EXPECT_EQ(decode(b.packets).size(), b.packets.size() * 480);
}

TEST(IsacLowerBandEncoder, FrameWithoutRoomAfterItsLpcFailsAtOnce) {
    // 8 bytes do not even hold the pitch and LPC fields: no re-scaling can
    // help, and a negative factor must not reach the gains and the spectrum.
    const Pcm x = noise(480, 2, 3000.0);
    auto loose = make_encoder(480);
    auto tight = make_encoder(480);
    tight->payload_limit_30 = 8;
    const Encoded a = encode(*loose, x);
    const Encoded b = encode(*tight, x);
    ASSERT_EQ(a.packets.size(), 1u);
    // The single frame gives exactly one error and no packet.
    ASSERT_EQ(b.errors, std::vector<int>{-6450});
    // Compares 240 values of two bytes each. The loose encoder saw the same input and had room, so
    // equality shows that the failed frame was stored without any scaling applied.
    EXPECT_EQ(std::memcmp(tight->saved.spectrum_re, loose->saved.spectrum_re, 240 * 2), 0);
    EXPECT_EQ(std::memcmp(tight->saved.spectrum_im, loose->saved.spectrum_im, 240 * 2), 0);
    for (int s = 0; s < 6; ++s) {
        EXPECT_EQ(tight->saved.lpc_gain_index[0][s], loose->saved.lpc_gain_index[0][s]);
    }
    // The failure leaves the encoder waiting for the first half of a new packet.
    EXPECT_EQ(tight->second_frame, 0);
}

TEST(IsacLowerBandEncoder, SpectrumThatNeverFitsIsAnError) {
    // The second half of a 60 ms packet that starts just short of the
    // logistic coder's 400-byte cap, as after an over-long first half. Where
    // its spectrum hits the cap on every pass, that is an error, not a
    // silently dropped packet; the next packet starts afresh.
    auto enc = make_encoder(960);
    // Raised well above 400, so that the coder's own cap is what stops the spectrum and not the
    // payload limit.
    enc->payload_limit_60 = 600;
    const Pcm x = noise(960 * 2, 3, 3000.0);
    float block[160];
    // The first three blocks are the first half of the packet. Its coded state is the common
    // starting point of all the trials below.
    for (int b = 0; b < 3; ++b) {
        for (int k = 0; k < 160; ++k) block[k] = x[static_cast<std::size_t>(160 * b + k)];
        ASSERT_EQ(isac_encode_lower_band(block, *enc, 1, 5), 0);
    }
    ASSERT_EQ(enc->second_frame, 1);
    // Four symbols of a quarter each cost 2 bits apiece, so about four of them add one byte and
    // the fill level can be approached closely.
    static const std::uint16_t flat[] = {0, 16384, 32768, 49152, 65535};
    const std::uint16_t* cdf[1] = {flat};
    auto trial = std::make_unique<IsacLowerBandEncoder>();
    int failures = 0;
    // Each pass starts from a fresh copy of the half-coded encoder. Which levels fail depends on
    // the size of the spectrum, so a range is tried and at least one failure is asked for at the
    // end.
    for (int fill = 340; fill < 400; ++fill) {
        *trial = *enc;
        for (std::int32_t sym = 0; trial->bitstream.stream_index < fill; sym = (sym + 1) % 4)
            isac_range_encode(trial->bitstream, &sym, cdf, 1);
        int r = 0;
        for (int b = 3; b < 6; ++b) {
            for (int k = 0; k < 160; ++k) block[k] = x[static_cast<std::size_t>(160 * b + k)];
            r = isac_encode_lower_band(block, *trial, 1, 5);
        }
        // After the sixth block the result is a packet length or an error; 0 would mean that the
        // packet vanished unnoticed.
        EXPECT_NE(r, 0) << fill;
        EXPECT_LE(r, 600) << fill;
        EXPECT_EQ(trial->second_frame, 0);
        if (r == -6450) {
            ++failures;
            // The encoder that has just failed gets a whole new 60 ms of input, and its packet
            // must decode to full length.
            const Encoded next = encode(*trial, Pcm(x.begin() + 960, x.end()));
            ASSERT_EQ(next.packets.size(), 1u);
            EXPECT_EQ(decode(next.packets).size(), 960u);
        }
    }
    EXPECT_GT(failures, 0);
}

// The sample function is a plain pointer, so the lambdas in the table must not capture anything;
// what they need comes in as the index and the generator.
struct HostileCase {
    const char* name;
    std::int16_t (*sample)(std::size_t i, std::mt19937& rng);
};

// Rates follow from 16 kHz sampling: a flip every 80 samples has a period of 160, or 100 Hz, and a
// flip every 2 samples has a period of 4, or 4 kHz. The click spacing of 613 is prime, so clicks
// land at changing places within the blocks.
const HostileCase HOSTILE[] = {
    {"Silence", [](std::size_t, std::mt19937&) -> std::int16_t { return 0; }},
    {"Dc", [](std::size_t, std::mt19937&) -> std::int16_t { return 20000; }},
    {"FullScaleDc", [](std::size_t, std::mt19937&) -> std::int16_t { return -32768; }},
    {"Square100Hz",
     [](std::size_t i, std::mt19937&) -> std::int16_t { return (i / 80) % 2 ? 32767 : -32768; }},
    {"Square4kHz",
     [](std::size_t i, std::mt19937&) -> std::int16_t { return (i / 2) % 2 ? 32767 : -32768; }},
    {"Nyquist",
     [](std::size_t i, std::mt19937&) -> std::int16_t { return i % 2 ? 32767 : -32768; }},
    {"WhiteNoise",
     [](std::size_t, std::mt19937& rng) -> std::int16_t {
         // The remainder is made signed before 32768 is taken off, as unsigned arithmetic would
         // wrap. The result covers the full 16-bit range.
         return static_cast<std::int16_t>(static_cast<int>(rng() % 65536) - 32768);
     }},
    {"Clicks",
     [](std::size_t i, std::mt19937&) -> std::int16_t { return i % 613 == 0 ? 32767 : 0; }},
};

class IsacHostileInput : public ::testing::TestWithParam<std::tuple<HostileCase, int>> {};

TEST_P(IsacHostileInput, PacketsStayWithinTheLimitAndDecode) {
    const auto& [c, frame] = GetParam();
    std::mt19937 rng(11);
    // 5760 samples, which is twelve 30 ms packets or six 60 ms packets with nothing left over.
    Pcm x(480 * 12);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = c.sample(i, rng);
    auto enc = make_encoder(frame);
    const Encoded e = encode(*enc, x);
    // The message is evaluated just when the check fails, and then the list has a first element.
    EXPECT_TRUE(e.errors.empty()) << e.errors.front();
    EXPECT_EQ(e.packets.size() + e.errors.size(), x.size() / static_cast<std::size_t>(frame));
    for (const Bytes& p : e.packets) EXPECT_LE(p.size(), frame == 480 ? 200u : 400u);
    const Pcm out = decode(e.packets);
    EXPECT_EQ(out.size(), e.packets.size() * static_cast<std::size_t>(frame));
    // Silence must come back as exact zeros, not merely as something quiet.
    if (std::string(c.name) == "Silence") {
        EXPECT_EQ(out, Pcm(out.size(), 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, IsacHostileInput,
                         ::testing::Combine(::testing::ValuesIn(HOSTILE),
                                            ::testing::Values(480, 960)),
                         [](const auto& info) {
                             // Builds names such as Silence30ms, from 480 / 16 = 30. The test
                             // framework needs them unique and made of letters, digits or
                             // underscores.
                             return std::string(std::get<0>(info.param).name) +
                                    std::to_string(std::get<1>(info.param) / 16) + "ms";
                         });

}  // namespace
