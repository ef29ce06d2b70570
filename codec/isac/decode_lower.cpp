// Lower-band frame decoding: fields of each 30 ms frame, inverse transform,
// pitch post-filter, lattice synthesis of both half-bands and the two-band
// synthesis filter bank.
#include "codec/isac/internal.h"

namespace {

// Single-precision 0.45 and 0.4, applied where the format was defined in float.
constexpr float LEVEL_CORRECTION = 0.45f;
constexpr double REDUNDANT_UNDO = 0.4000000059604645;

// Decodes one frame into out and returns the spectrum decoder's result, or the first negative
// error. The fields share one bitstream, so they must be read in this order, and the lags need the
// gains first.
int decode_frame(float* out, IsacLowerBandDecoder& dec, std::int16_t redundant) {
    std::int16_t gains_q12[4];
    double lags[4];
    int r = isac_decode_pitch_gains(dec.bitstream, gains_q12);
    if (r < 0) return r;
    r = isac_decode_pitch_lags(dec.bitstream, gains_q12, lags);
    if (r < 0) return r;
    // Gains are in Q12, where 4096 is 1.0; their mean goes to the spectrum decoder and sets the
    // level correction below.
    const std::int16_t mean_gain =
        static_cast<std::int16_t>((gains_q12[0] + gains_q12[1] + gains_q12[2] + gains_q12[3]) >> 2);
    double lo_blocks[78], hi_blocks[42];
    std::int32_t model = 0;
    r = isac_decode_lpc_lower(dec.bitstream, lo_blocks, hi_blocks, &model);
    if (r < 0) return r;
    double re[240], im[240];
    const int used = isac_decode_spectrum_lower(dec.bitstream, re, im, mean_gain);
    if (used < 0) return used;

    double low[240], high[240], post[240];
    isac_inverse_transform(re, im, low, high, dec.fft);
    double gains[4];
    for (int k = 0; k < 4; ++k) gains[k] = gains_q12[k] / 4096.0;
    // A redundant payload is coded at 0.4 of the level, so 2.5 restores it before the pitch
    // filter, whose state runs on between frames. The factor 0.4 afterwards takes it back out.
    if (redundant) {
        for (int k = 0; k < 240; ++k) {
            low[k] *= 2.5;
            high[k] *= 2.5;
        }
    }
    isac_pitch_postfilter(low, post, dec.pitch, lags, gains);
    // Stronger pitch gain means more attenuation of the lower half-band: a mean of 2048 is 0.5 and
    // gives 1 - 0.225 = 0.775.
    const float f = 1.0f - LEVEL_CORRECTION * static_cast<float>(mean_gain / 4096.0);
    for (int k = 0; k < 240; ++k) post[k] *= f;
    if (redundant) {
        for (int k = 0; k < 240; ++k) {
            post[k] *= REDUNDANT_UNDO;
            high[k] *= REDUNDANT_UNDO;
        }
    }
    float lo_out[240], hi_out[240];
    isac_lattice_synthesis_pair(12, dec.masking.post_lo_f, dec.masking.post_lo_g, post, lo_blocks,
                                lo_out, 6, dec.masking.post_hi_f, dec.masking.post_hi_g, high,
                                hi_blocks, hi_out);
    isac_two_band_synthesis(lo_out, hi_out, out, dec.filterbank);
    return used;
}

}  // namespace

std::int32_t isac_decode_lower_band(float* out, IsacLowerBandDecoder& dec,
                                    std::int16_t* frame_length, std::int16_t redundant) {
    isac_stream_reset(dec.bitstream);
    int r = isac_decode_frame_length(dec.bitstream, frame_length);
    if (r < 0) return r;
    // 480 samples give one frame and 960 give two.
    const int frames = *frame_length / 960 + 1;
    std::int16_t bw_index = 0;
    // The index is not used here, but it must be read to bring the stream to the first frame.
    r = isac_decode_bw_index(dec.bitstream, &bw_index);
    if (r < 0) return r;
    int used = 0;
    // Filter states in dec carry over from one frame to the next. An error leaves earlier frames
    // in out, and the value returned is the last frame's, not a sum.
    for (int i = 0; i < frames; ++i) {
        used = decode_frame(out + ISAC_FRAME_SAMPLES * i, dec, redundant);
        if (used < 0) return used;
    }
    return used;
}
