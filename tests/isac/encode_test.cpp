// The encoder's entry point: framing of 10 ms blocks into packets, the
// output buffer, start-up fill, the upper-band layer kept in step with the
// lower band through failures and switches, the upper-band encoders' limit,
// and the payloads re-coded from the saved parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codec/isac/internal.h"
#include "codec/isac/isac.h"
#include "codec/isac/tables.h"
#include "tests/isac/isac_test_util.h"
#include "tests/support/support.h"
#include "tools/encoders/codec_payloads.h"

using namespace isactest;

namespace {

// The limit a packet of `frame_ms`, or a payload standing for one, must keep
// under the limits set.
std::size_t limit_in_force(const IsacInstance& inst, int frame_ms) {
    return std::min<std::size_t>(static_cast<std::size_t>(inst.max_payload_bytes),
                                 static_cast<std::size_t>(inst.max_rate_bytes * frame_ms / 30));
}

TEST(IsacEncode, PacketsCompleteEveryThirtyOrSixtyMilliseconds) {
    struct Case {
        int rate_khz;
        std::int32_t bps;
        std::int16_t frame_ms;
    };
    // At 32 kHz and 32000 bit/s no upper band is coded: the byte after the
    // lower band is not the packet's and must not be written either.
    const Case cases[] = {{16, 32000, 30}, {16, 20000, 60}, {32, 32000, 30}, {32, 32000, 60},
                          {32, 56000, 30}};
    constexpr std::uint8_t untouched = 0xA5;
    for (const Case& c : cases) {
        Encoder enc(c.rate_khz, 1);
        ASSERT_EQ(isac_set_rate_and_frame(enc.inst, c.bps, c.frame_ms), 0);
        const auto speech = c.rate_khz == 16 ? testsupport::speech16k(0.5) : words32k();
        const int step = c.rate_khz * 10;
        const int blocks = c.frame_ms / 10;
        for (int b = 0; b < 4 * blocks; ++b) {
            std::uint8_t out[ISAC_ENCODE_BUFFER_BYTES];
            std::memset(out, untouched, sizeof out);
            const int n = isac_encode(enc.inst, &speech[static_cast<std::size_t>(step * b)], out);
            if (b % blocks != blocks - 1) {
                ASSERT_EQ(n, 0) << c.bps << " block " << b;
            } else {
                ASSERT_GT(n, 0) << c.bps << " block " << b;
            }
            for (int i = n; i < ISAC_ENCODE_BUFFER_BYTES; ++i)
                ASSERT_EQ(out[i], untouched) << c.rate_khz << " " << c.bps << " byte " << i;
        }
    }
}

TEST(IsacEncode, StartUpPacketsAreFilledWithALengthLedRun) {
    // Packets 11 to 15 after the init are filled up to the start-up minimum
    // (20000 bit/s at 16 kHz, 56000 with an upper band); a twin encoder
    // whose rate model skips the start-up makes the same packets unfilled.
    for (int rate_khz : {16, 32}) {
        Encoder filled(rate_khz, 0), plain(rate_khz, 0);
        if (rate_khz == 16) {
            ASSERT_EQ(isac_configure_adaptive(filled.inst, 0, 30, 1), 0);
            ASSERT_EQ(isac_configure_adaptive(plain.inst, 0, 30, 1), 0);
        }
        plain.inst->rate_model.init_packets = 0;
        const auto quiet = noise(static_cast<std::size_t>(rate_khz * 30 * 16), 5, 30.0);
        const auto a = filled.encode(quiet);
        const auto b = plain.encode(quiet);
        ASSERT_EQ(a.size(), 16u);
        ASSERT_EQ(b.size(), 16u);
        const std::size_t minimum = rate_khz == 16 ? 75 : 210;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (i < 10 || i > 14) {
                EXPECT_EQ(a[i], b[i]) << i;
                continue;
            }
            ASSERT_LT(b[i].size(), minimum) << i;
            ASSERT_EQ(a[i].size(), minimum) << i;
            if (rate_khz == 16) {
                // A fill layer behind the lower band, its first byte its length.
                EXPECT_TRUE(std::equal(b[i].begin(), b[i].end(), a[i].begin())) << i;
                EXPECT_EQ(a[i][b[i].size()], minimum - b[i].size()) << i;
            } else {
                // A run inside the upper-band layer, before its CRC.
                const std::size_t r = layer_start(b[i]);
                ASSERT_GT(r, 0u) << i;
                ASSERT_EQ(layer_start(a[i]), r) << i;
                const std::size_t coded = b[i][r] - 5u;
                EXPECT_EQ(a[i][r], b[i][r] + (minimum - b[i].size())) << i;
                EXPECT_TRUE(std::equal(b[i].begin(), b[i].begin() + static_cast<long>(r), a[i].begin())) << i;
                EXPECT_TRUE(std::equal(b[i].begin() + static_cast<long>(r + 1),
                                       b[i].begin() + static_cast<long>(r + 1 + coded),
                                       a[i].begin() + static_cast<long>(r + 1)))
                    << i;
                EXPECT_EQ(a[i][r + 1 + coded], minimum - b[i].size()) << i;
            }
        }
        // Both decode to the same speech: the decoder takes the fill for what
        // it is, and the CRC over coded bytes and run holds.
        EXPECT_EQ(decode(a, rate_khz), decode(b, rate_khz)) << rate_khz;
    }
}

