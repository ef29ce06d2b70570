// Transform, FFT, lattice filters, pitch post-filter and both filter banks.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

#include "codec/isac/internal.h"
#include "codec/isac/tables.h"

namespace {

// One transform to check: its length, the sign of the exponent and the scaling argument. A scaling
// above 1 divides the result by that number; 1.0 and 0.0 both leave the sums undivided. A negative
// scaling, used in the interface test below, divides by the number of points.
struct FftCase {
    int n;
    int sign;
    double scaling;
};

// Runs once for each entry of the Lengths list below, so a new length or scaling needs just
// another entry there.
class IsacFft : public ::testing::TestWithParam<FftCase> {};

// Compares the in-place transform with the defining sum, worked out in n * n steps without any
// factoring, so a mistake in the fast path cannot also be present in the expected values.
TEST_P(IsacFft, MatchesDirectSums) {
    const FftCase c = GetParam();
    auto work = std::make_unique<IsacFftWork>();
    work->cached_n = 0;
    // Seeding with the length gives each case its own data while keeping a failure repeatable.
    std::mt19937 rng(static_cast<unsigned>(c.n));
    std::uniform_real_distribution<double> u(-1000.0, 1000.0);
    std::vector<double> re(c.n), im(c.n);
    for (int i = 0; i < c.n; ++i) re[i] = u(rng), im[i] = u(rng);
    std::vector<std::complex<double>> expected(c.n);
    for (int k = 0; k < c.n; ++k) {
        std::complex<double> s = 0.0;
        // Output k is the sum over m of x[m] * exp(sign * 2 pi i * m * k / n). The product starts
        // with a double, so m * k is never formed as an integer.
        for (int m = 0; m < c.n; ++m)
            s += std::complex<double>(re[m], im[m]) *
                 std::polar(1.0, c.sign * 2.0 * M_PI * m * k / c.n);
        expected[k] = s / (c.scaling > 1.0 ? c.scaling : 1.0);
    }
    const std::int32_t dims[1] = {c.n};
    ASSERT_EQ(isac_fft(1, dims, re.data(), im.data(), c.sign, c.scaling, *work), 0);
    for (int k = 0; k < c.n; ++k) {
        // The tolerance grows with the possible size of an unscaled sum: inputs reach 1000, so n =
        // 240 allows 2.4e-4. The same bound is kept when the result is divided by 240.
        EXPECT_NEAR(re[k], expected[k].real(), 1e-9 * 1000 * c.n) << k;
        EXPECT_NEAR(im[k], expected[k].imag(), 1e-9 * 1000 * c.n) << k;
    }
}

// The lengths cover powers of two (8, 16), a power of three (9), a product of odd primes (15), a
// larger prime (7), mixed factors (120, 240) and the single point, where the output equals the
// input.
INSTANTIATE_TEST_SUITE_P(Lengths, IsacFft,
                         ::testing::Values(FftCase{240, 1, 240.0}, FftCase{240, -1, 1.0},
                                           FftCase{15, 1, 1.0}, FftCase{16, -1, 1.0},
                                           FftCase{9, 1, 0.0}, FftCase{7, -1, 1.0},
                                           FftCase{8, 1, 1.0}, FftCase{120, -1, 1.0},
                                           FftCase{1, 1, 1.0}));

// The three calls share re and im, so the order matters: the refused call and the empty one must
// leave 1, 2, 3, 4 in place for the 2 x 2 transform to give the numbers expected at the end.
TEST(IsacFftInterface, BadDimensionsAndScaling) {
    IsacFftWork* work = new IsacFftWork();
    double re[4] = {1, 2, 3, 4}, im[4] = {0, 0, 0, 0};
    const std::int32_t neg[1] = {-4};
    // A negative dimension is refused before the data is touched, which the check of re[0]
    // confirms.
    EXPECT_EQ(isac_fft(1, neg, re, im, 1, 1.0, *work), -1);
    EXPECT_EQ(re[0], 1.0);
    // An empty zero-terminated list: nothing transformed, scaling by n = 1.
    const std::int32_t empty[1] = {0};
    EXPECT_EQ(isac_fft(1, empty, re, im, 1, -1.0, *work), 0);
    EXPECT_EQ(re[0], 1.0);
    EXPECT_EQ(re[1], 2.0);
    // Two dimensions 2 x 2 with division by n.
    const std::int32_t two[2] = {2, 2};
    // By hand: (1+2+3+4)/4 = 2.5, (1-2+3-4)/4 = -0.5, (1+2-3-4)/4 = -1 and (1-2-3+4)/4 = 0. The
    // sign does not affect these, because a length of 2 has only the factors 1 and -1.
    EXPECT_EQ(isac_fft(2, two, re, im, -1, -1.0, *work), 0);
    EXPECT_NEAR(re[0], 2.5, 1e-12);
    EXPECT_NEAR(re[1], -0.5, 1e-12);
    EXPECT_NEAR(re[2], -1.0, 1e-12);
    EXPECT_NEAR(re[3], 0.0, 1e-12);
    delete work;
}

// Gives each transform test its own FFT work area, so no test depends on lengths transformed by
// another.
class IsacTransform : public ::testing::Test {
protected:
    void SetUp() override {
        IsacMaskingState m;
        isac_masking_state_init(m);
        work_ = std::make_unique<IsacFftWork>();
        work_->cached_n = 0;
    }
    std::unique_ptr<IsacFftWork> work_;
};

// Two independent real signals go through one call and share one pair of spectrum arrays.
// Comparing both on the way back also shows that they are separated again without leaking into
// each other.
TEST_F(IsacTransform, InverseUndoesForward) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1000.0, 1000.0);
    double x[240], y[240];
    for (int i = 0; i < 240; ++i) x[i] = u(rng), y[i] = u(rng);
    // Forward with rounding to Q7, then the inverse of spectrum / 128: back
    // within the Q7 rounding.
    std::int16_t re[240], im[240];
    // Scale down so the Q7 spectrum fits 16 bits.
    double xs[240], ys[240];
    for (int i = 0; i < 240; ++i) xs[i] = x[i] / 16.0, ys[i] = y[i] / 16.0;
    isac_forward_transform(xs, ys, re, im, *work_);
    double dre[240], dim[240];
    // Q7 means 128 steps per unit, so this restores the scale. Rounding to the nearest step costs
    // up to 1/256, about 0.004, in each value; the tolerance of 0.05 leaves room for those errors
    // to add up over the bins.
    for (int i = 0; i < 240; ++i) dre[i] = re[i] / 128.0, dim[i] = im[i] / 128.0;
    double x2[240], y2[240];
    isac_inverse_transform(dre, dim, x2, y2, *work_);
    for (int i = 0; i < 240; ++i) {
        EXPECT_NEAR(x2[i], xs[i], 0.05);
        EXPECT_NEAR(y2[i], ys[i], 0.05);
    }
}

