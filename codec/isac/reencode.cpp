// Re-encoding of saved frames: a new stream for the speech of the last packet
// from the parameters its band encoders saved, without any signal analysis,
// optionally at a reduced level (fewer bytes, same fields in the same order).
#include <cstring>

#include "codec/isac/internal.h"

namespace {

constexpr int HALF = 240;
constexpr int ERR_BW_INDEX = -6240;
constexpr int ERR_FRAME_LENGTH = -6430;

int code_upper_spectrum(const std::int16_t* re, const std::int16_t* im, IsacBitstream& bs,
                        int bandwidth_khz) {
    return bandwidth_khz == 16 ? isac_encode_spectrum_upper16(re, im, bs)
                               : isac_encode_spectrum_upper12(re, im, bs);
}

// Upper-band spectrum at `scale`, rounded half up as the frame encoder's
// re-scaling does.
void scale_upper_spectrum(const IsacSavedUpperBandParameters& saved, double scale,
                          std::int16_t* re, std::int16_t* im) {
    for (int i = 0; i < HALF; ++i) {
        re[i] = static_cast<std::int16_t>(saved.spectrum_re[i] * scale + 0.5);
        im[i] = static_cast<std::int16_t>(saved.spectrum_im[i] * scale + 0.5);
    }
}

int reencode_upper(const IsacSavedUpperBandParameters& saved, IsacBitstream& bs,
                   std::int16_t delay_bit, float scale, int bandwidth_khz) {
    isac_stream_reset(bs);
    int r = isac_encode_jitter_bit(delay_bit, bs);
    if (r < 0) return r;
    r = isac_encode_bandwidth_bit(bandwidth_khz, bs);
    if (r < 0) return r;
    isac_encode_upper_lar_indices(saved.lar_index, bs, bandwidth_khz);
    const int gains = bandwidth_khz == 16 ? 12 : 6;
    if (scale <= 0.0f || scale > 1.0f) scale = 1.0f;
    std::int16_t re[HALF], im[HALF];
    if (scale == 1.0f) {
        for (int g = 0; g < gains; g += 6) isac_encode_upper_gain_indices(saved.gain_index + g, bs);
        std::memcpy(re, saved.spectrum_re, sizeof re);
        std::memcpy(im, saved.spectrum_im, sizeof im);
    } else {
        double scaled[12];
        for (int k = 0; k < gains; ++k) scaled[k] = saved.gains[k] * scale;
        for (int g = 0; g < gains; g += 6) isac_encode_upper_lpc_gains_plain(scaled + g, bs);
        scale_upper_spectrum(saved, scale, re, im);
    }
    r = code_upper_spectrum(re, im, bs, bandwidth_khz);
    if (r < 0) return r;
    return isac_range_encode_finish(bs);
}

}  // namespace

int isac_reencode_lower_band(const IsacSavedLowerBandParameters& saved, IsacBitstream& bs,
                             int bw_index, float scale) {
    if (bw_index < 0 || bw_index > 23) return ERR_BW_INDEX;
    // A 60 ms packet whose second frame is not coded yet: its first frame
    // has already replaced the last packet's, and it cannot stand alone.
    if (saved.frame_samples == 960 && saved.frame_slot != 1) return ERR_FRAME_LENGTH;
    isac_stream_reset(bs);
    int r = isac_encode_frame_length(saved.frame_samples, bs);
    if (r < 0) return r;
    const std::int32_t index = bw_index;
    isac_encode_bw_index(&index, bs);
    const bool reduce = scale < 1.0f;
    for (int slot = 0; slot <= saved.frame_slot; ++slot) {
        isac_encode_pitch_gain_index(saved.pitch_gain_index[slot], bs);
        isac_encode_pitch_lag_indices(saved.pitch_lag_index[slot], saved.mean_pitch_gain[slot], bs);
        const std::int32_t model = saved.lpc_model[slot];
        isac_encode_lpc_lower_shape_indices(model, saved.lpc_shape_index[slot], bs);
        std::int16_t re[HALF], im[HALF];
        if (reduce) {
            // Gains at the lower level are quantised afresh; the spectrum
            // shrinks with them, so the decoded level stays.
            double lo[78], hi[42];
            std::memcpy(lo, saved.lpc_lo[slot], sizeof lo);
            std::memcpy(hi, saved.lpc_hi[slot], sizeof hi);
            for (int s = 0; s < 6; ++s) {
                lo[13 * s] *= scale;
                hi[7 * s] *= scale;
            }
            std::int32_t gains[12];
            isac_quantize_lpc_lower_gains(lo, hi, model, gains);
            isac_encode_lpc_lower_gain_indices(model, gains, bs);
            for (int i = 0; i < HALF; ++i) {
                re[i] = static_cast<std::int16_t>(saved.spectrum_re[slot][i] * static_cast<double>(scale));
                im[i] = static_cast<std::int16_t>(saved.spectrum_im[slot][i] * static_cast<double>(scale));
            }
        } else {
            isac_encode_lpc_lower_gain_indices(model, saved.lpc_gain_index[slot], bs);
            std::memcpy(re, saved.spectrum_re[slot], sizeof re);
            std::memcpy(im, saved.spectrum_im[slot], sizeof im);
        }
        r = isac_encode_spectrum_lower(re, im, bs, saved.mean_gain_q12[slot]);
        if (r < 0) return r;
    }
    return isac_range_encode_finish(bs);
}

int isac_reencode_upper_band_12(const IsacSavedUpperBandParameters& saved, IsacBitstream& bs,
                                std::int16_t delay_bit, float scale) {
    return reencode_upper(saved, bs, delay_bit, scale, 12);
}

int isac_reencode_upper_band_16(const IsacSavedUpperBandParameters& saved, IsacBitstream& bs,
                                std::int16_t delay_bit, float scale) {
    return reencode_upper(saved, bs, delay_bit, scale, 16);
}

int isac_reencode_upper_band_half(const IsacSavedUpperBandParameters& saved, IsacBitstream& bs,
                                  int bandwidth_khz) {
    if (bandwidth_khz != 12 && bandwidth_khz != 16) return -1;
    bs = saved.stream_before_spectrum;
    std::int16_t re[HALF], im[HALF];
    scale_upper_spectrum(saved, 0.5, re, im);
    const int r = code_upper_spectrum(re, im, bs, bandwidth_khz);
    if (r < 0) return r;
    return isac_range_encode_finish(bs);
}