TEST(IsacEncode, LowerBandFailureLeavesTheUpperBandInStep) {
    // A lower band that cannot fit makes that packet fail; the upper band
    // still takes its blocks, so the next packets carry it again.
    Encoder enc(32, 1);
    ASSERT_EQ(isac_set_rate_and_frame(enc.inst, 56000, 30), 0);
    const auto speech = words32k();
    std::vector<Bytes> packets;
    std::uint8_t out[ISAC_ENCODE_BUFFER_BYTES];
    int failures = 0;
    for (int b = 0; b < 30; ++b) {
        enc.inst->lower_encoder.payload_limit_30 = b >= 9 && b < 12 ? 8 : 480;
        const int n = isac_encode(enc.inst, &speech[static_cast<std::size_t>(320 * b)], out);
        if (n < 0) ++failures;
        if (n > 0) packets.emplace_back(out, out + n);
    }
    EXPECT_EQ(failures, 1);
    ASSERT_EQ(packets.size(), 9u);
    for (const Bytes& p : packets) EXPECT_GT(layer_start(p), 0u);
    EXPECT_EQ(decode(packets, 32).size(), 9u * 960u);
}

TEST(IsacEncode, UpperBandSwitchedOnInsideASixtyMillisecondPacketWaitsForTheNext) {
    // 60 ms packets carry no upper band. Switched on while one is half
    // coded, the upper band's first frame is dropped rather than attached
    // to a packet no decoder accepts.
    Encoder enc(32, 1);
    ASSERT_EQ(isac_set_rate_and_frame(enc.inst, 32000, 60), 0);
    const auto speech = words32k();
    std::vector<Bytes> packets;
    std::uint8_t out[ISAC_ENCODE_BUFFER_BYTES];
    for (int b = 0; b < 18; ++b) {
        if (b == 9) {
            ASSERT_EQ(isac_set_rate_and_frame(enc.inst, 56000, 30), 0);
        }
        const int n = isac_encode(enc.inst, &speech[static_cast<std::size_t>(320 * b)], out);
        ASSERT_GE(n, 0);
        if (n > 0) packets.emplace_back(out, out + n);
    }
    ASSERT_EQ(packets.size(), 4u);  // 60, 60, 30, 30 ms
    EXPECT_EQ(layer_start(packets[1]), 0u);
    EXPECT_GT(layer_start(packets[2]), 0u);
    EXPECT_GT(layer_start(packets[3]), 0u);
    EXPECT_EQ(decode(packets, 32).size(), 2u * 1920u + 2u * 960u);
}

// A payload or rate limit lowered while a 60 ms packet is half coded would
// leave its second half no room: the packet is finished within the limit it
// began under, and the new limit holds from the next packet on.
TEST(IsacEncode, LimitLoweredInsideASixtyMillisecondPacketHoldsFromTheNext) {
    struct Case {
        const char* name;
        int rate_khz;
        std::int16_t mode;
        bool payload;  // else the rate
        int after_blocks;
    };
    const Case cases[] = {
        {"16 kHz, payload, after the first half", 16, 1, true, 3},
        {"16 kHz, rate, after the first half", 16, 1, false, 3},
        {"16 kHz, payload, after one block", 16, 1, true, 1},
        {"16 kHz adaptive, payload", 16, 0, true, 4},
        {"32 kHz, rate", 32, 1, false, 3},
    };
    for (const Case& c : cases) {
        Encoder enc(c.rate_khz, c.mode);
        if (c.mode == 1) {
            ASSERT_EQ(isac_set_rate_and_frame(enc.inst, 32000, 60), 0);
        } else {
            ASSERT_EQ(isac_configure_adaptive(enc.inst, 32000, 60, 1), 0);
        }
        // A full-scale square wave, whose first 30 ms alone pass the new limit.
        Pcm x(static_cast<std::size_t>(c.rate_khz * 10 * 18));
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<std::int16_t>((i / static_cast<std::size_t>(c.rate_khz * 5)) % 2 ? 32767 : -32768);
        const std::size_t before = limit_in_force(*enc.inst, 60);
        std::vector<Bytes> packets;
        std::uint8_t out[ISAC_ENCODE_BUFFER_BYTES];
        const auto step = static_cast<std::size_t>(c.rate_khz * 10);
        for (int b = 0; b < 18; ++b) {
            if (b == c.after_blocks) {
                ASSERT_EQ(c.payload ? isac_set_max_payload(enc.inst, 120) : isac_set_max_rate(enc.inst, 32000), 0);
            }
            const int n = isac_encode(enc.inst, &x[step * static_cast<std::size_t>(b)], out);
            ASSERT_GE(n, 0) << c.name << ", block " << b;
            if (n > 0) packets.emplace_back(out, out + n);
        }
        const std::size_t after = limit_in_force(*enc.inst, 60);
        ASSERT_LT(after, packets[0].size()) << c.name << ": the case needs a first packet above the new limit";
        ASSERT_EQ(packets.size(), 3u) << c.name;
        EXPECT_LE(packets[0].size(), before) << c.name;
        for (std::size_t i = 1; i < packets.size(); ++i) EXPECT_LE(packets[i].size(), after) << c.name << " " << i;
        EXPECT_EQ(decode(packets, c.rate_khz).size(), packets.size() * static_cast<std::size_t>(c.rate_khz * 60));
    }
}

