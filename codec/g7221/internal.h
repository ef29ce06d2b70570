// Stages of the G.722.1 frame decoder and the transforms, shared between the
// codec's source files and its tests.
#pragma once

#include <cstdint>

#include "codec/g7221/g7221.h"

// Bit reader over frame[0, byte_count); reads past the end give zero bits.
SirenBitReader* siren_bit_reader_reset(SirenBitReader* reader);
void siren_bit_reader_start(SirenBitReader* reader, uint32_t byte_count, int16_t bits_left);
uint32_t siren_read_bits(SirenBitReader* reader, const uint8_t* frame, int n);

// The next n bits (1..24) without taking them; at most 31 bits are ever held.
inline uint32_t siren_peek_bits(SirenBitReader* reader, const uint8_t* frame, int n) {
    while (reader->bits_held < n) {
        // A damaged envelope can ask for more bits than the frame has; past
        // its end the reader feeds zeros instead of touching foreign memory.
        const uint32_t byte = reader->byte_offset < reader->byte_count ? frame[reader->byte_offset] : 0u;
        ++reader->byte_offset;
        if (reader->byte_offset == 0) reader->byte_offset = UINT32_MAX;  // never wrap back into the frame
        reader->bit_buffer = (reader->bit_buffer << 8) | byte;
        reader->bits_held += 8;
    }
    return (reader->bit_buffer >> (reader->bits_held - n)) & ((1u << n) - 1u);
}

// Takes n bits a peek of at least n has shown.
inline void siren_skip_bits(SirenBitReader* reader, int n) { reader->bits_held -= n; }

// A decoding tree (tables.h) read eight bits at a time: the entry for the next
// eight bits holds a code of up to eight bits (length 1..8, value its symbol)
// or, for a longer one, the node those eight bits lead to (length 0).
struct SirenTreeTable {
    static constexpr int BITS = 8;
    struct Entry {
        int16_t value;
        int16_t length;
    };
    Entry entries[1 << BITS];
    const int16_t (*nodes)[2];
};
// Region 1..27's power difference tree; category 0..6's vector tree.
const SirenTreeTable& siren_difference_tree_table(int region);
const SirenTreeTable& siren_vector_tree_table(int category);

// The digits of category 0..6's vector indices 0..624 (what
// siren_split_vector_index gives), packed four bits each, the last digit
// lowest, with the count of nonzero digits in bits 20 to 22.
const uint32_t* siren_vector_digit_table(int category);

// Encoder-side writer; bytes beyond `end` are counted but not stored.
struct SirenBitWriter {
    uint32_t bit_buffer;
    int32_t bits_pending;
    uint8_t* next;
    uint8_t* end;
};
void siren_bit_writer_start(SirenBitWriter* writer, uint8_t* begin, uint8_t* end);
void siren_write_bits(SirenBitWriter* writer, uint32_t value, int n);
void siren_flush_bits(SirenBitWriter* writer);

// Code words read off the decoding trees (code_words.cpp). `bits` holds the
// word with its first bit in the highest of its `length` places; a length of
// 0 means the symbol has no code.
struct SirenCodeWord {
    uint32_t bits;
    int16_t length;
};
// Fills words[0, symbol_count) by symbol from a tree of node_count nodes and
// returns the number of leaves, or -1 when the nodes do not make such a tree
// (an entry past the last node, a word longer than 32 bits, a symbol out of
// range or reached twice).
int siren_tree_code_words(const int16_t (*nodes)[2], int node_count, SirenCodeWord words[], int symbol_count);
// Difference index 0..23 of region 1..27's power; vector index of category 0..6.
SirenCodeWord siren_difference_code_word(int region, int index);
SirenCodeWord siren_vector_code_word(int category, int index);

// Changes the frame length between frames; -1 for a rate init would refuse.
int siren_set_bit_rate(SirenDecoderState* state, int bit_rate);

// Frame decoder (envelope.cpp).
void siren_decode_frame(SirenDecoderState* state, const uint8_t* frame, int16_t n, int16_t coefs[640],
                        int16_t* mag_shift, int16_t* old_mag_shift, int16_t old_coefs[640],
                        int16_t frame_error_flag);
void siren_decode_region_powers(SirenDecoderState* state, const uint8_t* frame, int16_t n, int16_t std_dev[],
                                int16_t power_index[], int16_t* mag_shift);
int16_t siren_scale_available_bits(int16_t available_bits, int16_t n);
int16_t siren_category_offset(int16_t available_bits, int16_t n, const int16_t power_index[]);
void siren_assign_categories(int16_t available_bits, int16_t n, int16_t possibilities,
                             const int16_t power_index[], int16_t category[], int16_t balance[]);
void siren_apply_rate_control(int16_t control, int16_t category[], const int16_t balance[]);

// MLT vectors, noise fill and frame errors (vectors.cpp).
void siren_decode_mlt_vectors(SirenDecoderState* state, const uint8_t* frame, int16_t n, const int16_t std_dev[],
                              int16_t category[], int16_t coefs[]);
int16_t siren_split_vector_index(int16_t index, int16_t digits[], int16_t category);
int16_t siren_next_random(int16_t noise[4]);
void siren_check_frame_errors(SirenDecoderState* state, const uint8_t* frame, int16_t n, int16_t possibilities,
                              int16_t* flag, int16_t control, const int16_t power_index[]);
void siren_repeat_on_error(int16_t frame_size, int16_t valid, int16_t* flag, int16_t coefs[],
                           int16_t old_coefs[], int16_t* mag_shift, int16_t* old_mag_shift);

// Transforms (imlt.cpp, forward.cpp). N is 320 or 640.
void siren_inverse_dct4(const int16_t* in, int16_t* out, int16_t n);
void siren_inverse_mlt(const int16_t* coefs, int16_t* old_samples, int16_t* out, int16_t n, int16_t mag_shift);
void siren_forward_dct4(int16_t* in, int16_t* out, int16_t n);
// Stages both directions of the DCT-IV share. The 10-point core of one block
// with the saturating products; then the rotations, span 20 upwards, from the
// core's output in `src`, with `dst` and `src` taking turns as destination
// and the last stage writing `out` (every butterfly output shifted left by
// OutShift, saturating, before rounding; instantiated for 0 and 1).
// One split stage, run before the core: in every block of `span` the pair
// (lo, hi) at 2p, 2p + 1 becomes sum(lo, hi) at p and difference(lo, hi) at
// span - 1 - p. The decoder's stages saturate, the encoder's halve.
template <class Sum, class Difference>
inline void siren_split_stage(const int16_t* src, int16_t* dst, int n, int span, Sum sum, Difference difference) {
    for (int base = 0; base < n; base += span) {
        const int16_t* pair = src + base;
        int16_t* set = dst + base;
        for (int p = 0; p < span / 2; ++p) {
            const int16_t lo = pair[2 * p];
            const int16_t hi = pair[2 * p + 1];
            set[p] = sum(lo, hi);
            set[span - 1 - p] = difference(lo, hi);
        }
    }
}
void siren_dct4_core(const int16_t* b, int16_t* out, const int16_t (*core)[10]);
template <int OutShift>
void siren_dct4_rotations(int16_t* src, int16_t* dst, int16_t* out, int16_t n,
                          const int16_t (*const rotations[6])[2]);
int16_t siren_forward_mlt(const int16_t* new_samples, int16_t* old_samples, int16_t* coefs, int16_t n);
