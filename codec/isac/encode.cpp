// The encoder's entry point and packet assembly: 10 ms of input per call,
// split into bands at 32 kHz, handed to the band encoders; when a packet is
// complete the lower-band stream is followed by the upper-band layer with its
// CRC, and in the channel-adaptive mode by fill up to the rate model's
// minimum size. Also the re-coded payloads of the last packet.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codec/isac/internal.h"

namespace {

constexpr std::int16_t ERR_NOT_INITIALISED = 6410;
constexpr int MAX_LAYER_PAYLOAD = 250;  // the length byte counts the layer's 5 more
constexpr std::int32_t MIN_RATE = 10000;

std::int16_t fail(IsacInstance* inst, std::int16_t code) {
    inst->error_code = code;
    return -1;
}

// Samples to float with small fixed offsets on four of them.
void to_float(const std::int16_t* in, float* out) {
    for (int i = 0; i < 160; ++i) out[i] = in[i];
    out[0] += 0.0012345533f;
    out[1] += -0.0020432423f;
    out[2] += 0.0019085496f;
    out[9] += 0.0018485488f;
}

void put_crc(std::uint8_t* at, const std::uint8_t* data, int length) {
    std::uint32_t crc = 0;
    isac_crc32(data, static_cast<std::int16_t>(length), &crc);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
}

bool crc_matches(const std::uint8_t* layer, int length) {
    if (length <= 5) return false;
    std::uint32_t crc = 0;
    isac_crc32(layer + 1, static_cast<std::int16_t>(length - 5), &crc);
    const std::uint8_t* c = layer + length - 4;
    return crc == ((std::uint32_t{c[0]} << 24) | (std::uint32_t{c[1]} << 16) |
                   (std::uint32_t{c[2]} << 8) | c[3]);
}

// The most a payload standing for the last packet may take under the limits
// now in force.
int payload_limit(const IsacInstance& inst) {
    const int frames = inst.lower_encoder.saved.frame_samples == 960 ? 2 : 1;
    return std::min<int>(inst.max_payload_bytes, inst.max_rate_bytes * frames);
}

// The channel-adaptive send rate at the start of each packet: the far end's
// view of the bottleneck, split between the bands.
void update_send_rate(IsacInstance& inst) {
    IsacLowerBandEncoder& lower = inst.lower_encoder;
    if (lower.buffer_fill != 0 || lower.second_frame != 0) return;
    std::int32_t b = isac_bwe_send_bottleneck(inst.bandwidth_estimator);
    // Some hysteresis before a wider bandwidth is taken.
    if (inst.bandwidth_khz == 8 && b > 37000 && b < 41000) b = 37000;
    if (inst.bandwidth_khz != 16 && b > 46000) b = 46000;
    if (inst.encoder_rate_khz == 16) {
        lower.bottleneck = std::min(b, 32000);
        isac_switch_bandwidth(inst, 8);
        return;
    }
    double lower_bps = 0.0, upper_bps = 0.0;
    std::int32_t bandwidth = 8;
    isac_split_rate(b, &lower_bps, &upper_bps, &bandwidth);
    lower.bottleneck = lower_bps;
    inst.upper_encoder.bottleneck = upper_bps;
    if (bandwidth != 8) lower.new_frame_samples = 480;
    isac_switch_bandwidth(inst, bandwidth);
}

// Appends the upper-band layer: length byte, payload, CRC. Returns the new
// packet length, or `r` when the layer would not fit a length byte or the
// payload's `limit`.
int append_layer(std::uint8_t* out, int r, const IsacBitstream& upper, int c, int limit) {
    if (c + 5 > 255 || r + c + 5 > limit) return r;
    out[r] = static_cast<std::uint8_t>(c + 5);
    std::memcpy(out + r + 1, upper.stream, static_cast<std::size_t>(c));
    put_crc(out + r + 1 + c, out + r + 1, c);
    return r + c + 5;
}

}  // namespace