// The encoder's calls fail on a missing instance or buffer, as the decoder
// does on a missing payload, and leave the encoder as it was.
TEST(IsacEncode, MissingInstanceOrBufferFails) {
    EXPECT_EQ(isac_encoder_init(nullptr, 0), -1);
    const Pcm x = words32k(0.1);
    std::uint8_t out[ISAC_ENCODE_BUFFER_BYTES];
    EXPECT_EQ(isac_encode(nullptr, x.data(), out), -1);
    EXPECT_EQ(isac_get_redundant_payload(nullptr, out), -1);
    EXPECT_EQ(isac_get_payload_at_rate(nullptr, 5, 0, 56000, out, 0), -1);

    Encoder enc(32, 1), twin(32, 1);
    std::vector<Bytes> packets;
    for (std::size_t at = 0; at + 320 <= x.size(); at += 320) {
        EXPECT_EQ(isac_encode(enc.inst, nullptr, out), -1);
        EXPECT_EQ(isac_encode(enc.inst, &x[at], nullptr), -1);
        const int n = isac_encode(enc.inst, &x[at], out);
        if (n > 0) packets.emplace_back(out, out + n);
    }
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets, twin.encode(x));
    EXPECT_EQ(isac_get_redundant_payload(enc.inst, nullptr), -1);
    EXPECT_EQ(isac_get_payload_at_rate(enc.inst, 5, 0, 56000, nullptr, 0), -1);
    EXPECT_GT(isac_get_redundant_payload(enc.inst, out), 0);
}

// ---------------------------------------------------------------------------

class IsacUpperBandEncoder16or12 : public ::testing::TestWithParam<int> {};

TEST_P(IsacUpperBandEncoder16or12, CodesWholeFramesAndKeepsTheSixteenKilohertzHistory) {
    const int bw = GetParam();
    auto enc = std::make_unique<IsacUpperBandEncoder>();
    isac_upper_encoder_init(*enc, bw);
    enc->lower_band_bytes = 100;
    const auto x = noise(480 * 2, 7, 2000.0);
    for (int b = 0; b < 6; ++b) {
        float block[160];
        for (int k = 0; k < 160; ++k) block[k] = x[static_cast<std::size_t>(160 * b + k)];
        const int r = bw == 16 ? isac_encode_upper_band_16(block, *enc, 0)
                               : isac_encode_upper_band_12(block, *enc, 0);
        if (b % 3 != 2) {
            EXPECT_EQ(r, 0) << b;
            continue;
        }
        ASSERT_GT(r, 0) << b;
        EXPECT_LE(r, 400 - 100 - 3 + 2);
        if (bw == 16) {
            // The last 48 samples wait for the next frame.
            EXPECT_EQ(enc->buffer_fill, 48);
            for (int k = 0; k < 48; ++k) EXPECT_EQ(enc->frame_buffer[k], block[160 - 48 + k]);
        } else {
            EXPECT_EQ(enc->buffer_fill, 0);
        }
    }
}

TEST_P(IsacUpperBandEncoder16or12, NoRoomAfterTheEnvelopeFailsAtOnce) {
    // A lower band that leaves the layer no room past its envelope: no
    // factor can help, and one of zero or below must not reach the gains
    // (their logarithm) or the spectrum.
    const int bw = GetParam();
    auto loose = std::make_unique<IsacUpperBandEncoder>();
    auto tight = std::make_unique<IsacUpperBandEncoder>();
    isac_upper_encoder_init(*loose, bw);
    isac_upper_encoder_init(*tight, bw);
    loose->lower_band_bytes = 100;
    tight->lower_band_bytes = 396;
    const auto x = noise(480, 8, 3000.0);
    int a = 0, b = 0;
    for (int blk = 0; blk < 3; ++blk) {
        float block[160];
        for (int k = 0; k < 160; ++k) block[k] = x[static_cast<std::size_t>(160 * blk + k)];
        a = bw == 16 ? isac_encode_upper_band_16(block, *loose, 0) : isac_encode_upper_band_12(block, *loose, 0);
        b = bw == 16 ? isac_encode_upper_band_16(block, *tight, 0) : isac_encode_upper_band_12(block, *tight, 0);
    }
    ASSERT_GT(a, 0);
    EXPECT_EQ(b, -6450);
    EXPECT_EQ(std::memcmp(tight->saved.spectrum_re, loose->saved.spectrum_re, sizeof loose->saved.spectrum_re), 0);
    EXPECT_EQ(std::memcmp(tight->saved.spectrum_im, loose->saved.spectrum_im, sizeof loose->saved.spectrum_im), 0);
    EXPECT_EQ(std::memcmp(tight->saved.gain_index, loose->saved.gain_index, sizeof loose->saved.gain_index), 0);
}

INSTANTIATE_TEST_SUITE_P(Bandwidths, IsacUpperBandEncoder16or12, ::testing::Values(16, 12));

// ---------------------------------------------------------------------------

struct ReencodeCase {
    int rate_khz;
    std::int32_t bps;
    std::int16_t frame_ms;
};

class IsacReencode : public ::testing::TestWithParam<ReencodeCase> {};

