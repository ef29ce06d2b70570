// LPC analysis of the encoder: per 5 ms sub-frame, windowed and smoothed
// autocorrelations of the band signals give the polynomials and gains that
// the LPC coders quantise. The gain sets the noise level: it follows the
// requested signal-to-noise ratio, rises with the level variability of the
// frame and falls with its voicing, and never drops the noise below the
// hearing threshold.
#include <cmath>
#include <cstring>

#include "codec/isac/internal.h"
#include "codec/isac/tables.h"

namespace {

// One frame is 6 updates of 40 samples, 240 in total. A 256-sample window therefore reaches 216
// samples back beyond each update, and the buffers in IsacMaskingState must carry over from frame
// to frame.
constexpr int WINDOW = 256;
constexpr int UPDATE = 40;
constexpr int LOOKAHEAD = 24;
constexpr int SUBFRAMES = 6;
constexpr int LO_ORDER = 12;
constexpr int HI_ORDER = 6;
constexpr int UB_ORDER = 4;
// 10^-1.4, about 0.04. It is added to the residual amplitude in the gain denominators, so a
// vanishing residual gives about 25 times the signal-to-noise factor instead of a division by
// zero.
const double HEARING_THRESHOLD = std::pow(10.0, 0.05 * -28.0);
constexpr double NOISE_DIVISOR = 3.46;
// Added to lag 0 before the recursion. With digital silence this keeps lag 0 above the 1e-10 limit
// of isac_levinson.
constexpr double WHITE_NOISE = 1e-6;
constexpr double SMOOTHING = 0.01;

// Slides the analysis buffer by one update and appends 40 new samples. The
// buffer keeps the plain signal: the window is applied to a copy, as the
// next sub-frames reuse these samples.
void slide(double* buffer, const double* fresh, double* windowed) {
    // Source and destination overlap by far more than one update, so this has to be memmove.
    std::memmove(buffer, buffer + UPDATE, (WINDOW - UPDATE) * sizeof(double));
    std::memcpy(buffer + WINDOW - UPDATE, fresh, UPDATE * sizeof(double));
    for (int i = 0; i < WINDOW; ++i) windowed[i] = buffer[i] * ISAC_LPC_WINDOW[i];
}

// Recursive smoothing with unit gain for a steady input: memory settles at c / 0.99, and 0.0099 *
// c / 0.99 + 0.99 * c gives c again. The memory must take in the raw c before c is overwritten.
void smooth(double* c, double* memory, int n) {
    for (int i = 0; i < n; ++i) {
        memory[i] = SMOOTHING * memory[i] + c[i];
        c[i] = 0.99 * SMOOTHING * memory[i] + 0.99 * c[i];
    }
}

// Energy left by the polynomial a (order n) on the correlation c.
double residual_energy(const double* a, const double* c, int n) {
    // Sums a[j] * a[i] * c[|j - i|], the quadratic form of a symmetric Toeplitz matrix. It holds
    // for polynomials that are not the optimum for c, such as expanded or quantised ones, where
    // the error returned by isac_levinson would not.
    double r = 0.0;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) r += a[j] * c[j > i ? j - i : i - j] * a[i];
    return r;
}

// Mean absolute change in dB over the four steps old_energy, e[0] to e[3]. If the energy doubles
// at each step the result is about 3.01. The energies must be positive, which the small start
// value in block_energies ensures.
double level_change(const double* e, double old_energy) {
    return 0.25 * (std::fabs(10.0 * std::log10(e[3] / e[2])) +
                   std::fabs(10.0 * std::log10(e[2] / e[1])) +
                   std::fabs(10.0 * std::log10(e[1] / e[0])) +
                   std::fabs(10.0 * std::log10(e[0] / old_energy)));
}

void block_energies(const double* x, int first, int length, double* e) {
    for (int b = 0; b < 4; ++b) {
        double s = 0.0001;
        for (int i = 0; i < length; ++i) {
            const double v = x[first + length * b + i];
            s += v * v;
        }
        e[b] = s;
    }
}

double signal_to_noise(double snr_db) { return std::pow(10.0, 0.05 * snr_db) / NOISE_DIVISOR; }

}  // namespace

