// Bit reader and frame unpacking. Fields are stored least significant bit
// first, starting at bit 0 of byte 0.
#include "codec/g723/internal.h"

std::uint32_t g723_read_bits(const std::uint8_t** pos, int* offset, int count)
{
    if (count <= 0) {
        return 0;
    }
    const int end = *offset + count;
    // Only the bytes that hold the field are touched, so the last field of a
    // frame never reads the byte after it.
    std::uint64_t window = 0;
    const int bytes = (end + 7) / 8;
    for (int i = 0; i < bytes; ++i) {
        window |= static_cast<std::uint64_t>((*pos)[i]) << (8 * i);
    }
    const auto value = static_cast<std::uint32_t>((window >> *offset) & ((std::uint64_t{1} << count) - 1));
    *pos += end / 8;
    *offset = end % 8;
    return value;
}

namespace {

struct Reader {
    const std::uint8_t* pos;
    int offset = 0;
    std::int32_t take(int count) { return static_cast<std::int32_t>(g723_read_bits(&pos, &offset, count)); }
};

void unpack_active(Reader& r, G723FrameParams* p)
{
    const bool high = p->rate == 0;
    p->lsp_index = r.take(24);
    const std::int32_t lag_code0 = r.take(7);
    p->lag_offset[1] = static_cast<std::int16_t>(r.take(2));
    const std::int32_t lag_code1 = r.take(7);
    p->lag_offset[3] = static_cast<std::int16_t>(r.take(2));
    std::int32_t gains[4];
    for (auto& g : gains) {
        g = r.take(12);
    }
    for (auto& grid : p->grid) {
        grid = static_cast<std::int16_t>(r.take(1));
    }
    if (high) {
        r.take(1);  // reserved
        const std::int32_t m = r.take(13);
        const std::int32_t f0 = r.take(16);
        const std::int32_t f1 = r.take(14);
        const std::int32_t f2 = r.take(16);
        const std::int32_t f3 = r.take(14);
        // The top bits of the four position codes travel together as one
        // mixed-radix number (radices 10, 9, 10, 9 from the high end).
        p->pulse_positions[0] = (m / 810) * 65536 + f0;
        p->pulse_positions[1] = ((m % 810) / 90) * 16384 + f1;
        p->pulse_positions[2] = ((m % 90) / 9) * 65536 + f2;
        p->pulse_positions[3] = (m % 9) * 16384 + f3;
        p->pulse_signs[0] = static_cast<std::int16_t>(r.take(6));
        p->pulse_signs[1] = static_cast<std::int16_t>(r.take(5));
        p->pulse_signs[2] = static_cast<std::int16_t>(r.take(6));
        p->pulse_signs[3] = static_cast<std::int16_t>(r.take(5));
    } else {
        for (auto& pos : p->pulse_positions) {
            pos = r.take(12);
        }
        for (auto& s : p->pulse_signs) {
            s = static_cast<std::int16_t>(r.take(4));
        }
    }

    // Derived values; the first failed check marks the frame bad and ends the work.
    if (lag_code0 > 123) {
        p->bad_frame = 1;
        return;
    }
    p->olp_lag[0] = static_cast<std::int16_t>(lag_code0 + 18);
    if (lag_code1 > 123) {
        p->bad_frame = 1;
        return;
    }
    p->olp_lag[1] = static_cast<std::int16_t>(lag_code1 + 18);
    p->lag_offset[0] = 1;
    p->lag_offset[2] = 1;
    for (int m = 0; m < G723_SUBFRAMES; ++m) {
        std::int32_t g = gains[m];
        std::int32_t bound = 170;
        p->train[m] = 0;
        // Short lags at 6.3 kbit/s use the 85-row gain table, which frees the
        // top bit of the combined gain for the pulse-train flag.
        if (high && p->olp_lag[m >> 1] < 58) {
            p->train[m] = static_cast<std::int16_t>(g >> 11);
            g &= 0x7FF;
            bound = 85;
        }
        const std::int32_t acb = g / 24;
        if (acb >= bound) {
            p->bad_frame = 1;
            return;
        }
        p->acb_gain_index[m] = static_cast<std::int16_t>(acb);
        p->fcb_gain_index[m] = static_cast<std::int16_t>(g % 24);
    }
}

}  // namespace

void g723_unpack_frame(const std::uint8_t* frame, G723FrameParams* params)
{
    Reader r{frame};
    const std::int32_t kind = r.take(2);
    switch (kind) {
    case 0:
    case 1:
        params->frame_type = G723_FRAME_ACTIVE;
        params->rate = kind;
        unpack_active(r, params);
        break;
    case 2:
        params->frame_type = G723_FRAME_SID;
        params->lsp_index = r.take(24);
        params->fcb_gain_index[0] = static_cast<std::int16_t>(r.take(6));
        break;
    default:
        params->frame_type = G723_FRAME_UNTRANSMITTED;
        params->lsp_index = 0;
        break;
    }
}
