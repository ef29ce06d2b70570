/*
 * Checks the bit reader and writer, first each alone on hand-worked bytes, then together on random
 * fields of 1 to 32 bits. The reader's record holds the position and is handed the frame's bytes
 * on each call; the writer gets its output range once, at its start, and is flushed before a
 * trailing partial byte is looked at.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "codec/g7221/internal.h"

namespace {

TEST(SirenBitReader, ReadsMostSignificantBitFirst) {
    const uint8_t frame[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0x81};
    SirenBitReader reader{};
    siren_bit_reader_start(&reader, sizeof frame, 48);
    EXPECT_EQ(siren_read_bits(&reader, frame, 32), 0x12345678u);
    EXPECT_EQ(siren_read_bits(&reader, frame, 4), 0x9u);
    EXPECT_EQ(siren_read_bits(&reader, frame, 4), 0xAu);
    // 0x81 is 1000 0001, so its first seven bits are 100 0000, or 0x40.
    EXPECT_EQ(siren_read_bits(&reader, frame, 7), 0x40u);
    // The byte's lowest bit after its first seven.
    EXPECT_EQ(siren_read_bits(&reader, frame, 1), 1u);
    EXPECT_EQ(siren_bit_reader_reset(nullptr), nullptr);
}

TEST(SirenBitReader, YieldsZerosPastTheFrameEnd) {
    // The byte after the frame is 0xFF; the reader must not see it.
    const uint8_t buffer[] = {0xFF, 0xFF, 0xFF};
    SirenBitReader reader{};
    siren_bit_reader_start(&reader, 2, 16);
    EXPECT_EQ(siren_read_bits(&reader, buffer, 12), 0xFFFu);
    // Only four of the 16 frame bits are left: 1111 followed by four zeros is 0xF0.
    EXPECT_EQ(siren_read_bits(&reader, buffer, 8), 0xF0u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(siren_read_bits(&reader, buffer, 24), 0u);
    EXPECT_EQ(siren_read_bits(&reader, buffer, 32), 0u);
}

TEST(SirenBitWriter, PacksBitsAndFlushesThePartialByte) {
    std::array<uint8_t, 8> bytes{};
    SirenBitWriter writer{};
    siren_bit_writer_start(&writer, bytes.data(), bytes.data() + bytes.size());
    siren_write_bits(&writer, 0b101, 3);
    siren_flush_bits(&writer);
    // 101 followed by five zero padding bits is 1010 0000.
    EXPECT_EQ(bytes[0], 0xA0);

    siren_bit_writer_start(&writer, bytes.data(), bytes.data() + bytes.size());
    siren_write_bits(&writer, 0xDEADBEEFu, 32);
    siren_write_bits(&writer, 0xFFFFFFFFu, 4);  // masked to 4 bits
    siren_flush_bits(&writer);
    EXPECT_EQ(bytes[0], 0xDE);
    EXPECT_EQ(bytes[3], 0xEF);
    EXPECT_EQ(bytes[4], 0xF0);
    // 36 bits take five bytes, the fifth only half filled.
    EXPECT_EQ(writer.next, bytes.data() + 5);
}

TEST(SirenBitWriter, StopsStoringAtItsEnd) {
    std::array<uint8_t, 4> bytes{};
    SirenBitWriter writer{};
    siren_bit_writer_start(&writer, bytes.data(), bytes.data() + 2);
    // Four bytes are offered to a range of two, so the last 16 bits must be dropped.
    siren_write_bits(&writer, 0xFFFFFFFFu, 32);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(bytes[2], 0x00);
}

TEST(SirenBitstream, RandomFieldsRoundTrip) {
    std::mt19937 rng(7);
    std::vector<std::pair<uint32_t, int>> fields;
    std::vector<uint8_t> bytes(4096);
    SirenBitWriter writer{};
    siren_bit_writer_start(&writer, bytes.data(), bytes.data() + bytes.size());
    int total = 0;
    for (int i = 0; i < 500; ++i) {
        const int n = 1 + static_cast<int>(rng() % 32);
        // Shifting a 32-bit one by 32 is undefined, so the full width takes no mask.
        const uint32_t v = n == 32 ? rng() : rng() & ((1u << n) - 1u);
        fields.emplace_back(v, n);
        siren_write_bits(&writer, v, n);
        total += n;
    }
    siren_flush_bits(&writer);
    SirenBitReader reader{};
    siren_bit_reader_start(&reader, static_cast<uint32_t>((total + 7) / 8), 0);
    for (const auto& [v, n] : fields) ASSERT_EQ(siren_read_bits(&reader, bytes.data(), n), v);
}

}  // namespace
