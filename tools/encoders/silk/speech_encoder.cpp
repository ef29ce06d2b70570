/*
 * Encodes PCM into SILK packets by running a fresh QuantiserRoad over the whole input with noise
 * shaping off and the output lined up in time. The two public functions differ in whether voiced
 * frames are allowed and in who picks the gain level. No state carries over between calls.
 */
#include "tools/encoders/silk/speech_encoder.h"

#include <cmath>

#include "tools/encoders/silk/quantiser_road.h"

namespace silktest {

namespace {

std::vector<std::vector<std::uint8_t>> encode(const std::vector<std::int16_t>& pcm, std::int32_t khz,
                                              int frames_per_packet, std::int32_t voicing, double pulses_per_rms) {
    QuantiserSettings set;
    set.frames_per_packet = frames_per_packet;
    set.voicing = voicing;
    set.zero_delay = 1;
    set.shaping = 0;
    // The gain processing sets the quantiser's step at the residual level
    // times 2^(0.165 (21 - SNR)): the SNR that makes the residual that many
    // steps.
    set.snr_db = static_cast<float>(21.0 + std::log2(pulses_per_rms) / 0.165);
    // For 2.5 pulses, log2 is about 1.32, which sets the SNR near 29. The argument must be above
    // zero for the logarithm to exist.
    QuantiserRoad road(set);
    road.set_rate(khz);
    QuantisedStream stream;
    road.encode(pcm, &stream);
    return stream.packets;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> encode_speech(const std::vector<std::int16_t>& pcm, std::int32_t khz,
                                                     int frames_per_packet) {
    return encode(pcm, khz, frames_per_packet, 0, 2.5);
}

std::vector<std::vector<std::uint8_t>> encode_speech_closed_loop(const std::vector<std::int16_t>& pcm,
                                                                 std::int32_t khz, int frames_per_packet,
                                                                 double pulses_per_rms) {
    return encode(pcm, khz, frames_per_packet, 1, pulses_per_rms);
}

}  // namespace silktest
