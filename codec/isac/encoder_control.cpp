// Encoder initialisation, rates and limits: the split of a bottleneck between
// the two bands (which also chooses the coded bandwidth), the per-packet byte
// limits and the control calls of both coding modes.
#include <algorithm>
#include <cstring>

#include "codec/isac/internal.h"

namespace {

// fail() stores these as positive values in error_code, while the two band-rate setters, which are
// given no instance, return the code negated.
constexpr std::int16_t ERR_NOT_INITIALISED = 6410;
constexpr std::int16_t ERR_CODING_MODE = 6420;
constexpr std::int16_t ERR_WRONG_MODE = 6020;
constexpr std::int16_t ERR_BAND_RATE = 6030;
constexpr std::int16_t ERR_FRAME_LENGTH = 6040;
constexpr std::int16_t ERR_SAMPLE_RATE = 6050;

constexpr double MIN_BAND_RATE = 10000.0;
constexpr double MAX_BAND_RATE = 32000.0;
// Takes the place of the previous frame's last polynomial after an init and on a switch into the
// 16 kHz bandwidth, where isac_encode_upper_band_16 reads previous_poly as the first of its four.
constexpr double INITIAL_POLY[4] = {0.454978, 0.364747, 0.102999, 0.104523};

std::int16_t fail(IsacInstance* inst, std::int16_t code) {
    inst->error_code = code;
    return -1;
}

bool encoder_ready(const IsacInstance* inst) { return (inst->init_flags & 2) != 0; }

bool band_rate_ok(double bps) { return bps >= MIN_BAND_RATE && bps <= MAX_BAND_RATE; }

}  // namespace

void isac_upper_encoder_init(IsacUpperBandEncoder& enc, std::int32_t bandwidth_khz) {
    std::memset(enc.bitstream.stream, 0, sizeof enc.bitstream.stream);
    isac_stream_reset(enc.bitstream);
    isac_masking_state_init(enc.masking);
    isac_prefilterbank_init(enc.filterbank);
    // The kernel returns early for lengths up to 1, so a cached length of 0 matches no transform
    // and the first one builds its twiddles.
    enc.fft.cached_n = 0;
    std::memset(&enc.saved, 0, sizeof enc.saved);
    // The 16 kHz coder keeps 48 samples of history ahead of the new ones, zeros at first. The fill
    // goes 48, 208, 368 and the third block completes the frame, as it does from 0 at 12 kHz.
    enc.buffer_fill = bandwidth_khz == 16 ? 48 : 0;
    std::memset(enc.frame_buffer, 0, sizeof enc.frame_buffer);
    enc.bottleneck = 32000.0;
    enc.payload_limit = 400;
    enc.packet_limit = 400;
    std::memcpy(enc.previous_poly, INITIAL_POLY, sizeof INITIAL_POLY);
    enc.lower_band_bytes = 0;
    enc.packet_bandwidth_khz = 0;
}

// The rate is stored before the frame length is checked, so a refused length still leaves the new
// rate in place.
std::int16_t isac_set_lower_band_rate(IsacLowerBandEncoder& enc, double bps, std::int16_t frame_ms) {
    if (!band_rate_ok(bps)) return -ERR_BAND_RATE;
    enc.bottleneck = bps;
    if (frame_ms != 30 && frame_ms != 60) return -ERR_FRAME_LENGTH;
    // Sixteen samples per millisecond: 30 ms gives 480 and 60 ms gives 960. isac_encode_lower_band
    // reads the value at the next packet start.
    enc.new_frame_samples = static_cast<std::int16_t>(frame_ms * 16);
    return 0;
}

std::int16_t isac_set_upper_band_rate(IsacUpperBandEncoder& enc, double bps) {
    if (!band_rate_ok(bps)) return -ERR_BAND_RATE;
    enc.bottleneck = bps;
    return 0;
}

