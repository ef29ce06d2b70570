// Instance interface and packet decoding: lower band, layer walk, upper-band
// layer with its CRC, and the QMF merge at 32 kHz.
#include "codec/isac/isac.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codec/isac/bodies.h"
#include "codec/isac/internal.h"

namespace {

// Values that fail() stores for isac_get_error_code. The set is not complete: negative results of
// the bitstream and estimator helpers are negated and stored in the same field.
constexpr std::int16_t ERR_NOT_INITIALISED = 6610;
constexpr std::int16_t ERR_EMPTY_PACKET = 6620;
constexpr std::int16_t ERR_DECODE = 6730;
constexpr std::int16_t ERR_RATE = 6050;
constexpr std::int16_t ERR_BWE_NOT_INITIALISED = 6410;

// Table for a CRC-32 taken most significant bit first, with polynomial 0x04C11DB7. Each entry is
// the remainder of one byte placed in the top 8 bits. For n = 1, seven shifts bring the bit to
// 0x80000000 and the eighth drops it and leaves v[1] = 0x04C11DB7.
struct CrcTable {
    std::uint32_t v[256];
    CrcTable() {
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t r = n << 24;
            for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            v[n] = r;
        }
    }
};

// Common start for isac_create and isac_assign. With init_flags at 0, decoding and the bandwidth
// calls are refused until isac_decoder_init has run.
void preset(IsacInstance* inst) {
    // Nothing is read before its init sets it, except by a caller that gets
    // the order wrong: such a read then sees zeros, not leftover memory.
    std::memset(inst, 0, sizeof *inst);
    inst->error_code = 0;
    inst->init_flags = 0;
    // The working defaults are not zero, so they have to follow the memset.
    inst->bandwidth_khz = 8;
    inst->encoder_rate_khz = 16;
    inst->decoder_rate_khz = 16;
}

void init_lower_decoder(IsacLowerBandDecoder& d) {
    std::memset(d.bitstream.stream, 0, 400);
    isac_masking_state_init(d.masking);
    isac_postfilterbank_init(d.filterbank);
    isac_pitch_filter_init(d.pitch);
    d.fft.cached_n = 0;
}

// The lower band's set-up without a pitch filter. It runs from isac_decoder_init at 32 kHz and
// again when the rate is raised from 16 to 32.
void init_upper_decoder(IsacUpperBandDecoder& d) {
    std::memset(d.bitstream.stream, 0, 400);
    isac_masking_state_init(d.masking);
    isac_postfilterbank_init(d.filterbank);
    d.fft.cached_n = 0;
}

// Records the reason and gives the -1 that callers return directly. Nothing here clears the code
// on success, so it describes the last failure, not the last call.
std::int16_t fail(IsacInstance* inst, int code) {
    inst->error_code = static_cast<std::int16_t>(code);
    return -1;
}

