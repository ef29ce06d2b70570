// The "silk" conversion end to end: packets of one to three frames, lost
// packets concealed for as many 20 ms frames as the packet before them held,
// every output rate, and the rate check.
#include "tests/support/support.h"
#include "tests/silk/encoder_harness.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

using Pcm = std::vector<std::int16_t>;

// The packets through the decoder directly: every frame of a packet, and as
// many concealed frames for a lost one as the last packet received held.
Pcm decode_directly(const std::vector<Bytes>& packets, int rate)
{
    silktest::Decoder d(rate);
    Pcm out;
    std::size_t last_frames = 1;
    for (const auto& p : packets) {
        if (p.empty()) {
            for (std::size_t i = 0; i < last_frames; ++i) {
                const auto c = d.call(p, 1);
                out.insert(out.end(), c.pcm.begin(), c.pcm.end());
            }
            continue;
        }
        const auto pcm = d.packet(p);
        out.insert(out.end(), pcm.begin(), pcm.end());
        last_frames = pcm.size() / static_cast<std::size_t>(rate / 50);
    }
    return out;
}

struct SilkCase {
    int rate;
    int khz;  // the coded (internal) rate
};

class SilkDriver : public ::testing::TestWithParam<SilkCase> {};

TEST_P(SilkDriver, DecodesEveryFrameAndConcealsLostPackets)
{
    const auto [rate, khz] = GetParam();
    // Packets of one, two and three frames in turn.
    auto packets = silktest::packets_in_turns(speech_at(khz * 1000, 1.2), khz, 32000);
    ASSERT_GE(packets.size(), 12u);
    packets.resize(12);
    packets.insert(packets.begin() + 3, Bytes{});  // after a three-frame packet
    packets.insert(packets.begin() + 6, Bytes{});  // two after a two-frame packet
    packets.insert(packets.begin() + 7, Bytes{});

    ScratchDir dir;
    write_file(dir.path("in"), dump_of(packets));
    RunResult r = run_voipconv({"silk", dir.path("in").string(), dir.path("out").string(), std::to_string(rate)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Pcm got = read_pcm(dir.path("out"));
    EXPECT_EQ(got, decode_directly(packets, rate));
    // 24 frames in the twelve packets, then 3 + 2 + 2 concealed.
    EXPECT_EQ(got.size(), 31u * static_cast<std::size_t>(rate / 50));
}

INSTANTIATE_TEST_SUITE_P(Rates, SilkDriver,
                         ::testing::Values(SilkCase{8000, 8}, SilkCase{12000, 12}, SilkCase{16000, 16},
                                           SilkCase{24000, 24}, SilkCase{8000, 24}, SilkCase{24000, 8}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate) + "from" + std::to_string(info.param.khz);
                         });

TEST(SilkDriver, RejectedRateLeavesNoDestinationAndFails)
{
    ScratchDir dir;
    write_file(dir.path("in"), {});
    RunResult r = run_voipconv({"silk", dir.path("in").string(), dir.path("out").string(), "48000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "sample rate has to be 8000 or 12000 or 16000 or 24000, not 48000\n");
    EXPECT_FALSE(fs::exists(dir.path("out")));
}

}  // namespace
