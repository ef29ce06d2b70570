// The "siren" conversion end to end: 80-byte frames paired across groups, the
// pending last frame, lost packets concealed as long as the packet before
// them, short groups skipped, rate checks.
#include "codec/g7221/g7221.h"
#include "tests/support/support.h"
#include "tools/encoders/g7221/frame_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

using Pcm = std::vector<std::int16_t>;

// The signal is half a second longer than the frames need, and that lead is skipped: frame i
// starts at rate / 2 + i * step. At 16000 a step is 320 samples, so frame 2 starts at 8000 + 640 =
// 8640. One encoder serves the whole loop, so whatever it carries between calls follows the order
// of the speech.
std::vector<Bytes> speech_frames(int rate, int count)
{
    sirentest::FrameLayout layout;
    layout.sample_rate = rate;
    sirentest::ToyEncoder encoder(layout);
    const int step = rate / 50;
    const auto speech = speech_at(rate, 0.02 * count + 0.5);
    std::vector<Bytes> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(encoder.encode(speech.data() + static_cast<std::size_t>(rate / 2 + i * step)));
    return frames;
}

// The frames decoded one by one; an empty entry is one concealed frame.
Pcm decode_directly(const std::vector<Bytes>& frames, int rate)
{
    // One state runs through the whole list, because a concealed frame depends on what was decoded
    // before it. The list must therefore name frames and losses in the order the driver meets
    // them.
    SirenDecoderState state;
    siren_decoder_init(&state, 32000, rate);
    Pcm out;
    // 640 samples hold 20 ms at 32000, the higher of the tested rates. At 16000 a frame is 320
    // samples, and only the n returned are appended.
    std::int16_t block[640];
    const std::uint8_t none[80] = {};
    for (const auto& f : frames) {
        const int n = f.empty() ? siren_fill_in(&state, block, none, 80)
                                : siren_decode(&state, block, f.data(), static_cast<int>(f.size()));
        out.insert(out.end(), block, block + n);
    }
    return out;
}

class SirenDriver : public ::testing::TestWithParam<int> {};

TEST_P(SirenDriver, PairsFramesAcrossGroupsAndDecodesPendingFrameAtEnd)
{
    const int rate = GetParam();
    const auto f = speech_frames(rate, 6);
    ASSERT_EQ(f[0].size(), 80u);
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    Bytes dump;
    append_lost(dump);                                           // before any packet: one frame
    append_group(dump, f[0]);
    // One byte under a frame. f0 has to stay pending across this group, or the next one could not
    // pair it with f1.
    append_group(dump, Bytes(f[1].begin(), f[1].begin() + 79));  // too short: nothing
    append_group(dump, join({f[1], f[2], Bytes(5, 0xAA)}));       // pairs f0 with f1; trailing bytes skipped
    append_lost(dump);                                           // f2 alone, then two concealed frames
    append_group(dump, join({f[3], f[4]}));                      // pairs f3 with f4
    append_group(dump, f[5]);                                    // pairs f5 with f0
    append_group(dump, f[0]);
    append_group(dump, f[1]);                                    // pending at the end

    ScratchDir dir;
    write_file(dir.path("in"), dump);
    RunResult r = run_voipconv({"siren", dir.path("in").string(), dir.path("out").string(), std::to_string(rate)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Pcm got = read_pcm(dir.path("out"));
    // In dump order: 1 concealed, f0 and f1, f2 with 2 concealed, f3 and f4, f5 and f0, then f1
    // from the end of input, so 1 + 2 + 3 + 2 + 2 + 1 = 11 frames.
    EXPECT_EQ(got, decode_directly({{}, f[0], f[1], f[2], {}, {}, f[3], f[4], f[5], f[0], f[1]}, rate));
    EXPECT_EQ(got.size(), 11u * static_cast<std::size_t>(rate / 50));
}

TEST_P(SirenDriver, LostPacketsAreExactSilenceBeforeAnyPacketAndAfterTheRepeat)
{
    const int rate = GetParam();
    const std::size_t step = static_cast<std::size_t>(rate / 50);
    const struct {
        const char* name;
        bool packet_first;
        // Both fields count in frames; silent_from is the first frame that must be all zeros.
        std::size_t frames, silent_from;
    } cases[] = {
        {"losses only", false, 3, 0},
        // The packet's frame, its repeat, the overlap of the repeat, then silence.
        {"packet then losses", true, 7, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes dump;
        if (c.packet_first)
            append_group(dump, speech_frames(rate, 1)[0]);
        // The packet holds one frame, so each loss adds one frame and dump entries match output
        // frames. After a packet f starts at 1: 6 losses bring the total to 7.
        for (std::size_t f = c.packet_first ? 1 : 0; f < c.frames; ++f)
            append_lost(dump);
        ScratchDir dir;
        write_file(dir.path("in"), dump);
        RunResult r = run_voipconv({"siren", dir.path("in").string(), dir.path("out").string(), std::to_string(rate)});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const Pcm got = read_pcm(dir.path("out"));
        ASSERT_EQ(got.size(), c.frames * step);
        if (c.packet_first) {
            // Frame 1 is the repeat. Without this check, output that fell silent straight after
            // the packet would also pass the test for zeros below.
            EXPECT_TRUE(std::any_of(got.begin() + step, got.begin() + 2 * step, [](auto v) { return v != 0; }));
        }
        EXPECT_TRUE(std::all_of(got.begin() + c.silent_from * step, got.end(), [](auto v) { return v == 0; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, SirenDriver, ::testing::Values(16000, 32000));

TEST(SirenDriver, RejectsRateBeforeOpeningAnything)
{
    ScratchDir dir;
    write_file(dir.path("in"), {});
    // No rate argument is given, so the message shows the 8000 used in its place. The input
    // exists, which leaves the rate as the reason for status 1.
    RunResult r = run_voipconv({"siren", dir.path("in").string(), dir.path("out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error. Sample rate must be 16000 or 32000 and is 8000\n");
    EXPECT_FALSE(fs::exists(dir.path("out")));

    // With a valid rate the missing input is reported instead, and the output must not have been
    // created by then.
    r = run_voipconv({"siren", dir.path("missing").string(), dir.path("out").string(), "16000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error opening for read " + dir.path("missing").string() + ".\n");
    EXPECT_FALSE(fs::exists(dir.path("out")));
}

}  // namespace
