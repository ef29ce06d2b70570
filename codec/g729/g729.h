// G.729 codec layer (variants plain, A, D, E, I; Annex B comfort noise;
// 6.4, 8 and 11.8 kbit/s), reached through the eight-slot CodecFunctions table.
//
// Calling order for one instance: get_info, fill CodecOptions, num_alloc,
// allocate the MemBank array (sizeof(MemBank) per bank), mem_alloc, allocate
// every bank with at least its size, init, then encode or decode per 10 ms
// frame. reinit resets the instance. The caller owns and frees the banks.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Results

#include "codec/common/codec_result.h"

// ---------------------------------------------------------------------------
// Variants, directions, frame types

using G729Variant = std::int32_t;
enum : G729Variant {
    G729_VARIANT_PLAIN = 0,
    G729_VARIANT_A = 1,
    G729_VARIANT_D = 2,
    G729_VARIANT_E = 3,
    G729_VARIANT_I = 4,
};

enum : std::int32_t {
    CODEC_DIRECTION_ENCODE = 0,
    CODEC_DIRECTION_DECODE = 1,
};

using G729FrameType = std::int32_t;
enum : G729FrameType {
    G729_FRAME_ERASED = -1,        // no data: concealed
    G729_FRAME_UNTRANSMITTED = 0,  // no data: comfort noise continues
    G729_FRAME_SID = 1,            // 15 bits in 2 bytes
    G729_FRAME_6K4 = 2,            // 64 bits in 8 bytes
    G729_FRAME_8K = 3,             // 80 bits in 10 bytes
    G729_FRAME_11K8 = 4,           // 118 bits in 15 bytes
};

inline constexpr std::uint32_t G729_DECODER_MAGIC = 0xDEC729;
inline constexpr std::uint32_t G729_ENCODER_MAGIC = 0xECD729;

inline constexpr int G729_FRAME_SAMPLES = 80;
inline constexpr int G729_MAX_FRAME_BYTES = 15;

// State sizes in bytes, without the handle's direction word.
inline constexpr std::int32_t G729_DECODER_SIZE_A = 3692;
inline constexpr std::int32_t G729_DECODER_SIZE = 4832;
inline constexpr std::int32_t G729_ENCODER_SIZE = 6252;

// ---------------------------------------------------------------------------
// Records exchanged with the caller

struct PcmType {
    std::int32_t sample_rate;  // 8000
    std::int32_t spare;        // get_info sets 8; nothing reads it
};

struct CodecModes {
    G729Variant variant;
    std::int32_t spare;  // nothing reads it (the converter sets 1)
    std::int32_t vad;    // encoder's VAD flag, 0 or 1
    std::int32_t spare2;
    std::int32_t spare3;
};

struct CodecOptions {
    std::int32_t direction;  // CODEC_DIRECTION_ENCODE or CODEC_DIRECTION_DECODE
    std::int32_t spare;      // cleared by get_info
    CodecModes modes;
};
static_assert(sizeof(CodecOptions) == 7 * 4);

struct CodecInfo {
    const char* name;  // "G729"
    std::int32_t spare;  // never written by get_info
    std::int32_t max_bitstream_bytes;  // 15
    CodecOptions* options;
    PcmType* pcm_type;
};

struct MemBank {
    void* memory;       // supplied by the caller
    std::int32_t size;  // supplied by mem_alloc
};

// Bank 0's memory after init: an int32 direction word, then the state.
using CodecHandle = void*;

struct Bitstream {
    std::uint8_t* buffer;  // packed frame, most significant bit first
    std::int32_t byte_count;
    G729FrameType frame_type;
    std::int32_t bit_rate;
};

struct PcmStream {
    std::int16_t* buffer;  // 80 samples
    std::int32_t byte_count;
    PcmType pcm_type;
    std::int32_t bit_rate;  // encoder's coding mode: 0 8k, 1 8k reduced, 2 6.4k, 3 11.8k
};

struct CodecFunctions {
    CodecResult (*get_info)(const void* p, CodecInfo* info);
    CodecResult (*num_alloc)(const CodecOptions* options, std::int32_t* count);
    CodecResult (*mem_alloc)(const CodecOptions* options, MemBank* banks);
    CodecResult (*init)(const CodecOptions* options, const MemBank* banks, CodecHandle* handle);
    CodecResult (*reinit)(const CodecModes* modes, CodecHandle handle);
    CodecResult (*control)(CodecHandle handle, std::int32_t command, void* argument);
    CodecResult (*encode)(CodecHandle handle, const PcmStream* pcm, Bitstream* bits);
    CodecResult (*decode)(CodecHandle handle, const Bitstream* bits, PcmStream* pcm);
};

// ---------------------------------------------------------------------------
// Entry points beside the table

// The layer's single operation table.
const CodecFunctions* g729_codec_functions();
// Bytes of 16-bit PCM in one 10 ms frame: 160.
std::int32_t g729_pcm_frame_bytes();

// The table's operations. With a null p, get_info hands out the layer's own
// static CodecOptions and PcmType (shared by every caller, cleared each time).
CodecResult g729_get_info(const void* p, CodecInfo* info);
CodecResult g729_num_alloc(const CodecOptions* options, std::int32_t* count);
CodecResult g729_mem_alloc(const CodecOptions* options, MemBank* banks);
CodecResult g729_init(const CodecOptions* options, const MemBank* banks, CodecHandle* handle);
CodecResult g729_reinit(const CodecModes* modes, CodecHandle handle);
CodecResult g729_control(CodecHandle handle, std::int32_t command, void* argument);
CodecResult g729_encode(CodecHandle handle, const PcmStream* pcm, Bitstream* bits);
CodecResult g729_decode(CodecHandle handle, const Bitstream* bits, PcmStream* pcm);

