// Frame unpacking: bit order, frame kinds and lengths, range checks and the
// derived gain and position values.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codec/g723/internal.h"
#include "tests/g723/frames.h"

using namespace g723frames;

namespace {

// Unpacks from a heap copy of exactly the frame's bytes, so that a read past
// the frame shows under the address sanitizer.
G723FrameParams unpack(const std::vector<std::uint8_t>& bytes, std::int32_t rate_before = 0)
{
    // g723_unpack_frame is given no length and goes by the kind in the first byte, so the vector
    // must hold a whole frame of that kind.
    auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    G723FrameParams p{};
    // SID and untransmitted frames carry no rate, so the value placed here must survive the call.
    p.rate = rate_before;
    g723_unpack_frame(copy.get(), &p);
    return p;
}

}  // namespace

TEST(G723Unpack, ReadBitsTakesLeastSignificantBitFirstAndAdvances)
{
    const std::uint8_t data[4] = {0xB4, 0x5A, 0xFF, 0x01};
    const std::uint8_t* pos = data;
    int offset = 0;
    EXPECT_EQ(g723_read_bits(&pos, &offset, 2), 0u);  // bits 0-1 of 0xB4
    EXPECT_EQ(g723_read_bits(&pos, &offset, 0), 0u);
    EXPECT_EQ(pos, data);
    EXPECT_EQ(offset, 2);
    // The read crosses a byte border: the six bits left of 0xB4 form the low part and the bits of
    // the next byte go in above them, giving 0x2AD.
    EXPECT_EQ(g723_read_bits(&pos, &offset, 10), 0x2Du | (0xAu << 6));  // 0xB4 >> 2, then low 4 bits of 0x5A
    EXPECT_EQ(pos, data + 1);
    EXPECT_EQ(offset, 4);
    // The high half of 0x5A comes first, and the result is 0x1FF5. The reads of 2, 10 and 20 bits
    // use up all 32, so the pointer ends just past the array.
    EXPECT_EQ(g723_read_bits(&pos, &offset, 20), 0x5u | (0xFFu << 4) | (0x01u << 12));
    EXPECT_EQ(pos, data + 4);
    EXPECT_EQ(offset, 0);
}

struct KindCase {
    std::vector<std::uint8_t> frame;
    std::int32_t type;
    std::int32_t rate;  // with 1 placed before unpacking
};

class G723FrameKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(G723FrameKind, LowTwoBitsGiveKindAndLength)
{
    const KindCase& c = GetParam();
    // Starting from rate 1 tells the cases apart: a high-rate frame must overwrite it with 0,
    // while SID and untransmitted frames leave it.
    const G723FrameParams p = unpack(c.frame, 1);
    EXPECT_EQ(p.frame_type, c.type);
    EXPECT_EQ(p.rate, c.rate);
    EXPECT_EQ(static_cast<int>(c.frame.size()), G723_FRAME_BYTES[c.frame[0] & 3]);
}

INSTANTIATE_TEST_SUITE_P(Kinds, G723FrameKind,
                         ::testing::Values(KindCase{pack_active(ActiveFields{}), G723_FRAME_ACTIVE, 0},
                                           KindCase{pack_active([] {
                                                        ActiveFields f;
                                                        f.rate = 1;
                                                        return f;
                                                    }()),
                                                    G723_FRAME_ACTIVE, 1},
                                           KindCase{pack_sid(0x123456, 33), G723_FRAME_SID, 1},
                                           KindCase{{0xFF}, G723_FRAME_UNTRANSMITTED, 1}));

