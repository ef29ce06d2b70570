// Frame packing: the fields of G723FrameParams in the layout the unpacker
// reads, least significant bit first from bit 0 of byte 0. Every kind but the
// untransmitted one is a whole number of bytes, each written once.
#include "codec/g723/internal.h"

namespace {

class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : out_(out) {}
    // Fields are at most 24 bits: whole bytes leave the 64-bit buffer as
    // soon as they are complete.
    void put(std::uint32_t value, int bits)
    {
        buffer_ |= static_cast<std::uint64_t>(value & ((1u << bits) - 1u)) << held_;
        held_ += bits;
        while (held_ >= 8) {
            *out_++ = static_cast<std::uint8_t>(buffer_);
            buffer_ >>= 8;
            held_ -= 8;
        }
    }

private:
    std::uint8_t* out_;
    std::uint64_t buffer_ = 0;
    int held_ = 0;
};

std::uint32_t field(std::int32_t v) { return static_cast<std::uint32_t>(v); }

}  // namespace

int g723_pack_frame(const G723FrameParams& p, std::uint8_t* out)
{
    if (p.frame_type == G723_FRAME_UNTRANSMITTED) {
        out[0] = 3;
        return 1;
    }
    const int kind = p.frame_type == G723_FRAME_SID ? 2 : p.rate;
    const int bytes = G723_FRAME_BYTES[kind];
    BitWriter w(out);
    w.put(field(kind), 2);
    w.put(field(p.lsp_index), 24);
    if (kind == 2) {
        w.put(field(p.fcb_gain_index[0]), 6);
        return bytes;
    }
    w.put(field(p.olp_lag[0] - 18), 7);
    w.put(field(p.lag_offset[1]), 2);
    w.put(field(p.olp_lag[1] - 18), 7);
    w.put(field(p.lag_offset[3]), 2);
    for (int m = 0; m < G723_SUBFRAMES; ++m) {
        // At 6.3 kbit/s the train flag rides on top of a combined gain below
        // 85 * 24 = 2040.
        w.put(field(p.train[m] * 2048 + p.acb_gain_index[m] * 24 + p.fcb_gain_index[m]), 12);
    }
    for (int m = 0; m < G723_SUBFRAMES; ++m) {
        w.put(field(p.grid[m]), 1);
    }
    if (kind == 1) {
        for (int m = 0; m < G723_SUBFRAMES; ++m) {
            w.put(field(p.pulse_positions[m]), 12);
        }
        for (int m = 0; m < G723_SUBFRAMES; ++m) {
            w.put(field(p.pulse_signs[m]), 4);
        }
        return bytes;
    }
    w.put(0, 1);  // reserved
    // The high parts of the four position codes as one mixed-radix number.
    const std::int32_t* pos = p.pulse_positions;
    w.put(field((pos[0] >> 16) * 810 + (pos[1] >> 14) * 90 + (pos[2] >> 16) * 9 + (pos[3] >> 14)), 13);
    w.put(field(pos[0] & 0xFFFF), 16);
    w.put(field(pos[1] & 0x3FFF), 14);
    w.put(field(pos[2] & 0xFFFF), 16);
    w.put(field(pos[3] & 0x3FFF), 14);
    static constexpr int kSignBits[4] = {6, 5, 6, 5};
    for (int m = 0; m < G723_SUBFRAMES; ++m) {
        w.put(field(p.pulse_signs[m]), kSignBits[m]);
    }
    return bytes;
}