TEST_P(IsacReencode, ScaleOneGivesThePacketsOwnBytes) {
    const auto c = GetParam();
    Encoder enc(c.rate_khz, 1);
    ASSERT_EQ(isac_set_rate_and_frame(enc.inst, c.bps, c.frame_ms), 0);
    const auto speech = c.rate_khz == 16 ? testsupport::speech16k(1.0) : words32k();
    std::uint8_t out[ISAC_ENCODE_BUFFER_BYTES];
    int packets = 0;
    for (std::size_t at = 0; at + static_cast<std::size_t>(c.rate_khz * 10) <= speech.size() && packets < 12;
         at += static_cast<std::size_t>(c.rate_khz * 10)) {
        const int n = isac_encode(enc.inst, &speech[at], out);
        ASSERT_GE(n, 0);
        if (n == 0) continue;
        ++packets;
        const Bytes packet(out, out + n);
        const std::size_t layer = layer_start(packet);
        const std::size_t r = layer > 0 ? layer : packet.size();
        IsacBitstream bs;
        const IsacInstance& inst = *enc.inst;
        ASSERT_EQ(isac_reencode_lower_band(inst.lower_encoder.saved, bs, inst.lower_encoder.last_bw_index, 1.0f),
                  static_cast<int>(r));
        EXPECT_TRUE(std::equal(packet.begin(), packet.begin() + static_cast<long>(r), bs.stream)) << packets;
        // The whole packet again, layer and CRC included, from the payload
        // at the packet's own rate.
        std::int32_t delay_bit = 0;
        if (layer > 0) {
            IsacBitstream upper = inst.upper_encoder.bitstream;
            isac_stream_reset(upper);
            ASSERT_EQ(isac_decode_jitter_bit(upper, &delay_bit), 0);
        }
        std::uint8_t again[ISAC_ENCODE_BUFFER_BYTES];
        const int m = isac_get_payload_at_rate(enc.inst, inst.lower_encoder.last_bw_index,
                                               static_cast<std::int16_t>(delay_bit), c.bps, again, 0);
        EXPECT_EQ(Bytes(again, again + std::max(m, 0)), packet) << packets;
    }
    EXPECT_EQ(packets, 12);
}

TEST_P(IsacReencode, RedundantAndLowerRatePayloadsDecode) {
    const auto c = GetParam();
    Encoder enc(c.rate_khz, 1);
    ASSERT_EQ(isac_set_rate_and_frame(enc.inst, c.bps, c.frame_ms), 0);
    const auto speech = c.rate_khz == 16 ? testsupport::speech16k(1.0) : words32k();
    std::vector<Bytes> packets, redundant, lower_rate;
    std::uint8_t out[ISAC_ENCODE_BUFFER_BYTES];
    const auto step = static_cast<std::size_t>(c.rate_khz * 10);
    for (std::size_t at = 0; at + step <= speech.size(); at += step) {
        const int n = isac_encode(enc.inst, &speech[at], out);
        ASSERT_GE(n, 0);
        if (n == 0) {
            // A 60 ms packet half coded has replaced the last packet's first
            // frame: there is nothing whole to re-code.
            if (enc.inst->lower_encoder.second_frame == 1) {
                EXPECT_EQ(isac_get_redundant_payload(enc.inst, out), -1);
            }
            continue;
        }
        packets.emplace_back(out, out + n);
        const int r = isac_get_redundant_payload(enc.inst, out);
        ASSERT_GT(r, 0);
        redundant.emplace_back(out, out + r);
        const int m = isac_get_payload_at_rate(enc.inst, 5, 1, c.bps - 6000, out, 0);
        ASSERT_GT(m, 0);
        lower_rate.emplace_back(out, out + m);
    }
    // Coarser coding costs fewer bytes (though a quiet frame's re-quantised
    // gains may cost a byte or two more).
    auto total = [](const std::vector<Bytes>& v) {
        std::size_t n = 0;
        for (const Bytes& p : v) n += p.size();
        return n;
    };
    EXPECT_LT(total(redundant), total(packets) * 3 / 4);
    EXPECT_LT(total(lower_rate), total(packets));
    const std::size_t samples = packets.size() * static_cast<std::size_t>(c.frame_ms * c.rate_khz);
    EXPECT_EQ(decode(packets, c.rate_khz).size(), samples);
    EXPECT_EQ(decode(redundant, c.rate_khz, true).size(), samples);
    EXPECT_EQ(decode(lower_rate, c.rate_khz).size(), samples);
}

INSTANTIATE_TEST_SUITE_P(Settings, IsacReencode,
                         ::testing::Values(ReencodeCase{16, 32000, 30}, ReencodeCase{16, 22000, 60},
                                           ReencodeCase{32, 45000, 30}, ReencodeCase{32, 56000, 30}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate_khz) + "kHz" +
                                    std::to_string(info.param.bps) + "bps" +
                                    std::to_string(info.param.frame_ms) + "ms";
                         });

