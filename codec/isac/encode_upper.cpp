// Upper-band frame encoders: the 8-16 kHz band of a 32 kHz input, sampled at
// 16 kHz, coded into the first layer of each 30 ms packet. The 16 kHz
// bandwidth codes the whole band as two 240-sample halves with order-4
// envelopes; the 12 kHz bandwidth splits the band once more and codes only
// the half next to the lower band. A layer that would pass the packet's
// limit is coded again with smaller gains and a smaller spectrum.
#include <cstring>

#include "codec/isac/internal.h"

namespace {

constexpr int BLOCK = 160;
constexpr int FRAME = 480;
constexpr int HALF = 240;
constexpr int HISTORY = 48;  // kept from frame to frame at 16 kHz
constexpr int RESCALINGS = 5;

// Appends a block; true once a frame is complete.
bool collect(const float* block, IsacUpperBandEncoder& enc) {
    std::memcpy(enc.frame_buffer + enc.buffer_fill, block, BLOCK * sizeof(float));
    if (enc.buffer_fill + BLOCK < FRAME) {
        enc.buffer_fill += BLOCK;
        return false;
    }
    return true;
}

int open_stream(IsacUpperBandEncoder& enc, std::int16_t delay_bit, int bandwidth_khz) {
    isac_stream_reset(enc.bitstream);
    int r = isac_encode_jitter_bit(delay_bit, enc.bitstream);
    if (r < 0) return r;
    return isac_encode_bandwidth_bit(bandwidth_khz, enc.bitstream);
}

// The gains coded in groups of six, their indices into the saved record;
// `gains` become their quantised values.
void code_gains(double* gains, int count, IsacUpperBandEncoder& enc) {
    for (int g = 0; g < count; g += 6)
        isac_encode_upper_lpc_gains(gains + g, enc.bitstream, enc.saved.gain_index + g);
}

int code_spectrum(IsacUpperBandEncoder& enc, int bandwidth_khz) {
    enc.saved.stream_before_spectrum = enc.bitstream;
    const std::int16_t* re = enc.saved.spectrum_re;
    const std::int16_t* im = enc.saved.spectrum_im;
    return bandwidth_khz == 16 ? isac_encode_spectrum_upper16(re, im, enc.bitstream)
                               : isac_encode_spectrum_upper12(re, im, enc.bitstream);
}

// The stream just before the gains, and the gains as analysed: every
// re-scaling codes them and the spectrum again from here.
struct Checkpoint {
    IsacBitstream stream;
    double gains[12];
};

// First pass already coded (spectrum result `e`); re-scales until the layer
// fits its limit. Returns the layer's length or a negative code.
int fit_layer(IsacUpperBandEncoder& enc, int bandwidth_khz, int count, Checkpoint& cp,
              const double* first_pass_gains, int e) {
    IsacBitstream& bs = enc.bitstream;
    const int limit = enc.packet_limit - enc.lower_band_bytes - 3;
    const std::int32_t start = cp.stream.stream_index;
    double room = limit - enc.saved.stream_before_spectrum.stream_index;
    for (int j = 0;; ++j) {
        if (e < 0 && e != ISAC_SPECTRUM_FULL) return e;
        if (e == 0 && bs.stream_index <= limit) return isac_range_encode_finish(bs);
        if (j >= RESCALINGS) return ISAC_NO_FIT;
        // No room left after the envelope: a factor of zero or below would
        // only turn the gains into the logarithm of nothing.
        if (room <= 0.0) return ISAC_NO_FIT;
        double s = e == ISAC_SPECTRUM_FULL ? (room / 600.0) * 0.5 : room / (bs.stream_index - start);
        s = s * (1.0 - 0.9 * j / 5.0);
        for (int k = 0; k < count; ++k) cp.gains[k] *= s;
        for (int i = 0; i < HALF; ++i) {
            enc.saved.spectrum_re[i] = static_cast<std::int16_t>(enc.saved.spectrum_re[i] * s + 0.5);
            enc.saved.spectrum_im[i] = static_cast<std::int16_t>(enc.saved.spectrum_im[i] * s + 0.5);
        }
        bs = cp.stream;
        std::memcpy(enc.saved.gains, first_pass_gains, static_cast<std::size_t>(count) * sizeof(double));
        double gains[12];
        std::memcpy(gains, cp.gains, sizeof gains);
        code_gains(gains, count, enc);
        room = limit - bs.stream_index;
        e = code_spectrum(enc, bandwidth_khz);
    }
}

}  // namespace

