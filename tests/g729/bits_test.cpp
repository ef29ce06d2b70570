// Bit reading, frame unpacking and parity, variant letters and the ITU
// serial bit-word form.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec/g729/internal.h"
#include "tests/g729/frame_packer.h"

namespace {

using g729test::BitPacker;

// These tests compare two ways of writing the same frame. For packed frames, the packer helpers
// lay chosen field values out most significant bit first and the unpacker must return those
// values. For serial frames, bit_words expands packed bytes to one 16-bit word per bit, serial
// puts the sync and count words in front, and g729_serial_to_bitstream must recover the bytes and
// the frame type. Random fields come from a fixed seed, so a failure repeats on every run.
TEST(G729Bits, ReadBitsCrossesByteBoundariesMsbFirst)
{
    const std::uint8_t data[] = {0b10110110, 0b11000001, 0xFF};
    const std::uint8_t* p = data;
    std::int32_t offset = 6;
    EXPECT_EQ(g729_read_bits(&p, &offset, 4), 0b1011u);  // low two of byte 0, high two of byte 1
    EXPECT_EQ(p, data + 1);
    EXPECT_EQ(offset, 2);
    // A width of zero or below reads as 0 and must leave both the pointer and the offset where
    // they were.
    EXPECT_EQ(g729_read_bits(&p, &offset, 0), 0u);
    EXPECT_EQ(g729_read_bits(&p, &offset, -3), 0u);
    EXPECT_EQ(p, data + 1);
    EXPECT_EQ(offset, 2);
    // Six bits are left in byte 1 (000001), then the whole of 0xFF follows. The read ends exactly
    // on a byte edge, so the pointer moves past the last byte and the offset returns to 0 instead
    // of staying at 8.
    EXPECT_EQ(g729_read_bits(&p, &offset, 14), 0b00000111111111u);
    EXPECT_EQ(p, data + 3);
    EXPECT_EQ(offset, 0);
}

TEST(G729Bits, EightyBitFrameEndsAtTheEleventhByte)
{
    std::uint8_t frame[11] = {};
    const std::uint8_t* p = frame;
    std::int32_t offset = 0;
    // These are the 8 kbit/s field widths in order, with the single parity bit after the pitch
    // index. They add up to 80, so the cursor must stop at byte 10 with no bits left over.
    for (int w : {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7})
        g729_read_bits(&p, &offset, w);
    EXPECT_EQ(p, frame + 10);
    EXPECT_EQ(offset, 0);
}

TEST(G729Bits, UnpackReturnsEveryFieldOfEachLayout)
{
    std::mt19937 rng(7);
    // Keeps the low bits of one draw. The width must stay below 32, or the shift is undefined.
    auto r = [&](int bits) { return static_cast<std::uint32_t>(rng() & ((1u << bits) - 1)); };
    for (int round = 0; round < 50; ++round) {
        // A braced list is evaluated from left to right, so the fields get their draws in a fixed
        // order on every compiler.
        g729test::Frame8k f8{r(8), r(10), r(8), r(13), r(4), r(7), r(5), r(13), r(4), r(7)};
        G729FrameParams p;
        g729_unpack_frame(g729test::pack_8k(f8).data(), G729_FRAME_8K, &p);
        EXPECT_EQ(std::vector<std::int32_t>({p.lsp1, p.lsp2, p.p1, p.code[0][0], p.sign[0], p.gain[0], p.p2,
                                             p.code[1][0], p.sign[1], p.gain[1], p.parity_error}),
                  std::vector<std::int32_t>({(int)f8.lsp1, (int)f8.lsp2, (int)f8.p1, (int)f8.c1, (int)f8.s1,
                                             (int)f8.g1, (int)f8.p2, (int)f8.c2, (int)f8.s2, (int)f8.g2, 0}));

        // The ten widths add up to 64 bits, which fills the 8 bytes exactly and leaves no room for
        // a parity bit. The parity error is therefore expected to be 0 here as well.
        g729test::Frame6k4 f6{r(8), r(10), r(8), r(9), r(2), r(6), r(4), r(9), r(2), r(6)};
        const auto b6 = g729test::pack_6k4(f6);
        ASSERT_EQ(b6.size(), 8u);
        g729_unpack_frame(b6.data(), G729_FRAME_6K4, &p);
        EXPECT_EQ(std::vector<std::int32_t>({p.lsp1, p.lsp2, p.p1, p.code[0][0], p.sign[0], p.gain[0], p.p2,
                                             p.code[1][0], p.sign[1], p.gain[1], p.parity_error}),
                  std::vector<std::int32_t>({(int)f6.lsp1, (int)f6.lsp2, (int)f6.p1, (int)f6.c1, (int)f6.s1,
                                             (int)f6.g1, (int)f6.p2, (int)f6.c2, (int)f6.s2, (int)f6.g2, 0}));

        // Header 0 carries 18 LSP bits and five 7-bit codes per subframe. The other headers drop
        // the LSP indices and widen the first two codes to 13 and 10 bits: 44 bits instead of 35,
        // twice, which uses up the same 18 bits. Both layouts thus come to 118 bits in 15 bytes.
        for (std::uint32_t header : {0u, 1u, 2u, 3u}) {
            g729test::Frame11k8 f;
            f.header = header;
            f.lsp1 = r(8);
            f.lsp2 = r(10);
            f.p1 = r(8);
            f.p2 = r(5);
            f.g1 = r(7);
            f.g2 = r(7);
            for (int k = 0; k < 5; ++k) {
                const int w = header == 0 ? 7 : (k == 0 ? 13 : (k == 1 ? 10 : 7));
                f.code1[k] = r(w);
                f.code2[k] = r(w);
            }
            const auto b = g729test::pack_11k8(f);
            ASSERT_EQ(b.size(), 15u);
            g729_unpack_frame(b.data(), G729_FRAME_11K8, &p);
            EXPECT_EQ(p.header, (int)header);
            // With the other headers those bits belong to the wider codes, so there is no LSP
            // index to compare.
            if (header == 0) {
                EXPECT_EQ(p.lsp1, (int)f.lsp1);
                EXPECT_EQ(p.lsp2, (int)f.lsp2);
            }
            EXPECT_EQ(p.p1, (int)f.p1);
            EXPECT_EQ(p.p2, (int)f.p2);
            EXPECT_EQ(p.gain[0], (int)f.g1);
            EXPECT_EQ(p.gain[1], (int)f.g2);
            EXPECT_EQ(p.parity_error, 0);
            for (int k = 0; k < 5; ++k) {
                EXPECT_EQ(p.code[0][k], (int)f.code1[k]);
                EXPECT_EQ(p.code[1][k], (int)f.code2[k]);
            }
        }

        // Each declarator is complete before the next one starts, so these four draws also have a
        // fixed order. The fields take 1 + 5 + 4 + 5 = 15 bits, one short of two bytes.
        const std::uint32_t sw = r(1), first = r(5), second = r(4), energy = r(5);
        g729_unpack_frame(g729test::pack_sid(sw, first, second, energy).data(), G729_FRAME_SID, &p);
        EXPECT_EQ(p.sid_switch, (int)sw);
        EXPECT_EQ(p.sid_first, (int)first);
        EXPECT_EQ(p.sid_second, (int)second);
        EXPECT_EQ(p.sid_energy, (int)energy);
    }
}

// One pitch index p1 with the parity bit p0 sent after it, and the parity_error value the unpacker
// should report for the pair.
struct ParityCase {
    G729FrameType type;
    std::uint32_t p1, p0;
    std::int32_t flag;
};

class G729Parity : public ::testing::TestWithParam<ParityCase> {};

TEST_P(G729Parity, FlagsDamagedPitchIndex)
{
    const ParityCase c = GetParam();
    BitPacker b;
    // Only the pitch index and its parity bit matter, so everything else is zero. At 8 kbit/s they
    // follow 18 LSP bits, and 27 bits are used before the padding. At 11.8 kbit/s a two-bit header
    // of 0 comes first, which makes it 29.
    if (c.type == G729_FRAME_8K) {
        b.put({{0, 18}, {c.p1, 8}, {c.p0, 1}});
        b.put(0, 80 - 27);
    } else {
        b.put({{0, 2}, {0, 18}, {c.p1, 8}, {c.p0, 1}});
        b.put(0, 118 - 29);
    }
    G729FrameParams p;
    g729_unpack_frame(b.bytes().data(), c.type, &p);
    EXPECT_EQ(p.parity_error, c.flag);
}

// The bits that count and the parity bit together must hold an odd number of ones. At 8 kbit/s
// bits 2 to 7 count: 0xFF has six ones there, so p0 must be 1, while 0x04 has one, so p0 must be
// 0. At 11.8 kbit/s bit 1 joins them: 0xFF then has seven ones and p0 must be 0.
INSTANTIATE_TEST_SUITE_P(Cases, G729Parity,
                         ::testing::Values(ParityCase{G729_FRAME_8K, 0xFF, 0, 1},
                                           ParityCase{G729_FRAME_8K, 0xFF, 1, 0},
                                           ParityCase{G729_FRAME_8K, 0x03, 0, 1},  // bits 0, 1 do not count
                                           ParityCase{G729_FRAME_8K, 0x04, 1, 1},
                                           ParityCase{G729_FRAME_11K8, 0xFF, 0, 0},
                                           ParityCase{G729_FRAME_11K8, 0x02, 0, 0},  // bit 1 counts
                                           ParityCase{G729_FRAME_11K8, 0x02, 1, 1}));

TEST(G729Bits, VariantLetters)
{
    struct {
        const char* text;
        int ok;
        G729Variant v;
    } rows[] = {{"A", 1, 1}, {"D", 1, 2}, {"E", 1, 3}, {"I", 1, 4},  {"a", 0, 0},
                {"AB", 0, 0}, {"", 0, 0}, {"B", 0, 0}, {"A ", 0, 0}};
    for (const auto& r : rows) {
        // The value -7 is no variant, so finding it again after a rejected text proves that the
        // output was left alone. Accepted texts are exactly one capital letter; a lower-case
        // letter, a trailing blank or a second letter fails.
        G729Variant v = -7;
        EXPECT_EQ(g729_variant_from_letter(r.text, &v), r.ok) << '"' << r.text << '"';
        EXPECT_EQ(v, r.ok ? r.v : -7) << '"' << r.text << '"';
    }
}

// Serial frame builder: sync, count, then one word per bit.
std::vector<std::uint8_t> serial(std::uint16_t sync, std::int16_t count, const std::vector<std::int16_t>& words)
{
    // The words are copied as they lie in memory, so the serial form here has the byte order of
    // the machine. The header takes 4 bytes and each bit word 2, which gives 10 bytes for three
    // bits.
    std::vector<std::int16_t> all{static_cast<std::int16_t>(sync), count};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<std::uint8_t> bytes(all.size() * 2);
    std::memcpy(bytes.data(), all.data(), bytes.size());
    return bytes;
}

std::vector<std::int16_t> bit_words(const std::vector<std::uint8_t>& packed, int n)
{
    std::vector<std::int16_t> w;
    // The word for bit i comes from byte i / 8, counted from the top: bit 9 is bit 6 of byte 1. A
    // one becomes 0x0081 and a zero 0x007F. n may be smaller than the packed size, which leaves
    // out spare bits at the end.
    for (int i = 0; i < n; ++i)
        w.push_back(((packed[i / 8] >> (7 - i % 8)) & 1) ? 0x0081 : 0x007F);
    return w;
}

TEST(G729Serial, PackBitsLeftAlignsAPartialByte)
{
    const std::vector<std::int16_t> w{0x81, 0x7F, 0x81, 0x81, 0x7F, 0x7F, 0x7F, 0x81, 0x81, 0x7F, 0x81, 0x1234};
    // The output starts as 0xEE to show that whole bytes are written: the four low bits of the
    // second byte must come out cleared. The last word, 0x1234, is neither bit value and has to
    // pack as a zero.
    std::uint8_t out[2] = {0xEE, 0xEE};
    g729_serial_pack_bits(static_cast<std::int16_t>(w.size()), w.data(), out);
    EXPECT_EQ(out[0], 0b10110001);
    EXPECT_EQ(out[1], 0b10100000);
}

TEST(G729Serial, NextFrameStepsOverWholeFramesOnly)
{
    const auto frame = serial(G729_SERIAL_SYNC, 3, {0x81, 0x7F, 0x81});
    std::vector<std::uint8_t> buffer = frame;
    buffer.insert(buffer.end(), frame.begin(), frame.end());
    const std::uint8_t* cursor = buffer.data();
    const std::uint8_t* start = nullptr;
    std::int32_t remaining = static_cast<std::int32_t>(buffer.size()) - 1;  // the second frame is cut
    EXPECT_EQ(g729_serial_next_frame(&start, &cursor, &remaining), 10);
    EXPECT_EQ(start, buffer.data());
    EXPECT_EQ(cursor, buffer.data() + 10);
    EXPECT_EQ(remaining, 9);
    // The header of the second frame asks for 6 bytes of bit words and only 5 are there. The call
    // returns 0 and leaves the cursor on that header, but the remaining count has already lost the
    // header, so it no longer matches the cursor.
    EXPECT_EQ(g729_serial_next_frame(&start, &cursor, &remaining), 0);
    EXPECT_EQ(start, buffer.data() + 10);
    EXPECT_EQ(cursor, buffer.data() + 10);
    EXPECT_EQ(remaining, 5);  // reduced by the 4 header bytes

    // With fewer than 4 bytes there is no complete header to read, and the count stays untouched.
    remaining = 3;
    EXPECT_EQ(g729_serial_next_frame(&start, &cursor, &remaining), 0);
    EXPECT_EQ(remaining, 3);

    // A negative count must not step the cursor backwards; it is handled like a frame that does
    // not fit.
    const auto negative = serial(G729_SERIAL_SYNC, -4, {});
    cursor = negative.data();
    remaining = 4;
    EXPECT_EQ(g729_serial_next_frame(&start, &cursor, &remaining), 0);
    EXPECT_EQ(cursor, negative.data());
}

TEST(G729Serial, FrameTypesFromTheSerialForm)
{
    g729test::Frame8k f{0xAB, 0x155, 0x66, 0x1357, 0x9, 0x55, 0x1B, 0x0F0F, 0x6, 0x2A};
    const auto packed8 = g729test::pack_8k(f);
    auto words8 = bit_words(packed8, 80);

    struct Row {
        const char* what;
        std::vector<std::uint8_t> frame;
        G729FrameType type;
    };
    // One zero word among 80 good ones is enough to mark the whole frame as erased.
    auto with_zero = words8;
    with_zero[33] = 0;
    std::vector<std::int16_t> forty(40, 0x81);
    // A wrong sync word erases a frame whose bits are otherwise good, while a count that matches
    // no frame size, such as 40, 0 or -2, reads as an untransmitted frame.
    std::vector<Row> rows{
        {"bad sync", serial(0x6B20, 80, words8), G729_FRAME_ERASED},
        {"count 0", serial(G729_SERIAL_SYNC, 0, {0, 0, 0}), G729_FRAME_UNTRANSMITTED},
        {"count 40", serial(G729_SERIAL_SYNC, 40, forty), G729_FRAME_UNTRANSMITTED},
        {"erased bit", serial(G729_SERIAL_SYNC, 80, with_zero), G729_FRAME_ERASED},
        {"negative count", serial(G729_SERIAL_SYNC, -2, {}), G729_FRAME_UNTRANSMITTED},
    };
    for (const auto& r : rows) {
        std::uint8_t out[15] = {};
        Bitstream bits{out, 15, 99, 0};
        g729_serial_to_bitstream(r.frame.data(), &bits);
        EXPECT_EQ(bits.frame_type, r.type) << r.what;
    }

    std::uint8_t out[15] = {};
    Bitstream bits{out, 15, 99, 0};
    // The temporary serial vector lives until the end of the full expression, so its pointer stays
    // valid for the duration of the call.
    g729_serial_to_bitstream(serial(G729_SERIAL_SYNC, 80, words8).data(), &bits);
    EXPECT_EQ(bits.frame_type, G729_FRAME_8K);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 10), packed8);

    const auto sid = g729test::pack_sid(1, 17, 9, 30);
    auto sid_words = bit_words(sid, 15);
    // The descriptor has 15 bits but travels as 16 words, so a zero bit is added to fill the
    // second byte.
    sid_words.push_back(0x7F);
    g729_serial_to_bitstream(serial(G729_SERIAL_SYNC, 16, sid_words).data(), &bits);
    EXPECT_EQ(bits.frame_type, G729_FRAME_SID);
    EXPECT_EQ(out[0], sid[0]);
    EXPECT_EQ(out[1], sid[1]);

    g729test::Frame6k4 f6{1, 2, 3, 4, 1, 5, 6, 7, 2, 8};
    const auto packed6 = g729test::pack_6k4(f6);
    g729_serial_to_bitstream(serial(G729_SERIAL_SYNC, 64, bit_words(packed6, 64)).data(), &bits);
    EXPECT_EQ(bits.frame_type, G729_FRAME_6K4);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), packed6);
}

