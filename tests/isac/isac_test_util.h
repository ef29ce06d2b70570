// Helpers of the iSAC encoder tests: an encoder instance that turns speech
// into packets, a decoder for packet lists, full-band recorded words, and the
// place of the upper-band layer in a packet.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "codec/isac/isac.h"

namespace isactest {

using Bytes = std::vector<std::uint8_t>;
using Pcm = std::vector<std::int16_t>;

struct Encoder {
    // An initialised encoder at `rate_khz` in coding mode `mode`.
    Encoder(int rate_khz, std::int16_t mode);
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    // Packets of `pcm` (a failing call is a test failure); with `redundant`,
    // each packet's redundant payload too. `each` sees every packet as soon
    // as it is made, while the encoder still holds what it saved of it.
    std::vector<Bytes> encode(const Pcm& pcm, std::vector<Bytes>* redundant = nullptr,
                              const std::function<void(const Bytes& packet)>& each = {});

    IsacInstance* inst = nullptr;
    int rate_khz;
};

// Decodes packets in turn (with the redundant flag when asked); a failing
// packet is a test failure and adds nothing.
Pcm decode(const std::vector<Bytes>& packets, int rate_khz, bool redundant = false);

// Spoken words of ktuberling-data, full band, brought to 32 kHz: `seconds`
// of them, silence where they run out.
Pcm words32k(double seconds = 2.5);

// Gaussian noise of the given standard deviation.
Pcm noise(std::size_t n, unsigned seed, double level);
// Uniform noise over the whole 16-bit range.
Pcm full_scale_noise(std::size_t n, unsigned seed);
// A sine of `hz` at `rate_khz` with the given peak.
Pcm tone(std::size_t n, int rate_khz, double hz, double peak);
// Root mean square of `x` from sample `from` on, in dB.
double level_db(const Pcm& x, std::size_t from = 0);

// Where the upper-band layer of a packet starts: the length byte that reaches
// the packet's end and whose CRC holds; 0 when there is none.
std::size_t layer_start(const Bytes& packet);

}  // namespace isactest
