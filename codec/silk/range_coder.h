// Byte-oriented range coder of the SILK packet, both directions on one record.
#pragma once

#include <cstdint>

inline constexpr std::int32_t SILK_RANGE_BUFFER_BYTES = 1024;

// Error codes left in SilkRangeCoder::error.
inline constexpr std::int32_t SILK_RANGE_ERR_ENC_FULL = -1;
inline constexpr std::int32_t SILK_RANGE_ERR_SEARCH = -2;
inline constexpr std::int32_t SILK_RANGE_ERR_NORMALISE = -3;
inline constexpr std::int32_t SILK_RANGE_ERR_ZERO_WIDTH = -4;
inline constexpr std::int32_t SILK_RANGE_ERR_PADDING = -5;
inline constexpr std::int32_t SILK_RANGE_ERR_OVERRUN = -6;
inline constexpr std::int32_t SILK_RANGE_ERR_RATE = -7;
inline constexpr std::int32_t SILK_RANGE_ERR_TOO_LONG = -8;

struct SilkRangeCoder {
    std::int32_t buffer_length;  // decoder: payload bytes; encoder: capacity
    std::int32_t position;       // decoder: bytes read past the first four; encoder: bytes written
    std::uint32_t base;
    std::uint32_t range;         // below 65536 between symbols
    std::int32_t error;          // first error met; once set every call is a no-op
    std::uint8_t buffer[SILK_RANGE_BUFFER_BYTES];
};

void silk_range_reader_init(SilkRangeCoder* rc, const std::uint8_t* payload, std::uint32_t length);
void silk_range_read_symbol(std::int32_t* value, SilkRangeCoder* rc, const std::uint16_t* cdf, std::int32_t start);
void silk_range_read_symbols(std::int32_t* values, SilkRangeCoder* rc, const std::uint16_t* const* cdfs,
                             const std::int32_t* starts, std::int32_t count);
void silk_range_bytes_used(const SilkRangeCoder* rc, std::int32_t* count);
void silk_range_check_padding(SilkRangeCoder* rc);

void silk_range_writer_init(SilkRangeCoder* rc);
void silk_range_write_symbol(SilkRangeCoder* rc, std::int32_t value, const std::uint16_t* cdf);
void silk_range_write_symbols(SilkRangeCoder* rc, const std::int32_t* values, const std::uint16_t* const* cdfs,
                              std::int32_t count);
void silk_range_writer_finish(SilkRangeCoder* rc);

std::int32_t silk_clz32(std::uint32_t x);

// The reading side with its window in locals, for code that reads many
// symbols in a row (a frame's fields, its pulses): open one on the record,
// read, and close it before anything else looks at the record.  Every read
// gives what silk_range_read_symbol gives, errors included: the first error
// freezes the window and every later read gives 0.
//
// The symbol read is s with R x cdf[s] <= W < R x cdf[s + 1].  A cdf begins
// with 0, ends with 65535 and never falls, so that s is the number of entries
// after the first that are at most W / R, and a window at or above R x 65535
// has no symbol.  R stays below 2^16, so R x cdf[j] never overflows.  The
// reads of the excitation (where nearly all symbols are) count and
// renormalise without branches on the data: a well-coded stream makes those
// branches unpredictable by design.
class SilkRangeReader {
public:
    explicit SilkRangeReader(SilkRangeCoder* rc)
        : rc_(rc), bytes_(rc->buffer), length_(rc->buffer_length), position_(rc->position), w_(rc->base),
          r_(rc->range), error_(rc->error) {}

    void close() const {
        rc_->position = position_;
        rc_->base = w_;
        rc_->range = r_;
        rc_->error = error_;
    }

    std::int32_t error() const { return error_; }
    // Keeps the first error.
    void fail(std::int32_t code) {
        if (error_ == 0) error_ = code;
    }

