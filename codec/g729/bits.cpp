// Bit reading, frame unpacking and the ITU serial bit-word form.
#include <cstring>

#include "codec/g729/internal.h"

// Turns coded frames into parameter fields in two stages. The serial form, one 16-bit word per
// bit, is stepped through frame by frame, classified and packed into bytes; packed bytes are then
// split field by field into parameters. Both stages put the earliest bit in the top bit of a byte,
// so they must keep the same bit order. Byte pointer and bit offset carry the position from one
// read to the next, which makes the order of the reads the frame layout itself.
std::uint32_t g729_read_bits(const std::uint8_t** bytes, std::int32_t* offset, int n)
{
    if (n <= 0)
        return 0;
    const std::uint8_t* p = *bytes;
    std::int32_t bit = *offset;
    std::uint32_t value = 0;
    for (int i = 0; i < n; ++i) {
        const std::int32_t pos = bit + i;
        // Bit 0 is the top bit of a byte. From offset 6, a read of 5 takes the last two bits of
        // this byte and the first three of the next, then leaves the pointer one byte on with
        // offset 3.
        value = (value << 1) | ((p[pos >> 3] >> (7 - (pos & 7))) & 1u);
    }
    *bytes = p + ((bit + n) >> 3);
    *offset = (bit + n) & 7;
    return value;
}

namespace {

struct Reader {
    const std::uint8_t* p;
    std::int32_t offset = 0;
    std::int32_t operator()(int n) { return static_cast<std::int32_t>(g729_read_bits(&p, &offset, n)); }
};

// Parity over bits lo..7 of P1 and P0: 1 marks a damaged pitch index.
std::int32_t parity_error(std::int32_t p1, std::int32_t p0, int lo)
{
    // Starting from 1 makes an even total the good case: p0 and the covered bits of p1 must
    // together hold an odd number of ones. With p1 = 0x80 and lo = 2, p0 = 0 gives 2 and no error,
    // while p0 = 1 gives 3 and an error.
    std::int32_t sum = 1 + p0;
    for (int b = lo; b <= 7; ++b)
        sum += (p1 >> b) & 1;
    return sum & 1;
}

}  // namespace

void g729_unpack_frame(const std::uint8_t* frame, G729FrameType type, G729FrameParams* params)
{
    G729FrameParams& f = *params;
    // Fields that this frame type does not carry keep their defaults instead of values from an
    // earlier frame.
    f = G729FrameParams{};
    Reader rd{frame};
    switch (type) {
    case G729_FRAME_SID:
        f.sid_switch = rd(1);
        f.sid_first = rd(5);
        f.sid_second = rd(4);
        f.sid_energy = rd(5);
        break;
    case G729_FRAME_6K4:
        f.lsp1 = rd(8);
        f.lsp2 = rd(10);
        f.p1 = rd(8);
        f.code[0][0] = rd(9);
        f.sign[0] = rd(2);
        f.gain[0] = rd(6);
        f.p2 = rd(4);
        f.code[1][0] = rd(9);
        f.sign[1] = rd(2);
        f.gain[1] = rd(6);
        break;
    case G729_FRAME_8K:
        f.lsp1 = rd(8);
        f.lsp2 = rd(10);
        f.p1 = rd(8);
        f.p0 = rd(1);
        f.code[0][0] = rd(13);
        f.sign[0] = rd(4);
        f.gain[0] = rd(7);
        f.p2 = rd(5);
        f.code[1][0] = rd(13);
        f.sign[1] = rd(4);
        f.gain[1] = rd(7);
        f.parity_error = parity_error(f.p1, f.p0, 2);
        break;
    case G729_FRAME_11K8: {
        f.header = rd(2);
        const bool backward = f.header != 0;
        if (!backward) {
            f.lsp1 = rd(8);
            f.lsp2 = rd(10);
        }
        // A backward frame sends no LSP indices and spends those 18 bits on wider codes, 44 bits
        // instead of 35 per subframe, so both layouts total 118 bits.
        static constexpr int kForward[5] = {7, 7, 7, 7, 7};
        static constexpr int kBackward[5] = {13, 10, 7, 7, 7};
        const int* widths = backward ? kBackward : kForward;
        f.p1 = rd(8);
        f.p0 = rd(1);
        for (int k = 0; k < 5; ++k)
            f.code[0][k] = rd(widths[k]);
        f.gain[0] = rd(7);
        f.p2 = rd(5);
        for (int k = 0; k < 5; ++k)
            f.code[1][k] = rd(widths[k]);
        f.gain[1] = rd(7);
        f.parity_error = parity_error(f.p1, f.p0, 1);
        break;
    }
    default:
        break;
    }
}

