// SILK entry points: the decoder the "silk" conversion driver calls, and the
// encoder, which turns 16-bit PCM into the packets that decoder reads.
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
// ---------------------------------------------------------------- encoder
// The settings of one silk_encode call; silk_encoder_query fills it back.
struct SilkEncoderControl {
    std::int32_t api_rate;             // rate of the PCM: 8000, 12000, 16000, 24000, 32000, 44100 or 48000
    std::int32_t max_internal_rate;    // 8000, 12000, 16000 or 24000
    std::int32_t packet_samples;       // at api_rate: 20, 40, 60, 80 or 100 ms
    // Target in bit/s, limited to 5000..100000.  It sets the coding SNR
    // through a table of breakpoints per internal rate, and above the
    // second-highest of them (22, 28, 36 and 46 kbit/s at 8, 12, 16 and
    // 24 kHz) the SNR rises by only 5 dB more up to 100 kbit/s: the rate
    // reached flattens, on recorded speech to about 32, 43, 51 and 60 kbit/s
    // when 100 kbit/s is asked for.
    std::int32_t bitrate;
    std::int32_t packet_loss_percent;  // 0..100, as the far end reports it
    std::int32_t complexity;           // 0, 1 or 2
    std::int32_t use_inband_fec;       // 1: each packet may carry a coarse copy of the one before
    std::int32_t use_dtx;              // 1: no packets while the input stays inactive
};

struct SilkEncoderState;

inline constexpr std::int32_t SILK_ENC_OK = 0;
inline constexpr std::int32_t SILK_ENC_ERR_SAMPLES = -1;       // not whole 10 ms, negative, or over one packet
inline constexpr std::int32_t SILK_ENC_ERR_RATE = -2;          // api_rate or max_internal_rate
inline constexpr std::int32_t SILK_ENC_ERR_PACKET_SIZE = -3;   // packet not 20, 40, 60, 80 or 100 ms
inline constexpr std::int32_t SILK_ENC_ERR_BUFFER = -4;        // the finished packet does not fit the caller's buffer
inline constexpr std::int32_t SILK_ENC_ERR_LOSS = -5;          // packet_loss_percent outside 0..100
inline constexpr std::int32_t SILK_ENC_ERR_COMPLEXITY = -6;    // complexity outside 0..2
inline constexpr std::int32_t SILK_ENC_ERR_FEC = -7;           // use_inband_fec outside 0..1
inline constexpr std::int32_t SILK_ENC_ERR_DTX = -8;           // use_dtx outside 0..1
inline constexpr std::int32_t SILK_ENC_ERR_RANGE_CODER = -9;   // the range coder failed (a frame that would not
                                                                // fit the packet is coded more coarsely instead)
inline constexpr std::int32_t SILK_ENC_ERR_ARGUMENT = -13;     // a null pointer where one is needed (the
                                                                // decoder's codes are -10 to -12)

std::int32_t silk_encoder_size(std::int32_t* size);
// Clears the state and reports its (empty) settings.
std::int32_t silk_encoder_init(SilkEncoderState* state, SilkEncoderControl* control);
std::int32_t silk_encoder_query(const SilkEncoderState* state, SilkEncoderControl* control);
// Encodes `count` samples (a whole number of 10 ms, at most one packet).  On
// entry *packet_bytes is the capacity of `packet`; on return it holds the
// length of the packet finished by this call, or 0.  A call finishes at most
// one packet.  `samples` may be null only when there are no samples to take
// and `packet` only with a capacity of 0 or less; any other null pointer in
// the encoder's calls gives SILK_ENC_ERR_ARGUMENT with nothing changed.
std::int32_t silk_encode(SilkEncoderState* state, const SilkEncoderControl* control, const std::int16_t* samples,
                         std::int32_t count, std::uint8_t* packet, std::int16_t* packet_bytes);
