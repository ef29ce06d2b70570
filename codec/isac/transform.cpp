// Time-frequency transform: two real 240-sample signals <-> one 240-point
// complex spectrum, through one complex FFT between two rotations.
#include <cmath>
#include <cstdint>

#include "codec/isac/bodies.h"
#include "codec/isac/internal.h"

namespace {
// The first pair holds the angles k * pi / 240 for the rotation on the signal side, the second (k
// + 0.5) * 239 * pi / 240 for the one on the spectrum side. They stay zero until
// isac_transform_tables_init has run.
double cos_tab1[240], sin_tab1[240];
double cos_tab2[120], sin_tab2[120];
}  // namespace

void isac_transform_tables_init() {
    // Phases are accumulated by repeated addition, as the tables always were.
    const double step1 = 0.013089969389957459;
    double p = 0.0;
    for (int k = 0; k < 240; ++k) {
        cos_tab1[k] = std::cos(p);
        sin_tab1[k] = std::sin(p);
        p += step1;
    }
    const double f = 3.1285026841998325;
    double q = 0.5 * f;
    for (int k = 0; k < 120; ++k) {
        cos_tab2[k] = std::cos(q);
        sin_tab2[k] = std::sin(q);
        q += f;
    }
}

void isac_spectrum_unfold_scalar(const double* re, const double* im, const double* c,
                                 const double* s, double* x, double* y) {
    // Bins k and 239 - k are worked as a pair, so 120 passes fill all 240 outputs, from 0 with 239
    // to 119 with 120. The four inputs of a pair are read before the first store.
    for (int k = 0; k < 120; ++k) {
        const int j = 239 - k;
        const double t1 = re[k] * c[k] + im[k] * s[k];
        const double t2 = im[k] * c[k] - re[k] * s[k];
        const double t3 = -im[j] * c[k] - re[j] * s[k];
        const double t4 = -re[j] * c[k] + im[j] * s[k];
        x[k] = t1 - t4;
        x[j] = t1 + t4;
        y[k] = t2 + t3;
        y[j] = t3 - t2;
    }
}

void isac_rotate_scalar(const double* re, const double* im, const double* c, const double* s,
                        double scale, double gain, double* x, double* y) {
    for (int k = 0; k < 240; ++k) {
        // Scale, rotation and gain stay separate multiplications in this order, so that the
        // rounding agrees with the SSE2 body.
        const double r = re[k] * scale, i = im[k] * scale;
        const double xr = (r * c[k] - i * s[k]) * gain;
        const double yi = (i * c[k] + r * s[k]) * gain;
        x[k] = xr;
        y[k] = yi;
    }
}

void isac_inverse_transform(const double* re, const double* im, double* x, double* y,
                            IsacFftWork& work) {
    ISAC_BODIES.spectrum_unfold(re, im, cos_tab2, sin_tab2, x, y);
    double spare_re[240], spare_im[240];
    // The FFT returns where its result lies, so the rotation reads fr and fi and writes the final
    // signals to x and y.
    const auto [fr, fi] = isac_fft_240(x, y, spare_re, spare_im, 1, work);
    // The transform's 1/240 scaling, then the rotation.
    ISAC_BODIES.rotate(fr, fi, cos_tab1, sin_tab1, 1.0 / 240.0, 15.491933384829668, x, y);
}

void isac_forward_transform(const double* x, const double* y, std::int16_t* re, std::int16_t* im,
                            IsacFftWork& work) {
    double xr[240], yi[240];
    const double h = 0.03227486121839514;
    // Turns each sample pair by the opposite angle to the inverse's last step. The factor h is 0.5
    // / sqrt(240).
    for (int k = 0; k < 240; ++k) {
        const double c = cos_tab1[k], s = sin_tab1[k];
        xr[k] = (x[k] * c + y[k] * s) * h;
        yi[k] = (y[k] * c - x[k] * s) * h;
    }
    const std::int32_t dims[1] = {240};
    isac_fft(1, dims, xr, yi, -1, 1.0, work);
    // Keeps the low 16 bits and does not saturate: a rounded 40000 is stored as -25536.
    auto q16 = [](double v) {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(
            static_cast<std::uint32_t>(isac_round_to_int(v))));
    };
    // Sums and differences of the mirrored bins separate the two signals' parts again; the factor
    // 128 leaves seven fractional bits in the stored integers.
    for (int k = 0; k < 120; ++k) {
        const double c = cos_tab2[k], s = sin_tab2[k];
        const int j = 239 - k;
        const double a = xr[k] + xr[j];
        const double b = xr[j] - xr[k];
        const double d = yi[k] - yi[j];
        const double e = yi[k] + yi[j];
        re[k] = q16(128.0 * (a * c - d * s));
        im[k] = q16(128.0 * (a * s + d * c));
        re[j] = q16(128.0 * (-e * s - b * c));
        im[j] = q16(128.0 * (-e * c + b * s));
    }
}
