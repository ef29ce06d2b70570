// Re-encoding of saved frames: a new stream for the speech of the last packet
// from the parameters its band encoders saved, without any signal analysis,
// optionally at a reduced level (fewer bytes, same fields in the same order).
#include <algorithm>
#include <cmath>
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

// What the spectrum is multiplied by when the gains go from `before` to
// `after` (the decoder's values of both), so that the decoded level, whose
// energy goes with the inverse square of the gains, stays. The gains were
// asked to follow a scale, but they move by whole quantiser steps, and not
// at all at the end of their table: the spectrum follows what they did. It
// never grows (nor leaves its 16 bits).
double level_kept(const double* before, const double* after, int n) {
    double b = 0.0, a = 0.0;
    for (int k = 0; k < n; ++k) {
        b += 1.0 / (before[k] * before[k]);
        a += 1.0 / (after[k] * after[k]);
    }
    return std::min(std::sqrt(b / a), 1.0);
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

// `redundant` halves the spectrum once more, apart from the gains: the
// redundant decoder doubles it back.
int reencode_upper(const IsacSavedUpperBandParameters& saved, IsacBitstream& bs,
                   std::int16_t delay_bit, float scale, bool redundant, int bandwidth_khz) {
    isac_stream_reset(bs);
    int r = isac_encode_jitter_bit(delay_bit, bs);
    if (r < 0) return r;
    r = isac_encode_bandwidth_bit(bandwidth_khz, bs);
    if (r < 0) return r;
    isac_encode_upper_lar_indices(saved.lar_index, bs, bandwidth_khz);
    const int gains = bandwidth_khz == 16 ? 12 : 6;
    if (scale <= 0.0f || scale > 1.0f) scale = 1.0f;
    std::int16_t re[HALF], im[HALF];
    double spectrum_scale = 1.0;
    if (scale == 1.0f) {
        for (int g = 0; g < gains; g += 6) isac_encode_upper_gain_indices(saved.gain_index + g, bs);
    } else {
        // As the lower band: from the gains the packet was coded with.
        double before[12], scaled[12];
        for (int g = 0; g < gains; g += 6) isac_upper_gains_from_indices(saved.gain_index + g, before + g);
        for (int k = 0; k < gains; ++k) scaled[k] = before[k] * scale;
        for (int g = 0; g < gains; g += 6) isac_encode_upper_lpc_gains(scaled + g, bs, nullptr);
        spectrum_scale = level_kept(before, scaled, gains);
    }
    if (redundant) spectrum_scale *= 0.5;
    if (spectrum_scale == 1.0) {
        std::memcpy(re, saved.spectrum_re, sizeof re);
        std::memcpy(im, saved.spectrum_im, sizeof im);
    } else {
        scale_upper_spectrum(saved, spectrum_scale, re, im);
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
            // The gains the packet was coded with (after any re-scaling that
            // fitted it to its limit, which its spectrum went through too),
            // at the lower level and quantised afresh; the spectrum follows.
            double before[12], after[12], lo[78] = {}, hi[42] = {};
            isac_dequantize_lpc_lower_gains(model, saved.lpc_gain_index[slot], before);
            for (int s = 0; s < 6; ++s) {
                lo[13 * s] = before[s] * scale;
                hi[7 * s] = before[6 + s] * scale;
            }
            std::int32_t gains[12];
            isac_quantize_lpc_lower_gains(lo, hi, model, gains);
            isac_encode_lpc_lower_gain_indices(model, gains, bs);
            isac_dequantize_lpc_lower_gains(model, gains, after);
            const double f = level_kept(before, after, 12);
            for (int i = 0; i < HALF; ++i) {
                re[i] = static_cast<std::int16_t>(saved.spectrum_re[slot][i] * f);
                im[i] = static_cast<std::int16_t>(saved.spectrum_im[slot][i] * f);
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
                                std::int16_t delay_bit, float scale, bool redundant) {
    return reencode_upper(saved, bs, delay_bit, scale, redundant, 12);
}

int isac_reencode_upper_band_16(const IsacSavedUpperBandParameters& saved, IsacBitstream& bs,
                                std::int16_t delay_bit, float scale, bool redundant) {
    return reencode_upper(saved, bs, delay_bit, scale, redundant, 16);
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