TEST_F(IsacTransform, ZeroSpectrumGivesZeroSignals) {
    double re[240] = {}, im[240] = {}, x[240], y[240];
    isac_inverse_transform(re, im, x, y, *work_);
    for (int i = 0; i < 240; ++i) {
        EXPECT_EQ(x[i], 0.0);
        EXPECT_EQ(y[i], 0.0);
    }
}

// These results match ceil(x - 0.5): 2.5 gives 2 and -2.5 gives -3, where std::lround would give 3
// and -3. Values outside 32 bits saturate and NaN becomes 0, since a plain cast of either to an
// integer is undefined in C++.
TEST(IsacRounding, HalfRoundsDown) {
    EXPECT_EQ(isac_round_to_int(2.5), 2);
    EXPECT_EQ(isac_round_to_int(2.5000001), 3);
    EXPECT_EQ(isac_round_to_int(-2.5), -3);
    EXPECT_EQ(isac_round_to_int(40000.2), 40000);
    EXPECT_EQ(isac_round_to_int(-0.5), -1);
    EXPECT_EQ(isac_round_to_int(-7.2), -7);
    EXPECT_EQ(isac_round_to_int(1e12), INT32_MAX);
    EXPECT_EQ(isac_round_to_int(-1e12), INT32_MIN);
    EXPECT_EQ(isac_round_to_int(std::nan("")), 0);
}

