// SILK decoder entry points used by the "silk" conversion driver.
#pragma once

#include <cstdint>

// Caller-owned control record: the output rate goes in, packet facts come out.
struct SilkDecoderControl {
    std::int32_t api_rate;       // output sample rate in Hz
    std::int32_t frame_samples;  // api_rate / 50, low 16 bits
    std::int32_t packet_frames;  // frames of the last packet whose end was reached
    std::int32_t more_frames;    // 1 while the current packet has frames left
    std::int32_t fec_lag;        // 0, 1 or 2: packets back to the redundant copy announced
};

// The decoder state is opaque to callers; they allocate silk_decoder_size bytes.
struct SilkDecoderState;

inline constexpr std::int32_t SILK_DEC_OK = 0;
inline constexpr std::int32_t SILK_DEC_ERR_RATE = -10;
inline constexpr std::int32_t SILK_DEC_ERR_PAYLOAD_TOO_LONG = -11;
inline constexpr std::int32_t SILK_DEC_ERR_CORRUPT = -12;

std::int32_t silk_decoder_size(std::int32_t* size);
std::int32_t silk_decoder_init(SilkDecoderState* state);
// Decodes (lost = 0) or conceals (lost = 1) the next 20 ms frame.  `out` must
// hold max(480, api_rate / 50) samples; `count` receives the samples written.
std::int32_t silk_decode_next_frame(SilkDecoderState* state, SilkDecoderControl* control, std::int32_t lost,
                                    const std::uint8_t* payload, std::int32_t length, std::int16_t* out,
                                    std::int16_t* count);
// Size of the encoder state; the decoder-only build reports it for callers that ask.
std::int32_t silk_encoder_size(std::int32_t* size);
