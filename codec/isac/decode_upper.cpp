// Upper-band frame decoding (8-16 kHz or 8-12 kHz of a 32 kHz signal).
#include "codec/isac/internal.h"

std::int32_t isac_decode_upper_band_16(float* out, IsacUpperBandDecoder& dec,
                                       std::int16_t redundant) {
    double blocks[65] = {};
    int r = isac_decode_lpc_upper(dec.bitstream, blocks, 16);
    if (r < 0) return static_cast<std::int16_t>(r);
    double re[240], im[240];
    const int used = isac_decode_spectrum_upper16(dec.bitstream, re, im);
    if (used < 0) return used;
    if (redundant) {
        for (int k = 0; k < 240; ++k) {
            re[k] *= 2.0;
            im[k] *= 2.0;
        }
    }
    double x[240], y[240];
    isac_inverse_transform(re, im, x, y, dec.fft);
    // The two transform outputs are the two halves of the frame in time; the
    // lattice memories run on from the first into the second.
    isac_lattice_synthesis(4, dec.masking.post_lo_f, dec.masking.post_lo_g, x, blocks + 5, out);
    isac_lattice_synthesis(4, dec.masking.post_lo_f, dec.masking.post_lo_g, y, blocks + 35,
                           out + 240);
    return used;
}

std::int32_t isac_decode_upper_band_12(float* out, IsacUpperBandDecoder& dec,
                                       std::int16_t redundant) {
    double blocks[30];
    int r = isac_decode_lpc_upper(dec.bitstream, blocks, 12);
    if (r < 0) return static_cast<std::int16_t>(r);
    double re[240], im[240];
    const int used = isac_decode_spectrum_upper12(dec.bitstream, re, im);
    if (used < 0) return used;
    if (redundant) {
        for (int k = 0; k < 240; ++k) {
            re[k] *= 2.0;
            im[k] *= 2.0;
        }
    }
    double x[240], y[240];
    isac_inverse_transform(re, im, x, y, dec.fft);
    float s[240];
    isac_lattice_synthesis(4, dec.masking.post_lo_f, dec.masking.post_lo_g, x, blocks, s);
    const float zeros[240] = {};
    isac_two_band_synthesis(zeros, s, out, dec.filterbank);
    return used;
}
