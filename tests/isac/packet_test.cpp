// Packet decoding through the instance interface, with packets made by the
// codec's encoder from real speech.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "codec/isac/internal.h"
#include "codec/isac/isac.h"
#include "tests/isac/isac_test_util.h"
#include "tests/support/support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using isactest::layer_start;

// Owns one decoder instance and an output buffer for the tests below. A test calls make for a
// decoder at a given rate, and may call it again to start over without any state from earlier
// packets.
class IsacDecoder : public ::testing::Test {
protected:
    void make(int rate_khz) {
        // Frees the previous instance first, as isac_create overwrites the pointer.
        if (inst_) isac_free(inst_);
        ASSERT_EQ(isac_create(&inst_), 0);
        ASSERT_EQ(isac_set_decoder_rate(inst_, rate_khz), 0);
        ASSERT_EQ(isac_decoder_init(inst_), 0);
    }
    void TearDown() override {
        if (inst_) isac_free(inst_);
    }
    int decode(const Bytes& p) {
        std::int16_t type = -1;
        // Refilled before every call, so any sample that is no longer 12345 was written by this
        // decode. Tests use this to check that nothing lies beyond the returned count.
        out_.assign(4096, 12345);
        return isac_decode(inst_, p.data(), static_cast<std::int16_t>(p.size()), out_.data(), &type);
    }

    IsacInstance* inst_ = nullptr;
    std::vector<std::int16_t> out_;
};

// Packets of speech from the encoder in the channel-independent mode.
std::vector<Bytes> encode(const std::vector<std::int16_t>& speech, int rate_khz, int bps,
                          int frame_ms, std::size_t count) {
    IsacInstance* enc = nullptr;
    isac_create(&enc);
    isac_set_encoder_rate(enc, rate_khz);
    isac_encoder_init(enc, 1);
    // Rate and frame length are set after initialisation, while the sampling rate has to be given
    // before it.
    EXPECT_EQ(isac_set_rate_and_frame(enc, bps, static_cast<std::int16_t>(frame_ms)), 0);
    std::vector<Bytes> out;
    std::uint8_t packet[ISAC_ENCODE_BUFFER_BYTES];
    const auto step = static_cast<std::size_t>(rate_khz * 10);
    // Ends as soon as enough packets exist; the check on the size after the loop shows when the
    // speech was too short for that.
    for (std::size_t at = 0; at + step <= speech.size() && out.size() < count; at += step) {
        const int n = isac_encode(enc, &speech[at], packet);
        EXPECT_GE(n, 0);
        if (n > 0) out.emplace_back(packet, packet + n);
    }
    isac_free(enc);
    EXPECT_EQ(out.size(), count);
    return out;
}

// Packets of 16 kHz speech, `frames` 30 ms frames each.
std::vector<Bytes> lower_packets(int count, int frames) {
    // Adds 0.1 s to the length of the frames, so that the encoder has some input to spare. Four
    // packets of two frames take 0.34 s of speech.
    const auto speech = testsupport::speech16k(0.03 * frames * count + 0.1);
    return encode(speech, 16, 32000, 30 * frames, static_cast<std::size_t>(count));
}

// 32 kHz packets with an upper band of 12 or 16 kHz.
std::vector<Bytes> upper_packets(int count, int khz) {
    const auto speech = testsupport::speech_at(32000, 0.03 * count + 0.1);
    // The bit rate selects the bandwidth: 45000 bit/s gives the 12 kHz upper band, 56000 the 16
    // kHz one.
    return encode(speech, 32, khz == 12 ? 45000 : 56000, 30, static_cast<std::size_t>(count));
}

TEST_F(IsacDecoder, CreatePresetsAndRefusesEarlyDecode) {
    // Does not use make, since that would initialise the decoder; here decoding must fail with
    // 6610 because this step is missing. TearDown still frees the instance.
    ASSERT_EQ(isac_create(&inst_), 0);
    EXPECT_EQ(isac_get_decoder_rate(inst_), 16);
    EXPECT_EQ(isac_get_encoder_rate(inst_), 16);
    const Bytes p = lower_packets(1, 1)[0];
    EXPECT_EQ(decode(p), -1);
    EXPECT_EQ(isac_get_error_code(inst_), 6610);
    EXPECT_EQ(isac_set_decoder_rate(inst_, 8), -1);
    EXPECT_EQ(isac_get_error_code(inst_), 6050);
    // The version string needs six bytes with its terminator.
    char version[8];
    EXPECT_EQ(isac_get_version(version), 0);
    EXPECT_STREQ(version, "4.3.0");
}