// A total above 56000 returns -1 and leaves the three outputs untouched. Low totals are not
// refused here; isac_set_rate_and_frame tests the results with band_rate_ok().
std::int16_t isac_split_rate(std::int32_t bps, double* lower, double* upper,
                             std::int32_t* bandwidth_khz) {
    static constexpr double L12[7] = {29000, 30000, 30000, 31000, 31000, 32000, 32000};
    static constexpr double U12[7] = {25000, 25000, 27000, 27000, 29000, 29000, 32000};
    static constexpr double L16[6] = {31000, 31000, 32000, 32000, 32000, 32000};
    static constexpr double U16[6] = {28000, 29000, 29000, 30000, 31000, 32000};
    if (bps > 56000) return -1;
    double lo = 0.0, up = 0.0;
    std::int32_t bw = 8;
    // Between the table's points both rates move linearly with the total,
    // each step cut to a whole 16-bit number of bit/s.
    auto interpolate = [&](const double* l, const double* u, int last, double t) {
        int i = static_cast<int>(t);
        // Past the last point the index is held there and the step below is skipped, so l[i + 1]
        // stays inside the table.
        if (i > last) i = last;
        lo = l[i];
        up = u[i];
        if (i < last) {
            // For 40000 bit/s t is about 1.714 and i is 1: the lower rate stays 30000, as both
            // neighbours are equal, and the upper one is 25000 plus 0.714 of 2000, cut to 1428,
            // which gives 26428.
            lo += static_cast<std::int16_t>((l[i + 1] - l[i]) * (t - i));
            up += static_cast<std::int16_t>((t - i) * (u[i + 1] - u[i]));
        }
    };
    if (bps <= 37999) {
        lo = std::min<double>(bps, MAX_BAND_RATE);
    } else if (bps <= 49999) {
        bw = 12;
        // The factor puts the points about 1167 bit/s apart, so the last one is reached at 45000,
        // and totals from there to 49999 give 32000 for both bands.
        interpolate(L12, U12, 6, (bps - 38000) * 0.00085714286);
    } else {
        bw = 16;
        // Points are 1200 bit/s apart. At 56000 t falls just short of 5, so i is 4, the cut step
        // is 999 and the upper rate comes out as 31999.
        interpolate(L16, U16, 5, (bps - 50000) * 0.00083333333);
    }
    *lower = std::min(lo, MAX_BAND_RATE);
    *upper = std::min(up, MAX_BAND_RATE);
    *bandwidth_khz = bw;
    return 0;
}

// New limits wait for the next packet, because the lower band copies its own to packet_limit when
// a packet starts. With an upper band, the lower band's share is 100 of 120 bytes, 180 of 200, 200
// of 250 and 480 of 600; the three formulas meet without a jump.
void isac_update_payload_limits(IsacInstance& inst) {
    const int m = std::min(inst.max_rate_bytes, inst.max_payload_bytes);
    IsacLowerBandEncoder& lower = inst.lower_encoder;
    // Kept at every bandwidth: an upper band switched on in the middle of a
    // packet codes within the limit that packet began under.
    inst.upper_encoder.payload_limit = static_cast<std::int16_t>(m);
    if (inst.bandwidth_khz == 8) {
        lower.payload_limit_30 = static_cast<std::int16_t>(m);
        // max_rate_bytes counts 30 ms, so a 60 ms packet gets twice that, while the payload cap
        // holds for the packet whatever its length.
        lower.payload_limit_60 =
            static_cast<std::int16_t>(std::min(2 * inst.max_rate_bytes, int{inst.max_payload_bytes}));
        return;
    }
    // The lower band's share of the packet.
    lower.payload_limit_30 = static_cast<std::int16_t>(m > 250 ? 4 * m / 5 : m > 200 ? 2 * m / 5 + 100 : m - 20);
}

