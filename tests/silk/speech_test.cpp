/*
 * Runs speech through encoder and decoder and judges the result by measures instead of exact
 * samples: similarity to the input, level under packet loss, and energy after conversion to other
 * output rates. A shared helper decodes a list of packets into one PCM vector and can drop packets
 * at a regular interval. The last test reads a stored stream and does compare exactly, through a
 * hash of the decoded samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "codec/silk/internal.h"
#include "codec/silk/silk.h"
#include "tests/support/support.h"
#include "tests/silk/encoder_harness.h"
#include "tools/quality/metrics.h"

namespace {

std::vector<std::int16_t> decode_all(const std::vector<std::vector<std::uint8_t>>& packets, std::int32_t api,
                                     int lose_every = 0) {
    std::int32_t size = 0;
    silk_decoder_size(&size);
    // The decoder reports its own size and the caller owns the memory; malloc leaves it unset, so
    // init must come before the first decode.
    auto* st = static_cast<SilkDecoderState*>(std::malloc(static_cast<std::size_t>(size)));
    silk_decoder_init(st);
    SilkDecoderControl ctl{api, 0, 1, 0, 0};
    std::vector<std::int16_t> pcm;
    // Enough for one 20 ms frame at 48000 Hz, which is 960 samples.
    std::int16_t out[1000];
    for (std::size_t p = 0; p < packets.size(); ++p) {
        // An empty packet counts as lost. With lose_every at 7, packets 6, 13, 20 and so on are
        // dropped as well.
        const bool lost =
            packets[p].empty() || (lose_every > 0 && p % lose_every == static_cast<std::size_t>(lose_every - 1));
        // A loss is concealed for at most as many frames as the control record gives for a packet,
        // so the output keeps its length; for a received packet the limit of 5 merely bounds the
        // loop.
        int allowed = lost ? ctl.packet_frames : 5;
        do {
            std::int16_t n = 0;
            silk_decode_next_frame(st, &ctl, lost ? 1 : 0, packets[p].data(),
                                   lost ? 0 : static_cast<std::int32_t>(packets[p].size()), out, &n);
            pcm.insert(pcm.end(), out, out + n);
        } while (ctl.more_frames && --allowed > 0);
    }
    std::free(st);
    return pcm;
}

class SilkSpeech : public ::testing::TestWithParam<int> {};

TEST_P(SilkSpeech, DecodedSpeechFollowsTheInput) {
    // Packets of one to three frames at twice the usual rate for the band:
    // voiced and unvoiced frames, and the decoded speech close to the input.
    const std::int32_t khz = GetParam();
    const auto pcm = testsupport::speech_at(khz * 1000, 3.0);
    // The bit rate grows with the band: 24000 at 8 kHz, 56000 at 24 kHz.
    const auto packets = silktest::packets_in_turns(pcm, khz, 2000 * khz + 8000);
    int voiced = 0, total = 0;
    for (const auto& pk : packets) {
        SilkPacketContents c;
        silk_packet_contents(pk.data(), static_cast<std::int32_t>(pk.size()), &c);
        ASSERT_EQ(c.corrupt, 0);
        ASSERT_EQ(c.internal_khz, khz);
        // Signal type 0 is voiced.
        for (int f = 0; f < c.frames; ++f) voiced += c.signal_types[f] == 0;
        total += c.frames;
    }
    // Both kinds of frame must occur, or one of the two coding paths would go untested.
    EXPECT_GT(voiced, total / 4);
    EXPECT_LT(voiced, total);
    const auto out = decode_all(packets, khz * 1000);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(total * 20 * khz));
    const quality::Scores s = quality::measure(pcm, out, khz * 1000);
    // Stored in the test report, so the scores can be read even when the limits hold.
    RecordProperty("seg_snr_db", std::to_string(s.segmental_snr));
    RecordProperty("lsd_db", std::to_string(s.lsd));
    RecordProperty("voiced", std::to_string(voiced) + "/" + std::to_string(total));
    EXPECT_GT(s.segmental_snr, 6.5) << khz << " kHz";
    EXPECT_LT(s.lsd, 4.5) << khz << " kHz";
}

TEST_P(SilkSpeech, LostPacketsKeepTheLevel) {
    const std::int32_t khz = GetParam();
    const auto pcm = testsupport::speech_at(khz * 1000, 3.0);
    const auto packets = silktest::packets_in_turns(pcm, khz, 2000 * khz + 8000, 1);
    const auto clean = decode_all(packets, khz * 1000);
    // The same packets with every seventh one lost, so the only difference from the clean decode
    // is concealment and recovery from it.
    const auto lossy = decode_all(packets, khz * 1000, 7);
    ASSERT_EQ(lossy.size(), clean.size());
    double ec = 0, el = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        ec += static_cast<double>(clean[i]) * clean[i];
        el += static_cast<double>(lossy[i]) * lossy[i];
    }
    // The sums are energies: 0.3 is about 5 dB down and 2.0 about 3 dB up.
    EXPECT_GT(el, 0.3 * ec);
    EXPECT_LT(el, 2.0 * ec);
}

INSTANTIATE_TEST_SUITE_P(Rates, SilkSpeech, ::testing::Values(8, 12, 16, 24));

TEST(SilkSpeech, OutputRateConversionKeepsTheSpeech) {
    const auto pcm = testsupport::speech_at(16000, 3.0);
    const auto packets = silktest::packets_in_turns(pcm, 16, 32000);
    const auto direct = decode_all(packets, 16000);
    for (std::int32_t api : {8000, 12000, 24000, 32000, 44100, 48000}) {
        const auto out = decode_all(packets, api);
        // Multiplies before dividing, since 44100 / 16000 alone would be cut to 2.
        ASSERT_EQ(out.size(), direct.size() * static_cast<std::size_t>(api) / 16000) << api;
        double ed = 0, eo = 0;
        for (auto v : direct) ed += static_cast<double>(v) * v;
        for (auto v : out) eo += static_cast<double>(v) * v;
        // Energy per sample, so the different sample counts cancel out.
        const double ratio = (eo / out.size()) / (ed / direct.size());
        // Output at 8000 or 12000 Hz cannot hold the upper part of the 16 kHz speech, so more
        // energy may be missing there.
        EXPECT_GT(ratio, api < 16000 ? 0.5 : 0.8) << api;
        EXPECT_LT(ratio, 1.25) << api;
    }
}

}  // namespace

namespace {

TEST(SilkSample, BundledDumpDecodesToThreeSecondsOfSpeech) {
    const auto dump =
        testsupport::read_file(std::filesystem::path(__FILE__).parent_path() / "data" / "silk-24000.dump");
    std::vector<std::vector<std::uint8_t>> packets;
    int lost = 0;
    for (std::size_t i = 0; i + 2 <= dump.size();) {
        // Each record is a 16-bit length, low byte first, followed by that many bytes. A length of
        // 0 marks a lost packet and is kept as an empty entry for decode_all to conceal.
        const std::size_t n = dump[i] | dump[i + 1] << 8;
        i += 2;
        lost += n == 0;
        packets.emplace_back(dump.begin() + static_cast<long>(i), dump.begin() + static_cast<long>(i + n));
        i += n;
    }
    EXPECT_EQ(lost, 1);
    const auto pcm = decode_all(packets, 24000);
    // 151 frames of 20 ms, about three seconds; the concealed packet adds to the count too.
    EXPECT_EQ(pcm.size(), 151u * 480u);
    int peak = 0;
    for (auto v : pcm) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_GT(peak, 2000);
    EXPECT_LT(peak, 32000);
    // The decoder is bit-exact fixed point: any change to these samples is a
    // change of the decoded format and must be deliberate.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (auto v : pcm) {
        for (int b = 0; b < 2; ++b) {
            h ^= static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> (8 * b));
            h *= 0x100000001b3ull;
        }
    }
    EXPECT_EQ(h, 0x13d7e3ef7f7db2a0ull);
}

}  // namespace

