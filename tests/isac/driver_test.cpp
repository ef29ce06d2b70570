// The "isac" conversion end to end: packets of 30 and 60 ms at both output
// rates, silence for lost packets as long as the last packet received, the
// same for a packet that fails, and the rate check.
#include "tests/isac/isac_test_util.h"
#include "tests/support/support.h"
#include "codec/isac/isac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

using Pcm = std::vector<std::int16_t>;

// The packets through the decoder's calls directly: each packet decoded, and
// a lost one (or one that fails) concealed for as many 30 ms frames as the
// last packet decoded held.
Pcm decode_directly(const std::vector<Bytes>& packets, int rate)
{
    IsacInstance* dec = nullptr;
    EXPECT_EQ(isac_create(&dec), 0);
    EXPECT_EQ(isac_set_decoder_rate(dec, rate / 1000), 0);
    EXPECT_EQ(isac_decoder_init(dec), 0);
    const int frame = rate / 1000 * 30;
    Pcm out;
    std::int16_t block[1920];
    std::int16_t frames = 1;
    for (const auto& p : packets) {
        std::int16_t type = 0;
        const int n = p.empty() ? -1 : isac_decode(dec, p.data(), static_cast<std::int16_t>(p.size()), block, &type);
        if (n < 0) {
            const int concealed = isac_conceal(dec, block, frames);
            EXPECT_EQ(concealed, frames * frame);
            out.insert(out.end(), block, block + std::max(concealed, 0));
            continue;
        }
        out.insert(out.end(), block, block + n);
        if (n > 0)
            frames = static_cast<std::int16_t>(n / frame);
    }
    isac_free(dec);
    return out;
}

class IsacDriver : public ::testing::TestWithParam<int> {};

TEST_P(IsacDriver, DecodesPacketsAndWritesSilenceForLoss)
{
    const int rate = GetParam();
    const int frame = rate / 1000 * 30;  // samples per 30 ms
    const auto speech = speech_at(rate, 0.6);
    // Six packets of 30 ms (with an upper band at 32 kHz), then six of 60 ms
    // (which go without one).
    isactest::Encoder enc(rate / 1000, 1);
    ASSERT_EQ(isac_set_rate_and_frame(enc.inst, rate == 32000 ? 56000 : 32000, 30), 0);
    auto packets = enc.encode(Pcm(speech.begin(), speech.begin() + 6 * frame));
    ASSERT_EQ(isac_set_rate_and_frame(enc.inst, 32000, 60), 0);
    const auto longer = enc.encode(Pcm(speech.begin() + 6 * frame, speech.begin() + 18 * frame));
    ASSERT_EQ(packets.size(), 6u);
    ASSERT_EQ(longer.size(), 6u);
    packets.insert(packets.end(), longer.begin(), longer.end());
    packets.insert(packets.begin() + 4, Bytes{});             // lost after 30 ms: one frame of zeros
    packets.insert(packets.begin() + 9, Bytes{});             // lost after 60 ms: two frames
    packets.insert(packets.begin() + 11, Bytes{0xFF, 0xFF});  // undecodable: as a loss, two frames,
    packets.insert(packets.begin() + 12, Bytes{});            // and the loss after it two frames too

    ScratchDir dir;
    write_file(dir.path("in"), dump_of(packets));
    RunResult r = run_voipconv({"isac", dir.path("in").string(), dir.path("out").string(), std::to_string(rate)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Pcm got = read_pcm(dir.path("out"));
    EXPECT_EQ(got, decode_directly(packets, rate));
    EXPECT_EQ(r.err, "Concealed 1 of the 13 packets in " + dir.path("in").string() +
                         " as lost: the \"isac\" decoder refused it.\n");
    // 6 + 2 * 6 frames in the packets, then 1 + 2 + 2 + 2 concealed.
    ASSERT_EQ(got.size(), 25u * static_cast<std::size_t>(frame));
    const Pcm one_frame_of_zeros(static_cast<std::size_t>(frame), 0);
    for (const int at : {4, 11, 12, 15, 16, 17, 18})
        EXPECT_EQ(Pcm(got.begin() + at * frame, got.begin() + (at + 1) * frame), one_frame_of_zeros) << "frame " << at;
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