// Blocks of a stable polynomial per sub-frame with a gain.
std::vector<double> lattice_blocks(int order, unsigned seed) {
    std::mt19937 rng(seed);
    // Reflection coefficients below 1 in magnitude are what make the polynomial stable; staying
    // within 0.8 also keeps the synthesis filter away from the edge of instability, where rounding
    // errors would die out slowly.
    std::uniform_real_distribution<double> u(-0.8, 0.8);
    std::vector<double> coef(6 * (order + 1));
    for (int s = 0; s < 6; ++s) {
        double rc[16], poly[17];
        for (int i = 0; i < order; ++i) rc[i] = u(rng);
        isac_rc_to_poly(rc, order, poly);
        // Each block holds order + 1 values. Its first slot carries the gain instead of the
        // polynomial's leading 1, and the gains run from 0.5 to 1.0 so that a block applied to the
        // wrong sub-frame shows up.
        coef[s * (order + 1)] = 0.5 + 0.1 * s;
        for (int i = 1; i <= order; ++i) coef[s * (order + 1) + i] = poly[i];
    }
    return coef;
}

class IsacLattice : public ::testing::TestWithParam<int> {};

// Synthesis must invert analysis when both use the same coefficients and start from the same zero
// state.
TEST_P(IsacLattice, AnalysisThenSynthesisRestoresInput) {
    const int order = GetParam();
    const auto coef = lattice_blocks(order, static_cast<unsigned>(order));
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
    // The states hold order + 1 values, 13 for the largest order tested, and live outside the
    // loop: frames two and three come out right only if each filter carries its state across the
    // frame boundary.
    float fa[13] = {}, ga[13] = {}, fs[13] = {}, gs[13] = {};
    for (int frame = 0; frame < 3; ++frame) {
        float in[240];
        for (float& v : in) v = u(rng);
        double mid[240];
        float out[240];
        isac_lattice_analysis(order, fa, ga, in, coef.data(), mid);
        isac_lattice_synthesis(order, fs, gs, mid, coef.data(), out);
        for (int i = 0; i < 240; ++i) EXPECT_NEAR(out[i], in[i], 0.05f) << frame << ":" << i;
        // Matching backward states show that the two filters are still in step, so a drift is
        // caught before it reaches the next frame's samples.
        for (int i = 0; i <= order; ++i) EXPECT_NEAR(gs[i], ga[i], 0.05f);
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, IsacLattice, ::testing::Values(4, 6, 12));

// With all coefficients after the leading 1 at zero, each reflection coefficient is 0, so its sine
// is 0 and its cosine sqrt(1 - 0) = 1. Synthesis then reduces to dividing by the gain: with gain
// 2, sample 239 becomes 119.5.
TEST(IsacLatticeConversion, ZeroPolynomialIsPassThrough) {
    double a[7] = {1, 0, 0, 0, 0, 0, 0};
    float sth[6], cth[6];
    isac_poly_to_lattice(a, 6, sth, cth);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(sth[i], 0.0f);
        EXPECT_EQ(cth[i], 1.0f);
    }
    std::vector<double> coef(6 * 7, 0.0);
    for (int s = 0; s < 6; ++s) coef[s * 7] = 2.0;
    double in[240];
    for (int i = 0; i < 240; ++i) in[i] = i;
    float f[7] = {}, g[7] = {}, out[240];
    isac_lattice_synthesis(6, f, g, in, coef.data(), out);
    for (int i = 0; i < 240; ++i) EXPECT_FLOAT_EQ(out[i], i / 2.0f);
}

// Goes from reflection coefficients to a polynomial and back. The cosine completes the sine to
// unit length, for example 0.6 with 0.8, and the tolerance allows for the float outputs.
TEST(IsacLatticeConversion, SinesAreTheReflectionCoefficients) {
    const double rc[4] = {0.3, -0.5, 0.2, 0.6};
    double poly[5];
    isac_rc_to_poly(rc, 4, poly);
    float sth[4], cth[4];
    isac_poly_to_lattice(poly, 4, sth, cth);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(sth[i], rc[i], 1e-6);
        EXPECT_NEAR(cth[i], std::sqrt(1.0 - rc[i] * rc[i]), 1e-6);
    }
}