    // A symbol of any table, searched from `start` down or up.
    std::int32_t symbol(const std::uint16_t* cdf, std::int32_t start) {
        if (error_ != 0) return 0;
        const std::uint32_t w = w_;
        const std::uint32_t r = r_;
        std::int32_t s = start;
        if (w < r * cdf[s]) {
            // cdf[0] = 0 stops the walk down.
            do --s;
            while (w < r * cdf[s]);
        } else {
            while (w >= r * cdf[s + 1]) {
                if (cdf[s + 1] == 65535) {
                    error_ = SILK_RANGE_ERR_SEARCH;
                    return 0;
                }
                ++s;
            }
        }
        return advance(cdf[s], cdf[s + 1]) ? s : 0;
    }

    // A symbol of a table whose entries from K + 1 on are 65535 (a table of
    // K + 2 entries, or a shorter one padded).
    template <int K>
    std::int32_t counted_symbol(const std::uint16_t* cdf) {
        if (error_ != 0) return 0;
        if (w_ >= r_ * 65535u) {
            error_ = SILK_RANGE_ERR_SEARCH;
            return 0;
        }
        std::int32_t s = 0;
        for (int j = 1; j <= K; ++j) s += r_ * cdf[j] <= w_ ? 1 : 0;
        return advance(cdf[s], cdf[s + 1]) ? s : 0;
    }

    // A symbol of the two-symbol table {0, split, 65535}.
    std::int32_t bit(std::uint32_t split) {
        if (error_ != 0) return 0;
        if (w_ >= r_ * 65535u) {
            error_ = SILK_RANGE_ERR_SEARCH;
            return 0;
        }
        // Such a symbol is close to a coin toss (a sign, a low bit), so the
        // interval is chosen with masks and renormalised without branches.
        const std::uint32_t b = w_ >= r_ * split ? 1u : 0u;
        const std::uint32_t mask = 0u - b;
        const std::uint32_t low = split & mask;
        const std::uint32_t high = split ^ ((split ^ 65535u) & mask);
        return advance<true>(low, high) ? static_cast<std::int32_t>(b) : 0;
    }

private:
    std::uint32_t byte_at(std::int32_t index) const { return index < length_ ? bytes_[index] : 0u; }

    // Narrows the window to [low, high) and renormalises: a width of 2^24 or
    // more is scaled down by 2^16 with no byte read, a width of 2^16 or more
    // by 2^8 with one byte, a smaller one keeps its value and takes two.
    // Bytes past the payload read as 0 and are not counted.  False (with the
    // error kept and the window as it was) when the window does not fit.
    // BRANCHLESS hides the byte count from the optimiser, which would
    // otherwise split the code into three paths by it again; the reads of
    // many-symbol tables are faster with those paths.
    template <bool BRANCHLESS = false>
    bool advance(std::uint32_t low, std::uint32_t high) {
        const std::uint32_t w = w_ - r_ * low;
        const std::uint32_t r2 = r_ * (high - low);
        std::int32_t bytes = (r2 < (1u << 24) ? 1 : 0) + (r2 < (1u << 16) ? 1 : 0);
        if constexpr (BRANCHLESS) asm("" : "+r"(bytes));
        const int shift = 8 * bytes;
        if (((static_cast<std::uint64_t>(w) << shift) >> 32) != 0) {
            error_ = SILK_RANGE_ERR_NORMALISE;
            return false;
        }
        const std::uint32_t rn = r2 >> (16 - shift);
        if (rn == 0) {
            error_ = SILK_RANGE_ERR_ZERO_WIDTH;
            return false;
        }
        const std::uint32_t next = (byte_at(position_ + 4) << 8) | byte_at(position_ + 5);
        w_ = (w << shift) | (next >> (16 - shift));
        r_ = rn;
        const std::int32_t room = length_ - position_;
        position_ += bytes < room ? bytes : room;
        return true;
    }

    SilkRangeCoder* rc_;
    const std::uint8_t* bytes_;
    std::int32_t length_;
    std::int32_t position_;
    std::uint32_t w_;
    std::uint32_t r_;
    std::int32_t error_;
};