TEST(IsacReencodeAtRate, BandwidthsItCannotOrNeedNotCode) {
    // A 16 kHz upper band cannot be re-coded as a 12 kHz one.
    Encoder wide(32, 1);
    ASSERT_EQ(isac_set_rate_and_frame(wide.inst, 56000, 30), 0);
    ASSERT_EQ(wide.encode(words32k(0.1)).size(), 3u);
    std::uint8_t out[ISAC_ENCODE_BUFFER_BYTES];
    EXPECT_EQ(isac_get_payload_at_rate(wide.inst, 5, 0, 45000, out, 0), -1);
    const int lower_only = isac_get_payload_at_rate(wide.inst, 5, 0, 30000, out, 0);
    ASSERT_GT(lower_only, 0);
    EXPECT_EQ(layer_start(Bytes(out, out + lower_only)), 0u);
    // A packet that had no upper band is re-coded without one at any rate.
    Encoder narrow(16, 1);
    ASSERT_EQ(narrow.encode(testsupport::speech16k(0.1)).size(), 3u);
    const int n = isac_get_payload_at_rate(narrow.inst, 5, 0, 56000, out, 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(decode({Bytes(out, out + n)}, 16, true).size(), 480u);
}

// A spectrum re-coded at a lower level may still outgrow the coder's cap
// (its envelope is fitted to the scaled spectrum): the payload then goes
// without the upper band, as one whose layer is too long for its length
// byte does, instead of being lost.
TEST(IsacReencodeAtRate, AnUpperBandNoLayerCanHoldLeavesTheLowerBandAlone) {
    Encoder enc(32, 1);
    ASSERT_EQ(isac_set_rate_and_frame(enc.inst, 56000, 30), 0);
    ASSERT_EQ(enc.encode(words32k(0.1)).size(), 3u);
    ASSERT_EQ(enc.inst->upper_encoder.packet_bandwidth_khz, 16);
    // A loud, flat spectrum behind the envelope the packet was coded with.
    std::mt19937 rng(5);
    auto loud = [&rng] { return static_cast<std::int16_t>(static_cast<int>(rng() % 60001) - 30000); };
    for (int i = 0; i < 240; ++i) {
        enc.inst->upper_encoder.saved.spectrum_re[i] = loud();
        enc.inst->upper_encoder.saved.spectrum_im[i] = loud();
    }
    std::uint8_t out[ISAC_ENCODE_BUFFER_BYTES];
    const int redundant = isac_get_redundant_payload(enc.inst, out);
    ASSERT_GT(redundant, 0);
    const Bytes copy(out, out + redundant);
    EXPECT_EQ(layer_start(copy), 0u);
    EXPECT_EQ(decode({copy}, 32, true).size(), 960u);
    const int at_rate = isac_get_payload_at_rate(enc.inst, 5, 0, 56000, out, 1);
    ASSERT_GT(at_rate, 0);
    const Bytes lower(out, out + at_rate);
    EXPECT_EQ(layer_start(lower), 0u);
    EXPECT_EQ(decode({lower}, 32, true).size(), 960u);
}

// A packet whose upper band was dropped for want of room (or because no
// re-scaling fitted it) has none to re-code: its redundant and at-rate
// payloads carry an upper band only where it did, and keep the limits.
TEST(IsacReencode, PayloadsKeepTheLimitsAndTheBandsOfTheirPacket) {
    struct Case {
        const char* name;
        int rate_khz;
        std::int32_t bps;
        std::int16_t max_payload;
        Pcm (*signal)(int rate_khz);
        bool some_without_layer;  // packets whose upper band was dropped
    };
    const auto noise = [](int rate_khz) { return full_scale_noise(static_cast<std::size_t>(rate_khz * 2000), 1); };
    const auto words = [](int) { return words32k(2.5); };
    // A lower band that leaves many upper-band layers no room.
    const auto clicks = [](int rate_khz) {
        Pcm x(static_cast<std::size_t>(rate_khz * 2000));
        for (std::size_t i = 0; i < x.size(); i += 1226) x[i] = 32767;
        return x;
    };
    const Case cases[] = {
        {"clicks 56k limit 120", 32, 56000, 120, clicks, true},
        {"noise 56k limit 120", 32, 56000, 120, noise, false},
        {"words 56k limit 120", 32, 56000, 120, words, false},
        {"noise 45k limit 150", 32, 45000, 150, noise, false},
        {"noise 16 kHz 32k limit 120", 16, 32000, 120, noise, false},
    };
    for (const Case& c : cases) {
        Encoder enc(c.rate_khz, 1);
        ASSERT_EQ(isac_set_rate_and_frame(enc.inst, c.bps, 30), 0);
        ASSERT_EQ(isac_set_max_payload(enc.inst, c.max_payload), 0);
        const Pcm x = c.signal(c.rate_khz);
        const std::size_t limit = limit_in_force(*enc.inst, 30);
        std::uint8_t out[ISAC_ENCODE_BUFFER_BYTES];
        int packets = 0, without_layer = 0;
        enc.encode(x, nullptr, [&](const Bytes& packet) {
            ++packets;
            const bool layer = layer_start(packet) > 0;
            without_layer += !layer;
            const std::int16_t index = enc.inst->lower_encoder.last_bw_index;
            auto check = [&](const char* what, int m) {
                ASSERT_GT(m, 0) << c.name << ", " << what;
                EXPECT_LE(static_cast<std::size_t>(m), limit) << c.name << ", " << what;
                if (!layer) {
                    EXPECT_EQ(layer_start(Bytes(out, out + m)), 0u) << c.name << ", " << what << ", packet " << packets;
                }
            };
            check("redundant", isac_get_redundant_payload(enc.inst, out));
            check("at rate", isac_get_payload_at_rate(enc.inst, index, 0, c.bps, out, 0));
            check("at rate, redundant", isac_get_payload_at_rate(enc.inst, index, 0, c.bps, out, 1));
            check("lower rate", isac_get_payload_at_rate(enc.inst, index, 0, c.bps - 4000, out, 0));
        });
        EXPECT_EQ(packets, static_cast<int>(x.size() / static_cast<std::size_t>(c.rate_khz * 30))) << c.name;
        if (c.some_without_layer) {
            EXPECT_GT(without_layer, 0) << c.name;
        }
    }
}

// The limits hold for every payload asked for, not only while its packet is
// coded: after one is lowered, a payload of a packet coded under a larger
// limit is the same payload where it fits, else its lower band alone where
// that fits, else none.
TEST(IsacReencode, PayloadsAskedForAfterALimitIsLoweredKeepIt) {
    struct Case {
        const char* name;
        int rate_khz;
        std::int32_t bps;
        std::int16_t frame_ms;
        bool by_rate;  // lowered with isac_set_max_rate, else isac_set_max_payload
        Pcm (*signal)(int rate_khz);
    };
    const auto speech = [](int rate_khz) { return rate_khz == 32 ? words32k(2.5) : testsupport::speech16k(2.5); };
    // Redundant payloads of speech at 32 kHz seldom pass the lowest limit;
    // those of loud noise mostly do, on their upper band.
    const auto loud_noise = [](int rate_khz) { return noise(static_cast<std::size_t>(rate_khz * 2500), 1, 10000.0); };
    const Case cases[] = {
        {"16 kHz upper band", 32, 56000, 30, false, speech},
        {"12 kHz upper band", 32, 45000, 30, true, speech},
        {"16 kHz upper band, loud noise", 32, 56000, 30, false, loud_noise},
        {"16 kHz, 60 ms", 16, 32000, 60, false, speech},
        {"16 kHz, 30 ms", 16, 32000, 30, true, speech},
    };
    // Limits per 30 ms, from the lowest either call takes.
    const std::int16_t lowered[] = {120, 140, 160, 180, 200};
    const char* kinds[] = {"redundant", "at rate", "at rate, redundant", "lower rate"};
    enum Outcome { WHOLE, LOWER_BAND, NONE };
    int seen[std::size(kinds)][3] = {};
    for (const Case& c : cases) {
        Encoder enc(c.rate_khz, 1);
        ASSERT_EQ(isac_set_rate_and_frame(enc.inst, c.bps, c.frame_ms), 0);
        const std::int16_t largest_payload = c.rate_khz == 32 ? 600 : 400;
        const std::int32_t largest_rate = c.rate_khz == 32 ? 160000 : 53400;
        std::uint8_t out[ISAC_ENCODE_BUFFER_BYTES];
        enc.encode(c.signal(c.rate_khz), nullptr, [&](const Bytes&) {
            const std::int16_t index = enc.inst->lower_encoder.last_bw_index;
            auto payloads = [&] {
                std::vector<Bytes> got;
                for (std::size_t k = 0; k < std::size(kinds); ++k) {
                    const int n = k == 0   ? isac_get_redundant_payload(enc.inst, out)
                                  : k == 3 ? isac_get_payload_at_rate(enc.inst, index, 0, c.bps - 6000, out, 0)
                                           : isac_get_payload_at_rate(enc.inst, index, 0, c.bps, out,
                                                                      static_cast<std::int16_t>(k - 1));
                    got.push_back(n < 0 ? Bytes{} : Bytes(out, out + n));
                }
                return got;
            };
            const std::vector<Bytes> earlier = payloads();
            for (const std::int16_t limit : lowered) {
                if (c.by_rate) {
                    ASSERT_EQ(isac_set_max_rate(enc.inst, limit * 800 / 3), 0);
                } else {
                    ASSERT_EQ(isac_set_max_payload(enc.inst, limit), 0);
                }
                const std::size_t in_force = limit_in_force(*enc.inst, c.frame_ms);
                const std::vector<Bytes> now = payloads();
                for (std::size_t k = 0; k < std::size(kinds); ++k) {
                    const Bytes& e = earlier[k];
                    ASSERT_FALSE(e.empty()) << c.name << ", " << kinds[k];
                    const std::size_t layer = layer_start(e);
                    const auto lower = static_cast<long>(layer > 0 ? layer : e.size());
                    const Outcome o = e.size() <= in_force                         ? WHOLE
                                      : static_cast<std::size_t>(lower) <= in_force ? LOWER_BAND
                                                                                    : NONE;
                    const Bytes want = o == WHOLE ? e : o == LOWER_BAND ? Bytes(e.begin(), e.begin() + lower) : Bytes{};
                    EXPECT_EQ(now[k], want) << c.name << ", limit " << in_force << ", " << kinds[k];
                    ++seen[k][o];
                }
            }
            ASSERT_EQ(isac_set_max_payload(enc.inst, largest_payload), 0);
            ASSERT_EQ(isac_set_max_rate(enc.inst, largest_rate), 0);
        });
    }
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        EXPECT_GT(seen[k][WHOLE], 0) << kinds[k];
        EXPECT_GT(seen[k][LOWER_BAND], 0) << kinds[k];
        EXPECT_GT(seen[k][NONE], 0) << kinds[k];
    }
}