double isac_levinson(double* a, double* k, const double* r, int n) {
    a[0] = 1.0;
    if (r[0] < 1e-10) {
        for (int i = 0; i < n; ++i) {
            k[i] = 0.0;
            a[i + 1] = 0.0;
        }
        return 0.0;
    }
    k[0] = -r[1] / r[0];
    a[1] = k[0];
    double e = r[0] + r[1] * k[0];
    for (int m = 1; m < n; ++m) {
        double s = r[m + 1];
        for (int j = 0; j < m; ++j) s += a[j + 1] * r[m - j];
        const double km = -s / e;
        e = s * km + e;
        // Updates in place from both ends, so both old values are read before either is written.
        // For odd m the middle pair is one element, and both writes store the same value.
        for (int j = 0; j < (m + 1) / 2; ++j) {
            const double t1 = a[m - j];
            const double t2 = a[j + 1];
            a[m - j] = t1 + km * t2;
            a[j + 1] = t2 + km * t1;
        }
        a[m + 1] = km;
        k[m] = km;
    }
    return e;
}

void isac_variability_lower(const double* x, const std::int16_t* gains_q12, double* old_energy,
                            double* scale) {
    double e[4];
    // Takes samples 12 to 251, the middle of the 264 samples that include the look-ahead.
    block_energies(x, 12, 60, e);
    const double change = level_change(e, *old_energy);
    const double g = (gains_q12[0] + gains_q12[1] + gains_q12[2] + gains_q12[3]) / 4.0 / 4096.0;
    // Runs against the gains: 1 when they are zero, about 0.04 at a mean of 0.25. Large gains thus
    // push scale towards 1, while zero gains on a steady level give exp(-1.4), about 0.25.
    const double voicing = std::exp(-200.0 * g * g * g);
    *scale = std::exp(-1.4 * voicing / (1.0 + 0.4 * change));
    *old_energy = e[3];
}

// Same measure as for the lower band but without the pitch term, as if voicing were 1. Reads 240
// samples and leaves the last block's energy for the next call.
void isac_variability_upper(const double* x, double* old_energy, double* scale) {
    double e[4];
    block_energies(x, 0, 60, e);
    const double change = level_change(e, *old_energy);
    *scale = std::exp(-1.4 / (1.0 + 0.4 * change));
    *old_energy = e[3];
}

// Needs 264 samples in lo and 240 in hi. Each sub-frame writes 13 values to lo_blocks and 7 to
// hi_blocks, with the gain in slot 0 and the coefficients after it.
void isac_lpc_analysis_lower(const double* lo, const double* hi, IsacMaskingState& m,
                             double snr_db, const std::int16_t* gains_q12, double* lo_blocks,
                             double* hi_blocks) {
    const double s = signal_to_noise(snr_db);
    double scale = 0.0;
    isac_variability_lower(lo, gains_q12, &m.old_energy, &scale);
    // Tilt of the low half's noise, stronger for steady frames.
    const double aa = 0.35 * (0.5 + 0.5 * scale);
    const double aa1 = 1.0 + aa * aa;

    // The low half arrives with 24 samples of look-ahead; the previous
    // frame's look-ahead is replaced by this frame's view of the same time.
    std::memcpy(m.data_buffer_lo + WINDOW - LOOKAHEAD, lo, LOOKAHEAD * sizeof(double));
    for (int k = 0; k < SUBFRAMES; ++k) {
        double wlo[WINDOW], whi[WINDOW];
        slide(m.data_buffer_lo, lo + LOOKAHEAD + UPDATE * k, wlo);
        slide(m.data_buffer_hi, hi + UPDATE * k, whi);
        double clo[LO_ORDER + 2], chi[HI_ORDER + 1];
        isac_autocorrelation(clo, wlo, WINDOW, LO_ORDER + 1);
        isac_autocorrelation(chi, whi, WINDOW, HI_ORDER);

        double c[LO_ORDER + 1];
        // Correlation of the signal after the filter 1 - aa z^-1, computed from the lags alone.
        // Lag n needs lag n + 1, which is why one lag beyond LO_ORDER was requested; lag 0 uses
        // the symmetry of lags -1 and 1.
        c[0] = aa1 * clo[0] - 2.0 * aa * clo[1];
        for (int n = 1; n <= LO_ORDER; ++n) c[n] = aa1 * clo[n] - aa * (clo[n - 1] + clo[n + 1]);
        // (1 + aa)^2 is the power gain of that tilt filter at the top of the low half, so the high
        // half continues at the same level.
        for (int n = 0; n <= HI_ORDER; ++n) chi[n] = (1.0 + aa) * (1.0 + aa) * chi[n];
        c[0] += WHITE_NOISE;
        chi[0] += WHITE_NOISE;
        smooth(c, m.corr_buffer_lo, LO_ORDER + 1);
        smooth(chi, m.corr_buffer_hi, HI_ORDER + 1);

        double alo[LO_ORDER + 1], ahi[HI_ORDER + 1], rc[LO_ORDER];
        isac_levinson(alo, rc, c, LO_ORDER);
        isac_levinson(ahi, rc, chi, HI_ORDER);
        // Multiplying a[n] by 0.9^n pulls the roots towards the origin and widens the spectral
        // peaks. This must precede the gains below, which measure the residual of the expanded
        // polynomial.
        double f = 0.9;
        for (int n = 1; n <= LO_ORDER; ++n, f *= 0.9) alo[n] *= f;
        f = 0.8;
        for (int n = 1; n <= HI_ORDER; ++n, f *= 0.8) ahi[n] *= f;

        double* lb = lo_blocks + (LO_ORDER + 1) * k;
        double* hb = hi_blocks + (HI_ORDER + 1) * k;
        lb[0] = s / (std::sqrt(residual_energy(alo, c, LO_ORDER)) / scale + HEARING_THRESHOLD);
        hb[0] = s / (std::sqrt(residual_energy(ahi, chi, HI_ORDER)) / scale + HEARING_THRESHOLD);
        for (int n = 1; n <= LO_ORDER; ++n) lb[n] = alo[n];
        for (int n = 1; n <= HI_ORDER; ++n) hb[n] = ahi[n];
    }
}