// May run in the middle of a frame: the upper buffer is rearranged to hold as many new samples as
// the lower one, so that both bands complete a frame on the same block.
void isac_switch_bandwidth(IsacInstance& inst, std::int32_t bandwidth_khz) {
    const std::int32_t old = inst.bandwidth_khz;
    if (bandwidth_khz == old) return;
    IsacUpperBandEncoder& upper = inst.upper_encoder;
    const int fill = inst.lower_encoder.buffer_fill;
    float* buf = upper.frame_buffer;
    if (bandwidth_khz == 16 && old == 12) {
        // The 48 samples before the lower band's frame are the tail of the
        // last 12 kHz frame, still in place behind this frame's samples.
        float history[48];
        std::memcpy(history, buf + 432, sizeof history);
        // This frame's samples move up first, or writing the history would overwrite the first 48
        // of them.
        std::memmove(buf + 48, buf, static_cast<std::size_t>(fill) * sizeof(float));
        std::memcpy(buf, history, sizeof history);
        upper.buffer_fill = fill + 48;
        std::memcpy(upper.previous_poly, INITIAL_POLY, sizeof INITIAL_POLY);
    } else if (bandwidth_khz == 12 && old == 16) {
        // The 12 kHz coder reads its frame from the start of the buffer, so the 48 history samples
        // are dropped.
        std::memmove(buf, buf + 48, static_cast<std::size_t>(fill) * sizeof(float));
        upper.buffer_fill = fill;
    } else if (bandwidth_khz != 8) {
        // The upper band has not run while only the lower band was coded.
        std::memset(buf, 0, sizeof upper.frame_buffer);
        upper.buffer_fill = bandwidth_khz == 16 ? fill + 48 : fill;
        if (bandwidth_khz == 16) std::memcpy(upper.previous_poly, INITIAL_POLY, sizeof INITIAL_POLY);
    }
    // Stored before the call below, which chooses its formulas by this field.
    inst.bandwidth_khz = bandwidth_khz;
    isac_update_payload_limits(inst);
}

std::int16_t isac_encoder_init(IsacInstance* inst, std::int16_t coding_mode) {
    if (inst == nullptr) return -1;
    if (coding_mode != 0 && coding_mode != 1) return fail(inst, ERR_CODING_MODE);
    inst->bottleneck_bps = 56000;
    const bool wide = inst->encoder_rate_khz == 32;
    inst->bandwidth_khz = wide ? 16 : 8;
    inst->max_payload_bytes = wide ? 600 : 400;
    inst->max_rate_bytes = wide ? 600 : 200;
    inst->coding_mode = coding_mode;
    isac_bwe_init(inst->bandwidth_estimator, inst->encoder_rate_khz, inst->decoder_rate_khz);
    isac_rate_model_init(inst->rate_model);
    inst->max_delay_ms = 10.0;
    isac_lower_encoder_init(inst->lower_encoder, coding_mode, inst->encoder_rate_khz);
    // At 16 kHz the upper encoder and the analysis states are left alone; isac_set_encoder_rate
    // sets them up if the rate is raised later.
    if (wide) {
        std::memset(&inst->analysis_state_1, 0, sizeof inst->analysis_state_1);
        std::memset(&inst->analysis_state_2, 0, sizeof inst->analysis_state_2);
        isac_upper_encoder_init(inst->upper_encoder, inst->bandwidth_khz);
    }
    inst->init_flags |= 2;
    return 0;
}