// Redundant payloads are decoded with the redundant flag, which undoes their
// reduction once; an at-rate payload keeps its level by moving gains and
// spectrum together, and a packet fitted to its limit by re-scaling is
// re-coded from what it carries, not from the gains before the re-scaling.
// Each payload decodes at the level of the packet it stands for, in either
// band and asked for either way.
TEST(IsacReencode, PayloadsDecodeAtTheLevelOfTheirPacket) {
    struct Case {
        const char* name;
        int rate_khz;
        std::int32_t bps;
        std::int16_t frame_ms;
        std::int16_t max_payload;  // 0: the default
        double hz;                 // a tone of this frequency, or 0 for speech
    };
    const Case cases[] = {
        {"12 kHz tone, 16 kHz upper band", 32, 56000, 30, 0, 12000},
        {"10 kHz tone, 12 kHz upper band", 32, 45000, 30, 0, 10000},
        {"1 kHz tone, with an upper band", 32, 56000, 30, 0, 1000},
        {"1 kHz tone at 16 kHz", 16, 32000, 30, 0, 1000},
        {"speech, 60 ms packets fitted to 240 bytes", 16, 32000, 60, 240, 0},
    };
    for (const Case& c : cases) {
        Encoder enc(c.rate_khz, 1);
        ASSERT_EQ(isac_set_rate_and_frame(enc.inst, c.bps, c.frame_ms), 0);
        if (c.max_payload) {
            ASSERT_EQ(isac_set_max_payload(enc.inst, c.max_payload), 0);
        }
        const Pcm x = c.hz > 0 ? tone(static_cast<std::size_t>(c.rate_khz * 1500), c.rate_khz, c.hz, 1000.0)
                               : testsupport::speech16k(4.0);
        std::vector<Bytes> redundant, at_rate[2];
        const std::vector<Bytes> packets = enc.encode(x, &redundant, [&](const Bytes&) {
            std::uint8_t out[ISAC_ENCODE_BUFFER_BYTES];
            for (const std::int16_t flag : {0, 1}) {
                const int m = isac_get_payload_at_rate(enc.inst, 5, 0, c.bps, out, flag);
                ASSERT_GT(m, 0);
                at_rate[flag].emplace_back(out, out + m);
            }
        });
        ASSERT_EQ(redundant.size(), packets.size());
        const std::size_t from = static_cast<std::size_t>(c.rate_khz * 300);
        const double level = level_db(decode(packets, c.rate_khz), from);
        EXPECT_NEAR(level, level_db(x, from), 3.0) << c.name;
        EXPECT_NEAR(level_db(decode(redundant, c.rate_khz, true), from), level, 1.0) << c.name << ", redundant";
        EXPECT_NEAR(level_db(decode(at_rate[0], c.rate_khz), from), level, 1.0) << c.name << ", at rate";
        EXPECT_NEAR(level_db(decode(at_rate[1], c.rate_khz, true), from), level, 1.0) << c.name
                                                                                     << ", at rate, redundant";
    }
}

