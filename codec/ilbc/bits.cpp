// Frame format: bit reader and writer, ULP class layout, index expansion.
#include <algorithm>
#include <cstring>

#include "codec/ilbc/internal.h"

// Converts between IlbcFrameParams and the packed frame, most significant bit first. Both
// directions walk the parameters through for_each_field, once per class, so a parameter's leading
// bits can travel in an early class and the rest further on. A cursor of byte pointer and bit
// position passes through every read and write and starts at bit 0 of the first byte. Folding and
// unfolding codebook indices are separate calls that neither packing nor unpacking makes.
int ilbc_read_bits(const std::uint8_t** byte, int* bit_pos, int n)
{
    unsigned value = 0;
    while (n > 0) {
        // Move on lazily so that the last bit of a frame never touches the byte after it.
        if (*bit_pos == 8) {
            ++*byte;
            *bit_pos = 0;
        }
        // Takes what is left of the current byte at most: 5 bits from position 6 are read as 2,
        // then 3 from the next byte.
        const int take = std::min(n, 8 - *bit_pos);
        value = (value << take) | ((**byte >> (8 - *bit_pos - take)) & ((1u << take) - 1u));
        *bit_pos += take;
        n -= take;
    }
    return static_cast<int>(value);
}

// The piece must fit in width bits, or it would carry into the bits already collected. The shift
// is unsigned to avoid signed overflow.
void ilbc_append_bits(int* value, int piece, int width)
{
    *value = static_cast<int>((static_cast<unsigned>(*value) << width) + static_cast<unsigned>(piece));
}

// Undoes ilbc_compress_cb_indices for the second and third index of a triple: 44..107 become
// 108..171 and 108..127 become 236..255. The first index is left alone.
void ilbc_expand_cb_indices(int cb_index[])
{
    for (int k = 1; k < 3; ++k) {
        if (cb_index[k] >= 44 && cb_index[k] < 108)
            cb_index[k] += 64;
        else if (cb_index[k] >= 108 && cb_index[k] < 128)
            cb_index[k] += 128;
    }
}

void ilbc_write_bits(std::uint8_t** byte, int value, int n, int* bit_pos)
{
    for (int i = n - 1; i >= 0; --i) {
        if (*bit_pos == 8) {
            ++*byte;
            *bit_pos = 0;
        }
        // A byte is cleared when its first bit is due, so the buffer needs no zeroing and the byte
        // after the frame is not touched.
        if (*bit_pos == 0)
            **byte = 0;
        if ((static_cast<unsigned>(value) >> i) & 1u)
            **byte = static_cast<std::uint8_t>(**byte | (0x80u >> *bit_pos));
        ++*bit_pos;
    }
}

void ilbc_split_bits(int* value, int* first, int* rest, int first_bits, int total_bits)
{
    // The first part gets the high bits: 45 (101101) split 2 of 6 gives 2 and 13.
    int shift = total_bits - first_bits;
    *first = *value >> shift;
    *rest = *value - static_cast<int>(static_cast<unsigned>(*first) << shift);
}

void ilbc_compress_cb_indices(int cb_index[])
{
    for (int k = 1; k < 3; ++k) {
        if (cb_index[k] >= 108 && cb_index[k] < 172)
            cb_index[k] -= 64;
        else if (cb_index[k] >= 236)
            cb_index[k] -= 128;
    }
}

namespace {

// Visits every parameter in frame order for one class; the callback gets the
// value and the widths of all five classes.
template <typename Visit>
void for_each_field(const IlbcBitAllocation& bits, const IlbcDecoderState* g, IlbcFrameParams* p, Visit visit)
{
    // This order is the bit layout within a class, shared by reader and writer; moving a loop
    // changes the frame format.
    for (int k = 0; k < 3 * g->lsf_sets; ++k)
        visit(p->lsf[k], bits.lsf[k]);
    visit(p->start, bits.start);
    visit(p->state_first, bits.state_first);
    visit(p->scale, bits.scale);
    for (int k = 0; k < g->state_short_length; ++k)
        visit(p->state[k], bits.state_sample);
    for (int k = 0; k < 3; ++k)
        visit(p->extra_cb_index[k], bits.extra_cb_index[k]);
    for (int k = 0; k < 3; ++k)
        visit(p->extra_cb_gain[k], bits.extra_cb_gain[k]);
    for (int s = 0; s < g->coded_subblock_count; ++s)
        for (int k = 0; k < 3; ++k)
            visit(p->cb_index[3 * s + k], bits.cb_index[s][k]);
    for (int s = 0; s < g->coded_subblock_count; ++s)
        for (int k = 0; k < 3; ++k)
            visit(p->cb_gain[3 * s + k], bits.cb_gain[s][k]);
}

}  // namespace

void ilbc_unpack_frame(IlbcFrameParams* params, const std::uint8_t frame[], const IlbcDecoderState* geometry)
{
    // Values are built by shifting and appending, so they must start at 0; fields the geometry
    // does not use stay 0.
    std::memset(params, 0, sizeof *params);
    const IlbcBitAllocation& bits = ilbc_bit_allocation(geometry);
    const std::uint8_t* byte = frame;
    int pos = 0;
    for (int c = 0; c < 5; ++c) {
        for_each_field(bits, geometry, params, [&](int& value, const std::int32_t width[5]) {
            if (width[c] > 0)
                ilbc_append_bits(&value, ilbc_read_bits(&byte, &pos, width[c]), width[c]);
        });
    }
    params->empty_bit = ilbc_read_bits(&byte, &pos, 1);
}

void ilbc_pack_frame(std::uint8_t frame[], const IlbcFrameParams* params, const IlbcDecoderState* geometry)
{
    const IlbcBitAllocation& bits = ilbc_bit_allocation(geometry);
    // The shared walk takes a mutable pointer, so it gets a copy and the caller's parameters stay
    // const.
    IlbcFrameParams copy = *params;
    std::uint8_t* byte = frame;
    int pos = 0;
    for (int c = 0; c < 5; ++c) {
        for_each_field(bits, geometry, &copy, [&](int& value, const std::int32_t width[5]) {
            if (width[c] == 0)
                return;
            int total = 0, before = 0;
            for (int k = 0; k < 5; ++k) {
                total += width[k];
                if (k < c)
                    before += width[k];
            }
            // Skips the bits that later classes carry. With widths {2, 1, 3, 0, 0} the value 45
            // (101101) is sent as 2, 1 and 5; appending them on reading gives 2, 5, 45.
            int shift = total - before - width[c];
            int piece = (value >> shift) & ((1 << width[c]) - 1);
            ilbc_write_bits(&byte, piece, width[c], &pos);
        });
    }
    ilbc_write_bits(&byte, params->empty_bit, 1, &pos);
}
