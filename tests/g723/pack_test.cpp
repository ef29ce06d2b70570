// Frame packing against the unpacker: every field in its place, each frame
// kind reproduced from its unpacked parameters, and the combined gains.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "codec/g723/internal.h"
#include "tests/g723/frames.h"

using namespace g723frames;

namespace {

G723FrameParams unpack(const Frame& frame)
{
    G723FrameParams p{};
    g723_unpack_frame(frame.data(), &p);
    return p;
}

// Random frames of one kind that the unpacker takes as good; an
// untransmitted frame has one form only (its other six bits are ignored).
std::vector<Frame> valid_frames(int kind, int count, std::mt19937& rng)
{
    if (kind == 3) {
        return {Frame{3}};
    }
    std::vector<Frame> frames;
    // Random payloads can hold a lag code above 123 or a gain past its table. Such frames are
    // drawn again until count good ones are collected.
    while (static_cast<int>(frames.size()) < count) {
        Frame f(static_cast<std::size_t>(G723_FRAME_BYTES[kind]));
        for (auto& b : f) {
            b = static_cast<std::uint8_t>(rng());
        }
        // The kind replaces the two lowest bits after the random fill, because the unpacker takes
        // kind and length from them.
        f[0] = static_cast<std::uint8_t>((f[0] & ~3u) | static_cast<unsigned>(kind));
        if (unpack(f).bad_frame == 0) {
            frames.push_back(f);
        }
    }
    return frames;
}

}  // namespace

class G723PackKind : public ::testing::TestWithParam<int> {};

TEST_P(G723PackKind, PackingTheUnpackedParametersGivesTheFrameBack)
{
    const int kind = GetParam();
    // A seed fixed per kind (723 to 726) makes a failing frame come back on the next run.
    std::mt19937 rng(static_cast<unsigned>(723 + kind));
    for (Frame frame : valid_frames(kind, 200, rng)) {
        if (kind == 0) {
            // Byte 12 starts at stream bit 96. The packer writes 0 there, so a random 1 would fail
            // the comparison.
            frame[12] = static_cast<std::uint8_t>(frame[12] & ~1u);  // stream bit 96 is reserved: always 0
        }
        ASSERT_EQ(pack(unpack(frame)), frame);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, G723PackKind, ::testing::Values(0, 1, 2, 3));

TEST(G723Pack, UntransmittedFrameIsOneByte)
{
    std::uint8_t out[24];
    // The 0xEE fill makes a write past the first byte visible.
    std::fill(out, out + 24, 0xEE);
    G723FrameParams p{};
    p.frame_type = G723_FRAME_UNTRANSMITTED;
    p.lsp_index = 0x123456;  // not sent
    EXPECT_EQ(g723_pack_frame(p, out), 1);
    EXPECT_EQ(out[0], 3);
    EXPECT_TRUE(std::all_of(out + 1, out + 24, [](std::uint8_t b) { return b == 0xEE; }));
    EXPECT_EQ(unpack({out[0]}).frame_type, G723_FRAME_UNTRANSMITTED);
}

TEST(G723Pack, CombinedGainCarriesTheTrainFlagOnlyBelowLag58AtTheHighRate)
{
    struct Case {
        int rate;
        int lag;
        int train;
        int acb;
        int fcb;
        int combined;
    };
    // High-rate lags below 58 use 85 rows and carry the flag in bit 11: 2048 + 84 * 24 + 23 =
    // 4087. Otherwise the whole field is the index, up to 169 * 24 + 23 = 4079, even for lag 18 at
    // the low rate. Lag 141 is the longest that unpacks as good.
    for (const Case& c : {Case{0, 57, 1, 84, 23, 4087}, Case{0, 57, 0, 84, 23, 2039}, Case{0, 58, 0, 169, 23, 4079},
                          Case{1, 18, 0, 169, 23, 4079}, Case{0, 141, 0, 0, 0, 0}}) {
        G723FrameParams p{};
        p.frame_type = G723_FRAME_ACTIVE;
        p.rate = c.rate;
        p.olp_lag[0] = p.olp_lag[1] = static_cast<std::int16_t>(c.lag);
        p.lag_offset[0] = p.lag_offset[2] = 1;
        p.train[0] = static_cast<std::int16_t>(c.train);
        p.acb_gain_index[0] = static_cast<std::int16_t>(c.acb);
        p.fcb_gain_index[0] = static_cast<std::int16_t>(c.fcb);
        const Frame frame = pack(p);
        // Stream bits 44 to 55.
        const int field = ((frame[5] >> 4) | (frame[6] << 4)) & 0xFFF;
        // Bit 44 is bit 4 of byte 5, so the low four bits of the field come from the upper half of
        // that byte and the other eight from byte 6.
        EXPECT_EQ(field, c.combined) << c.lag << " " << c.acb;
        const G723FrameParams back = unpack(frame);
        EXPECT_EQ(back.bad_frame, 0);
        EXPECT_EQ(back.olp_lag[0], c.lag);
        EXPECT_EQ(back.train[0], c.train);
        EXPECT_EQ(back.acb_gain_index[0], c.acb);
        EXPECT_EQ(back.fcb_gain_index[0], c.fcb);
    }
}
