// The "g723" conversion end to end: frames split by their first byte, lost
// packets as silence as long as the last packet, frames that overrun their
// group left out.
#include "codec/g723/g723.h"
#include "tests/support/support.h"
#include "tests/g723/frames.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

using Pcm = std::vector<std::int16_t>;

Pcm convert(const Bytes& dump)
{
    ScratchDir dir;
    write_file(dir.path("in"), dump);
    RunResult r = run_voipconv({"g723", dir.path("in").string(), dir.path("out").string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return read_pcm(dir.path("out"));
}

// The frames decoded one by one with a fresh decoder, post-filter off.
Pcm decode_directly(const std::vector<Bytes>& frames)
{
    alignas(32) G723DecoderState state;
    g723_decoder_init(&state, 0);
    Pcm out;
    std::int16_t block[G723_FRAME_SAMPLES];
    for (const auto& f : frames) {
        if (f.empty()) {
            out.insert(out.end(), G723_FRAME_SAMPLES, 0);
            continue;
        }
        g723_decode_frame(&state, f.data(), 0, block);
        out.insert(out.end(), block, block + G723_FRAME_SAMPLES);
    }
    return out;
}

TEST(G723Driver, SplitsGroupsIntoFramesByTheirFirstByte)
{
    const Bytes fast = g723frames::pack_active(g723frames::voiced_fields(0, 1));
    const Bytes slow = g723frames::pack_active(g723frames::voiced_fields(1, 2));
    const Bytes sid = g723frames::pack_sid(0x123456, 20);
    const Bytes none = g723frames::pack_untransmitted();
    ASSERT_EQ(fast.size(), 24u);
    ASSERT_EQ(slow.size(), 20u);

    Bytes pair = fast;
    pair.insert(pair.end(), slow.begin(), slow.end());
    Bytes dump;
    append_group(dump, pair);      // 44 bytes: two frames
    append_lost(dump);             // 480 zero samples, as long as the packet before
    append_group(dump, sid);
    append_group(dump, none);      // one byte whose low bits are 3
    append_group(dump, Bytes(fast.begin(), fast.end() - 1));  // 23 bytes: nothing
    append_group(dump, fast);

    const Pcm got = convert(dump);
    EXPECT_EQ(got, decode_directly({fast, slow, {}, {}, sid, none, fast}));
    EXPECT_EQ(got.size(), 7u * G723_FRAME_SAMPLES);
}

TEST(G723Driver, OpenFailureIsReportedAsFailure)
{
    ScratchDir dir;
    const auto in = dir.path("missing").string();
    const auto out = dir.path("out").string();
    RunResult r = run_voipconv({"g723", in, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "One of files [" + in + "] [" + out + "] cannot be opened. Failed converting raw to wav\n");
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