// Shared body of isac_decode and isac_decode_redundant, which differ only in the redundant flag
// handed to the band decoders. The lower band is decoded first because its byte count tells where
// the layers start.
std::int16_t decode_packet(IsacInstance* inst, const std::uint8_t* payload, std::int16_t len,
                           std::int16_t* out, std::int16_t* speech_type, std::int16_t redundant) {
    if (!(inst->init_flags & 1)) return fail(inst, ERR_NOT_INITIALISED);
    if (len <= 0 || payload == nullptr) return fail(inst, ERR_EMPTY_PACKET);

    IsacLowerBandDecoder& lower = inst->lower_decoder;
    // A packet may be longer than the stream buffer. Only the part that fits is copied here, while
    // the layer walk below still covers all len bytes of the payload.
    const int copied = len < ISAC_STREAM_BYTES ? len : ISAC_STREAM_BYTES;
    std::memcpy(lower.bitstream.stream, payload, static_cast<std::size_t>(copied));
    // Bytes past the packet must not feed the decoder stale data from an
    // earlier packet.
    std::memset(lower.bitstream.stream + copied, 0, static_cast<std::size_t>(ISAC_STREAM_BYTES - copied));

    float work[960];
    std::int16_t frame_length = 0;
    const std::int32_t used = isac_decode_lower_band(work, lower, &frame_length, redundant);
    // A count above copied means that the decoder ran on into the zero padding, so the packet was
    // cut short. The 960 limit is the size of the work, low and high arrays.
    if (used < 0 || used > copied || frame_length > 960) return fail(inst, ERR_DECODE);
    const int s = frame_length;

    // Layer walk over the whole packet: at most ten length-prefixed layers
    // that end exactly at its end.
    int p = used;
    int layers = 1;
    while (p != len) {
        // A zero length would leave p in place and loop for ever, and p > len means a layer claims
        // more bytes than remain. The length byte counts itself: with used = 100 and len = 120, a
        // single layer must start with the value 20.
        if (p > len || payload[p] == 0 || layers > 10) return fail(inst, ERR_DECODE);
        p += payload[p];
        ++layers;
    }

    // At 16 kHz the layers have been checked for length but are not decoded, so a packet with an
    // upper band still plays its lower half.
    if (inst->decoder_rate_khz == 16) {
        ISAC_BODIES.to_pcm(work, out, s);
        if (speech_type) *speech_type = 0;
        return static_cast<std::int16_t>(s);
    }

    std::int16_t low[960];
    // Zeroed so that a missing, too short or corrupt upper layer gives a silent upper band, while
    // the lower band is still merged and returned.
    std::int16_t high[960] = {};
    ISAC_BODIES.to_pcm(work, low, s);

    if (used == len) {
        // The packet has no layers. The next two 12 kHz upper-band frames will be muted, which
        // lets the upper decoder run again before it is heard.
        inst->upper_band_hangover = 2;
    } else {
        // Layout of the first layer: one length byte, the coded bytes, then a 4-byte CRC. A
        // layer_len of 20 means 15 coded bytes at used + 1 and the CRC at used + 16. Lengths up to
        // 5 leave no coded byte and are skipped.
        const int layer_len = payload[used];
        bool crc_ok = false;
        if (layer_len > 5) {
            std::uint32_t crc = 0;
            isac_crc32(payload + used + 1, static_cast<std::int16_t>(layer_len - 5), &crc);
            const std::uint8_t* c = payload + used + layer_len - 4;
            // The CRC is stored with its most significant byte first. It covers the coded bytes
            // but not the length byte.
            const std::uint32_t stored = (std::uint32_t{c[0]} << 24) | (std::uint32_t{c[1]} << 16) |
                                         (std::uint32_t{c[2]} << 8) | c[3];
            crc_ok = crc == stored;
        }
        if (crc_ok) {
            // upper_out holds 480 samples, so an upper band can accompany a 30 ms frame but not a
            // 60 ms one.
            if (s > 480) return fail(inst, ERR_DECODE);
            IsacUpperBandDecoder& upper = inst->upper_decoder;
            const int payload_len = layer_len - 5;
            // The length comes from a single byte, so payload_len is at most 250. The rest of the
            // buffer is zeroed so that an earlier packet's bytes are not decoded.
            std::memcpy(upper.bitstream.stream, payload + used + 1, static_cast<std::size_t>(payload_len));
            std::memset(upper.bitstream.stream + payload_len, 0,
                        static_cast<std::size_t>(ISAC_STREAM_BYTES - payload_len));
            isac_stream_reset(upper.bitstream);
            std::int32_t jitter = 0;
            // Read even when the estimator will not use it, since the bandwidth field follows it
            // in the same stream.
            int r = isac_decode_jitter_bit(upper.bitstream, &jitter);
            if (r < 0) return fail(inst, -r);
            if (inst->encoder_rate_khz == 32) {
                r = isac_bwe_update_remote_delay_bit(inst->bandwidth_estimator, jitter);
                if (r < 0) return fail(inst, -r);
            }
            std::int32_t bandwidth = 0;
            r = isac_decode_bandwidth_bit(upper.bitstream, &bandwidth);
            if (r < 0) return fail(inst, -r);
            float upper_out[480];
            std::int32_t v;
            if (bandwidth == 12) {
                v = isac_decode_upper_band_12(upper_out, upper, redundant);
                // The frame is decoded before it is muted, so the decoder's state moves on with
                // the stream and only the sound is dropped.
                if (inst->upper_band_hangover > 0) {
                    for (float& x : upper_out) x = 0.0f;
                    --inst->upper_band_hangover;
                }
            } else {
                v = isac_decode_upper_band_16(upper_out, upper, redundant);
            }
            if (v < 0) return fail(inst, ERR_DECODE);
            // The coded bytes fill the payload, or are followed by a fill run
            // whose first byte gives its length.
            const bool fits = v == payload_len ||
                              (v < payload_len && v + payload[used + 1 + v] == payload_len);
            // With payload_len = 15 and v = 12, the byte after the coded data must be 3, the
            // length of the fill including that byte.
            if (!fits) return fail(inst, ERR_DECODE);
            ISAC_BODIES.to_pcm(upper_out, high, 480);
        }
    }
    // Each call merges 160 samples of both bands into 320 output samples and carries the filter
    // states to the next call. A 480-sample frame takes three calls and gives 960 samples, hence
    // the doubled return value.
    for (int k = 0; k < s; k += 160)
        isac_qmf_synthesis(low + k, high + k, out + 2 * k, inst->synthesis_state_1,
                           inst->synthesis_state_2);
    if (speech_type) *speech_type = 0;
    return static_cast<std::int16_t>(2 * s);
}

}  // namespace