// Slides data_buffer_lo and replaces old_energy just as the lower-band analysis does, so the two
// bands need separate states. An unsupported bandwidth returns -1 before any state changes.
int isac_lpc_analysis_upper(const double* x, IsacMaskingState& m, double* polys, double* corrs,
                            double* scales, std::int16_t bandwidth_khz) {
    if (bandwidth_khz != 12 && bandwidth_khz != 16) return -1;
    const int subframes = bandwidth_khz == 16 ? 12 : 6;
    double* poly = polys;
    for (int f = 0; f < subframes; ++f) {
        if (f == 0) isac_variability_upper(x, &m.old_energy, &scales[0]);
        if (f == 6) isac_variability_upper(x + 240, &m.old_energy, &scales[1]);
        double w[WINDOW];
        slide(m.data_buffer_lo, x + UPDATE * f, w);
        double r[UB_ORDER + 2];
        isac_autocorrelation(r, w, WINDOW, UB_ORDER + 1);
        // Stored before the white noise is added; isac_upper_lpc_gains later measures its
        // residuals on these lags.
        std::memcpy(corrs + (UB_ORDER + 1) * f, r, (UB_ORDER + 1) * sizeof(double));
        // Polynomials are taken at 2 of 6 sub-frames for 12 kHz and 3 of 12 for 16 kHz, packed as
        // 4 coefficients without the leading 1. The other sub-frames still slide the buffer and
        // store lags.
        const bool at_point =
            bandwidth_khz == 12 ? (f == 0 || f == 5) : (f == 3 || f == 7 || f == 11);
        if (at_point) {
            r[0] += WHITE_NOISE;
            double a[UB_ORDER + 1], rc[UB_ORDER];
            isac_levinson(a, rc, r, UB_ORDER);
            static constexpr double EXPAND[UB_ORDER] = {0.9, 0.81, 0.729, 0.6561};
            for (int n = 1; n <= UB_ORDER; ++n) *poly++ = a[n] * EXPAND[n - 1];
        }
    }
    return 0;
}

// Blocks hold 5 values per sub-frame, of which slot 0 is skipped. A count above 6 also needs
// scales[1].
void isac_upper_lpc_gains(double snr_db, const double* blocks, int count, double* gains,
                          const double* corrs, const double* scales) {
    const double s = signal_to_noise(snr_db);
    for (int f = 0; f < count; ++f) {
        const double scale = scales[f < 6 ? 0 : 1];
        double a[UB_ORDER + 1];
        a[0] = 1.0;
        for (int n = 1; n <= UB_ORDER; ++n) a[n] = blocks[(UB_ORDER + 1) * f + n];
        const double r = residual_energy(a, corrs + (UB_ORDER + 1) * f, UB_ORDER);
        gains[f] = s / (std::sqrt(r) / scale + HEARING_THRESHOLD);
    }
}
