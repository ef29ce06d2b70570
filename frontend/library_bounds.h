// The most samples one call into each decoding library can write, and why.
// The drivers size their output by these, and the guard-zone tests hold the
// libraries to them on real streams and random bytes: a write past a buffer
// made inside a library is not seen by the sanitizers, which do not
// instrument the library's code.
#pragma once

#include <cstddef>

namespace library_bounds {

// G.722 (spandsp, packed codes): code words of 6 bits at a bit rate of 48000,
// 7 at 56000 and 8 at any other rate; each gives two samples at 16 kHz.
constexpr int g722_bits_per_code(int bit_rate)
{
    return bit_rate == 48000 ? 6 : bit_rate == 56000 ? 7 : 8;
}

// The samples a whole G.722 stream of `bytes` holds: two for each whole code
// word in it.
constexpr std::size_t g722_stream_samples(std::size_t bytes, int bit_rate)
{
    return 2 * (8 * bytes / static_cast<std::size_t>(g722_bits_per_code(bit_rate)));
}

// The decoder keeps the bits it has not yet decoded when a call's bytes run
// out (up to seven) and decodes them at the start of the next call, so a call
// can give one code word more than its own bytes hold: a 320-byte chunk at
// 48 kbit/s gives up to 427 code words (854 samples), not 426.
constexpr std::size_t g722_max_samples(std::size_t bytes, int bit_rate)
{
    return 2 * ((8 * bytes + 7) / static_cast<std::size_t>(g722_bits_per_code(bit_rate)));
}

// Speex narrowband (libspeex): every call of `speex_decode_int` writes one
// frame of the frame size the decoder reports, 160 samples, whether it
// decodes or conceals.
constexpr std::size_t SPEEX_FRAME_SAMPLES = 160;

// A payload carries several frames back to back. Each one starts with at
// least five bits (the wideband flag and a four-bit mode), so n bytes hold at
// most 8n / 5 frames, and the call after the last of them fails.
constexpr std::size_t speex_max_frames(std::size_t payload_bytes)
{
    return payload_bytes * 8 / 5;
}

// GSM 06.10 (libgsm): `gsm_decode` turns one 33-byte frame into one 20 ms
// frame of 160 samples, and writes nothing for a frame it rejects.
constexpr std::size_t GSM_FRAME_SAMPLES = 160;

// Opus (libopus): `opus_decode` writes no more than the frame size it is
// given and refuses a packet longer than that. The longest packet Opus allows
// lasts 120 ms, so 120 ms at the output rate is room for every packet; a lost
// packet is concealed for the last packet's duration, which is no longer.
constexpr std::size_t opus_max_samples(int rate)
{
    return static_cast<std::size_t>(rate) / 1000 * 120;
}

// AMR-NB (opencore-amr): `Decoder_Interface_Decode` takes one storage-form
// frame and writes one 20 ms frame at 8 kHz, 160 samples, whatever its frame
// type.
constexpr std::size_t AMRNB_FRAME_SAMPLES = 160;

}  // namespace library_bounds
