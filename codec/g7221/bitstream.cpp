/*
 * Reads and writes bit fields of up to 32 bits. The reader peeks and then skips, at most 24 bits
 * at a time; the writer gathers bits in a 32-bit buffer and emits each byte, high bits first, once
 * it is full. Start must come before either, and a flush must end the writing, or the last partial
 * byte is lost.
 */
#include "codec/g7221/internal.h"

SirenBitReader* siren_bit_reader_reset(SirenBitReader* reader) {
    if (reader == nullptr) return nullptr;
    reader->bit_buffer = 0;
    reader->bits_held = 0;
    return reader;
}

void siren_bit_reader_start(SirenBitReader* reader, uint32_t byte_count, int16_t bits_left) {
    siren_bit_reader_reset(reader);
    reader->byte_offset = 0;
    reader->byte_count = byte_count;
    reader->bits_left = bits_left;
}

// n is 1..24 here.
static uint32_t read_short(SirenBitReader* reader, const uint8_t* frame, int n) {
    const uint32_t bits = siren_peek_bits(reader, frame, n);
    siren_skip_bits(reader, n);
    return bits;
}

uint32_t siren_read_bits(SirenBitReader* reader, const uint8_t* frame, int n) {
    if (n <= 0) return 0;
    if (n > 32) n = 32;
    if (n <= 24) return read_short(reader, frame, n);
    const uint32_t high = read_short(reader, frame, 24);
    // For n = 32 the first 24 bits move up 8 places to admit the last 8.
    return (high << (n - 24)) | read_short(reader, frame, n - 24);
}

void siren_bit_writer_start(SirenBitWriter* writer, uint8_t* begin, uint8_t* end) {
    writer->bit_buffer = 0;
    writer->bits_pending = 0;
    writer->next = begin;
    writer->end = end;
}

static void emit(SirenBitWriter* writer, uint8_t byte) {
    // A byte past the end is dropped, yet next still advances.
    if (writer->next != nullptr && writer->next < writer->end) *writer->next = byte;
    if (writer->next != nullptr) ++writer->next;
}

// Appends k <= 24 bits; with at most 7 pending the 32-bit buffer never loses any.
static void append(SirenBitWriter* writer, uint32_t bits, int k) {
    writer->bit_buffer = (writer->bit_buffer << k) | bits;
    writer->bits_pending += k;
    while (writer->bits_pending >= 8) {
        writer->bits_pending -= 8;
        emit(writer, static_cast<uint8_t>(writer->bit_buffer >> writer->bits_pending));
    }
}

void siren_write_bits(SirenBitWriter* writer, uint32_t value, int n) {
    if (n <= 0) return;
    if (n > 32) n = 32;
    // Stray high bits would corrupt those already pending; 32 is left out because a shift by 32 is
    // undefined.
    if (n < 32) value &= (1u << n) - 1u;
    if (n > 24) {
        append(writer, value >> 8, n - 8);
        append(writer, value & 0xffu, 8);
    } else {
        append(writer, value, n);
    }
}

void siren_flush_bits(SirenBitWriter* writer) {
    if (writer->bits_pending > 0) {
        // Zeros fill the low end: pending 101 goes out as 10100000.
        emit(writer, static_cast<uint8_t>(writer->bit_buffer << (8 - writer->bits_pending)));
        writer->bits_pending = 0;
    }
}
