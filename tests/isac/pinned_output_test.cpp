// Exact output of the encoder and the decoder, pinned by hash. The decoder
// and the encoder are tuned for speed without changing a single bit, and this
// is what shows that nothing moved: the committed dump at both rates, and
// recorded speech through the encoder at both rates, in both coding modes,
// with 30 and 60 ms packets, both upper bands, lost and damaged packets and
// the redundant payloads.
//
// A deliberate change of the coded format or of the output changes these
// hashes; each failure prints the new value to put in its row.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/isac/isac.h"
#include "tests/isac/isac_test_util.h"
#include "tests/support/support.h"

using namespace isactest;

namespace {

std::string fnv1a(const std::uint8_t* data, std::size_t n, std::uint64_t h = 14695981039346656037u) {
    for (std::size_t i = 0; i < n; ++i) {
        h ^= data[i];
        h *= 1099511628211u;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

std::string packets_hash(const std::vector<Bytes>& packets) {
    Bytes all;
    for (const Bytes& p : packets) testsupport::append_group(all, p);
    return fnv1a(all.data(), all.size());
}

// The driver's walk (an empty packet is a lost one, a failing packet adds
// nothing), hashed: the samples as little-endian bytes, then the number of
// packets that failed, so that a packet refused where it was decoded before
// (or the reverse) shows.
std::string decoded_hash(const std::vector<Bytes>& packets, int rate_khz, bool redundant = false) {
    IsacInstance* dec = nullptr;
    isac_create(&dec);
    isac_set_decoder_rate(dec, rate_khz);
    isac_decoder_init(dec);
    Bytes all;
    std::int16_t block[1920];
    int failures = 0;
    for (const Bytes& p : packets) {
        std::int16_t type = 0;
        const auto length = static_cast<std::int16_t>(p.size());
        int n;
        if (p.empty())
            n = isac_conceal(dec, block, 1);
        else
            n = redundant ? isac_decode_redundant(dec, p.data(), length, block, &type)
                          : isac_decode(dec, p.data(), length, block, &type);
        if (n < 0) ++failures;
        for (int i = 0; i < n; ++i) {
            all.push_back(static_cast<std::uint8_t>(block[i] & 0xFF));
            all.push_back(static_cast<std::uint8_t>((block[i] >> 8) & 0xFF));
        }
    }
    isac_free(dec);
    all.push_back(static_cast<std::uint8_t>(failures));
    return fnv1a(all.data(), all.size());
}

std::vector<Bytes> read_dump(const Bytes& dump) {
    std::vector<Bytes> packets;
    for (std::size_t pos = 0; pos + 2 <= dump.size();) {
        const std::size_t n = dump[pos] | (dump[pos + 1] << 8);
        pos += 2;
        packets.emplace_back(dump.begin() + static_cast<std::ptrdiff_t>(pos),
                             dump.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    }
    return packets;
}

TEST(IsacPinnedOutput, CommittedDumpAtBothRates) {
    const auto packets = read_dump(testsupport::read_file(ISAC_TEST_DATA "/isac-32000.dump"));
    EXPECT_EQ(decoded_hash(packets, 16), "bc33d8353c70603d");
    EXPECT_EQ(decoded_hash(packets, 32), "99b320b8bece5992");
}

struct Pinned {
    const char* name;
    int rate_khz;
    std::int16_t mode;
    std::int16_t frame_ms;
    std::int32_t bps;
    int lose_every;     // every n-th packet lost (0: none)
    int damage_every;   // one bit flipped, and the packet after it cut short
    const char* packets;
    const char* at16;   // decoded at 16 kHz
    const char* at32;
    const char* redundant;  // the redundant payloads, decoded at the coding rate
};

void PrintTo(const Pinned& c, std::ostream* os) { *os << c.name; }

class IsacPinned : public ::testing::TestWithParam<Pinned> {};

TEST_P(IsacPinned, EncoderAndDecoderOutputKeepTheirHashes) {
    const Pinned& c = GetParam();
    Encoder enc(c.rate_khz, c.mode);
    if (c.mode == 1)
        ASSERT_EQ(isac_set_rate_and_frame(enc.inst, c.bps, c.frame_ms), 0);
    else
        ASSERT_EQ(isac_configure_adaptive(enc.inst, c.bps, c.frame_ms, 1), 0);
    const Pcm speech = c.rate_khz == 16 ? testsupport::speech16k(4.0) : words32k(2.5);
    // The adaptive mode's fill bytes come from std::rand.
    std::srand(1);
    std::vector<Bytes> redundant;
    auto packets = enc.encode(speech, &redundant);
    EXPECT_EQ(packets_hash(packets), c.packets);

    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (c.lose_every && i % static_cast<std::size_t>(c.lose_every) == 3) packets[i].clear();
        if (c.damage_every && i % static_cast<std::size_t>(c.damage_every) == 2 && !packets[i].empty()) {
            Bytes& p = packets[i];
            p[(i * 7) % p.size()] ^= static_cast<std::uint8_t>(1u << (i % 8));
            Bytes& q = packets[i + 1 < packets.size() ? i + 1 : i];
            q.resize(q.size() * 2 / 3);
        }
    }
    EXPECT_EQ(decoded_hash(packets, 16), c.at16);
    EXPECT_EQ(decoded_hash(packets, 32), c.at32);
    EXPECT_EQ(decoded_hash(redundant, c.rate_khz, true), c.redundant);
}

const Pinned PINNED[] = {
    {"Narrow32k", 16, 1, 30, 32000, 0, 0,
     "acdb16c737b24e26", "def82572886ea6b4", "f9fd2e4769b99198", "8624ec2e6a9722c6"},
    {"Narrow20k60msLost", 16, 1, 60, 20000, 5, 0,
     "42d01184fba99d61", "4eae3525d0237376", "5fdfb70201932725", "9bae1ff55ed85c68"},
    {"NarrowAdaptive60msDamaged", 16, 0, 60, 24000, 0, 4,
     "4b6f1baab74011b0", "256b83e833d387b1", "2a2efdcec3714d36", "7b22b33f1659937e"},
    {"Wide32kLowerOnlyLost", 32, 1, 30, 32000, 6, 0,
     "2e413800e9859612", "7315bb29845d3f2e", "454c2b6f080f2fd2", "dac87a9a5efaaa9d"},
    {"Wide45kTwelve", 32, 1, 30, 45000, 0, 0,
     "6feb38758b740c46", "138ba29f3d936a2d", "a1211f234dc845d4", "d30bb3c651b5ed76"},
    {"WideAdaptive56kDamaged", 32, 0, 30, 56000, 7, 5,
     "ab5ced637f1c2573", "7a26546d1d565347", "69747a5b477ec8ea", "4154b0231c22e197"},
};

INSTANTIATE_TEST_SUITE_P(Settings, IsacPinned, ::testing::ValuesIn(PINNED),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