// Before the encoder init this just records the rate and bandwidth for isac_encoder_init.
// Afterwards it adjusts the running encoder, and asking for the present rate changes nothing.
std::int16_t isac_set_encoder_rate(IsacInstance* inst, std::int32_t rate_khz) {
    if (rate_khz != 16 && rate_khz != 32) return fail(inst, ERR_SAMPLE_RATE);
    if (!encoder_ready(inst)) {
        inst->bandwidth_khz = rate_khz == 16 ? 8 : 16;
        inst->encoder_rate_khz = rate_khz;
        return 0;
    }
    const std::int16_t mode = inst->coding_mode;
    // Going down keeps the lower encoder's collected samples and filter states; its limits change
    // and, in coding mode 1, its rate and frame length.
    if (inst->encoder_rate_khz == 32 && rate_khz == 16) {
        inst->bandwidth_khz = 8;
        if (mode == 1)
            isac_set_lower_band_rate(inst->lower_encoder, std::min(inst->bottleneck_bps, 32000), 30);
        inst->max_payload_bytes = 400;
        inst->max_rate_bytes = 200;
        // Limits set for the wider packets would let a 16 kHz packet pass
        // its 400 bytes, the packet being collected too.
        isac_update_payload_limits(*inst);
        IsacLowerBandEncoder& lower = inst->lower_encoder;
        // The limit of the packet in progress was copied when it began, so it is lowered here;
        // min() keeps a tighter one.
        lower.packet_limit = std::min(lower.packet_limit, lower.frame_samples == 960 ? lower.payload_limit_60
                                                                                     : lower.payload_limit_30);
    } else if (inst->encoder_rate_khz == 16 && rate_khz == 32) {
        double lower = 0.0, upper = 0.0;
        std::int32_t bandwidth = 16;
        if (mode == 1)
            isac_split_rate(std::min(inst->bottleneck_bps, 56000), &lower, &upper, &bandwidth);
        inst->bandwidth_khz = 16;
        inst->max_payload_bytes = 600;
        inst->max_rate_bytes = 600;
        // Both encoders restart together so that their frames begin on the same block. The rate is
        // passed as 32 because encoder_rate_khz still holds the old value.
        isac_lower_encoder_init(inst->lower_encoder, mode, 32);
        isac_upper_encoder_init(inst->upper_encoder, 16);
        std::memset(&inst->analysis_state_1, 0, sizeof inst->analysis_state_1);
        std::memset(&inst->analysis_state_2, 0, sizeof inst->analysis_state_2);
        if (mode == 1) {
            isac_set_lower_band_rate(inst->lower_encoder, lower, 30);
            isac_set_upper_band_rate(inst->upper_encoder, upper);
        } else {
            inst->lower_encoder.enforce_frame_length = 0;
            inst->lower_encoder.new_frame_samples = 480;
        }
    }
    inst->encoder_rate_khz = rate_khz;
    return 0;
}

std::int16_t isac_set_rate_and_frame(IsacInstance* inst, std::int32_t bps, std::int16_t frame_ms) {
    // The coding mode has no value before the encoder init.
    if (!encoder_ready(inst)) return fail(inst, ERR_NOT_INITIALISED);
    if (inst->coding_mode == 0) return fail(inst, ERR_WRONG_MODE);
    double lower = 0.0, upper = 0.0;
    std::int32_t bandwidth = 8;
    if (inst->encoder_rate_khz == 16) {
        lower = std::min(bps, 32000);
    } else if (isac_split_rate(bps, &lower, &upper, &bandwidth) < 0) {
        return -1;
    }
    // With an upper band a packet is 30 ms long; 60 ms is left to the lower band alone.
    if (inst->encoder_rate_khz == 32 && frame_ms != 30 && bandwidth > 8)
        return fail(inst, ERR_FRAME_LENGTH);
    // Everything is checked before anything is stored: a refused rate or
    // frame length leaves the settings as they were.
    if (!band_rate_ok(lower) || (bandwidth > 8 && !band_rate_ok(upper)))
        return fail(inst, ERR_BAND_RATE);
    if (frame_ms != 30 && frame_ms != 60) return fail(inst, ERR_FRAME_LENGTH);
    isac_set_lower_band_rate(inst->lower_encoder, lower, frame_ms);
    if (bandwidth > 8) isac_set_upper_band_rate(inst->upper_encoder, upper);
    isac_switch_bandwidth(*inst, bandwidth);
    inst->bottleneck_bps = bps;
    return 0;
}

