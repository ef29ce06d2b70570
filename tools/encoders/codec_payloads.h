// Payloads for the formats this system decodes with its own code, for the
// bundled samples and the benchmark. G.729, G.723.1, SILK and iSAC come from
// the system's own encoders; iLBC and G.722.1 from the small stand-in encoders
// in the codec folders beside this file (real speech in, real frames out).
#pragma once

#include <cstdint>
#include <vector>

namespace codec_payloads {

using Bytes = std::vector<std::uint8_t>;

// G.729 frames of 8 kHz speech from the codec's own encoder in coding mode
// 0..3 (10, 10, 8 or 15 bytes), with VAD/DTX on or off. A SID frame has 2
// bytes and an untransmitted frame none (a dump writes it as a lost packet).
std::vector<Bytes> g729_packets(const std::vector<std::int16_t>& pcm8k, int mode, bool vad = false);
// Such frames through the decoder in this process, each frame's type told by
// its size (0 untransmitted, 2 SID, 8, 10, 15): the modes and frame types the
// converter, which takes 10-byte frames only, does not reach.
std::vector<std::int16_t> g729_decode(const std::vector<Bytes>& frames);
// G.723.1 frames of 8 kHz speech, one per 240 samples, from the codec's own
// encoder in `mode` (G723_MODE_VAD, G723_MODE_HIGHPASS): at `rate` (0 = 6.3
// kbit/s, 1 = 5.3 kbit/s), or, with `switch_every` > 0, changing rate after
// every that many frames. Each frame is one payload.
std::vector<Bytes> g723_frames(const std::vector<std::int16_t>& pcm8k, int rate, int mode, int switch_every = 0);
// Raw 30 ms iLBC frames (50 bytes each) from 8 kHz speech.
Bytes ilbc_stream(const std::vector<std::int16_t>& pcm8k);
// SILK packets made by the codec's own encoder (silk_encode), one per
// packet_ms of `pcm` (at api_rate); a packet the encoder leaves empty (DTX)
// is an empty entry.
struct SilkSettings {
    int api_rate = 16000;
    int bitrate = 16000;
    int complexity = 2;
    int max_internal_rate = 24000;
    int packet_ms = 20;
    int loss_percent = 0;
    int fec = 0;
    int dtx = 0;
};
std::vector<Bytes> silk_packets(const std::vector<std::int16_t>& pcm, const SilkSettings& settings);
// iSAC packets from speech at `rate` (16000 or 32000) by the codec's encoder:
// with `bits_per_second` in the channel-independent mode with 30 ms frames, or
// with 0 in the channel-adaptive mode as initialised (at 32 kHz a 16 kHz upper
// band, and the start-up fill of packets 11 to 15). With `adaptive`, in the
// channel-adaptive mode from a bottleneck of `bits_per_second`, 30 ms frames
// to begin with: its rate control chooses the bandwidth, the frame length and
// the fill.
std::vector<Bytes> isac_packets(const std::vector<std::int16_t>& pcm, int rate = 32000,
                                int bits_per_second = 0, bool adaptive = false);
// 80-byte G.722.1 frames at 32 kbit/s from speech at `rate` (16000 or 32000).
std::vector<Bytes> siren_frames(const std::vector<std::int16_t>& pcm, int rate);

}  // namespace codec_payloads
