// SILK range coder.  The window arithmetic is unsigned 32-bit throughout; R is
// kept below 2^16 between symbols so that R x cdf never overflows.
#include "codec/silk/range_coder.h"

#include <cstring>

// The builtin is undefined for zero, which gets its own answer.
std::int32_t silk_clz32(std::uint32_t x) {
    return x == 0 ? 32 : __builtin_clz(x);
}

// An oversized payload only sets the error; the buffer, position and window stay as they were.
void silk_range_reader_init(SilkRangeCoder* rc, const std::uint8_t* payload, std::uint32_t length) {
    if (length > static_cast<std::uint32_t>(SILK_RANGE_BUFFER_BYTES)) {
        rc->error = SILK_RANGE_ERR_TOO_LONG;
        return;
    }
    if (length > 0) std::memcpy(rc->buffer, payload, length);
    rc->buffer_length = static_cast<std::int32_t>(length);
    rc->position = 0;
    // The window takes the first four bytes, most significant first: a payload of AB CD gives
    // 0xABCD0000.
    std::uint32_t w = 0;
    // A payload shorter than the window is completed with zeros.
    for (std::uint32_t i = 0; i < 4; ++i) w = (w << 8) | (i < length ? rc->buffer[i] : 0u);
    rc->base = w;
    rc->range = 0xFFFF;
    rc->error = 0;
}

void silk_range_read_symbol(std::int32_t* value, SilkRangeCoder* rc, const std::uint16_t* cdf, std::int32_t start) {
    SilkRangeReader reader(rc);
    *value = reader.symbol(cdf, start);
    reader.close();
}

void silk_range_read_symbols(std::int32_t* values, SilkRangeCoder* rc, const std::uint16_t* const* cdfs,
                             const std::int32_t* starts, std::int32_t count) {
    // One reader serves the whole run and is closed once at the end.
    SilkRangeReader reader(rc);
    for (std::int32_t i = 0; i < count; ++i) values[i] = reader.symbol(cdfs[i], starts[i]);
    reader.close();
}

void silk_range_bytes_used(const SilkRangeCoder* rc, std::int32_t* count) {
    *count = (8 * rc->position + silk_clz32(rc->range - 1) - 14 + 7) >> 3;
}

void silk_range_check_padding(SilkRangeCoder* rc) {
    // An earlier error is kept rather than replaced by a padding error.
    if (rc->error != 0) return;
    const std::int32_t bits = 8 * rc->position + silk_clz32(rc->range - 1) - 14;
    const std::int32_t bytes = (bits + 7) >> 3;
    if (bytes > rc->buffer_length) {
        rc->error = SILK_RANGE_ERR_PADDING;
        return;
    }
    const std::int32_t rem = bits & 7;
    if (rem != 0 && bytes > 0) {
        // The unused low bits of the last byte must all be ones, as the writer leaves them: with 2
        // bits used the mask is 0x3F.
        const std::uint32_t mask = 0xFFu >> rem;
        if ((rc->buffer[bytes - 1] & mask) != mask) rc->error = SILK_RANGE_ERR_PADDING;
    }
}

void silk_range_writer_init(SilkRangeCoder* rc) {
    rc->buffer_length = SILK_RANGE_BUFFER_BYTES;
    // Range and base must start as the reader assumes, or the two sides drift apart.
    rc->range = 0xFFFF;
    rc->position = 0;
    rc->base = 0;
    rc->error = 0;
}

static void propagate_carry(SilkRangeCoder* rc, std::int32_t position) {
    for (std::int32_t i = position - 1; i >= 0; --i) {
        // A byte of 0xFF wraps to 0 and hands the carry on to the byte before; any other byte
        // absorbs it.
        rc->buffer[i] = static_cast<std::uint8_t>(rc->buffer[i] + 1);
        if (rc->buffer[i] != 0) break;
    }
}

void silk_range_write_symbol(SilkRangeCoder* rc, std::int32_t value, const std::uint16_t* cdf) {
    if (rc->error != 0) return;
    const std::uint32_t low = cdf[value];
    const std::uint32_t high = cdf[value + 1];
    // A value the table gives no width could never be decoded, and coding it
    // would leave an empty interval behind: refuse it.
    if (high <= low) {
        rc->error = SILK_RANGE_ERR_ZERO_WIDTH;
        return;
    }
    const std::uint32_t r = rc->range;
    std::uint32_t b = rc->base + r * low;
    const std::uint32_t r2 = r * (high - low);
    std::int32_t position = rc->position;
    // A sum smaller than the old base has wrapped past 32 bits, and the carry belongs to bytes
    // already written.
    if (b < rc->base) propagate_carry(rc, position);
    std::uint32_t rn = 0;
    int bytes = 0;
    // Renormalises so that the range stays between 256 and 65535: a product below 2^24 sends out
    // one byte, one below 2^16 two.
    if (r2 >= (1u << 24)) {
        rn = r2 >> 16;
    } else if (r2 >= (1u << 16)) {
        rn = r2 >> 8;
        bytes = 1;
    } else {
        rn = r2;
        bytes = 2;
    }
    for (int i = 0; i < bytes; ++i) {
        // Base, range and position are left unchanged here, and the error makes later writes
        // return at once.
        if (position >= rc->buffer_length) {
            rc->error = SILK_RANGE_ERR_ENC_FULL;
            return;
        }
        rc->buffer[position++] = static_cast<std::uint8_t>(b >> 24);
        b <<= 8;
    }
    rc->base = b;
    rc->range = rn;
    rc->position = position;
}

void silk_range_write_symbols(SilkRangeCoder* rc, const std::int32_t* values, const std::uint16_t* const* cdfs,
                              std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) silk_range_write_symbol(rc, values[i], cdfs[i]);
}

void silk_range_writer_finish(SilkRangeCoder* rc) {
    if (rc->error != 0) return;
    // Since the range is 256 to 65535, n is 16 to 24 and t, the number of closing bits, 2 to 10.
    const std::int32_t n = silk_clz32(rc->range - 1);
    const std::int32_t bits = 8 * rc->position + n - 14;
    const std::int32_t t = n - 14;
    // Moves to the next multiple of 2^(24 - t) above the base. The choice of t leaves two such
    // steps inside the interval, so the value still decodes correctly with its tail filled by
    // ones.
    std::uint32_t v = (rc->base >> 8) + (0x800000u >> (t - 1));
    v &= 0xFFFFFFFFu << (24 - t);
    // The last bits must all fit: a stream cut short would not decode.
    if (rc->position + (t > 8 ? 2 : 1) > rc->buffer_length) {
        rc->error = SILK_RANGE_ERR_ENC_FULL;
        return;
    }
    // Bit 24 is the carry out of the three bytes held in v.
    if (v & (1u << 24)) propagate_carry(rc, rc->position);
    rc->buffer[rc->position++] = static_cast<std::uint8_t>(v >> 16);
    if (t > 8) rc->buffer[rc->position++] = static_cast<std::uint8_t>(v >> 8);
    const std::int32_t rem = bits & 7;
    const std::int32_t bytes = (bits + 7) >> 3;
    if (rem != 0 && bytes <= rc->buffer_length && bytes > 0) {
        // Fills the unused bits with ones, which the padding check demands. With nothing coded, v
        // is 0x400000, 2 bits count, and the single byte becomes 0x40 | 0x3F = 0x7F.
        rc->buffer[bytes - 1] = static_cast<std::uint8_t>(rc->buffer[bytes - 1] | (0xFFu >> rem));
    }
}