// Zero for bps or frame_ms leaves that setting as it is, but a 32 kHz encoder accepts no frame_ms
// other than 30.
std::int16_t isac_configure_adaptive(IsacInstance* inst, std::int32_t bps, std::int16_t frame_ms,
                                     std::int16_t enforce) {
    if (!encoder_ready(inst)) return fail(inst, ERR_NOT_INITIALISED);
    if (inst->coding_mode == 1) return fail(inst, ERR_WRONG_MODE);
    if (inst->encoder_rate_khz == 32 && frame_ms != 30) return -1;
    if (frame_ms != 0 && frame_ms != 30 && frame_ms != 60) return fail(inst, ERR_FRAME_LENGTH);
    double lower = 0.0, upper = 0.0;
    std::int32_t bandwidth = 8;
    if (bps != 0 && isac_split_rate(bps, &lower, &upper, &bandwidth) < 0) return -1;
    // When set, isac_encode_lower_band stops choosing the frame length itself and
    // new_frame_samples stays as configured.
    inst->lower_encoder.enforce_frame_length = enforce != 0 ? 1 : 0;
    if (bps != 0) {
        inst->bandwidth_estimator.send_bw_avg = static_cast<float>(bps);
        // A 16 kHz encoder codes the lower band alone whatever the split.
        isac_switch_bandwidth(*inst, inst->encoder_rate_khz == 32 ? bandwidth : 8);
    }
    if (frame_ms != 0) inst->lower_encoder.new_frame_samples = static_cast<std::int16_t>(frame_ms * 16);
    return 0;
}

std::int16_t isac_set_max_payload(IsacInstance* inst, std::int16_t bytes) {
    if (!encoder_ready(inst)) return fail(inst, ERR_NOT_INITIALISED);
    const int most = inst->encoder_rate_khz == 32 ? 600 : 400;
    if (bytes < 120 || bytes > most) return -1;
    inst->max_payload_bytes = bytes;
    isac_update_payload_limits(*inst);
    return 0;
}

std::int16_t isac_set_max_rate(IsacInstance* inst, std::int32_t bps) {
    if (!encoder_ready(inst)) return fail(inst, ERR_NOT_INITIALISED);
    // 32000 gives 120 bytes and 53400 gives 200 after the cut. The product is formed in 64 bits
    // because it comes before the range check, where three times a large bps could overflow 32.
    const std::int64_t bytes = std::int64_t{bps} * 3 / 800;  // per 30 ms
    if (inst->encoder_rate_khz == 16) {
        if (bps < 32000 || bps > 53400) return -1;
    } else if (bytes < 120 || bytes > 600) {
        return -1;
    }
    inst->max_rate_bytes = static_cast<std::int16_t>(bytes);
    isac_update_payload_limits(*inst);
    return 0;
}

// Gives the length set for the next packet in input samples: 480 at 16 kHz are 960 at 32 kHz.
std::int16_t isac_get_frame_length(const IsacInstance* inst) {
    const int n = inst->lower_encoder.new_frame_samples;
    return static_cast<std::int16_t>(inst->encoder_rate_khz == 32 ? 2 * n : n);
}

// Inside the two lower gaps the split does not change, so the lower edge is reported: 47000
// becomes 45000, which isac_split_rate also maps to 32000 for both bands.
std::int16_t isac_get_send_bottleneck(const IsacInstance* inst, std::int32_t* bps) {
    std::int32_t b = inst->coding_mode == 1
                         ? inst->bottleneck_bps
                         : static_cast<std::int32_t>(inst->bandwidth_estimator.send_bw_avg);
    // The rates the bands can be split at.
    if (b > 32000 && b < 38000)
        b = 32000;
    else if (b > 45000 && b < 50000)
        b = 45000;
    else if (b > 56000)
        b = 56000;
    *bps = b;
    return 0;
}