int g729_variant_from_letter(const char* text, G729Variant* variant)
{
    if (text == nullptr || variant == nullptr || text[0] == '\0' || text[1] != '\0')
        return 0;
    switch (text[0]) {
    case 'A': *variant = G729_VARIANT_A; return 1;
    case 'D': *variant = G729_VARIANT_D; return 1;
    case 'E': *variant = G729_VARIANT_E; return 1;
    case 'I': *variant = G729_VARIANT_I; return 1;
    default: return 0;
    }
}

void g729_serial_pack_bits(std::int16_t n, const std::int16_t* words, std::uint8_t* bytes)
{
    std::uint32_t acc = 0;
    int filled = 0;
    for (int i = 0; i < n; ++i) {
        acc = (acc << 1) | (static_cast<std::uint16_t>(words[i]) == G729_SERIAL_ONE ? 1u : 0u);
        if (++filled == 8) {
            *bytes++ = static_cast<std::uint8_t>(acc);
            acc = 0;
            filled = 0;
        }
    }
    // 118 bits fill 14 bytes and leave 6, which move up by 2 so that the unused low bits are zero.
    // A multiple of 8 writes no extra byte.
    if (filled > 0)
        *bytes = static_cast<std::uint8_t>(acc << (8 - filled));
}

namespace {

std::int16_t serial_word(const std::uint8_t* frame, int index)
{
    std::int16_t w;
    std::memcpy(&w, frame + 2 * index, sizeof w);
    return w;
}

}  // namespace

// Returns the bytes consumed, header included, or 0 when no complete frame is left; 80 bit words
// give 164. The cursor moves only on success.
std::int32_t g729_serial_next_frame(const std::uint8_t** frame, const std::uint8_t** cursor,
                                    std::int32_t* remaining)
{
    *frame = *cursor;
    if (static_cast<std::uint32_t>(*remaining) < 4u)
        return 0;
    const std::int32_t count = serial_word(*cursor, 1);
    *remaining -= 4;
    // A negative count lies outside the form: never step backwards.
    if (count < 0 || *remaining < 2 * count)
        return 0;
    *remaining -= 2 * count;
    *cursor += 2 * count + 4;
    return 2 * count + 4;
}

void g729_serial_to_bitstream(const std::uint8_t* frame, Bitstream* bits)
{
    if (static_cast<std::uint16_t>(serial_word(frame, 0)) != G729_SERIAL_SYNC) {
        bits->frame_type = G729_FRAME_ERASED;
        return;
    }
    const std::int32_t count = serial_word(frame, 1);
    if (count == 0) {
        bits->frame_type = G729_FRAME_UNTRANSMITTED;
        return;
    }
    for (int i = 0; i < count; ++i) {
        // One zero word anywhere in the payload marks the whole frame as erased, and the buffer is
        // left as it was.
        if (serial_word(frame, 2 + i) == 0) {
            bits->frame_type = G729_FRAME_ERASED;
            return;
        }
    }
    if (count != 16 && count != 64 && count != 80 && count != 118) {
        // Any other count (a negative one too) writes nothing.
        bits->frame_type = G729_FRAME_UNTRANSMITTED;
        return;
    }
    std::int16_t words[118];
    for (int i = 0; i < count; ++i)
        words[i] = serial_word(frame, 2 + i);
    switch (count) {
    case 16: g729_serial_pack_bits(16, words, bits->buffer); bits->frame_type = G729_FRAME_SID; break;
    case 64: g729_serial_pack_bits(64, words, bits->buffer); bits->frame_type = G729_FRAME_6K4; break;
    case 80: g729_serial_pack_bits(80, words, bits->buffer); bits->frame_type = G729_FRAME_8K; break;
    default: {
        const bool h0 = static_cast<std::uint16_t>(words[0]) == G729_SERIAL_ZERO;
        const bool h1 = static_cast<std::uint16_t>(words[1]) == G729_SERIAL_ZERO;
        // The two header bits must agree. The unpacker takes a nonzero header as backward, so a
        // mixed pair would otherwise be decoded with the backward layout.
        if (h0 != h1) {
            bits->frame_type = G729_FRAME_ERASED;
            return;
        }
        g729_serial_pack_bits(118, words, bits->buffer);
        bits->frame_type = G729_FRAME_11K8;
        break;
    }
    }
}