// Decoder state in caller memory (at least g729_decoder_size bytes, 4-byte
// aligned). CODEC_ERR_NULL for a null size or state, then CODEC_ERR_INVALID
// for a variant above 4 (compared unsigned).
CodecResult g729_decoder_size(G729Variant variant, std::int32_t* size);
CodecResult g729_decoder_init(void* state, G729Variant variant);

// One frame of any type into 80 samples. CODEC_ERR_NULL (frame, state, samples
// in this order; also for types -1 and 0, which read no bits), CODEC_ERR_SIZE,
// CODEC_ERR_INVALID for a wrong magic word. A frame type outside -1..4 (and an
// 11.8 kbit/s frame given to a variant-A instance) gives CODEC_ERR_INVALID with
// 80 zero samples and the state unchanged.
CodecResult g729_decode_frame(void* state, const std::uint8_t* frame, G729FrameType type,
                              std::int16_t* samples);

// Encoder state in caller memory (G729_ENCODER_SIZE bytes, 4-byte aligned;
// it is used in place). CODEC_ERR_NULL for a null size or state, then
// CODEC_ERR_INVALID for a variant above 4. vad 1 enables VAD/DTX.
CodecResult g729_encoder_size(G729Variant variant, std::int32_t* size);
CodecResult g729_encoder_init(void* state, G729Variant variant, std::int32_t vad);

// Coding modes of the encoder (PcmStream::bit_rate).
enum : std::int32_t {
    G729_MODE_8K = 0,          // full 4-pulse search
    G729_MODE_8K_REDUCED = 1,  // reduced-complexity searches and weighting
    G729_MODE_6K4 = 2,
    G729_MODE_11K8 = 3,        // forward or backward LPC per frame
};

// One frame of 80 samples into `out` (up to 15 bytes: 2 for a SID, none for
// an untransmitted frame, 8, 10 or 15 for speech) and its frame type.
// Checked in this order: a null pcm, out or frame_type (CODEC_ERR_NULL), a
// mode outside 0..3 (CODEC_ERR_INVALID), a null state (CODEC_ERR_NULL), a
// size word below 1 (CODEC_ERR_SIZE), a wrong magic word (CODEC_ERR_INVALID);
// a failed call changes nothing.
CodecResult g729_encode_frame(void* state, const std::int16_t* pcm, std::uint8_t* out, std::int32_t mode,
                              G729FrameType* frame_type);
// The VAD/DTX half of the encoder: writes the frame type of every frame (the
// mode's speech type, SID or untransmitted) and for a SID its four indices
// (MA mode, first stage, second stage, gain). It codes a speech frame as
// g729_encode_frame does, without writing the bits, so each frame gets the
// type and indices the full encoder would give it. With VAD off it only
// writes the speech type. The same checks, with the state pointer tested
// first.
CodecResult g729_analyse_vad_frame(void* state, const std::int16_t* pcm, std::int16_t* out, std::int32_t mode,
                                   G729FrameType* frame_type);

// Small entry points of the layer; CODEC_ERR_NULL for a null pointer.
CodecResult g729_dtx_state_size(std::int32_t* size);    // 340
CodecResult g729_vad_state_size(std::int32_t* size);    // 160
CodecResult g729_music_state_size(std::int32_t* size);  // 340
// CODEC_ERR_NULL for a value above 1 (unsigned) as for a null state; else
// stores it in the state's third word.
CodecResult g729_set_vad(void* state, std::int32_t value);
CodecResult g729_fixed_size_query(std::int32_t* size);  // 10280
CodecResult g729_noop_a();
CodecResult g729_noop_b();
// a = a + b limited to 32767 above and -32767 (not -32768) below.
void g729_add_saturate(std::int16_t* a, const std::int16_t* b);

// ---------------------------------------------------------------------------
// Bits and the ITU serial form

// Next n bits, first bit most significant; advances the byte pointer by
// (offset + n) >> 3 and leaves offset (offset + n) & 7. n <= 0 returns 0.
std::uint32_t g729_read_bits(const std::uint8_t** bytes, std::int32_t* offset, int n);

// "A" 1, "D" 2, "E" 3, "I" 4: writes the variant and returns 1; else returns 0.
int g729_variant_from_letter(const char* text, G729Variant* variant);

// Serial form: 16-bit words, sync 0x6B21, bit count, then one word per bit
// (0x0081 one, other nonzero zero, 0 erased).
inline constexpr std::uint16_t G729_SERIAL_SYNC = 0x6B21;
inline constexpr std::uint16_t G729_SERIAL_ONE = 0x0081;
inline constexpr std::uint16_t G729_SERIAL_ZERO = 0x007F;

// Packs n bit words MSB first; a partial last byte is left-aligned.
void g729_serial_pack_bits(std::int16_t n, const std::int16_t* words, std::uint8_t* bytes);
// Steps over one serial frame: stores the frame's start, returns its size in
// bytes (2 * count + 4) and advances; returns 0 when it does not fit (or its
// bit count is negative) without moving the cursor.
std::int32_t g729_serial_next_frame(const std::uint8_t** frame, const std::uint8_t** cursor,
                                    std::int32_t* remaining);
// Packed bytes into bits->buffer (up to 15) and the frame type into frame_type.
// `frame` must hold the whole frame as g729_serial_next_frame measured it.
void g729_serial_to_bitstream(const std::uint8_t* frame, Bitstream* bits);
