// Recorded speech through the encoder, the real converter and back: at 16
// and 32 kHz, in both coding modes, with 30 and 60 ms packets, over the range
// of bit rates and payload limits. The output follows the input (segmental
// SNR after alignment above a floor set with margin below what was
// measured), every packet keeps its limits, upper-band layers carry a CRC
// that holds, and each packet's redundant payload decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/isac/internal.h"
#include "codec/isac/isac.h"
#include "tests/isac/isac_test_util.h"
#include "tests/support/support.h"
#include "tools/quality/metrics.h"

using namespace isactest;

namespace {

struct RoundTrip {
    const char* name;
    int rate_khz;
    std::int16_t mode;
    std::int16_t frame_ms;
    std::int32_t bps;          // 0 in the adaptive mode: the estimator's own
    std::int16_t max_payload;  // 0: the default
    std::int32_t max_rate;     // 0: the default
    bool upper_band;           // every packet carries one
    double min_segmental_snr;  // dB
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class IsacRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(IsacRoundTrip, ConverterOutputFollowsTheInputWithinTheLimits) {
    const RoundTrip& c = GetParam();
    Encoder enc(c.rate_khz, c.mode);
    if (c.mode == 1) {
        ASSERT_EQ(isac_set_rate_and_frame(enc.inst, c.bps, c.frame_ms), 0);
    } else {
        ASSERT_EQ(isac_configure_adaptive(enc.inst, c.bps, c.frame_ms, 1), 0);
    }
    if (c.max_payload) {
        ASSERT_EQ(isac_set_max_payload(enc.inst, c.max_payload), 0);
    }
    if (c.max_rate) {
        ASSERT_EQ(isac_set_max_rate(enc.inst, c.max_rate), 0);
    }
    const std::size_t packet_limit = std::min<std::size_t>(
        static_cast<std::size_t>(enc.inst->max_payload_bytes),
        static_cast<std::size_t>(enc.inst->max_rate_bytes * c.frame_ms / 30));

    const Pcm speech = c.rate_khz == 16 ? testsupport::speech16k(2.0) : words32k(2.5);
    std::vector<Bytes> redundant;
    const auto packets = enc.encode(speech, &redundant);
    const std::size_t frame = static_cast<std::size_t>(c.frame_ms * c.rate_khz);
    ASSERT_EQ(packets.size(), speech.size() / frame);
    std::size_t bytes = 0, with_layer = 0;
    Bytes dump;
    for (const Bytes& p : packets) {
        EXPECT_LE(p.size(), packet_limit);
        bytes += p.size();
        with_layer += layer_start(p) > 0;
        testsupport::append_group(dump, p);
    }
    if (c.upper_band) {
        EXPECT_EQ(with_layer, packets.size());
    }
    if (c.rate_khz == 16 || c.bps == 32000) {
        EXPECT_EQ(with_layer, 0u);
    }

    testsupport::ScratchDir dir;
    testsupport::write_file(dir.path("in"), dump);
    const auto r = testsupport::run_voipconv(
        {"isac", dir.path("in").string(), dir.path("out").string(), std::to_string(c.rate_khz * 1000)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Pcm out = testsupport::read_pcm(dir.path("out"));
    ASSERT_EQ(out.size(), packets.size() * frame);
    EXPECT_EQ(decode(redundant, c.rate_khz, true).size(), out.size());

    const auto scores = quality::measure(speech, out, c.rate_khz * 1000);
    const double seconds = static_cast<double>(out.size()) / (c.rate_khz * 1000);
    RecordProperty("bits_per_second", std::to_string(bytes * 8 / seconds));
    RecordProperty("segmental_snr_db", std::to_string(scores.segmental_snr));
    RecordProperty("log_spectral_distance_db", std::to_string(scores.lsd));
    EXPECT_GT(scores.segmental_snr, c.min_segmental_snr);
}

// Floors about 2 dB below the figures measured when they were set (the
// recordings keep their rumble below 50 Hz, which every setting drops).
const RoundTrip ROUND_TRIPS[] = {
    {"Narrow10k", 16, 1, 30, 10000, 0, 0, false, 2.0},
    {"Narrow32k", 16, 1, 30, 32000, 0, 0, false, 6.5},
    {"Narrow60ms20kLimit120", 16, 1, 60, 20000, 120, 0, false, 3.5},
    {"NarrowAdaptive60ms", 16, 0, 60, 24000, 400, 0, false, 5.5},
    {"NarrowAdaptiveRate40k", 16, 0, 30, 0, 0, 40000, false, 4.5},
    {"Wide32kLowerOnly", 32, 1, 30, 32000, 0, 0, false, 5.5},
    {"Wide20k60ms", 32, 1, 60, 20000, 0, 0, false, 3.5},
    {"Wide45kTwelve", 32, 1, 30, 45000, 0, 0, true, 5.5},
    {"Wide56kLimit600", 32, 1, 30, 56000, 600, 0, true, 5.5},
    {"Wide56kLimit120", 32, 1, 30, 56000, 120, 0, false, 4.5},
    {"WideAdaptive56k", 32, 0, 30, 56000, 0, 0, true, 5.5},
    {"WideAdaptive40kRate48k", 32, 0, 30, 40000, 200, 48000, false, 5.0},
};

INSTANTIATE_TEST_SUITE_P(Settings, IsacRoundTrip, ::testing::ValuesIn(ROUND_TRIPS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