TEST(G723Unpack, FieldsLandWhereTheLayoutPutsThem)
{
    ActiveFields f;
    f.lsp = 0xA1B2C3;
    f.lag_code[0] = 100;
    f.lag_code[1] = 7;
    f.offset[0] = 2;
    f.offset[1] = 3;
    f.gain[0] = combined_gain(169, 23);
    f.gain[1] = combined_gain(1, 0);
    f.gain[2] = combined_gain(50, 5, 1);  // lag 25 < 58: 85-row table, train flag
    // 84 * 24 + 23 = 2039 is the largest index of the 85-row table and stays below bit 11, so
    // subframe 3 gets no train flag.
    f.gain[3] = combined_gain(84, 23);
    f.grid[1] = 1;
    f.grid[3] = 1;
    // The index packs four digits with 10, 9, 10 and 9 values: 2430 + 360 + 45 + 6 = 2841. The
    // digits 3, 4, 5 and 6 all differ, so a swap between subframes would show.
    f.position_index = 810 * 3 + 90 * 4 + 9 * 5 + 6;
    f.position[0] = 0xFFFF;
    f.position[1] = 0x2AAA;
    f.position[2] = 0x1234;
    f.position[3] = 0x3FFF;
    f.signs[0] = 0x2A;
    f.signs[1] = 0x15;
    f.signs[2] = 0x3F;
    f.signs[3] = 0x01;
    const G723FrameParams p = unpack(pack_active(f));
    EXPECT_EQ(p.bad_frame, 0);
    EXPECT_EQ(p.lsp_index, 0xA1B2C3);
    EXPECT_EQ(p.olp_lag[0], 118);
    EXPECT_EQ(p.olp_lag[1], 25);
    // Subframes 0 and 2 have no offset field in the frame; unpacking gives them 1, which leaves
    // the lag unchanged.
    const std::int16_t offsets[4] = {1, 2, 1, 3};
    const std::int16_t acb[4] = {169, 1, 50, 84};
    const std::int16_t fcb[4] = {23, 0, 5, 23};
    const std::int16_t train[4] = {0, 0, 1, 0};
    const std::int16_t grid[4] = {0, 1, 0, 1};
    for (int m = 0; m < 4; ++m) {
        EXPECT_EQ(p.lag_offset[m], offsets[m]) << m;
        EXPECT_EQ(p.acb_gain_index[m], acb[m]) << m;
        EXPECT_EQ(p.fcb_gain_index[m], fcb[m]) << m;
        EXPECT_EQ(p.train[m], train[m]) << m;
        EXPECT_EQ(p.grid[m], grid[m]) << m;
        EXPECT_EQ(p.pulse_signs[m], f.signs[m]) << m;
    }
    // Each digit goes above the position bits of its subframe, 16 bits in even and 14 in odd
    // subframes: subframe 1 gets 4 * 16384 + 10922 = 76458.
    EXPECT_EQ(p.pulse_positions[0], 3 * 65536 + 0xFFFF);
    EXPECT_EQ(p.pulse_positions[1], 4 * 16384 + 0x2AAA);
    EXPECT_EQ(p.pulse_positions[2], 5 * 65536 + 0x1234);
    EXPECT_EQ(p.pulse_positions[3], 6 * 16384 + 0x3FFF);
}

TEST(G723Unpack, LowRateFieldsAreTwelveBitPositionsAndFourBitSigns)
{
    ActiveFields f;
    f.rate = 1;
    f.gain[0] = 4079;  // 169 * 24 + 23: the last valid combined gain
    f.lag_code[0] = 0;  // lag 18: no 85-row table at 5.3 kbit/s
    const int positions[4] = {0xFFF, 0x000, 0xABC, 0x123};
    const int signs[4] = {0xF, 0x0, 0x5, 0xA};
    for (int m = 0; m < 4; ++m) {
        f.position[m] = positions[m];
        f.signs[m] = signs[m];
    }
    const G723FrameParams p = unpack(pack_active(f));
    EXPECT_EQ(p.bad_frame, 0);
    EXPECT_EQ(p.rate, 1);
    EXPECT_EQ(p.acb_gain_index[0], 169);
    EXPECT_EQ(p.fcb_gain_index[0], 23);
    // 4079 has bit 11 set, but at this rate that bit belongs to the index, so no train flag comes
    // out.
    EXPECT_EQ(p.train[0], 0);
    for (int m = 0; m < 4; ++m) {
        EXPECT_EQ(p.pulse_positions[m], positions[m]);
        EXPECT_EQ(p.pulse_signs[m], signs[m]);
    }
}

struct BadCase {
    const char* name;
    int rate;
    int lag_code0;
    int lag_code1;
    int subframe;   // where the gain goes
    int gain;
    bool bad;
};

class G723UnpackChecks : public ::testing::TestWithParam<BadCase> {};

TEST_P(G723UnpackChecks, MarksOutOfRangeFramesBad)
{
    const BadCase& c = GetParam();
    ActiveFields f;
    f.rate = c.rate;
    f.lag_code[0] = c.lag_code0;
    f.lag_code[1] = c.lag_code1;
    // The other three gains stay 0, which both tables accept, so only the fields under test can
    // spoil the frame.
    f.gain[c.subframe] = c.gain;
    const G723FrameParams p = unpack(pack_active(f));
    EXPECT_EQ(p.frame_type, G723_FRAME_ACTIVE);
    EXPECT_EQ(p.bad_frame != 0, c.bad);
}