// Reflection coefficients are Q15 and the polynomial is Q12, so 1.0 is 4096 in the result. The
// input -32768 is exactly -1.0, the one 16-bit value whose negation does not fit 16 bits, and must
// still give -4096.
TEST(IsacLatticeConversion, FixedPointStepUp) {
    const std::int16_t k1[1] = {-32768};
    std::int16_t a[7];
    isac_rc_to_lpc_q12(k1, 1, a);
    EXPECT_EQ(a[0], 4096);
    EXPECT_EQ(a[1], -4096);
    const std::int16_t k[2] = {16384, 16384};  // 0.5, 0.5
    isac_rc_to_lpc_q12(k, 2, a);
    EXPECT_EQ(a[0], 4096);
    EXPECT_EQ(a[1], 2048 + 1024);  // k1 + k2 k1
    EXPECT_EQ(a[2], 2048);
}

class IsacPitchPostfilter : public ::testing::Test {
protected:
    void SetUp() override { isac_pitch_filter_init(state_); }
    IsacPitchFilterState state_;
};

TEST_F(IsacPitchPostfilter, ZeroGainPassesInput) {
    double in[240], out[240];
    for (int i = 0; i < 240; ++i) in[i] = std::sin(i * 0.3) * 100.0;
    double lags[4] = {40, 40, 40, 40}, gains[4] = {0, 0, 0, 0};
    isac_pitch_postfilter(in, out, state_, lags, gains);
    for (int i = 0; i < 240; ++i) EXPECT_EQ(out[i], in[i]);
    // The history keeps the last 190 of the 240 samples, in[50] to in[239], at twice their value
    // when the gain is zero.
    for (int i = 0; i < 190; ++i) EXPECT_EQ(state_.buffer[i], 2.0 * in[50 + i]);
}

// A lag for the whole frame and whether the filter should switch to it at once instead of gliding
// from the initial lag.
struct GlideCase {
    double first_lag;
    bool jumps;
};

class IsacPitchGlide : public ::testing::TestWithParam<GlideCase> {};

TEST_P(IsacPitchGlide, JumpOnlyBeyondTheBounds) {
    // Detect a jump by the impulse response: with a jump the first sub-frame
    // already uses the new lag and gain from its first sample; with a glide
    // the first twelve samples use a gain of one fifth of the step.
    IsacPitchFilterState a, b;
    isac_pitch_filter_init(a);
    isac_pitch_filter_init(b);
    // The input is silent, so all output comes from this history. It must be non-zero, or both
    // outputs would be zero and equal whether or not a jump took place, and identical in both
    // states, so that only the old lag and gain differ.
    for (int i = 0; i < 190; ++i) a.buffer[i] = b.buffer[i] = std::cos(i * 0.21) * 100.0;
    double in[240] = {}, out_a[240], out_b[240];
    const double L = GetParam().first_lag;
    double lags[4] = {L, L, L, L}, gains[4] = {0.5, 0.5, 0.5, 0.5};
    isac_pitch_postfilter(in, out_a, a, lags, gains);
    // The filter scales the caller's gains in place by 1.3, so 0.5 becomes 0.65. The second call
    // therefore needs fresh arrays; passing these again would scale them twice.
    EXPECT_DOUBLE_EQ(gains[0], 0.65);
    // Reference: the same frame filtered from a state that already holds
    // lag L and gain 0.65, i.e. no glide at all.
    b.old_lag = L;
    b.old_gain = 0.65;
    double lags_b[4] = {L, L, L, L}, gains_b[4] = {0.5, 0.5, 0.5, 0.5};
    isac_pitch_postfilter(in, out_b, b, lags_b, gains_b);
    bool same = true;
    // Twelve samples are the first of five glide steps in a sub-frame of 60. Exact comparison
    // works because a jump performs the same arithmetic as the reference.
    for (int i = 0; i < 12; ++i) same = same && out_a[i] == out_b[i];
    EXPECT_EQ(same, GetParam().jumps);
    EXPECT_EQ(a.old_lag, L);
    EXPECT_DOUBLE_EQ(a.old_gain, 0.65);
}

INSTANTIATE_TEST_SUITE_P(FromInitialLag50, IsacPitchGlide,
                         ::testing::Values(GlideCase{75.0, false}, GlideCase{75.5, true},
                                           GlideCase{40.0, false}, GlideCase{33.0, true},
                                           GlideCase{80.0, true}));

