// Payloads for the formats this system decodes with its own code, for the
// bundled samples and the benchmark. SILK comes from the codec's own encoder.
// Until the other codecs have encoders of their own, iLBC, iSAC and G.722.1
// come from the small stand-in encoders in the codec folders beside this file
// (real speech in, real frames out) and G.729 and G.723.1 from frames of
// plausible parameters.
#pragma once

#include <cstdint>
#include <vector>

namespace codec_payloads {

using Bytes = std::vector<std::uint8_t>;

// 8 kbit/s frames of 10 bytes, `count` of them.
std::vector<Bytes> g729_frames(int count);
// 6.3 and 5.3 kbit/s frames alternating, `count` of them.
std::vector<Bytes> g723_frames(int count);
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
// iSAC packets of one 30 ms frame from 32 kHz speech, with a 16 kHz upper band.
std::vector<Bytes> isac_packets(const std::vector<std::int16_t>& pcm32k);
// 80-byte G.722.1 frames at 32 kbit/s from speech at `rate` (16000 or 32000).
std::vector<Bytes> siren_frames(const std::vector<std::int16_t>& pcm, int rate);

}  // namespace codec_payloads
