// Bit reader and writer, class layout, index expansion and the frame checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "tests/support/support.h"
#include "tools/encoders/ilbc/mini_encoder.h"

namespace {

// The position counts bits from the most significant end of the current byte, and a read moves
// both the pointer and the position. A read of zero bits returns 0 and must leave the pointer
// where it is.
TEST(FrameBits, ReadTakesBitsAcrossBytesMostSignificantFirst)
{
    const std::uint8_t bytes[3] = {0xAB, 0xCD, 0xEF};
    const std::uint8_t* p = bytes;
    int pos = 6;
    EXPECT_EQ(ilbc_read_bits(&p, &pos, 0), 0);
    EXPECT_EQ(p, bytes);
    // low 2 bits of 0xAB, all of 0xCD, top 2 of 0xEF
    EXPECT_EQ(ilbc_read_bits(&p, &pos, 12), 0b11'11001101'11);
    // 6 + 12 = 18 bits from the start of the buffer, which is two whole bytes and two bits.
    EXPECT_EQ(p, bytes + 2);
    EXPECT_EQ(pos, 2);
}

// Callers need not clear the buffer, because old contents vanish as the writer enters a byte. The
// 0xFF fill would show through if the clearing were missing or came too late.
TEST(FrameBits, WriterZeroesEachByteBeforeItsFirstBit)
{
    std::uint8_t bytes[3] = {0xFF, 0xFF, 0xFF};
    std::uint8_t* p = bytes;
    int pos = 0;
    ilbc_write_bits(&p, 0b101, 3, &pos);
    // Three bits are used, so five of these six ones complete byte 0 and the sixth becomes the top
    // bit of byte 1. The seven zeros after it come from the clearing.
    ilbc_write_bits(&p, 0x3F, 6, &pos);
    EXPECT_EQ(bytes[0], 0b10111111);
    EXPECT_EQ(bytes[1], 0b10000000);
    EXPECT_EQ(bytes[2], 0xFF);  // not reached
}

// The split takes the top 3 of 7 bits and leaves the lower 4; the append shifts the first part up
// by 4 and adds the rest. In numbers, 91 splits into 5 and 11, and 5 * 16 + 11 = 91.
TEST(FrameBits, SplitAndAppendAreInverse)
{
    int value = 0b1011011, first = 0, rest = 0;
    ilbc_split_bits(&value, &first, &rest, 3, 7);
    EXPECT_EQ(first, 0b101);
    EXPECT_EQ(rest, 0b1011);
    int joined = first;
    ilbc_append_bits(&joined, rest, 4);
    EXPECT_EQ(joined, value);
}

struct ExpandRow {
    int compressed;
    int expanded;
};

// The rows sit on the edges of the mapping: 44 to 107 move up by 64, 108 to 127 move up by 128,
// and the neighbours 43 and 128 stay as they are.
class IndexExpansion : public ::testing::TestWithParam<ExpandRow> {};

TEST_P(IndexExpansion, MapsStageTwoAndThreeOfTheFirstSubblock)
{
    const auto row = GetParam();
    // The same value goes into several places to show that just entries 1 and 2 are remapped,
    // while entry 0 and entry 3, the first of the next sub-block, keep theirs.
    int idx[6] = {row.compressed, row.compressed, row.compressed, row.compressed, row.compressed, 0};
    ilbc_expand_cb_indices(idx);
    EXPECT_EQ(idx[0], row.compressed);
    EXPECT_EQ(idx[1], row.expanded);
    EXPECT_EQ(idx[2], row.expanded);
    EXPECT_EQ(idx[3], row.compressed);
    ilbc_compress_cb_indices(idx);
    // Compression can undo the expansion only for inputs below 128. Expanded 128 is ambiguous: it
    // is what 64 turns into (64 + 64), so an input of 128 does not come back.
    if (row.compressed < 128) {
        EXPECT_EQ(idx[1], row.compressed);
        EXPECT_EQ(idx[2], row.compressed);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, IndexExpansion,
                         ::testing::Values(ExpandRow{43, 43}, ExpandRow{44, 108}, ExpandRow{107, 171},
                                           ExpandRow{108, 236}, ExpandRow{127, 255}, ExpandRow{128, 128}));

// Gives each field a random value that fits its width, the sum of its bits over the five classes.
// The start index and the empty bit are random too and may describe an invalid frame, so tests
// that need a decodable frame overwrite both.
IlbcFrameParams random_params(std::mt19937& rng, const IlbcDecoderState& g)
{
    const IlbcBitAllocation& bits = ilbc_bit_allocation(&g);
    auto draw = [&](const std::int32_t w[5]) {
        int total = w[0] + w[1] + w[2] + w[3] + w[4];
        // A field of width 0 gets 0 and takes no number from the generator.
        return total ? static_cast<int>(rng() % (1u << total)) : 0;
    };
    // Zero-filled so that fields the mode does not use have a known value, which a byte comparison
    // of the whole structure relies on.
    IlbcFrameParams p{};
    for (int k = 0; k < 3 * g.lsf_sets; ++k)
        p.lsf[k] = draw(bits.lsf[k]);
    p.start = draw(bits.start);
    p.state_first = draw(bits.state_first);
    p.scale = draw(bits.scale);
    for (int k = 0; k < g.state_short_length; ++k)
        p.state[k] = draw(bits.state_sample);
    for (int k = 0; k < 3; ++k) {
        p.extra_cb_index[k] = draw(bits.extra_cb_index[k]);
        p.extra_cb_gain[k] = draw(bits.extra_cb_gain[k]);
    }
    for (int s = 0; s < g.coded_subblock_count; ++s)
        for (int k = 0; k < 3; ++k) {
            p.cb_index[3 * s + k] = draw(bits.cb_index[s][k]);
            p.cb_gain[3 * s + k] = draw(bits.cb_gain[s][k]);
        }
    p.empty_bit = static_cast<int>(rng() & 1u);
    return p;
}

class FrameLayout : public ::testing::TestWithParam<int> {};

// The class boundaries fix where each field lies in the frame, so a width changed in one place
// shifts what follows. The totals catch a change that does not keep each class at its size.
TEST_P(FrameLayout, ClassesAddUpToTheFrameLength)
{
    IlbcDecoderState g;
    ilbc_decoder_init(&g, GetParam(), 0);
    const IlbcBitAllocation& b = ilbc_bit_allocation(&g);
    int total[5] = {};
    for (int c = 0; c < 5; ++c) {
        // The loops cover all six rows whatever the mode, so rows that a mode does not use must
        // hold zero widths for the totals to match.
        for (int k = 0; k < 6; ++k)
            total[c] += b.lsf[k][c];
        total[c] += b.start[c] + b.state_first[c] + b.scale[c] + g.state_short_length * b.state_sample[c];
        for (int k = 0; k < 3; ++k)
            total[c] += b.extra_cb_index[k][c] + b.extra_cb_gain[k][c];
        for (int s = 0; s < 6; ++s)
            for (int k = 0; k < 3; ++k)
                total[c] += b.cb_index[s][k][c] + b.cb_gain[s][k][c];
    }
    if (GetParam() == 30) {
        EXPECT_EQ(total[0], 64);
        EXPECT_EQ(total[1], 96);
        EXPECT_EQ(total[2], 239);
    } else {
        EXPECT_EQ(total[0], 48);
        EXPECT_EQ(total[1], 64);
        EXPECT_EQ(total[2], 191);
    }
    EXPECT_EQ(total[3] + total[4], 0);
    // The extra 1 is the empty bit: 64 + 96 + 239 + 1 = 400 bits or 50 bytes at 30 ms, and 48 + 64
    // + 191 + 1 = 304 bits or 38 bytes at 20 ms.
    EXPECT_EQ(total[0] + total[1] + total[2] + 1, 8 * g.frame_bytes);
}

TEST_P(FrameLayout, WriterAndUnpackerAgreeOnEveryField)
{
    IlbcDecoderState g;
    ilbc_decoder_init(&g, GetParam(), 0);
    std::mt19937 rng(GetParam());
    for (int trial = 0; trial < 50; ++trial) {
        IlbcFrameParams p = random_params(rng, g);
        // One byte more than the longest frame, so that the guard value has room behind 50 bytes
        // as well.
        std::uint8_t frame[51];
        frame[g.frame_bytes] = 0x5A;
        ilbc_pack_frame(frame, &p, &g);
        EXPECT_EQ(frame[g.frame_bytes], 0x5A);  // exactly frame_bytes written
        // Left uninitialised: the comparison below can hold only if the unpacker sets the unused
        // fields to zero as well.
        IlbcFrameParams back;
        ilbc_unpack_frame(&back, frame, &g);
        EXPECT_EQ(std::memcmp(&p, &back, sizeof p), 0) << "trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, FrameLayout, ::testing::Values(30, 20));

TEST(FrameLayout, StateSampleJoinsItsClassOneAndClassTwoBits)
{
    // A state sample has three bits, the top one in class 1 and the lower two in class 2, so its
    // value is 4 * class1 + class2. Sample 0 becomes 4 + 1 = 5 and sample 57 becomes 4 + 0 = 4.
    IlbcDecoderState g;
    ilbc_decoder_init(&g, 30, 0);
    std::uint8_t frame[50] = {};
    // Class 1 starts at bit 64 with the 58 one-bit pieces; class 2 at bit 160
    // with the 58 two-bit pieces.
    frame[64 / 8] = 0x80;                    // sample 0: class 1 bit = 1
    frame[160 / 8] = 0x40;                   // sample 0: class 2 bits = 01
    // Bit 121 is in byte 15 with mask 0x80 >> 1 = 0x40.
    frame[(64 + 57) / 8] |= 0x80 >> ((64 + 57) % 8);  // sample 57: class 1 bit
    IlbcFrameParams p;
    ilbc_unpack_frame(&p, frame, &g);
    EXPECT_EQ(p.state[0], 5);
    EXPECT_EQ(p.state[57], 4);
    EXPECT_EQ(p.state[1], 0);
}

// A frame failing the checks leaves the decoder exactly where a lost frame would.
struct BadFrameCase {
    int mode;
    int start;  // start index written into the frame, or -1 to keep it
    // A set empty bit is enough to make the frame invalid, even when the start index is good.
    int empty_bit;
};

class FrameChecks : public ::testing::TestWithParam<BadFrameCase> {};

TEST_P(FrameChecks, InvalidFrameIsConcealedLikeALostOne)
{
    const auto c = GetParam();
    auto pcm = testsupport::speech_at(8000, 1.0);
    std::vector<float> speech(pcm.begin(), pcm.end());
    auto stream = mini_encode_signal(speech, c.mode);
    IlbcDecoderState a;
    const int n = ilbc_decoder_init(&a, c.mode, 1);
    const int bytes = a.frame_bytes;
    float out_a[240], out_b[240];
    // Five good frames first, so that concealment has a real past to extend and the two decoders
    // have more than their initial state to disagree on.
    for (int f = 0; f < 5; ++f)
        ilbc_decode_frame(out_a, stream.data() + f * bytes, &a, 1);
    // The copy is taken after the good frames and before the bad one, so both decoders face the
    // sixth frame from the same state.
    IlbcDecoderState b = a;

    IlbcFrameParams p;
    // Starting from the real sixth frame keeps its other fields plausible, so the changed field is
    // what decides the outcome.
    ilbc_unpack_frame(&p, stream.data() + 5 * bytes, &a);
    if (c.start >= 0)
        p.start = c.start;
    p.empty_bit = c.empty_bit;
    std::uint8_t frame[50];
    ilbc_pack_frame(frame, &p, &a);

    ilbc_decode_frame(out_a, frame, &a, 1);
    ilbc_decode_frame(out_b, nullptr, &b, 0);
    EXPECT_EQ(std::memcmp(out_a, out_b, sizeof(float) * n), 0);
    // Comparing the complete state, not only the output, shows that no field of the rejected frame
    // leaked into what later frames will use.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(a.concealed_count, 1);
}

// The decodable start range is 1 to 5 at 30 ms and 1 to 3 at 20 ms, so 0, 6 and 7 fall outside it.
INSTANTIATE_TEST_SUITE_P(Cases, FrameChecks,
                         ::testing::Values(BadFrameCase{30, 0, 0}, BadFrameCase{30, 6, 0}, BadFrameCase{30, 7, 0},
                                           BadFrameCase{30, -1, 1}, BadFrameCase{20, 0, 0},
                                           BadFrameCase{20, -1, 1}));

// Finite output alone would not prove decoding, since a concealed frame is finite too; the zero
// concealment count is what shows that the frame was accepted.
TEST(FrameChecks, EveryStartIndexInRangeDecodes)
{
    for (int mode : {30, 20}) {
        IlbcDecoderState g;
        ilbc_decoder_init(&g, mode, 0);
        std::mt19937 rng(7);
        for (int start = 1; start <= (mode == 30 ? 5 : 3); ++start) {
            for (int first = 0; first < 2; ++first) {
                IlbcFrameParams p = random_params(rng, g);
                p.start = start;
                p.state_first = first;
                p.empty_bit = 0;
                std::uint8_t frame[50];
                ilbc_pack_frame(frame, &p, &g);
                // A fresh decoder for each combination keeps one frame's result from depending on
                // the one before.
                IlbcDecoderState st;
                ilbc_decoder_init(&st, mode, 0);
                float out[240];
                ilbc_decode_frame(out, frame, &st, 1);
                EXPECT_EQ(st.concealed_count, 0) << mode << " " << start;
                EXPECT_EQ(st.previous_enhancer_concealed, 0);
                for (int i = 0; i < st.block_length; ++i)
                    ASSERT_TRUE(std::isfinite(out[i]));
            }
        }
    }
}

// Random bytes, lost frames and both enhancer settings: nothing may read out of
// bounds (run under the sanitizers) or produce non-finite samples, and the lag
// handed to concealment stays in its range.
TEST(Robustness, RandomFramesAndLossesNeverBreakTheDecoder)
{
    std::mt19937 rng(12345);
    for (int mode : {30, 20}) {
        for (int enhancer : {0, 1}) {
            IlbcDecoderState st;
            const int n = ilbc_decoder_init(&st, mode, enhancer);
            float out[240];
            // The state is carried through all 400 frames, so damage done by one frame has time to
            // surface in later ones.
            for (int f = 0; f < 400; ++f) {
                std::uint8_t frame[50];
                for (auto& b : frame)
                    b = static_cast<std::uint8_t>(rng());
                // Mostly plausible frames so that decoding, not only concealment, runs.
                if (rng() % 4 != 0) {
                    // Unpacking, changing two fields and packing again keeps the other random
                    // bits. With three in four frames repaired and four in five delivered, about
                    // 60 percent are sure to pass the checks.
                    IlbcFrameParams p;
                    ilbc_unpack_frame(&p, frame, &st);
                    p.start = 1 + static_cast<int>(rng() % (mode == 30 ? 5 : 3));
                    p.empty_bit = 0;
                    ilbc_pack_frame(frame, &p, &st);
                }
                // One frame in five is lost, whether or not it was repaired above.
                const int present = rng() % 5 != 0;
                ilbc_decode_frame(out, present ? frame : nullptr, &st, present);
                for (int i = 0; i < n; ++i)
                    ASSERT_TRUE(std::isfinite(out[i])) << mode << " " << enhancer << " frame " << f;
                ASSERT_GE(st.last_lag, 20);
                ASSERT_LE(st.last_lag, 119);
            }
        }
    }
}

}  // namespace
