// Lower-band frame encoder: collects 10 ms blocks into 30 ms frames, splits
// each frame into half-bands, finds and codes pitch and LPC, whitens both
// halves, removes the pitch from the low half, transforms and codes the
// spectrum. A frame whose stream would pass the payload limit is coded again
// with smaller LPC gains and a smaller spectrum. A 60 ms packet carries two
// frames in one stream.
#include <cstring>

#include "codec/isac/internal.h"

namespace {

constexpr int BLOCK = 160;
constexpr int FRAME = 480;
constexpr int HALF = 240;
constexpr int RESCALINGS = 5;

// The stream just before the LPC gains: every re-scaling codes the gains and
// the spectrum again from here. A carry of the spectrum coder may reach back
// through any number of 0xFF bytes, so the whole record is kept.
struct Checkpoint {
    IsacBitstream stream;
    double gains[12];
};

void read_gains(const double* lo, const double* hi, double* g) {
    for (int s = 0; s < 6; ++s) {
        g[s] = lo[13 * s];
        g[6 + s] = hi[7 * s];
    }
}

void write_gains(const double* g, double* lo, double* hi) {
    for (int s = 0; s < 6; ++s) {
        lo[13 * s] = g[s];
        hi[7 * s] = g[6 + s];
    }
}

}  // namespace

void isac_lower_encoder_init(IsacLowerBandEncoder& enc, std::int16_t coding_mode,
                             std::int32_t encoder_rate_khz) {
    std::memset(enc.bitstream.stream, 0, sizeof enc.bitstream.stream);
    isac_stream_reset(enc.bitstream);
    isac_masking_state_init(enc.masking);
    isac_prefilterbank_init(enc.filterbank);
    isac_pitch_filter_init(enc.pitch_prefilter);
    isac_pitch_analysis_init(enc.pitch_analysis);
    enc.fft.cached_n = 0;
    std::memset(&enc.saved, 0, sizeof enc.saved);
    enc.buffer_fill = 0;
    enc.frame_samples = 0;
    std::memset(enc.frame_buffer, 0, sizeof enc.frame_buffer);
    enc.second_frame = 0;
    enc.bottleneck = 32000.0;
    enc.new_frame_samples = (coding_mode == 1 || encoder_rate_khz == 32) ? 480 : 960;
    enc.target_snr_db = 0.0;
    enc.payload_limit_30 = 200;
    enc.payload_limit_60 = 400;
    enc.enforce_frame_length = 0;
    enc.last_bw_index = -1;
    enc.packet_limit = enc.payload_limit_30;
}

