// Upper-band frame decoding (8-16 kHz or 8-12 kHz of a 32 kHz signal).
#include "codec/isac/internal.h"

namespace {

// The LPC blocks and the spectrum of a frame of either bandwidth, brought
// back to the two transform outputs x and y (the two halves of the frame in
// time). Returns the spectrum decoder's result, or the LPC decoder's error
// (as its low 16 bits).
std::int32_t decode_spectrum(IsacUpperBandDecoder& dec, int bandwidth_khz, std::int16_t redundant,
                             double* blocks, double* x, double* y) {
    int r = isac_decode_lpc_upper(dec.bitstream, blocks, bandwidth_khz);
    if (r < 0) return static_cast<std::int16_t>(r);
    double re[240], im[240];
    const int used = bandwidth_khz == 16 ? isac_decode_spectrum_upper16(dec.bitstream, re, im)
                                         : isac_decode_spectrum_upper12(dec.bitstream, re, im);
    if (used < 0) return used;
    if (redundant) {
        for (int k = 0; k < 240; ++k) {
            re[k] *= 2.0;
            im[k] *= 2.0;
        }
    }
    isac_inverse_transform(re, im, x, y, dec.fft);
    return used;
}

}  // namespace

std::int32_t isac_decode_upper_band_16(float* out, IsacUpperBandDecoder& dec,
                                       std::int16_t redundant) {
    double blocks[65] = {};
    double x[240], y[240];
    const std::int32_t used = decode_spectrum(dec, 16, redundant, blocks, x, y);
    if (used < 0) return used;
    // The lattice memories run on from the first half into the second.
    isac_lattice_synthesis(4, dec.masking.post_lo_f, dec.masking.post_lo_g, x, blocks + 5, out);
    isac_lattice_synthesis(4, dec.masking.post_lo_f, dec.masking.post_lo_g, y, blocks + 35,
                           out + 240);
    return used;
}

std::int32_t isac_decode_upper_band_12(float* out, IsacUpperBandDecoder& dec,
                                       std::int16_t redundant) {
    double blocks[30];
    double x[240], y[240];
    const std::int32_t used = decode_spectrum(dec, 12, redundant, blocks, x, y);
    if (used < 0) return used;
    float s[240];
    isac_lattice_synthesis(4, dec.masking.post_lo_f, dec.masking.post_lo_g, x, blocks, s);
    const float zeros[240] = {};
    isac_two_band_synthesis(zeros, s, out, dec.filterbank);
    return used;
}