// The two header words must agree in the serial form: 01 and 10 erase the frame, although the
// unpacker itself accepts all four header values.
TEST(G729Serial, ElevenEightFramesNeedAConsistentModeHeader)
{
    g729test::Frame11k8 f;
    f.header = 3;
    f.p1 = 77;
    f.code1[0] = 0x1ABC;
    f.g2 = 0x55;
    const auto packed = g729test::pack_11k8(f);
    auto words = bit_words(packed, 118);
    struct {
        std::int16_t h0, h1;
        G729FrameType type;
    } rows[] = {{0x7F, 0x81, G729_FRAME_ERASED},
                {0x81, 0x7F, G729_FRAME_ERASED},
                {0x81, 0x81, G729_FRAME_11K8},
                {0x7F, 0x7F, G729_FRAME_11K8}};
    for (const auto& r : rows) {
        words[0] = r.h0;
        words[1] = r.h1;
        std::uint8_t out[15];
        // The low two bits of 0xEE are 10. The 118 bits fill 14 bytes and six bits of the last, so
        // the check on out[14] shows that its two spare bits were really cleared.
        std::memset(out, 0xEE, sizeof out);
        Bitstream bits{out, 15, 99, 0};
        g729_serial_to_bitstream(serial(G729_SERIAL_SYNC, 118, words).data(), &bits);
        EXPECT_EQ(bits.frame_type, r.type);
        if (r.type == G729_FRAME_11K8) {
            EXPECT_EQ(out[14] & 3, 0);
            G729FrameParams p;
            g729_unpack_frame(out, G729_FRAME_11K8, &p);
            EXPECT_EQ(p.header, (r.h0 == 0x81 ? 2 : 0) | (r.h1 == 0x81 ? 1 : 0));
        }
    }
    // The last row left both header words as zeros. They go back to header 3 here, so that all 15
    // bytes can be compared with the packed frame.
    words[0] = words[1] = 0x81;
    std::uint8_t out[15];
    Bitstream bits{out, 15, 99, 0};
    g729_serial_to_bitstream(serial(G729_SERIAL_SYNC, 118, words).data(), &bits);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 15), packed);
}

}  // namespace
