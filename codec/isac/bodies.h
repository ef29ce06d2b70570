// The one place where the iSAC codec chooses its vector bodies.
//
// Each entry of IsacBodies is an inner kernel with a scalar body (in the file
// of the stage that owns it) and, on x86, an SSE2 body (in the sibling
// *_sse2.cpp file) that gives the same result, bit for bit, for every
// argument: it runs several independent sums side by side, each with the
// scalar body's operations in the scalar body's order. ISAC_BODIES is filled
// once, at compile time: SSE2 on x86-64, where SSE2 is always present, the
// scalar bodies elsewhere. There is no processor test.
#pragma once

#include <cstdint>

// Twiddles of an n-point transform: c[j] = cos(2 pi j / n) and
// s[j] = dir sin(2 pi j / n), dir the sign of the exponent (+1 or -1).
struct IsacFftTwiddles {
    const double* c;
    const double* s;
    int n;
    double dir;
};

// The lattice form of a block's six sub-frame polynomials: sines and cosines
// of each stage and the inverse of each sub-frame's gain.
struct IsacLatticeCoefficients {
    float sth[6][16];
    float cth[6][16];
    float inverse_gain[6];
};

// One block of 240 samples through a lattice synthesis filter of `order`:
// f and g are the forward and backward memories (order + 1 values each),
// carried from block to block.
struct IsacLatticeBlock {
    int order;
    const IsacLatticeCoefficients* coefficients;
    const double* in;
    float* out;
    float* f;
    float* g;
};

// One stretch of the pitch post-filter's comb with a fixed lag and gain:
// for p in [first, first + count), y[p + 4] = gain * sum_j row[j] u[p + 190
// - lag + j] (nine taps, summed in order), out[p] = in[p] + the damping
// filter over y[p + 4] .. y[p], and u[p + 190] = in[p] + out[p]. u holds 190
// samples of history before the frame; lag is 9 to 190.
struct IsacPitchComb {
    const double* row;
    int lag;
    double gain;
    const double* in;
    double* out;
    double* u;
    double* y;
    int first;
    int count;
};

struct IsacBodies {
    // One Stockham pass of the mixed-radix FFT: the len / p radix-p
    // butterflies of each of the s interleaved sub-transforms (len s = n
    // points), from x (natural order within the pass) to y, each output but
    // the first of a butterfly turned by its twiddle.
    void (*fft_pass)(const IsacFftTwiddles& w, int p, int len, int s, const double* xr,
                     const double* xi, double* yr, double* yi);
    // out[i] = floor(in[i] + 0.499999999999) in double, clamped to 16 bits;
    // a NaN gives 0.
    void (*to_pcm)(const float* in, std::int16_t* out, int n);
    // Two independent lattice blocks, as the lower band's two half-bands.
    void (*lattice_pair)(const IsacLatticeBlock& a, const IsacLatticeBlock& b);
    void (*pitch_comb)(const IsacPitchComb& g);
    // The lattice form of six sub-frames of coef (each a gain, then a(1) to
    // a(order)), order 1 to 16: the step-down of each polynomial in single
    // precision, each stage's cosine the square root of 1 - sine^2.
    void (*lattice_coefficients)(int order, const double* coef, IsacLatticeCoefficients& lc);
    // Decoder direction of the two-stage KLT of six sub-frames of `width`
    // (1 to 18) values: out[s][i] = sum_t (sum_j in[t][j] t1[i][j]) t2[t][s],
    // each sum from 0 in order of j or t.
    void (*klt_inverse)(const double* in, int width, const double* t1, const double* t2,
                        double* out);
    // The inverse transform's first rotation: the 240-point spectrum re/im
    // into the FFT's input x/y, bins k and 239 - k together with c[k], s[k]
    // (k < 120).
    void (*spectrum_unfold)(const double* re, const double* im, const double* c,
                            const double* s, double* x, double* y);
    // Its last one over 240 points: with r, i = re, im times scale,
    // x = (r c - i s) gain and y = (i c + r s) gain. x and y may be re and im.
    void (*rotate)(const double* re, const double* im, const double* c, const double* s,
                   double scale, double gain, double* x, double* y);
};

// The scalar bodies, the reference every other body is tested against.
extern const IsacBodies ISAC_SCALAR_BODIES;
// The bodies the codec calls.
extern const IsacBodies ISAC_BODIES;

// Calls f(name, a.entry, b.entry) for every entry, so a test can run the
// bodies of two tables on the same data.
template <class F>
constexpr void isac_for_each_body(const IsacBodies& a, const IsacBodies& b, F&& f) {
    f("fft_pass", a.fft_pass, b.fft_pass);
    f("to_pcm", a.to_pcm, b.to_pcm);
    f("lattice_pair", a.lattice_pair, b.lattice_pair);
    f("pitch_comb", a.pitch_comb, b.pitch_comb);
    f("lattice_coefficients", a.lattice_coefficients, b.lattice_coefficients);
    f("klt_inverse", a.klt_inverse, b.klt_inverse);
    f("spectrum_unfold", a.spectrum_unfold, b.spectrum_unfold);
    f("rotate", a.rotate, b.rotate);
}

// Scalar bodies.
void isac_fft_pass_scalar(const IsacFftTwiddles& w, int p, int len, int s, const double* xr,
                          const double* xi, double* yr, double* yi);
void isac_to_pcm_scalar(const float* in, std::int16_t* out, int n);
void isac_lattice_pair_scalar(const IsacLatticeBlock& a, const IsacLatticeBlock& b);
void isac_pitch_comb_scalar(const IsacPitchComb& g);
void isac_lattice_coefficients_scalar(int order, const double* coef, IsacLatticeCoefficients& lc);
void isac_klt_inverse_scalar(const double* in, int width, const double* t1, const double* t2,
                             double* out);
void isac_spectrum_unfold_scalar(const double* re, const double* im, const double* c,
                                 const double* s, double* x, double* y);
void isac_rotate_scalar(const double* re, const double* im, const double* c, const double* s,
                        double scale, double gain, double* x, double* y);

#if defined(__SSE2__)
void isac_fft_pass_sse2(const IsacFftTwiddles& w, int p, int len, int s, const double* xr,
                        const double* xi, double* yr, double* yi);
void isac_to_pcm_sse2(const float* in, std::int16_t* out, int n);
void isac_lattice_pair_sse2(const IsacLatticeBlock& a, const IsacLatticeBlock& b);
void isac_pitch_comb_sse2(const IsacPitchComb& g);
void isac_lattice_coefficients_sse2(int order, const double* coef, IsacLatticeCoefficients& lc);
void isac_klt_inverse_sse2(const double* in, int width, const double* t1, const double* t2,
                           double* out);
void isac_spectrum_unfold_sse2(const double* re, const double* im, const double* c,
                               const double* s, double* x, double* y);
void isac_rotate_sse2(const double* re, const double* im, const double* c, const double* s,
                      double scale, double gain, double* x, double* y);
#endif