// Whether the twelve lower-band gains (six of the low half-band's sub-frames,
// then six of the high) make coefficients the gain table holds, each within
// half a step of its nearest level rather than cut off at an end.
bool gains_within_table(const double* gains) {
    double g[12], coefs[12];
    for (int s = 0; s < 6; ++s) {
        g[2 * s] = (std::log(gains[s]) - ISAC_LPC_GAIN_MEANS[0][2 * s]) * 4.0;
        g[2 * s + 1] = (std::log(gains[6 + s]) - ISAC_LPC_GAIN_MEANS[0][2 * s + 1]) * 4.0;
    }
    isac_klt_forward(g, 2, ISAC_LPC_GAIN_T1[0], ISAC_LPC_GAIN_T2[0], coefs);
    for (int q = 0; q < 12; ++q) {
        const double* levels = ISAC_LPC_GAIN_LEVELS + ISAC_LPC_GAIN_COEF_OFFSET[0][q];
        const int last = ISAC_LPC_GAIN_QMAX[q];
        if (last == 0) continue;
        if (coefs[q] < levels[0] - (levels[1] - levels[0]) / 2 ||
            coefs[q] > levels[last] + (levels[last] - levels[last - 1]) / 2)
            return false;
    }
    return true;
}

// Full-scale broadband input: the gains it wants, and those of its redundant
// payload at 0.4 of the gains it carries, lie within the gain table at every
// target, so the bit rate follows the target and a redundant payload does
// not lose level to gains that could go no lower. (White noise at the
// lower SNR of its redundant payload comes out somewhat louder: its coding
// noise is then about as loud as the noise itself. The upper band's gain
// quantiser is fixed by the format and ends short of such input.)
TEST(IsacEncode, FullScaleBroadbandInputStaysWithinTheGainTables) {
    struct Case {
        int rate_khz;
        std::int32_t bps;
        double lower_band_bps;  // the lower band's share of the target
    };
    const Case cases[] = {{16, 10000, 10000}, {16, 16000, 16000}, {16, 32000, 32000}, {32, 56000, 32000}};
    double lower_rate[std::size(cases)];
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        Encoder enc(c.rate_khz, 1);
        ASSERT_EQ(isac_set_rate_and_frame(enc.inst, c.bps, 30), 0);
        const Pcm x = full_scale_noise(static_cast<std::size_t>(c.rate_khz * 1000 * 2), 1);
        std::vector<Bytes> redundant;
        std::size_t lower_bytes = 0;
        int outside = 0;
        const std::vector<Bytes> packets = enc.encode(x, &redundant, [&](const Bytes& packet) {
            const std::size_t layer = layer_start(packet);
            lower_bytes += layer > 0 ? layer : packet.size();
            // The gains as analysed, before any re-scaling, and those the
            // redundant payload asks for.
            const IsacSavedLowerBandParameters& saved = enc.inst->lower_encoder.saved;
            double analysed[12], reduced[12];
            for (int s = 0; s < 6; ++s) {
                analysed[s] = saved.lpc_lo[0][13 * s];
                analysed[6 + s] = saved.lpc_hi[0][7 * s];
            }
            isac_dequantize_lpc_lower_gains(0, saved.lpc_gain_index[0], reduced);
            for (double& g : reduced) g *= 0.4;
            outside += !gains_within_table(analysed) + !gains_within_table(reduced);
        });
        ASSERT_EQ(packets.size(), 66u);
        ASSERT_EQ(redundant.size(), packets.size());
        EXPECT_EQ(outside, 0) << c.rate_khz << " kHz, " << c.bps;
        lower_rate[k] = static_cast<double>(lower_bytes) * 8.0 / (static_cast<double>(packets.size()) * 0.03);
        EXPECT_LT(lower_rate[k], c.lower_band_bps) << c.rate_khz << " kHz, " << c.bps;
        const double level = level_db(decode(packets, c.rate_khz));
        const double redundant_level = level_db(decode(redundant, c.rate_khz, true));
        EXPECT_GT(redundant_level, level - 1.0) << c.rate_khz << " kHz, " << c.bps;
        EXPECT_LT(redundant_level, level + 3.5) << c.rate_khz << " kHz, " << c.bps;
    }
    EXPECT_LT(lower_rate[0] * 1.5, lower_rate[2]);
}