TEST(IsacTwoBand, ZeroInZeroOut) {
    IsacSynthesisFilterbankState s;
    isac_postfilterbank_init(s);
    float lo[240] = {}, hi[240] = {}, out[480];
    isac_two_band_synthesis(lo, hi, out, s);
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

// Energies are compared instead of samples, so the delay of the filter banks does not matter. The
// tone has a period of 16 samples, and the measured 1440 samples hold 90 whole periods, so its
// phase does not matter either.
TEST(IsacTwoBand, AnalysisThenSynthesisKeepsASpeechBandTone) {
    IsacAnalysisFilterbankState a;
    IsacSynthesisFilterbankState s;
    isac_prefilterbank_init(a);
    isac_postfilterbank_init(s);
    std::vector<float> in(480 * 6), out(480 * 6);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(1000.0 * std::sin(2.0 * M_PI * 1000.0 * i / 16000.0));
    for (int f = 0; f < 6; ++f) {
        float lla[240], hla[240], lo[240], hi[240];
        double lod[240], hid[240];
        isac_two_band_analysis(&in[480 * f], lla, hla, lod, hid, a);
        for (int i = 0; i < 240; ++i) lo[i] = static_cast<float>(lod[i]), hi[i] = static_cast<float>(hid[i]);
        isac_two_band_synthesis(lo, hi, &out[480 * f], s);
    }
    double e_in = 0, e_out = 0;
    // The first three frames are left out to let the filters settle from their zero state.
    for (int i = 480 * 3; i < 480 * 6; ++i) e_in += in[i] * in[i], e_out += out[i] * out[i];
    EXPECT_NEAR(std::sqrt(e_out / e_in), 1.0, 0.1);
}

// Two states fed the same two frames must give a bit-identical second frame, so the output depends
// on nothing but the state and the input.
TEST(IsacTwoBand, SplitCallsEqualOneStream) {
    IsacSynthesisFilterbankState s1, s2;
    isac_postfilterbank_init(s1);
    isac_postfilterbank_init(s2);
    float lo[480], hi[480];
    for (int i = 0; i < 480; ++i) lo[i] = std::sin(i * 0.1f) * 300, hi[i] = std::cos(i * 0.7f) * 80;
    float a[960], b[960];
    isac_two_band_synthesis(lo, hi, a, s1);
    isac_two_band_synthesis(lo + 240, hi + 240, a + 480, s1);
    isac_two_band_synthesis(lo, hi, b, s2);
    float c[480];
    isac_two_band_synthesis(lo + 240, hi + 240, c, s2);
    for (int i = 0; i < 480; ++i) EXPECT_EQ(a[480 + i], c[i]);
}

TEST(IsacQmf, ZeroAndFullScale) {
    IsacQmfState s1{}, s2{};
    std::int16_t lo[160] = {}, hi[160] = {}, out[320];
    isac_qmf_synthesis(lo, hi, out, s1, s2);
    for (auto v : out) EXPECT_EQ(v, 0);
    for (int i = 0; i < 160; ++i) lo[i] = hi[i] = 32767;
    for (int k = 0; k < 4; ++k) isac_qmf_synthesis(lo, hi, out, s1, s2);
    for (auto v : out) {
        EXPECT_LE(v, 32767);
        EXPECT_GE(v, -32768);
    }
    IsacQmfState a1{}, a2{};
    std::int16_t in[320];
    for (int i = 0; i < 320; ++i) in[i] = -32768;
    // Repeating the block lets the filters settle on the constant. The low band must then reach
    // exactly -32768, the most negative sample, without wrapping to a positive value.
    for (int k = 0; k < 4; ++k) isac_qmf_analysis(in, lo, hi, a1, a2);
    EXPECT_EQ(lo[159], -32768);
}

// The difference x - y(prev) of an all-pass section saturates at the int32
// limits instead of wrapping to the other sign.
TEST(IsacQmf, SectionDifferenceSaturates) {
    // The coefficients are Q16 fractions, so 32768 is one half. The test reads just the memory of
    // the first section, which starts with a previous input of 0, leaving y = (x - y_prev) / 2.
    const std::uint16_t half[3] = {32768, 0, 0};
    struct Case {
        std::int32_t x, y_prev, y;
    };
    // In the first case the true difference is 3221225467. Wrapped to 32 bits it would be
    // -1073741829 and give a negative output; saturated to 2147483647 and halved it gives
    // 1073741823. The last case is plain: (1000 + 3000) / 2 = 2000.
    const Case cases[] = {
        {1 << 30, INT32_MIN + 5, (1 << 30) - 1},    // 2^31 - 1, halved, floored
        {-(1 << 30), INT32_MAX - 5, -(1 << 30)},     // -2^31, halved
        {1000, -3000, 2000},                         // no saturation
    };
    for (const Case& c : cases) {
        IsacQmfState s{};
        s.mem[1] = c.y_prev;
        std::int32_t data[1] = {c.x}, out[1];
        isac_allpass_chain(data, 1, out, half, s);
        EXPECT_EQ(s.mem[0], c.x);
        EXPECT_EQ(s.mem[1], c.y) << c.x << " " << c.y_prev;
    }
}

// Runs the pair in the order synthesis, then analysis, with an empty upper band. The four states
// persist across the ten blocks of 160, so a fault at a block boundary would disturb the tone.
TEST(IsacQmf, ToneSurvivesSynthesisAndAnalysis) {
    IsacQmfState s1{}, s2{}, a1{}, a2{};
    std::vector<std::int16_t> lo(1600), back_lo(1600), back_hi(1600);
    for (int i = 0; i < 1600; ++i)
        lo[i] = static_cast<std::int16_t>(std::lround(10000.0 * std::sin(2 * M_PI * 500.0 * i / 16000.0)));
    const std::int16_t zeros[160] = {};
    for (int k = 0; k < 1600; k += 160) {
        std::int16_t out[320];
        isac_qmf_synthesis(&lo[k], zeros, out, s1, s2);
        isac_qmf_analysis(out, &back_lo[k], &back_hi[k], a1, a2);
    }
    // The all-pass pair delays by about two samples (with a small phase
    // offset at 500 Hz) and keeps the amplitude.
    double e_in = 0, e_out = 0, cross = 0;
    // Skips the first half so the start-up is not measured; the rest spans 25 periods of 32
    // samples. With no upper band put in, what comes back there may be no more than rounding.
    for (int i = 800; i < 1600; ++i) {
        EXPECT_LE(std::abs(back_hi[i]), 1);
        e_in += double(lo[i - 2]) * lo[i - 2];
        e_out += double(back_lo[i]) * back_lo[i];
        cross += double(lo[i - 2]) * back_lo[i];
    }
    // A normalised correlation of 1 means equal shape whatever the level, which the next check
    // covers. The shift by two samples is needed: at 500 Hz it is 22.5 degrees, and ignoring it
    // would lower the result to about 0.92.
    EXPECT_GT(cross / std::sqrt(e_in * e_out), 0.999);
    EXPECT_NEAR(std::sqrt(e_out / e_in), 1.0, 0.001);
}

}  // namespace