// Starts from all ones and stores the complement, so a length of zero or less yields 0. On a null
// pointer it returns -1 and leaves crc unwritten.
int isac_crc32(const std::uint8_t* data, std::int16_t length, std::uint32_t* crc) {
    // Built once, on the first call.
    static const CrcTable table;
    if (data == nullptr || crc == nullptr) return -1;
    std::uint32_t r = 0xFFFFFFFFu;
    for (int i = 0; i < length; ++i) r = (r << 8) ^ table.v[((r >> 24) ^ data[i]) & 0xFFu];
    *crc = ~r;
    return 0;
}

// The pointer is stored before the check, so the caller sees null when allocation fails. Memory
// from here is released with isac_free.
std::int16_t isac_create(IsacInstance** instance) {
    if (instance == nullptr) return -1;
    auto* inst = static_cast<IsacInstance*>(std::malloc(sizeof(IsacInstance)));
    *instance = inst;
    if (inst == nullptr) return -1;
    preset(inst);
    return 0;
}

std::int16_t isac_instance_size(std::int32_t* bytes) {
    *bytes = static_cast<std::int32_t>(sizeof(IsacInstance));
    return 0;
}

// Builds the instance in the caller's memory, which must be aligned for it and hold the number of
// bytes isac_instance_size reports. Ownership stays with the caller: isac_free passes its argument
// to std::free, so it suits only memory that came from malloc.
std::int16_t isac_assign(IsacInstance** instance, void* memory) {
    if (memory == nullptr) return -1;
    auto* inst = static_cast<IsacInstance*>(memory);
    preset(inst);
    *instance = inst;
    return 0;
}

std::int16_t isac_free(IsacInstance* instance) {
    std::free(instance);
    return 0;
}

// Resets the decoder and sets bit 1 of init_flags, which decode_packet tests. It may come before
// or after isac_set_decoder_rate, because raising the rate to 32 prepares the upper band there
// too.
std::int16_t isac_decoder_init(IsacInstance* inst) {
    init_lower_decoder(inst->lower_decoder);
    if (inst->decoder_rate_khz == 32) {
        std::memset(&inst->synthesis_state_1, 0, sizeof inst->synthesis_state_1);
        std::memset(&inst->synthesis_state_2, 0, sizeof inst->synthesis_state_2);
        init_upper_decoder(inst->upper_decoder);
    }
    // With bit 2 set the estimator is left as it is, so restarting the decoder does not discard
    // its state.
    if (!(inst->init_flags & 2))
        isac_bwe_init(inst->bandwidth_estimator, inst->encoder_rate_khz, inst->decoder_rate_khz);
    inst->init_flags |= 1;
    inst->upper_band_hangover = 0;
    return 0;
}

std::int16_t isac_set_decoder_rate(IsacInstance* inst, std::int32_t rate_khz) {
    if (rate_khz != 16 && rate_khz != 32) return fail(inst, ERR_RATE);
    // Only the step from 16 to 32 clears the upper band and the merge filters. Setting 32 again
    // while already at 32 keeps the running state.
    if (inst->decoder_rate_khz == 16 && rate_khz == 32) {
        std::memset(&inst->synthesis_state_1, 0, sizeof inst->synthesis_state_1);
        std::memset(&inst->synthesis_state_2, 0, sizeof inst->synthesis_state_2);
        init_upper_decoder(inst->upper_decoder);
    }
    inst->decoder_rate_khz = rate_khz;
    return 0;
}

std::int16_t isac_decode(IsacInstance* inst, const std::uint8_t* payload, std::int16_t length,
                         std::int16_t* out, std::int16_t* speech_type) {
    return decode_packet(inst, payload, length, out, speech_type, 0);
}

std::int16_t isac_decode_redundant(IsacInstance* inst, const std::uint8_t* payload,
                                   std::int16_t length, std::int16_t* out,
                                   std::int16_t* speech_type) {
    return decode_packet(inst, payload, length, out, speech_type, 1);
}

// Writes plain zeros and leaves the decoder's state alone. The count is clamped to 0 to 2, so the
// most it writes is 1920 samples, at 32 kHz.
std::int16_t isac_conceal(IsacInstance* inst, std::int16_t* out, std::int16_t frames) {
    if (frames > 2) frames = 2;
    if (frames < 0) frames = 0;
    int per_frame;
    if (inst->decoder_rate_khz == 16)
        per_frame = 480;
    else if (inst->decoder_rate_khz == 32)
        per_frame = 960;
    else
        return -1;
    const int n = per_frame * frames;
    for (int i = 0; i < n; ++i) out[i] = 0;
    return static_cast<std::int16_t>(n);
}

