// G.723.1 decoder: 6.3 and 5.3 kbit/s speech frames, SID and untransmitted
// frames, erased-frame concealment and an optional post-filter. One call turns
// one frame into 240 samples (30 ms at 8 kHz).
#pragma once

#include <cstdint>

#include "codec/common/codec_result.h"

inline constexpr std::int32_t G723_DECODER_MAGIC = 0xDEC723;
inline constexpr std::int32_t G723_DECODER_STATE_BYTES = 440;
inline constexpr int G723_FRAME_SAMPLES = 240;

// Frame length in bytes by the low two bits of the frame's first byte:
// 6.3 kbit/s, 5.3 kbit/s, SID, untransmitted.
inline constexpr int G723_FRAME_BYTES[4] = {24, 20, 4, 1};

// The whole memory of one decoder; the caller owns it (440 bytes).
struct G723DecoderState {
    std::int32_t size;                       // size word, must be positive
    std::int32_t magic;                      // G723_DECODER_MAGIC
    std::int32_t mode;                       // bit 0: post-filter on
    std::uint8_t flags;                      // bit 0: rate of the last active frame (1 = 5.3 kbit/s)
    std::int16_t excitation_history[145];    // oldest first
    std::int16_t pf_input_memory[10];
    std::int16_t pf_output_memory[10];
    std::int16_t previous_lsp[10];
    std::int16_t erased_count;               // consecutive erased active frames, 0 to 3
    std::int16_t conceal_gain;
    std::int16_t synthesis_memory[10];       // last synthesis outputs before output scaling
    std::int16_t conceal_lag;                // 0 selects noise for erased frames
    std::int16_t conceal_seed;
    std::int16_t sid_lsp[10];
    std::int16_t pf_tilt_ratio;              // Q14
    std::int16_t pf_gain;
    std::int16_t cng_gain;                   // after speech: excitation shift; in silence: noise gain
    std::int32_t previous_type;              // 0 untransmitted, 1 active, 2 SID
    std::int16_t sid_gain;                   // after speech: excitation energy; in silence: SID gain
    std::int16_t cng_seed;
    std::uint8_t reserved[12];               // pads the record to its reported size
};
static_assert(sizeof(G723DecoderState) == G723_DECODER_STATE_BYTES);

// Stores the state size (440) in *bytes.
CodecResult g723_decoder_size(std::int32_t* bytes);

// Lays out a fresh decoder in at least 440 bytes; bit 0 of mode turns the
// post-filter on.
CodecResult g723_decoder_init(G723DecoderState* state, std::int32_t mode);

// Mode 1 turns the post-filter on, any other value off; other mode bits stay.
CodecResult g723_decoder_set_mode(G723DecoderState* state, std::int32_t mode);

// Decodes the frame at `frame` (its kind and length from the low two bits of
// its first byte) into out[240]. A nonzero bad_frame means the bytes are not
// read and the frame is concealed. Returns CODEC_OK, or CODEC_ERR_NULL,
// CODEC_ERR_SIZE, CODEC_ERR_INVALID with nothing written.
CodecResult g723_decode_frame(G723DecoderState* state, const std::uint8_t* frame,
                              std::int16_t bad_frame, std::int16_t* out);