namespace {

// Pins the window by a few samples and its peak. It is lopsided, with the maximum at 157 rather
// than in the middle of the 240 samples, so reversing it would fail here.
TEST(IsacStateInit, WeightingWindowShape) {
    auto s = std::make_unique<IsacPitchAnalysisState>();
    isac_pitch_analysis_init(*s);
    const double* w = s->weighting_state.weighting_window;
    EXPECT_NEAR(w[0], 3.9e-6, 0.1e-6);
    EXPECT_NEAR(w[120], 0.733, 0.001);
    EXPECT_NEAR(w[239], 1.24e-4, 0.01e-4);
    int peak = 0;
    for (int i = 1; i < 240; ++i)
        if (w[i] > w[peak]) peak = i;
    EXPECT_EQ(peak, 157);
    EXPECT_NEAR(w[157], 0.99997, 0.00001);
    EXPECT_EQ(s->weighted_prefilter_state.old_lag, 50.0);
    EXPECT_EQ(s->lookahead_prefilter_state.old_gain, 0.0);
}

// The second transform runs after another masking init and on the work area the first one left
// behind. Exact equality shows that neither changes the result.
TEST(IsacStateInit, RepeatedInitsAreIdentical) {
    IsacMaskingState a, b;
    isac_masking_state_init(a);
    IsacFftWork* work = new IsacFftWork();
    work->cached_n = 0;
    double re[240], im[240], x1[240], y1[240], x2[240], y2[240];
    for (int i = 0; i < 240; ++i) re[i] = std::sin(i * 0.37), im[i] = std::cos(i * 0.11);
    isac_inverse_transform(re, im, x1, y1, *work);
    isac_masking_state_init(b);
    isac_inverse_transform(re, im, x2, y2, *work);
    for (int i = 0; i < 240; ++i) {
        EXPECT_EQ(x1[i], x2[i]);
        EXPECT_EQ(y1[i], y2[i]);
    }
    EXPECT_EQ(a.old_energy, 10.0);
    delete work;
}

// A constant input of 1000 leaves about 25 in the low band, hence the limit of 30. Only the last
// sample of the twentieth frame is checked, when the start-up has faded.
TEST(IsacTwoBandAnalysis, ConstantInputIsStronglyAttenuated) {
    IsacAnalysisFilterbankState s;
    isac_prefilterbank_init(s);
    float in[480];
    for (float& v : in) v = 1000.0f;
    float lla[240], hla[240];
    double lo[240], hi[240];
    for (int f = 0; f < 20; ++f) isac_two_band_analysis(in, lla, hla, lo, hi, s);
    // The input high-pass keeps about 2.5 % of DC with these coefficients.
    EXPECT_LT(std::fabs(lo[239]), 30.0);
    EXPECT_LT(std::fabs(hi[239]), 1.0);
    EXPECT_LT(std::fabs(lla[239]), 30.0);
    EXPECT_LT(std::fabs(hla[239]), 1.0);
}

// The two states differ just in their look-ahead memories, yet the double outputs must match
// exactly. The float outputs are not compared, because the look-ahead memories may affect them.
TEST(IsacTwoBandAnalysis, PlainOutputsIgnoreTheLookAhead) {
    IsacAnalysisFilterbankState a, b;
    isac_prefilterbank_init(a);
    isac_prefilterbank_init(b);
    for (int i = 0; i < 24; ++i) b.la_odd[i] = b.la_even[i] = 500.0f * i;
    b.la_chain_p[0] = b.la_chain_q[1] = 77.0f;
    float in[480];
    for (int i = 0; i < 480; ++i) in[i] = 800.0f * std::sin(i * 0.2f);
    float lla[240], hla[240], llb[240], hlb[240];
    double la[240], ha[240], lb[240], hb[240];
    isac_two_band_analysis(in, lla, hla, la, ha, a);
    isac_two_band_analysis(in, llb, hlb, lb, hb, b);
    for (int i = 0; i < 240; ++i) {
        EXPECT_EQ(la[i], lb[i]);
        EXPECT_EQ(ha[i], hb[i]);
    }
}

TEST(IsacPitchPostfilterPhase, QuarterFractionUsesRowFive) {
    // Lag 48.75 everywhere: integer lag 51, fraction 0.75, phase row 5. The
    // first output after a unit impulse in the history shows the row's taps.
    IsacPitchFilterState s;
    isac_pitch_filter_init(s);
    // Starting from the frame's own lag avoids a lag glide, which would move the tap window away
    // from the impulse.
    s.old_lag = 48.75;
    s.old_gain = 1.0;  // equals the scaled gains: no gain glide
    // This is index 143: the window for the first output starts at 190 - 51 = 139, and its fifth
    // tap lies 4 further on. Every other history value is zero, so no other tap contributes.
    s.buffer[190 - 51 + 4] = 1.0;  // centre tap of the window at p = 0
    double in[240] = {}, out[240];
    double lags[4] = {48.75, 48.75, 48.75, 48.75};
    double gains[4] = {1.0 / 1.3, 1.0 / 1.3, 1.0 / 1.3, 1.0 / 1.3};
    isac_pitch_postfilter(in, out, s, lags, gains);
    // y0 = row5[4] at p = 0; the damping filter weighs the newest value by -0.07.
    EXPECT_NEAR(out[0], -0.07 * ISAC_PITCH_FRAC_FILTERS[5][4], 1e-12);
}

}  // namespace