// Lag code 123 is the last one accepted. The gain bound is rows times 24, so 85 * 24 = 2040 and
// 170 * 24 = 4080 are the first values rejected. With 85 rows the flag is taken off first, so 2048
// + 2040 fails just as 2040 does. With second lag code 39, gain 2040 in subframe 3 fails although
// the first lag, 58, would allow it.
INSTANTIATE_TEST_SUITE_P(
    Bounds, G723UnpackChecks,
    ::testing::Values(BadCase{"FirstLag123", 0, 123, 40, 0, 0, false}, BadCase{"FirstLag124", 0, 124, 40, 0, 0, true},
                      BadCase{"FirstLag125", 1, 125, 40, 0, 0, true}, BadCase{"FirstLag126", 0, 126, 40, 0, 0, true},
                      BadCase{"FirstLag127", 1, 127, 40, 0, 0, true}, BadCase{"SecondLag124", 1, 40, 124, 0, 0, true},
                      BadCase{"SecondLag127", 0, 40, 127, 0, 0, true},
                      // Lag 57 (code 39): 85-row bound, 11-bit gain.
                      BadCase{"Lag57Gain2039", 0, 39, 39, 1, 2039, false},
                      BadCase{"Lag57Gain2040", 0, 39, 39, 1, 2040, true},
                      BadCase{"Lag57TrainGain2039", 0, 39, 39, 0, 2048 + 2039, false},
                      BadCase{"Lag57TrainGain2040", 0, 39, 39, 0, 2048 + 2040, true},
                      // Lag 58 (code 40): 170-row bound, 12-bit gain.
                      BadCase{"Lag58Gain2040", 0, 40, 40, 0, 2040, false},
                      BadCase{"Lag58Gain4079", 0, 40, 40, 2, 4079, false},
                      BadCase{"Lag58Gain4080", 0, 40, 40, 3, 4080, true},
                      BadCase{"SecondHalfFollowsSecondLag", 0, 40, 39, 3, 2040, true},
                      BadCase{"LowRateGain4079", 1, 10, 10, 0, 4079, false},
                      BadCase{"LowRateGain4095", 1, 10, 10, 3, 4095, true}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(G723Unpack, TrainFlagComesFromBitElevenOnlyBelowLag58)
{
    ActiveFields f;
    f.lag_code[0] = 39;  // lag 57 for subframes 0 and 1
    f.lag_code[1] = 40;  // lag 58 for subframes 2 and 3
    f.gain[0] = combined_gain(84, 23, 1);
    f.gain[1] = combined_gain(84, 23, 1);
    f.gain[2] = combined_gain(84, 23, 1);  // 4087: index 170 at the 170-row bound
    f.gain[3] = combined_gain(84, 23);
    G723FrameParams p = unpack(pack_active(f));
    EXPECT_EQ(p.frame_type, G723_FRAME_ACTIVE);
    // One gain out of range marks the whole frame, yet the fields of the other subframes are still
    // filled in.
    EXPECT_EQ(p.bad_frame, 1);
    EXPECT_EQ(p.train[0], 1);
    EXPECT_EQ(p.train[1], 1);
    EXPECT_EQ(p.acb_gain_index[1], 84);
    EXPECT_EQ(p.fcb_gain_index[1], 23);

    // 169 * 24 = 4056 also has bit 11 set; at lag 58 that bit stays part of the index.
    f.gain[2] = combined_gain(169, 0);
    p = unpack(pack_active(f));
    EXPECT_EQ(p.bad_frame, 0);
    EXPECT_EQ(p.train[2], 0);
    EXPECT_EQ(p.acb_gain_index[2], 169);
    EXPECT_EQ(p.acb_gain_index[3], 84);
}

TEST(G723Unpack, PositionIndexAbove8099PushesSubframeZeroPastItsLimit)
{
    ActiveFields f;
    // 13 bits reach 8191, but the digits have only 10 * 9 * 10 * 9 = 8100 combinations, so from
    // 8100 on the leading digit comes out as 10.
    f.position_index = 8100;
    f.gain[0] = 4095;  // makes the frame bad; the positions are derived all the same
    const G723FrameParams p = unpack(pack_active(f));
    EXPECT_EQ(p.bad_frame, 1);
    EXPECT_EQ(p.pulse_positions[0], 10 * 65536);
    EXPECT_GE(p.pulse_positions[0], G723_POSITION_LIMIT[0]);
    EXPECT_EQ(p.pulse_positions[1], 0);

    f.position_index = 8191;
    // 8191 = 9 * 910 + 1, so subframe 3 gets the digit 1 and the code 16384.
    EXPECT_EQ(unpack(pack_active(f)).pulse_positions[3], (8191 % 9) * 16384);
}

TEST(G723Unpack, SidFrameCarriesLspAndGainIndex)
{
    // The kind takes 2 bits, the LSP index 24 and the gain index 6, so 63 fills its field.
    const G723FrameParams p = unpack(pack_sid(0xFEDCBA, 63), 1);
    EXPECT_EQ(p.frame_type, G723_FRAME_SID);
    EXPECT_EQ(p.lsp_index, 0xFEDCBA);
    EXPECT_EQ(p.fcb_gain_index[0], 63);
    EXPECT_EQ(p.rate, 1);
}
