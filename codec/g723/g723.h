// G.723.1 codec: the decoder (6.3 and 5.3 kbit/s speech frames, SID and
// untransmitted frames, erased-frame concealment and an optional post-filter;
// one call turns one frame into 240 samples, 30 ms at 8 kHz) and the encoder.
#pragma once

#include <cstddef>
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

// ---------------------------------------------------------------- encoder --
//
// 240 samples (30 ms at 8 kHz) in, one frame out: 24 bytes at 6.3 kbit/s, 20
// at 5.3 kbit/s and, with voice activity detection on, 4-byte SID frames and
// 1-byte untransmitted frames during silence. The coded speech lags the input
// by 60 samples.

inline constexpr std::int32_t G723_ENCODER_MAGIC = 0xECD723;
inline constexpr std::int32_t G723_ENCODER_STATE_BYTES = 1900;
inline constexpr std::int32_t G723_VAD_STATE_BYTES = 24;

// Encoder mode bits.
inline constexpr std::int32_t G723_MODE_VAD = 1;       // voice activity detection and comfort noise
inline constexpr std::int32_t G723_MODE_HIGHPASS = 2;  // input high-pass filter, else the input is halved

// Rate selector of g723_encode_frame.
inline constexpr std::int16_t G723_RATE_63 = 0;
inline constexpr std::int16_t G723_RATE_53 = 1;

// Voice activity detector; follows the encoder's main part (24 bytes).
struct G723VadState {
    std::int32_t previous_energy;  // residual energy of the previous frame
    std::int32_t noise_level;      // 128 to 131071
    std::int16_t hangover;         // frames still to be declared active
    std::int16_t active_count;     // 0 to 3
    std::int16_t adaptation;       // the noise level adapts only at 0
    std::int16_t lags[4];          // open-loop lags of the frame before the last, then of the last
    std::int16_t reserved;
};
static_assert(sizeof(G723VadState) == G723_VAD_STATE_BYTES);

// The whole memory of one encoder; the caller owns it (1900 bytes).
struct G723EncoderState {
    std::int32_t size;                       // size word, must be positive
    std::int32_t magic;                      // G723_ENCODER_MAGIC
    std::int32_t mode;                       // G723_MODE_VAD, G723_MODE_HIGHPASS
    std::uint8_t flags;                      // bit 0: rate of the last frame (1 = 5.3 kbit/s)
    std::int16_t zero_input[60];             // input of zero-input responses
    std::int16_t unit_impulse[60];           // 8192, then zeros
    std::int16_t weighted_history[145];      // perceptually weighted speech
    std::int16_t error_history[205];         // 145 past weighted coder outputs, then the subframe's ringing
    std::int16_t excitation_history[145];
    std::int16_t input_history[120];         // conditioned input of the previous frame, samples 120 to 239
    std::int16_t weighting_memory[20];
    std::int16_t ring_memory[20];            // weighting of the coder's own output: 10 inputs, 10 outputs
    std::int16_t synthesis_memory[10];       // synthesis of the coder's own output
    std::int16_t vad_lags[2];                // open-loop lags of the last frame
    std::int16_t previous_lsp[10];           // quantised LSP vector of the previous frame
    // Comfort noise.
    std::int16_t cng_energy_count;           // frame energies averaged for the SID gain, 1 to 3
    std::int16_t cng_ref_index;              // SID gain index last sent
    std::int16_t sid_lsp[10];
    std::int16_t cng_seed;
    std::int16_t cng_gain;
    std::int16_t sid_lpc[10];                // Q13
    std::int16_t filter_acf_shift;
    std::int16_t acelp_budget;               // search budget of the 5.3 kbit/s pulse search
    std::int16_t vad_filter[11];             // inverse filter of the detector, Q13
    std::uint16_t sine_history;              // one bit per analysis window: a near-sinusoidal spectrum
    std::int16_t sid_gain;
    std::int16_t filter_acf[11];             // autocorrelation of the SID filter's coefficients
    std::int32_t previous_type;              // 0 untransmitted, 1 active, 2 SID
    std::int16_t acf_history[4][11];         // this frame's autocorrelation, then the three before
    std::int16_t acf_shift[4];
    std::int16_t cng_energy[3];              // LPC residual energies, newest first
    std::int32_t taming_error[5];            // excitation error bounds by 30-sample zone of lag
    std::int32_t highpass_memory[2];
    std::int32_t vad;                        // offset of vad_state from the start of the record
    std::int32_t vad_adaptation;             // the detector's adaptation counter as last reported
    std::uint8_t reserved[24];               // pads the main part to its size
    G723VadState vad_state;
};
static_assert(sizeof(G723EncoderState) == G723_ENCODER_STATE_BYTES);
static_assert(offsetof(G723EncoderState, vad_state) == G723_ENCODER_STATE_BYTES - G723_VAD_STATE_BYTES);

// Stores the state size (1900) in *bytes.
CodecResult g723_encoder_size(std::int32_t* bytes);
// Stores the size of the detector's record (24) in *bytes.
CodecResult g723_vad_state_size(std::int32_t* bytes);

// Lays out a fresh encoder in at least 1900 bytes. The G723_MODE_VAD bit must
// be chosen here: the detector and the comfort-noise fields are set up only
// with it.
CodecResult g723_encoder_init(G723EncoderState* state, std::int32_t mode);

// Encodes input[240] into `frame` (room for 24 bytes) at rate G723_RATE_63 or
// G723_RATE_53; the frame's length follows from the low two bits of its first
// byte (G723_FRAME_BYTES). Returns CODEC_OK; CODEC_ERR_NULL, CODEC_ERR_SIZE,
// CODEC_ERR_INVALID (wrong magic word or rate selector) with nothing changed;
// CODEC_ERR_FAILED, state and frame untouched, when a stage fails.
CodecResult g723_encode_frame(G723EncoderState* state, const std::int16_t* input, std::int16_t rate,
                              std::uint8_t* frame);
