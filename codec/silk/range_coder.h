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
