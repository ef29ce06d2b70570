// The exact bytes the SILK encoder writes and the decoder produces, pinned by
// hash, so that work on the speed of either cannot change a single bit
// unnoticed.  After a deliberate change of the output, the failure messages
// give the new values for the tables below.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/silk/internal.h"
#include "codec/silk/silk.h"
#include "tests/silk/encoder_harness.h"
#include "tests/support/support.h"

namespace {

using silktest::Bytes;

// 64-bit FNV-1a, continued from `h`.
std::uint64_t fnv1a(const void* data, std::size_t n, std::uint64_t h = 0xcbf29ce484222325ull) {
    const auto* b = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
    return h;
}

std::string hex(std::uint64_t h) {
    char s[17];
    std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(h));
    return s;
}

// Decodes the packets as a receiver would: every `lose`-th one is lost, and
// when `use_fec` is set the redundant copy the next packet carries stands in
// for it.  The hash covers every call's result and samples.
std::string decode_hash(const std::vector<Bytes>& packets, std::int32_t api_rate, std::size_t lose, bool use_fec) {
    silktest::Decoder dec(api_rate);
    std::uint64_t h = fnv1a(nullptr, 0);
    std::int16_t out[1000];
    for (std::size_t p = 0; p < packets.size(); ++p) {
        Bytes packet = packets[p];
        if (lose != 0 && p % lose == lose - 1) {
            packet.clear();
            if (use_fec && p + 1 < packets.size()) packet = silktest::fec_copy(packets[p + 1]);
        }
        const std::int32_t lost = packet.empty() ? 1 : 0;
        std::int32_t allowed = lost ? dec.ctl.packet_frames : 5;
        do {
            std::int16_t n = 0;
            const std::int32_t r = silk_decode_next_frame(dec.st, &dec.ctl, lost, packet.data(),
                                                          static_cast<std::int32_t>(packet.size()), out, &n);
            h = fnv1a(&r, sizeof r, h);
            h = fnv1a(out, n > 0 ? 2 * static_cast<std::size_t>(n) : 0, h);
        } while (dec.ctl.more_frames && --allowed > 0);
    }
    return hex(h);
}

std::vector<Bytes> bundled_packets() {
    const auto dump =
        testsupport::read_file(std::filesystem::path(__FILE__).parent_path() / "data" / "silk-24000.dump");
    std::vector<Bytes> packets;
    for (std::size_t i = 0; i + 2 <= dump.size();) {
        const std::size_t n = dump[i] | dump[i + 1] << 8;
        i += 2;
        packets.emplace_back(dump.begin() + static_cast<long>(i), dump.begin() + static_cast<long>(i + n));
        i += n;
    }
    return packets;
}

// Flips one bit in every third packet and cuts every seventh short, so that
// the range decoder's error paths and the concealment after them are pinned too.
std::vector<Bytes> damaged(std::vector<Bytes> packets) {
    std::uint32_t x = 12345;
    for (std::size_t p = 0; p < packets.size(); ++p) {
        x = x * 1664525u + 1013904223u;
        if (packets[p].empty()) continue;
        if (p % 3 == 1) packets[p][(x >> 8) % packets[p].size()] ^= static_cast<std::uint8_t>(1u << (x >> 29));
        if (p % 7 == 5) packets[p].resize((x >> 4) % packets[p].size());
    }
    return packets;
}

struct BundledCase {
    std::int32_t api_rate;
    std::size_t lose;
    bool damage;
    const char* hash;
};

TEST(SilkOutputPin, BundledDumpDecodesToTheSameSamples) {
    const BundledCase cases[] = {
        {8000, 0, false, "4695c163b4c38f1d"},  {12000, 0, false, "901eb5a0e6e546d3"},
        {16000, 0, false, "a343544c5a71d282"}, {24000, 0, false, "c14357c087e9e8c0"},
        {24000, 5, false, "e96f07ff0901d1b4"}, {16000, 4, false, "2e55cd563c1b6a9a"},
        {24000, 0, true, "1b07fabe7a43f176"},  {8000, 0, true, "fada348bc628e785"},
    };
    const auto packets = bundled_packets();
    const auto bad = damaged(packets);
    for (const BundledCase& c : cases) {
        EXPECT_EQ(decode_hash(c.damage ? bad : packets, c.api_rate, c.lose, false), c.hash)
            << "at " << c.api_rate << " Hz, every " << c.lose << " lost, damaged " << c.damage;
    }
}

struct EncodedCase {
    std::int32_t khz;
    std::int32_t packet_ms;
    std::int32_t bitrate;
    std::int32_t complexity;
    std::int32_t loss_percent;  // with in-band redundancy when above 0
    std::int32_t dtx;
    std::int32_t api_rate;      // of the decoder
    const char* packets_hash;
    const char* output_hash;
};

// Two seconds of speech through the encoder at each internal rate, then
// through the decoder with every fourth packet lost (and replaced by its
// redundant copy where the encoder made one).
TEST(SilkOutputPin, EncoderAndDecoderGiveTheSameBytes) {
    const EncodedCase cases[] = {
        {8, 20, 12000, 0, 0, 0, 8000, "b9cd59fa07602eae", "67f8809c7de3009b"},
        {12, 60, 20000, 1, 10, 0, 12000, "945e51470ca1b99d", "72dbc89e53b02538"},
        {16, 40, 32000, 2, 0, 1, 16000, "4b919174e1a2c2e4", "6d0aa8b89008ee52"},
        {24, 100, 40000, 2, 20, 0, 16000, "2d3a4672278ad5e6", "04cea3372dd84131"},
    };
    for (const EncodedCase& c : cases) {
        const auto pcm = testsupport::speech_at(1000 * c.khz, 2.0);
        silktest::Encoder enc;
        enc.ctl = {1000 * c.khz, 1000 * c.khz, c.khz * c.packet_ms, c.bitrate, c.loss_percent, c.complexity,
                   c.loss_percent > 0 ? 1 : 0, c.dtx};
        std::vector<Bytes> packets;
        std::uint64_t h = fnv1a(nullptr, 0);
        const auto step = static_cast<std::size_t>(enc.ctl.packet_samples);
        for (std::size_t at = 0; at + step <= pcm.size(); at += step) {
            const auto r = enc.encode(pcm, at, enc.ctl.packet_samples);
            ASSERT_EQ(r.code, 0);
            const auto size = static_cast<std::uint32_t>(r.packet.size());
            h = fnv1a(&size, sizeof size, h);
            h = fnv1a(r.packet.data(), r.packet.size(), h);
            packets.push_back(r.packet);
        }
        const std::string where = std::to_string(c.khz) + " kHz, " + std::to_string(c.packet_ms) + " ms";
        if (c.loss_percent > 0) {
            std::size_t copies = 0;
            for (std::size_t p = 4; p < packets.size(); p += 4) copies += !silktest::fec_copy(packets[p]).empty();
            EXPECT_GT(copies, 0u) << where << ": no lost packet has a redundant copy to stand in";
        }
        EXPECT_EQ(hex(h), c.packets_hash) << where;
        EXPECT_EQ(decode_hash(packets, c.api_rate, 4, c.loss_percent > 0), c.output_hash) << where;
    }
}

}  // namespace