// The sample count is the rate in kHz times 30 ms times the frames: 32 * 30 * 2 = 1920.
struct SizeCase {
    int rate;
    int frames;
    int samples;
};

// Adds the size case to the decoder fixture, so make, decode and out_ are available in the
// parameterised test.
class IsacPacketSize : public IsacDecoder, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(IsacPacketSize, DecodesToTheExpectedSampleCount) {
    const auto c = GetParam();
    make(c.rate);
    for (const Bytes& p : lower_packets(4, c.frames)) {
        EXPECT_EQ(decode(p), c.samples);
        for (int i = c.samples; i < 4096; ++i) ASSERT_EQ(out_[i], 12345);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, IsacPacketSize,
                         ::testing::Values(SizeCase{16, 1, 480}, SizeCase{16, 2, 960},
                                           SizeCase{32, 1, 960}, SizeCase{32, 2, 1920}));

TEST_F(IsacDecoder, DecodedSpeechFollowsTheInput) {
    make(16);
    const auto speech = testsupport::speech16k(3.0);
    std::vector<std::int16_t> decoded;
    // 95 packets of 30 ms use 2.85 of the 3 seconds.
    for (const Bytes& p : encode(speech, 16, 32000, 30, 95)) {
        ASSERT_EQ(decode(p), 480);
        decoded.insert(decoded.end(), out_.begin(), out_.begin() + 480);
    }
    // The filter banks are all-pass pairs that reshape the waveform, so
    // compare the short-time level (log energy per 10 ms) and the overall level.
    std::vector<double> a, b;
    double ea_total = 0, eb_total = 0;
    // Skips the first 60 ms, where the codec is still starting up, then goes on in blocks of 160
    // samples.
    for (std::size_t k = 960; k + 160 <= decoded.size(); k += 160) {
        double ea = 0, eb = 0;
        for (int i = 0; i < 160; ++i) {
            ea += double(speech[k + i]) * speech[k + i];
            eb += double(decoded[k + i]) * decoded[k + i];
        }
        // The added 1 keeps the logarithm finite in a silent block.
        a.push_back(std::log(ea + 1.0));
        b.push_back(std::log(eb + 1.0));
        ea_total += ea;
        eb_total += eb;
    }
    double ma = 0, mb = 0;
    // Removing the mean of each series makes the correlation independent of a constant difference
    // in level, which is tested on its own below.
    for (std::size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
    ma /= static_cast<double>(a.size());
    mb /= static_cast<double>(b.size());
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        xy += (a[i] - ma) * (b[i] - mb);
        xx += (a[i] - ma) * (a[i] - ma);
        yy += (b[i] - mb) * (b[i] - mb);
    }
    EXPECT_GT(xy / std::sqrt(xx * yy), 0.85);
    // The root of the energy ratio is an amplitude ratio, so the limits 0.5 and 2.0 allow about 6
    // dB either way.
    const double level = std::sqrt(eb_total / ea_total);
    EXPECT_GT(level, 0.5);
    EXPECT_LT(level, 2.0);
}

TEST_F(IsacDecoder, DecodingIsDeterministic) {
    const auto packets = lower_packets(5, 1);
    std::vector<std::int16_t> first, second;
    for (int run = 0; run < 2; ++run) {
        // A new instance for each run: the decoder keeps state between packets, so a second pass
        // on the old one could differ.
        make(16);
        auto& dst = run == 0 ? first : second;
        for (const auto& p : packets) {
            ASSERT_EQ(decode(p), 480);
            dst.insert(dst.end(), out_.begin(), out_.begin() + 480);
        }
    }
    EXPECT_EQ(first, second);
}

TEST_F(IsacDecoder, ConcealWritesSilence) {
    make(16);
    std::vector<std::int16_t> buf(4096, 7);
    // One lost frame gives 30 ms of zeros, 480 samples at 16 kHz. The 7 right after them must
    // survive.
    EXPECT_EQ(isac_conceal(inst_, buf.data(), 1), 480);
    EXPECT_EQ(buf[479], 0);
    EXPECT_EQ(buf[480], 7);
    // A request for five frames is limited to two, 960 samples here and 1920 at 32 kHz. A request
    // for none gives 0.
    EXPECT_EQ(isac_conceal(inst_, buf.data(), 5), 960);
    EXPECT_EQ(isac_conceal(inst_, buf.data(), 0), 0);
    make(32);
    std::fill(buf.begin(), buf.end(), 7);
    EXPECT_EQ(isac_conceal(inst_, buf.data(), 1), 960);
    EXPECT_EQ(buf[959], 0);
    EXPECT_EQ(buf[960], 7);
    EXPECT_EQ(isac_conceal(inst_, buf.data(), 5), 1920);
}

TEST_F(IsacDecoder, TrailingBytesMustFormLayers) {
    make(16);
    const Bytes p = lower_packets(1, 1)[0];
    ASSERT_EQ(decode(p), 480);
    struct Case {
        Bytes tail;
        int expected;
    };
    // Each layer starts with a length byte that counts itself, and the chain has to end exactly at
    // the end of the packet. {2, 0x11, 1} is a layer of two bytes and one of a single byte, while
    // {5, 1, 2} claims five bytes with three present.
    const Case cases[] = {
        {{3, 0xAA, 0xBB}, 480},           // one layer ending on the packet's end
        {{2, 0x11, 1}, 480},              // two layers
        {{0}, -1},                        // zero length byte
        {{5, 1, 2}, -1},                  // overruns the packet
        {Bytes(11, 1), -1},               // eleven one-byte layers
        {Bytes(9, 1), 480},               // nine more are fine (ten layers in all)
    };
    for (const auto& c : cases) {
        // A new instance per case is needed because an error code stays readable after later
        // successes, so an old 6730 could hide a wrong one.
        make(16);
        Bytes q = p;
        q.insert(q.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(decode(q), c.expected);
        if (c.expected < 0) {
            EXPECT_EQ(isac_get_error_code(inst_), 6730);
        }
    }
}

TEST_F(IsacDecoder, LongPacketLayersMayLieBeyondTheStreamBuffer) {
    make(16);
    Bytes p = lower_packets(1, 1)[0];
    while (p.size() < 700) {
        const std::size_t room = 700 - p.size();
        // Takes the largest layer that a length byte can describe, or whatever is left. With 600
        // bytes to fill, the layers are 255, 255 and 90, and the packet ends at exactly 700.
        const std::size_t n = room > 255 ? 255 : (room == 1 ? 1 : room);
        p.push_back(static_cast<std::uint8_t>(n));
        for (std::size_t i = 1; i < n; ++i) p.push_back(0x77);
    }
    ASSERT_EQ(p.size(), 700u);
    EXPECT_EQ(decode(p), 480);
}

TEST_F(IsacDecoder, EmptyPacketIsAnError) {
    make(16);
    std::uint8_t b = 0;
    std::int16_t out[960], type;
    // A length of zero must be refused with its own code, 6620, even though the pointer is valid.
    EXPECT_EQ(isac_decode(inst_, &b, 0, out, &type), -1);
    EXPECT_EQ(isac_get_error_code(inst_), 6620);
    // The code stays readable after a later success.
    const Bytes p = lower_packets(1, 1)[0];
    EXPECT_EQ(decode(p), 480);
    EXPECT_EQ(isac_get_error_code(inst_), 6620);
}

TEST_F(IsacDecoder, ZeroBytePacketFailsCleanly) {
    make(32);
    // Here the packet has a byte, so the error differs from the one for an empty packet.
    const Bytes p = {0};
    EXPECT_EQ(decode(p), -1);
    EXPECT_EQ(isac_get_error_code(inst_), 6730);
}

class IsacUpperBand : public IsacDecoder, public ::testing::WithParamInterface<int> {};

TEST_P(IsacUpperBand, LayerDecodesWithUpperBandContent) {
    make(32);
    double upper_energy = 0.0;
    for (const Bytes& p : upper_packets(6, GetParam())) {
        ASSERT_EQ(decode(p), 960);
        for (int i = 0; i < 960; i += 2) upper_energy += std::fabs(double(out_[i]) - out_[i + 1]);
    }
    EXPECT_GT(upper_energy, 0.0);
}

TEST_P(IsacUpperBand, FillRunIsAccepted) {
    // The channel-adaptive mode fills packets 11 to 15 after its init up to
    // its start-up size: a run inside the upper-band layer.
    const auto speech = testsupport::speech_at(32000, 0.5);
    IsacInstance* enc = nullptr;
    isac_create(&enc);
    isac_set_encoder_rate(enc, 32);
    // Mode 0 is the channel-adaptive one, unlike the encode helper above, which uses mode 1. The
    // frame length and rate are therefore set through isac_configure_adaptive.
    isac_encoder_init(enc, 0);
    ASSERT_EQ(isac_configure_adaptive(enc, GetParam() == 12 ? 45000 : 56000, 30, 0), 0);
    make(32);
    std::uint8_t packet[ISAC_ENCODE_BUFFER_BYTES];
    int packets = 0;
    // Half a second holds 50 blocks of 10 ms, enough for 16 frames of 30 ms, so 15 packets fit.
    for (std::size_t at = 0; at + 320 <= speech.size() && packets < 15; at += 320) {
        const int n = isac_encode(enc, &speech[at], packet);
        if (n <= 0) continue;
        EXPECT_EQ(decode(Bytes(packet, packet + n)), 960);
        // Counts before comparing, so the condition holds from the eleventh packet on.
        if (++packets > 10) {
            // 56000 * 0.03 / 8 = 210 bytes. The size is the same for both bandwidths.
            EXPECT_EQ(n, 210);  // 56000 bit/s for 30 ms
        }
    }
    isac_free(enc);
}

TEST_P(IsacUpperBand, SixteenKilohertzDecoderIgnoresTheLayer) {
    make(16);
    // The lower band alone gives 30 ms at 16 kHz, 480 samples, and the layer behind it must not
    // make the packet fail.
    for (const Bytes& p : upper_packets(2, GetParam())) EXPECT_EQ(decode(p), 480);
}

INSTANTIATE_TEST_SUITE_P(Bandwidths, IsacUpperBand, ::testing::Values(12, 16));

TEST_F(IsacDecoder, BadCrcOrShortLayerGivesSilentUpperBand) {
    const auto packets = upper_packets(1, 16);
    const Bytes good = packets[0];
    const std::size_t start = layer_start(good);
    ASSERT_GT(start, 0u);
    Bytes bad_crc = good;
    // Changes one bit of the stored checksum. The length byte still reaches the end of the packet,
    // so the layer chain holds and the packet gives its full 960 samples.
    bad_crc.back() ^= 0x01;
    make(32);
    EXPECT_EQ(decode(bad_crc), 960);
    Bytes lower_only(good.begin(), good.begin() + static_cast<long>(start));
    // A 60 ms lower band with a short (5-byte) fill layer returns 1920 samples.
    const Bytes long_packet = lower_packets(1, 2)[0];
    Bytes with_short = long_packet;
    // The 5 counts itself and the four bytes after it, which is too short for a length, a checksum
    // and any data.
    const Bytes fill = {5, 1, 2, 3, 4};
    with_short.insert(with_short.end(), fill.begin(), fill.end());
    make(32);
    EXPECT_EQ(decode(with_short), 1920);
    // A valid upper-band layer behind a 60 ms lower band is an error.
    Bytes mixed = long_packet;
    // This layer has a valid checksum, so it is not passed over as filling; an upper band goes
    // only with a 30 ms lower band.
    mixed.insert(mixed.end(), good.begin() + static_cast<long>(start), good.end());
    EXPECT_EQ(decode(mixed), -1);
    EXPECT_EQ(isac_get_error_code(inst_), 6730);
}

Bytes strip_layer(const Bytes& p) {
    // Keeps the bytes in front of the layer. layer_start gives 0 when there is none, which would
    // leave an empty packet, so the argument has to contain a layer.
    return Bytes(p.begin(), p.begin() + static_cast<long>(layer_start(p)));
}

TEST_F(IsacDecoder, HangoverSilencesTwelveKilohertzAfterALayerlessPacket) {
    const auto p12 = upper_packets(6, 12);
    const auto p16 = upper_packets(6, 16);
    auto run = [&](const std::vector<Bytes>& seq) {
        // Both sequences start from a new decoder, so differences in the output come from the
        // packets alone.
        make(32);
        std::vector<std::vector<std::int16_t>> outs;
        for (const auto& p : seq) {
            EXPECT_EQ(decode(p), 960);
            outs.emplace_back(out_.begin(), out_.begin() + 960);
        }
        return outs;
    };
    // A layerless packet, a 16 kHz upper band (does not use up the counter),
    // then 12 kHz packets: the first two play a silent upper band, exactly
    // like packets without a layer; the third plays its upper band.
    const auto with = run({strip_layer(p12[0]), p16[1], p12[2], p12[3], p12[4]});
    const auto without =
        run({strip_layer(p12[0]), p16[1], strip_layer(p12[2]), strip_layer(p12[3]), strip_layer(p12[4])});
    // Positions 2 and 3 are the first two 12 kHz packets after the layerless one. Equal samples
    // show that their layers had no effect, and position 4 must differ.
    EXPECT_EQ(with[2], without[2]);
    EXPECT_EQ(with[3], without[3]);
    EXPECT_NE(with[4], without[4]);
}

TEST_F(IsacDecoder, RedundantPayloadDecodes) {
    make(32);
    for (const Bytes& p : upper_packets(3, 12)) {
        std::int16_t type = -1;
        out_.assign(4096, 0);
        // Ordinary packets are passed through the redundant entry point, which must accept them
        // and give the full 30 ms at 32 kHz.
        EXPECT_EQ(isac_decode_redundant(inst_, p.data(), static_cast<std::int16_t>(p.size()),
                                        out_.data(), &type),
                  960);
        EXPECT_EQ(type, 0);
    }
}

TEST_F(IsacDecoder, BandwidthEstimateFromPacketHeader) {
    make(16);
    const Bytes p = lower_packets(1, 1)[0];
    EXPECT_EQ(isac_update_bandwidth_estimate(inst_, p.data(), static_cast<std::int32_t>(p.size()), 1,
                                             480, 480),
              0);
    // Both start at -1, outside the valid range, so the lower bound below also shows that the
    // index was written.
    std::int16_t index = -1, bit = -1;
    EXPECT_EQ(isac_get_downlink_bandwidth_index(inst_, &index, &bit), 0);
    EXPECT_GE(index, 0);
    EXPECT_LE(index, 23);
    // The uplink side needs an initialised encoder.
    EXPECT_EQ(isac_update_uplink_bandwidth(inst_, 3), -1);
    EXPECT_EQ(isac_get_error_code(inst_), 6410);
}

TEST_F(IsacDecoder, CorruptedAndTruncatedPacketsNeverCrash) {
    // The fixed seed makes a failing trial repeatable.
    std::mt19937 rng(2024);
    const auto base16 = lower_packets(6, 1);
    const auto base60 = lower_packets(3, 2);
    const auto base32 = upper_packets(4, 16);
    for (int rate : {16, 32}) {
        make(rate);
        for (int trial = 0; trial < 300; ++trial) {
            // The pool goes by thirds and the kind of damage by fourths. As 3 and 4 share no
            // factor, all 12 combinations occur, 25 times each in 300 trials.
            const auto& pool = trial % 3 == 0 ? base16 : (trial % 3 == 1 ? base60 : base32);
            Bytes p = pool[rng() % pool.size()];
            switch (trial % 4) {
                case 0:  // flip bytes
                    // The mask is 1 to 255 and never 0, so each step really changes the byte it
                    // hits.
                    for (int k = 0; k < 3; ++k) p[rng() % p.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
                    break;
                case 1:  // truncate
                    // Leaves between one byte and the full packet; the empty packet has its own
                    // test.
                    p.resize(1 + rng() % p.size());
                    break;
                case 2:  // random bytes
                    for (auto& b : p) b = static_cast<std::uint8_t>(rng());
                    break;
                default:  // all ones / all zeros
                    // Only trials with a remainder of 3 modulo 4 get here. Modulo 8 they are 3 or
                    // 7, which alternates between 0xFF and 0x00.
                    std::fill(p.begin(), p.end(), trial % 8 < 4 ? 0xFF : 0x00);
                    break;
            }
            const int r = decode(p);
            // A damaged packet may fail or still decode, but the count must be -1 or a real frame
            // size, and the samples after it must stay untouched.
            ASSERT_TRUE(r == -1 || r == 480 || r == 960 || r == 1920) << r;
            if (r > 0) {
                for (int i = r; i < 4096; ++i) ASSERT_EQ(out_[i], 12345);
            }
        }
        // Still decodes good packets afterwards.
        EXPECT_GT(decode(base16[0]), 0);
    }
}

TEST_F(IsacDecoder, HeaderReadersDecodeTheFirstFields) {
    make(32);
    const Bytes p = lower_packets(1, 2)[0];
    std::int16_t samples = 0, index = -1;
    // Reads the length from the packet header without decoding it. The count follows the decoder's
    // rate: two 30 ms frames at 32 kHz are 1920 samples, though the packet was made from 16 kHz
    // speech.
    EXPECT_EQ(isac_read_frame_length(inst_, p.data(), &samples), 0);
    EXPECT_EQ(samples, 1920);
    EXPECT_EQ(isac_read_bandwidth_index(p.data(), &index), 0);
    // The encoder sends the index of a fresh estimator at 16 kHz: 20000 bit/s
    // and a delay bit of 0.
    EXPECT_EQ(index, 7);
    // A one-byte packet: only that byte is read.
    const std::uint8_t one[1] = {p[0]};
    // The last argument is the number of bytes available. The array has a single element, so
    // reading further would leave it.
    EXPECT_EQ(isac_read_frame_length(inst_, one, &samples, 1), 0);
    EXPECT_EQ(samples, 1920);
}

}  // namespace
