// The "isac" conversion end to end: packets at both output rates, silence for
// lost packets, nothing for a packet that fails, and the rate check.
#include "frontend/formats.h"
#include "tests/support/format_decode.h"
#include "tests/support/support.h"
#include "codec/isac/isac.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

class IsacDriver : public ::testing::TestWithParam<int> {};

TEST_P(IsacDriver, DecodesPacketsAndWritesSilenceForLoss)
{
    const int rate = GetParam();
    const int frame = rate / 1000 * 30;  // samples per 30 ms
    const auto speech = speech_at(rate, 0.5);
    IsacInstance* enc = nullptr;
    isac_create(&enc);
    isac_set_encoder_rate(enc, rate / 1000);
    isac_encoder_init(enc, 1);
    isac_set_rate_and_frame(enc, rate == 32000 ? 56000 : 32000, 30);
    std::vector<Bytes> packets;
    std::uint8_t packet[ISAC_ENCODE_BUFFER_BYTES];
    for (int at = 0; packets.size() < 12; at += rate / 100) {
        const int n = isac_encode(enc, &speech[static_cast<std::size_t>(at)], packet);
        ASSERT_GE(n, 0);
        if (n > 0)
            packets.emplace_back(packet, packet + n);
    }
    isac_free(enc);
    packets.insert(packets.begin() + 4, Bytes{});            // lost: 30 ms of zeros
    packets.insert(packets.begin() + 8, Bytes{0xFF, 0xFF});  // undecodable: nothing written

    ScratchDir dir;
    write_file(dir.path("in"), dump_of(packets));
    RunResult r = run_voipconv({"isac", dir.path("in").string(), dir.path("out").string(), std::to_string(rate)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Pcm got = read_pcm(dir.path("out"));
    EXPECT_EQ(got, decode_directly(ISAC_FORMAT, rate, packets));
    ASSERT_EQ(got.size(), 13u * static_cast<std::size_t>(frame));
    EXPECT_EQ(Pcm(got.begin() + 4 * frame, got.begin() + 5 * frame), Pcm(static_cast<std::size_t>(frame), 0));
}

INSTANTIATE_TEST_SUITE_P(Rates, IsacDriver, ::testing::Values(16000, 32000));

TEST(IsacDriver, RejectedRateLeavesNoDestinationAndFails)
{
    ScratchDir dir;
    write_file(dir.path("in"), {});
    RunResult r = run_voipconv({"isac", dir.path("in").string(), dir.path("out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "sample rate has to be 16000 or 32000, not 8000\n");
    EXPECT_FALSE(fs::exists(dir.path("out")));
}

}  // namespace