namespace {
// Lets the header readers work on a local stream without touching the decoder's. A length of zero
// or less copies nothing and leaves all zeros.
void load_header(IsacBitstream& bs, const std::uint8_t* packet, std::int16_t length) {
    std::memset(bs.stream, 0, sizeof bs.stream);
    const int n = length < 0 ? 0 : (length < 10 ? length : 10);
    if (n > 0) std::memcpy(bs.stream, packet, static_cast<std::size_t>(n));
    isac_stream_reset(bs);
}
}  // namespace

std::int16_t isac_read_frame_length(const IsacInstance* inst, const std::uint8_t* packet,
                                    std::int16_t* samples, std::int16_t length) {
    IsacBitstream bs;
    load_header(bs, packet, length);
    std::int16_t n = 0;
    if (isac_decode_frame_length(bs, &n) < 0) return -1;
    // The coded length counts lower-band samples at 16 kHz; 480 becomes 960 at 32 kHz, matching
    // what isac_decode returns.
    if (inst->decoder_rate_khz == 32) n = static_cast<std::int16_t>(2 * n);
    *samples = n;
    return 0;
}

std::int16_t isac_read_bandwidth_index(const std::uint8_t* packet, std::int16_t* index,
                                       std::int16_t length) {
    IsacBitstream bs;
    load_header(bs, packet, length);
    std::int16_t n = 0;
    // The frame length comes first in the stream, so it must be decoded to reach the index,
    // although its value is dropped.
    int r = isac_decode_frame_length(bs, &n);
    // The helper's own negative code is returned, not -1, as there is no instance to keep it in.
    if (r < 0) return static_cast<std::int16_t>(r);
    r = isac_decode_bw_index(bs, index);
    if (r < 0) return static_cast<std::int16_t>(r);
    return 0;
}

std::int16_t isac_get_error_code(const IsacInstance* inst) { return inst->error_code; }

std::int16_t isac_get_version(char* out) {
    // Six bytes include the terminating zero, so out needs room for six.
    std::memcpy(out, "4.3.0", 6);
    return 0;
}

std::int32_t isac_get_encoder_rate(const IsacInstance* inst) { return inst->encoder_rate_khz; }
std::int32_t isac_get_decoder_rate(const IsacInstance* inst) { return inst->decoder_rate_khz; }

std::int16_t isac_update_bandwidth_estimate(IsacInstance* inst, const std::uint8_t* packet,
                                            std::int32_t packet_bytes, std::uint16_t sequence,
                                            std::uint32_t send_stamp, std::uint32_t arrival_stamp) {
    if (!(inst->init_flags & 1)) return fail(inst, ERR_NOT_INITIALISED);
    if (packet_bytes <= 0) return fail(inst, ERR_EMPTY_PACKET);
    // The estimator gets a zero-padded copy of the first 10 bytes, but packet_bytes is passed on
    // as the full size.
    std::uint8_t head[10] = {};
    std::memcpy(head, packet, static_cast<std::size_t>(packet_bytes < 10 ? packet_bytes : 10));
    const int r = isac_bwe_update_from_packet(inst->bandwidth_estimator, head, packet_bytes, sequence,
                                              send_stamp, arrival_stamp, inst->encoder_rate_khz,
                                              inst->decoder_rate_khz);
    if (r < 0) return fail(inst, -r);
    return 0;
}

std::int16_t isac_get_downlink_bandwidth_index(IsacInstance* inst, std::int16_t* index,
                                               std::int16_t* delay_bit) {
    // Bit 1 is enough here: isac_decoder_init sets it after it has initialised the estimator or
    // found bit 2 already set.
    if (!(inst->init_flags & 1)) return fail(inst, ERR_BWE_NOT_INITIALISED);
    isac_bwe_get_downlink_index(inst->bandwidth_estimator, index, delay_bit, inst->decoder_rate_khz);
    return 0;
}

std::int16_t isac_update_uplink_bandwidth(IsacInstance* inst, std::int16_t index) {
    // Needs bit 2, which isac_decoder_init does not set, so initialising the decoder alone is not
    // enough.
    if (!(inst->init_flags & 2)) return fail(inst, ERR_BWE_NOT_INITIALISED);
    const int r = isac_bwe_update_remote_index(inst->bandwidth_estimator, index, inst->encoder_rate_khz);
    if (r < 0) return fail(inst, -r);
    return 0;
}