std::int16_t isac_encode(IsacInstance* inst, const std::int16_t* in, std::uint8_t* out) {
    if (inst == nullptr) return -1;
    if (!(inst->init_flags & 2)) return fail(inst, ERR_NOT_INITIALISED);
    if (in == nullptr || out == nullptr) return -1;
    IsacLowerBandEncoder& lower = inst->lower_encoder;
    IsacUpperBandEncoder& upper = inst->upper_encoder;
    const bool wide = inst->encoder_rate_khz == 32;

    std::int16_t low[160], high[160];
    if (wide) {
        isac_qmf_analysis(in, low, high, inst->analysis_state_1, inst->analysis_state_2);
    } else {
        std::memcpy(low, in, sizeof low);
    }
    float block[160];
    to_float(low, block);

    if (inst->coding_mode == 0) update_send_rate(*inst);
    // A limit set while a packet is being collected waits for the next one
    // (the lower band takes its own at the same point).
    if (lower.buffer_fill == 0 && lower.second_frame == 0) upper.packet_limit = upper.payload_limit;

    std::int16_t bw_index = 0, delay_bit = 0;
    if (lower.buffer_fill == 320 && lower.second_frame == 0)
        isac_bwe_get_downlink_index(inst->bandwidth_estimator, &bw_index, &delay_bit,
                                    inst->decoder_rate_khz);

    const int r = isac_encode_lower_band(block, lower, inst->coding_mode, bw_index);

    // The upper band takes its block even when the lower band failed: a
    // skipped block would leave its frames a block behind for good.
    int c = 0;
    if (wide && inst->bandwidth_khz != 8) {
        to_float(high, block);
        upper.lower_band_bytes = static_cast<std::int16_t>(r + 5);
        c = inst->bandwidth_khz == 12 ? isac_encode_upper_band_12(block, upper, delay_bit)
                                      : isac_encode_upper_band_16(block, upper, delay_bit);
    }
    if (r < 0) return -1;
    if (c < 0 && c != ISAC_NO_FIT) return -1;
    if (r == 0) return 0;

    // An upper-band frame goes with a 30 ms lower band only; after a switch
    // of rate or bandwidth in the middle of a 60 ms packet it is dropped.
    if (lower.frame_samples != 480 || c > MAX_LAYER_PAYLOAD || c == ISAC_NO_FIT) c = 0;
    // The payloads made again from this packet carry an upper band only
    // where the packet itself does.
    upper.packet_bandwidth_khz = static_cast<std::int16_t>(c > 0 ? inst->bandwidth_khz : 0);

    std::memcpy(out, lower.bitstream.stream, static_cast<std::size_t>(r));
    int length = c > 0 ? append_layer(out, r, upper.bitstream, c, ISAC_STREAM_BYTES) : r;

    const std::int32_t bottleneck = isac_bwe_send_bottleneck(inst->bandwidth_estimator);
    if (inst->coding_mode == 0) {
        inst->max_delay_ms = isac_bwe_send_max_delay(inst->bandwidth_estimator);
        std::int32_t m = isac_rate_min_bytes(inst->rate_model, length, lower.frame_samples,
                                             bottleneck, inst->max_delay_ms, inst->bandwidth_khz);
        const int limit = inst->bandwidth_khz != 8 ? upper.packet_limit : lower.packet_limit;
        m = std::min(m, limit);
        // The fill is a layer of its own after the lower band, or a run
        // inside the upper-band layer before its CRC; either way its first
        // byte gives its length, which must fit in a byte.
        m = std::min(m, c > 0 ? length + 255 - out[r] : length + 255);
        const int fill = m - length;
        if (fill > 0) {
            std::uint8_t* at = out + (c > 0 ? r + 1 + c : r);
            for (int i = 0; i < fill; ++i) at[i] = static_cast<std::uint8_t>(std::rand());
            at[0] = static_cast<std::uint8_t>(fill);
            length += fill;
            if (c > 0) {
                out[r] = static_cast<std::uint8_t>(out[r] + fill);
                put_crc(out + length - 4, out + r + 1, c + fill);
            } else if (wide && crc_matches(at, fill)) {
                // A 32 kHz decoder would take a fill layer whose last four
                // bytes happened to be its CRC for an upper band.
                at[1] ^= 0xFF;
            }
        }
    } else {
        isac_rate_model_update(inst->rate_model, length, lower.frame_samples, bottleneck);
    }
    return static_cast<std::int16_t>(length);
}

