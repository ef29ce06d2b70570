// Payloads made with the dependency libraries' own encoders, for the tests,
// the bundled samples and the benchmark.
#pragma once

#include <cstdint>
#include <vector>

namespace encoders {

using Bytes = std::vector<std::uint8_t>;
using Pcm = std::vector<std::int16_t>;

// Speex narrowband at 8 kHz, `frames_per_packet` 20 ms frames in each packet;
// `quality` 0..10 (4 gives 8 kbit/s, 8 gives 15 kbit/s), or -1 for the library's default.
std::vector<Bytes> speex_packets(const Pcm& pcm8k, int frames_per_packet = 1, int quality = -1);
// GSM 06.10 full rate: one 33-byte frame per 160 samples.
std::vector<Bytes> gsm_frames(const Pcm& pcm8k);
// Opus at `rate`, one channel, VoIP application, packets of `frame_ms` (2.5 to
// 120) milliseconds; `complexity` 0..10, or -1 for the library's default.
std::vector<Bytes> opus_packets(const Pcm& pcm, int rate, double frame_ms = 20, int bitrate = 24000,
                                int complexity = -1);
// G.722 at 16 kHz input; bit rate 48000, 56000 or 64000, codes packed.
Bytes g722_stream(const Pcm& pcm16k, int bitrate = 64000);
// AMR-NB frames in the storage form (header byte, then speech bits), mode 0..7.
std::vector<Bytes> amrnb_frames(const Pcm& pcm8k, int mode);
// One storage-form frame as an RTP payload: octet-aligned (mode request 0xF0,
// table of contents, frame) or bandwidth-efficient (all packed without gaps).
Bytes amr_octet_aligned(const Bytes& storage);
Bytes amr_bandwidth_efficient(const Bytes& storage);

// A payload dump of these packets; an empty packet is written as a lost one.
Bytes make_dump(const std::vector<Bytes>& packets);

}  // namespace encoders