// The payloads `make quality` measures: at a fixed rate in the
// channel-independent mode, 30 ms packets without fill; in the
// channel-adaptive mode from the same bottleneck, packets whose length its
// rate control chooses (60 ms below 18 kbit/s) and the start-up fill.
TEST(IsacPayloadMaker, FixedRateOrAdaptiveAsAsked) {
    const Pcm speech = testsupport::speech16k(2.0);
    IsacInstance* dec = nullptr;
    ASSERT_EQ(isac_create(&dec), 0);
    ASSERT_EQ(isac_decoder_init(dec), 0);
    auto frame_lengths = [&](const std::vector<Bytes>& packets) {
        std::vector<int> out;
        for (const Bytes& p : packets) {
            std::int16_t samples = 0;
            EXPECT_EQ(isac_read_frame_length(dec, p.data(), &samples, static_cast<std::int16_t>(p.size())), 0);
            out.push_back(samples);
        }
        return out;
    };
    const auto fixed = codec_payloads::isac_packets(speech, 16000, 16000, false);
    const auto adaptive = codec_payloads::isac_packets(speech, 16000, 16000, true);
    const auto fixed_lengths = frame_lengths(fixed);
    EXPECT_EQ(fixed_lengths, std::vector<int>(fixed.size(), 480));
    const auto adaptive_lengths = frame_lengths(adaptive);
    EXPECT_EQ(std::count(adaptive_lengths.begin(), adaptive_lengths.end(), 960),
              static_cast<long>(adaptive.size()) - 1);
    // Packets 11 to 15 of the adaptive mode are filled up to its start-up
    // minimum of 20000 bit/s (150 bytes a 60 ms packet).
    for (std::size_t i = 10; i < 15; ++i) EXPECT_GE(adaptive[i].size(), 150u) << i;
    isac_free(dec);
}

// ---------------------------------------------------------------------------

TEST(IsacEncodeHostileInput, PacketsStayWithinTheLimitsAndDecode) {
    struct Signal {
        const char* name;
        std::int16_t (*sample)(std::size_t i, std::mt19937& rng);
    };
    const Signal signals[] = {
        {"silence", [](std::size_t, std::mt19937&) -> std::int16_t { return 0; }},
        {"full-scale dc", [](std::size_t, std::mt19937&) -> std::int16_t { return -32768; }},
        {"square", [](std::size_t i, std::mt19937&) -> std::int16_t { return (i / 40) % 2 ? 32767 : -32768; }},
        {"nyquist", [](std::size_t i, std::mt19937&) -> std::int16_t { return i % 2 ? 32767 : -32768; }},
        {"noise",
         [](std::size_t, std::mt19937& rng) -> std::int16_t {
             return static_cast<std::int16_t>(static_cast<int>(rng() % 65536) - 32768);
         }},
        {"clicks", [](std::size_t i, std::mt19937&) -> std::int16_t { return i % 613 == 0 ? 32767 : 0; }},
    };
    for (const Signal& s : signals) {
        for (std::int16_t mode : {0, 1}) {
            Encoder enc(32, mode);
            if (mode == 1) {
                ASSERT_EQ(isac_set_rate_and_frame(enc.inst, 56000, 30), 0);
            }
            ASSERT_EQ(isac_set_max_payload(enc.inst, 120), 0);
            std::mt19937 rng(3);
            Pcm x(320 * 30);
            for (std::size_t i = 0; i < x.size(); ++i) x[i] = s.sample(i, rng);
            std::vector<Bytes> redundant;
            const auto packets = enc.encode(x, &redundant);
            EXPECT_EQ(packets.size(), 10u) << s.name << " mode " << mode;
            for (const Bytes& p : packets) EXPECT_LE(p.size(), 120u) << s.name << " mode " << mode;
            EXPECT_EQ(decode(packets, 32).size(), packets.size() * 960) << s.name << " mode " << mode;
            EXPECT_EQ(decode(redundant, 32, true).size(), redundant.size() * 960) << s.name;
        }
    }
}

}  // namespace