std::int16_t isac_get_redundant_payload(IsacInstance* inst, std::uint8_t* out) {
    if (inst == nullptr) return -1;
    if (!(inst->init_flags & 2)) return fail(inst, ERR_NOT_INITIALISED);
    if (out == nullptr) return -1;
    IsacBitstream bs;
    const int r = isac_reencode_lower_band(inst->lower_encoder.saved, bs,
                                           inst->lower_encoder.last_bw_index, 0.4f);
    const int limit = payload_limit(*inst);
    if (r < 0 || r > limit) return -1;
    std::memcpy(out, bs.stream, static_cast<std::size_t>(r));
    const IsacUpperBandEncoder& upper = inst->upper_encoder;
    if (upper.packet_bandwidth_khz == 0) return static_cast<std::int16_t>(r);
    const int c = isac_reencode_upper_band_half(upper.saved, bs, upper.packet_bandwidth_khz);
    // The spectrum at half its level need not code shorter than the one sent
    // (its envelope is fitted to it); one that no layer can hold leaves the
    // lower band alone, as any layer too long for its length byte does.
    if (c == ISAC_SPECTRUM_FULL) return static_cast<std::int16_t>(r);
    if (c < 0) return -1;
    return static_cast<std::int16_t>(append_layer(out, r, bs, c, limit));
}

std::int16_t isac_get_payload_at_rate(IsacInstance* inst, std::int16_t bw_index,
                                      std::int16_t delay_bit, std::int32_t bps, std::uint8_t* out,
                                      std::int16_t redundant) {
    if (inst == nullptr || out == nullptr || !(inst->init_flags & 2)) return -1;
    std::int32_t send = 0;
    isac_get_send_bottleneck(inst, &send);
    // Below the lowest band rate the level would fall past what the gains
    // can follow.
    bps = std::max(std::min(bps, send), MIN_RATE);
    double lower_bps = 0.0, upper_bps = 0.0;
    std::int32_t bandwidth = 8;
    if (isac_split_rate(bps, &lower_bps, &upper_bps, &bandwidth) < 0) return -1;
    const IsacUpperBandEncoder& upper = inst->upper_encoder;
    const std::int16_t coded = upper.packet_bandwidth_khz;
    if (bandwidth == 12 && coded == 16) return -1;

    const IsacLowerBandEncoder& lower = inst->lower_encoder;
    const int samples = lower.saved.frame_samples;
    auto level = [](double snr_at_rate, double snr_coded) {
        return static_cast<float>(std::pow(10.0, (snr_at_rate - snr_coded) / 20.0));
    };
    float scale = level(isac_target_snr_db(lower_bps, samples), isac_target_snr_db(lower.bottleneck, samples));
    if (redundant) scale *= 0.4f;
    IsacBitstream bs;
    const int r = isac_reencode_lower_band(lower.saved, bs, bw_index, scale);
    const int limit = payload_limit(*inst);
    if (r < 0 || r > limit) return -1;
    std::memcpy(out, bs.stream, static_cast<std::size_t>(r));
    // A packet that went without an upper band gets none here either.
    if (bandwidth == 8 || coded == 0) return static_cast<std::int16_t>(r);

    scale = level(isac_target_snr_db(upper_bps, 480), isac_target_snr_db(upper.bottleneck, 480));
    const int c = coded == 12 ? isac_reencode_upper_band_12(upper.saved, bs, delay_bit, scale, redundant != 0)
                              : isac_reencode_upper_band_16(upper.saved, bs, delay_bit, scale, redundant != 0);
    if (c == ISAC_SPECTRUM_FULL) return static_cast<std::int16_t>(r);
    if (c < 0) return -1;
    return static_cast<std::int16_t>(append_layer(out, r, bs, c, limit));
}
