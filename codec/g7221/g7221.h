// G.722.1 (Siren) decoder: 16 or 32 kHz output at 16 to 48 kbit/s.
//
// A caller keeps a SirenDecoderState (or lets siren_decoder_init allocate
// one), then hands over whole frames of bit_rate / 400 bytes; each frame gives
// 320 samples at 16 kHz or 640 at 32 kHz.
#pragma once

#include <cstdint>
#include <span>

// Most-significant-bit-first reader over one frame. It holds the frame's
// position as an offset (not a pointer) so the record has the same size on
// every platform; bytes past the frame read as zero.
struct SirenBitReader {
    uint32_t bit_buffer;  // unread bits in the low bits_held bits
    int32_t bits_held;
    uint32_t byte_offset;  // next byte of the frame to take
    uint32_t byte_count;   // bytes the frame really has
    int16_t bits_left;     // frame bits not yet accounted for; may go negative
};

struct SirenDecoderState {
    int32_t bit_rate;
    int32_t sample_rate;
    int32_t frame_size;         // 320 or 640 samples, also the MLT length
    int32_t number_of_regions;  // 14 or 28 regions of 20 coefficients
    int32_t bits_per_frame;
    int32_t bytes_per_frame;
    int16_t old_mag_shift;      // magnitude shift of the last good frame
    int16_t old_coefs[640];     // coefficients of the last good frame
    int16_t old_samples[320];   // overlap memory of the inverse MLT
    SirenBitReader reader;
    int16_t noise[4];           // noise generator, runs on across frames
    uint32_t owner_tag;         // set when siren_decoder_init allocated the record
    uint32_t reserved;
};
static_assert(sizeof(SirenDecoderState) == 1984, "the state record has a fixed size");

// Sets up `state` (or a record of its own when state is null) for a bit rate of
// 16000..48000 in steps of 800 and a sample rate of 16000 or 32000.
// Returns the record, or null for a refused rate or a failed allocation.
SirenDecoderState* siren_decoder_init(SirenDecoderState* state, int bit_rate, int sample_rate);

// Decodes the whole frames in data[0, len) into out and returns the number of
// samples written (frame_size per frame). A trailing part shorter than a frame
// is ignored; out must hold (len / bytes_per_frame) * frame_size samples.
int siren_decode(SirenDecoderState* state, int16_t* out, const uint8_t* data, int len);

// The same, decoding only as many frames as both spans hold whole.
int siren_decode(SirenDecoderState* state, std::span<int16_t> out, std::span<const uint8_t> data);

// One concealed frame into out (frame_size samples): the last good frame once,
// silence after that. Returns frame_size, or 0 when len <= 0.
int siren_fill_in(SirenDecoderState* state, int16_t* out, const uint8_t* data, int len);

// Frees a record that siren_decoder_init allocated (when given null) and
// returns 0. A record the caller supplied is left alone and gives -1; so is
// an allocated record that was passed to siren_decoder_init again.
int siren_decoder_release(SirenDecoderState* state);