int isac_encode_upper_band_16(const float* block, IsacUpperBandEncoder& enc,
                              std::int16_t delay_bit) {
    if (!collect(block, enc)) return 0;
    int r = open_stream(enc, delay_bit, 16);
    if (r < 0) return r;
    const double snr = isac_target_snr_db(enc.bottleneck, FRAME);

    // Four order-4 polynomials: the previous frame's last, then three from
    // this frame's analysis (3, 7 and 11 sub-frames in).
    double polys[16], corrs[60], scales[2];
    std::memcpy(polys, enc.previous_poly, sizeof enc.previous_poly);
    double x[FRAME];
    for (int i = 0; i < FRAME; ++i) x[i] = enc.frame_buffer[24 + i];
    isac_lpc_analysis_upper(x, enc.masking, polys + 4, corrs, scales, 16);
    std::memcpy(enc.previous_poly, polys + 12, sizeof enc.previous_poly);
    double blocks[65];
    isac_encode_lpc_upper(polys, enc.bitstream, blocks, 16, enc.saved.lar_index);
    double gains[12];
    isac_upper_lpc_gains(snr, blocks + 5, 12, gains, corrs, scales);

    Checkpoint cp;
    cp.stream = enc.bitstream;
    std::memcpy(cp.gains, gains, sizeof gains);
    std::memcpy(enc.saved.gains, gains, sizeof gains);
    code_gains(gains, 12, enc);

    for (int k = 0; k < 12; ++k) blocks[5 * (k + 1)] = gains[k];
    double first[HALF], second[HALF];
    isac_lattice_analysis(4, enc.masking.pre_lo_f, enc.masking.pre_lo_g, enc.frame_buffer,
                          blocks + 5, first);
    isac_lattice_analysis(4, enc.masking.pre_lo_f, enc.masking.pre_lo_g, enc.frame_buffer + HALF,
                          blocks + 35, second);
    isac_forward_transform(first, second, enc.saved.spectrum_re, enc.saved.spectrum_im, enc.fft);
    std::memmove(enc.frame_buffer, enc.frame_buffer + FRAME, HISTORY * sizeof(float));
    enc.buffer_fill = HISTORY;

    const int e = code_spectrum(enc, 16);
    return fit_layer(enc, 16, 12, cp, gains, e);
}

int isac_encode_upper_band_12(const float* block, IsacUpperBandEncoder& enc,
                              std::int16_t delay_bit) {
    if (!collect(block, enc)) return 0;
    enc.buffer_fill = 0;
    float low_la[HALF], high_la[HALF];
    double low[HALF], high[HALF];
    isac_two_band_analysis(enc.frame_buffer, low_la, high_la, low, high, enc.filterbank);

    int r = open_stream(enc, delay_bit, 12);
    if (r < 0) return r;
    const double snr = isac_target_snr_db(enc.bottleneck, FRAME);
    double polys[8], corrs[30], scales[2];
    isac_lpc_analysis_upper(high, enc.masking, polys, corrs, scales, 12);
    double blocks[30];
    isac_encode_lpc_upper(polys, enc.bitstream, blocks, 12, enc.saved.lar_index);
    double gains[6];
    isac_upper_lpc_gains(snr, blocks, 6, gains, corrs, scales);

    Checkpoint cp;
    cp.stream = enc.bitstream;
    std::memcpy(cp.gains, gains, sizeof gains);
    std::memcpy(enc.saved.gains, gains, sizeof gains);
    code_gains(gains, 6, enc);

    for (int k = 0; k < 6; ++k) blocks[5 * k] = gains[k];
    double whitened[HALF];
    isac_lattice_analysis(4, enc.masking.pre_lo_f, enc.masking.pre_lo_g, high_la, blocks, whitened);
    const double zeros[HALF] = {};
    isac_forward_transform(whitened, zeros, enc.saved.spectrum_re, enc.saved.spectrum_im, enc.fft);

    const int e = code_spectrum(enc, 12);
    return fit_layer(enc, 12, 6, cp, gains, e);
}