int isac_encode_lower_band(const float* block, IsacLowerBandEncoder& enc,
                           std::int16_t coding_mode, std::int16_t bw_index) {
    // The frame length is taken at the start of a packet only, so a change
    // asked for while the second half of a 60 ms packet is pending waits.
    if (enc.buffer_fill == 0 && enc.second_frame == 0) {
        enc.frame_samples = enc.new_frame_samples;
        enc.packet_limit = enc.frame_samples == 960 ? enc.payload_limit_60 : enc.payload_limit_30;
    }
    std::memcpy(enc.frame_buffer + enc.buffer_fill, block, BLOCK * sizeof(float));
    if (enc.buffer_fill + BLOCK != FRAME) {
        enc.buffer_fill += BLOCK;
        return 0;
    }
    enc.buffer_fill = 0;

    const std::int16_t frame_samples = enc.frame_samples;
    const bool sixty = frame_samples == 960;
    const bool first = !sixty || enc.second_frame == 0;
    const bool adaptive = coding_mode == 0 && enc.enforce_frame_length == 0;
    IsacBitstream& bs = enc.bitstream;
    IsacSavedLowerBandParameters& saved = enc.saved;

    if (first) {
        isac_stream_reset(bs);
        if (adaptive && !sixty)
            enc.new_frame_samples = static_cast<std::int16_t>(
                isac_choose_frame_length(enc.bottleneck, frame_samples));
        enc.target_snr_db = isac_target_snr_db(enc.bottleneck, frame_samples);
        const int r = isac_encode_frame_length(frame_samples, bs);
        if (r < 0) return r;
        saved.frame_samples = frame_samples;
        enc.last_bw_index = bw_index;
        const std::int32_t index = bw_index;
        isac_encode_bw_index(&index, bs);
    }

    float lo_la[HALF], hi_la[HALF];
    double lo[HALF], hi[HALF];
    isac_two_band_analysis(enc.frame_buffer, lo_la, hi_la, lo, hi, enc.filterbank);

    double prefiltered_lo[HALF + 24], lags[4], gains[4];
    isac_pitch_analysis(lo, prefiltered_lo, enc.pitch_analysis, lags, gains);
    std::int16_t gains_q12[4];
    for (int k = 0; k < 4; ++k) gains_q12[k] = static_cast<std::int16_t>(gains[k] * 4096.0);

    const int slot = first ? 0 : 1;
    saved.frame_slot = slot;
    isac_encode_pitch_gains(gains_q12, bs, &saved.pitch_gain_index[slot]);
    isac_encode_pitch_lags(lags, gains_q12, bs, saved.pitch_lag_index[slot],
                           &saved.mean_pitch_gain[slot]);
    const std::int16_t mean_gain =
        static_cast<std::int16_t>((gains_q12[0] + gains_q12[1] + gains_q12[2] + gains_q12[3]) >> 2);

    double lo_blocks[78], hi_blocks[42];
    isac_lpc_analysis_lower(prefiltered_lo, hi, enc.masking, enc.target_snr_db, gains_q12,
                            lo_blocks, hi_blocks);
    std::int32_t model = 0;
    double lpc_bits = 0.0;
    isac_encode_lpc_lower(lo_blocks, hi_blocks, &model, &lpc_bits, bs, &saved);
    for (int k = 0; k < 4; ++k) gains[k] = gains_q12[k] / 4096.0;

    Checkpoint cp;
    cp.stream = bs;
    read_gains(lo_blocks, hi_blocks, cp.gains);
    isac_encode_lpc_lower_gains(lo_blocks, hi_blocks, model, bs, &saved);

    // Byte limit of this frame's stream; the 3 bytes kept back cover the
    // termination. The first half of a 60 ms packet may take half the packet.
    const int limit = !sixty ? enc.packet_limit - 3 : first ? enc.packet_limit >> 1 : enc.packet_limit - 3;
    const std::int32_t start = cp.stream.stream_index;
    double room = limit - start;

    double lo_white[HALF], hi_white[HALF], lo_pre[HALF];
    isac_lattice_analysis(12, enc.masking.pre_lo_f, enc.masking.pre_lo_g, lo_la, lo_blocks,
                          lo_white);
    isac_lattice_analysis(6, enc.masking.pre_hi_f, enc.masking.pre_hi_g, hi_la, hi_blocks,
                          hi_white);
    isac_pitch_prefilter(lo_white, lo_pre, enc.pitch_prefilter, lags, gains);
    std::int16_t* re = saved.spectrum_re[slot];
    std::int16_t* im = saved.spectrum_im[slot];
    isac_forward_transform(lo_pre, hi_white, re, im, enc.fft);
    saved.mean_gain_q12[slot] = mean_gain;

    int e = isac_encode_spectrum_lower(re, im, bs, mean_gain);
    for (int j = 0;; ++j) {
        if (e < 0 && e != ISAC_SPECTRUM_FULL) {
            enc.second_frame = 0;
            return e;
        }
        if (e == 0 && bs.stream_index <= limit) {
            if (sixty && first) {
                enc.second_frame = 1;
                return 0;
            }
            enc.second_frame = 0;
            if (sixty && adaptive)
                enc.new_frame_samples = static_cast<std::int16_t>(
                    isac_choose_frame_length(enc.bottleneck, frame_samples));
            return isac_range_encode_finish(bs);
        }
        if (j >= RESCALINGS) {
            // A sound but over-long first half may still share the packet
            // with a short second half. A spectrum cut off at the cap leaves
            // a stream that cannot be continued or decoded: that frame fails.
            if (sixty && first && e == 0) {
                enc.second_frame = 1;
                return 0;
            }
            enc.second_frame = 0;
            return ISAC_NO_FIT;
        }
        // No room at all after the LPC: no scaling can help, and a negative
        // factor would only corrupt the gains.
        if (room <= 0.0) {
            enc.second_frame = 0;
            return ISAC_NO_FIT;
        }
        double s = e == ISAC_SPECTRUM_FULL ? (room / 600.0) * 0.5 : room / (bs.stream_index - start);
        s = s * (1.0 - 0.9 * j / 5.0);
        for (double& g : cp.gains) g *= s;
        write_gains(cp.gains, lo_blocks, hi_blocks);
        for (int i = 0; i < HALF; ++i) {
            re[i] = static_cast<std::int16_t>(re[i] * s);
            im[i] = static_cast<std::int16_t>(im[i] * s);
        }
        bs = cp.stream;
        isac_encode_lpc_lower_gains(lo_blocks, hi_blocks, model, bs, &saved);
        room = limit - start;
        e = isac_encode_spectrum_lower(re, im, bs, mean_gain);
    }
}
