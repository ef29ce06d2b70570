#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "codec/silk/internal.h"
#include "codec/silk/silk.h"
#include "tests/support/support.h"
#include "tools/encoders/silk/speech_encoder.h"

namespace {

std::vector<std::int16_t> decode_all(const std::vector<std::vector<std::uint8_t>>& packets, std::int32_t api,
                                     int lose_every = 0) {
    std::int32_t size = 0;
    silk_decoder_size(&size);
    auto* st = static_cast<SilkDecoderState*>(std::malloc(static_cast<std::size_t>(size)));
    silk_decoder_init(st);
    SilkDecoderControl ctl{api, 0, 1, 0, 0};
    std::vector<std::int16_t> pcm;
    std::int16_t out[1000];
    for (std::size_t p = 0; p < packets.size(); ++p) {
        const bool lost =
            packets[p].empty() || (lose_every > 0 && p % lose_every == static_cast<std::size_t>(lose_every - 1));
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

// The first `count` samples of pcm through the decoder's output high-pass at
// internal rate khz (which also adds one to every sample).
std::vector<std::int16_t> high_passed(const std::vector<std::int16_t>& pcm, std::size_t count, std::int32_t khz) {
    static constexpr int ROW[25] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3};
    std::vector<std::int16_t> ref(pcm.begin(), pcm.begin() + static_cast<long>(count));
    std::int32_t hp[2] = {0, 0};
    silk_biquad_filter(ref.data(), silk::SILK_HP_B.data(), silk::SILK_HP_A[ROW[khz]].data(), hp, ref.data(),
                       static_cast<std::int32_t>(ref.size()));
    return ref;
}

// Signal-to-noise ratio in dB of b against a, at the best small delay.
double snr_db(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
    double best = -100;
    const std::size_t n = std::min(a.size(), b.size());
    for (int lag = 0; lag <= 3; ++lag) {
        double s = 0, e = 0;
        for (std::size_t i = 400; i + lag < n; ++i) {
            const double d = static_cast<double>(b[i + lag]) - a[i];
            s += static_cast<double>(a[i]) * a[i];
            e += d * d;
        }
        best = std::max(best, 10 * std::log10(s / std::max(e, 1.0)));
    }
    return best;
}

class SilkSpeech : public ::testing::TestWithParam<int> {};

TEST_P(SilkSpeech, DecodedSpeechFollowsTheInput) {
    const std::int32_t khz = GetParam();
    const auto pcm = testsupport::speech_at(khz * 1000, 3.0);
    const auto packets = silktest::encode_speech(pcm, khz, 1 + khz % 3);
    const auto out = decode_all(packets, khz * 1000);
    ASSERT_EQ(out.size(), pcm.size() / (20 * khz) * (20 * khz));
    // The decoder ends with its output high-pass; compare with the input passed
    // through the same filter.
    const auto ref = high_passed(pcm, out.size(), khz);
    const double snr = snr_db(ref, out);
    RecordProperty("snr_db", std::to_string(snr));
    EXPECT_GT(snr, 15.0) << khz << " kHz";
}

TEST_P(SilkSpeech, LostPacketsKeepTheLevel) {
    const std::int32_t khz = GetParam();
    const auto pcm = testsupport::speech_at(khz * 1000, 3.0);
    const auto packets = silktest::encode_speech(pcm, khz, 1);
    const auto clean = decode_all(packets, khz * 1000);
    const auto lossy = decode_all(packets, khz * 1000, 7);
    ASSERT_EQ(lossy.size(), clean.size());
    double ec = 0, el = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        ec += static_cast<double>(clean[i]) * clean[i];
        el += static_cast<double>(lossy[i]) * lossy[i];
    }
    EXPECT_GT(el, 0.3 * ec);
    EXPECT_LT(el, 2.0 * ec);
}

INSTANTIATE_TEST_SUITE_P(Rates, SilkSpeech, ::testing::Values(8, 12, 16, 24));

TEST(SilkSpeech, OutputRateConversionKeepsTheSpeech) {
    const auto pcm = testsupport::speech_at(16000, 3.0);
    const auto packets = silktest::encode_speech(pcm, 16, 2);
    const auto direct = decode_all(packets, 16000);
    for (std::int32_t api : {8000, 12000, 24000, 32000, 44100, 48000}) {
        const auto out = decode_all(packets, api);
        ASSERT_EQ(out.size(), direct.size() * static_cast<std::size_t>(api) / 16000) << api;
        double ed = 0, eo = 0;
        for (auto v : direct) ed += static_cast<double>(v) * v;
        for (auto v : out) eo += static_cast<double>(v) * v;
        const double ratio = (eo / out.size()) / (ed / direct.size());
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
        const std::size_t n = dump[i] | dump[i + 1] << 8;
        i += 2;
        lost += n == 0;
        packets.emplace_back(dump.begin() + static_cast<long>(i), dump.begin() + static_cast<long>(i + n));
        i += n;
    }
    EXPECT_EQ(lost, 1);
    const auto pcm = decode_all(packets, 24000);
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
    EXPECT_EQ(h, 0x5a6d2854263132e9ull);
}

}  // namespace

namespace {

class SilkSpeechClosedLoop : public ::testing::TestWithParam<int> {};

TEST_P(SilkSpeechClosedLoop, VoicedStreamsDecodeCloseToTheInput) {
    const std::int32_t khz = GetParam();
    const auto pcm = testsupport::speech_at(khz * 1000, 3.0);
    const auto packets = silktest::encode_speech_closed_loop(pcm, khz, 0);
    int voiced = 0, total = 0;
    for (const auto& pk : packets) {
        SilkPacketContents c;
        silk_packet_contents(pk.data(), static_cast<std::int32_t>(pk.size()), &c);
        ASSERT_EQ(c.corrupt, 0);
        for (int f = 0; f < c.frames; ++f) voiced += c.signal_types[f] == 0;
        total += c.frames;
    }
    EXPECT_GT(voiced, total / 4);
    const auto out = decode_all(packets, khz * 1000);
    const auto ref = high_passed(pcm, out.size(), khz);
    const double snr = snr_db(ref, out);
    RecordProperty("snr_db", std::to_string(snr));
    RecordProperty("voiced", std::to_string(voiced) + "/" + std::to_string(total));
    EXPECT_GT(snr, 25.0) << khz << " kHz";
}

INSTANTIATE_TEST_SUITE_P(Rates, SilkSpeechClosedLoop, ::testing::Values(8, 12, 16, 24));

}  // namespace
