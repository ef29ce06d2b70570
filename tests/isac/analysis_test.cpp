// The encoder's signal analysis: generic filters, LPC analysis, pitch
// pre-filters, the initial lag search and the pitch analysis.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codec/isac/internal.h"

namespace {

// The seed fixes the sequence on a given standard library, but normal_distribution may be
// implemented differently elsewhere. Tests on this noise therefore need bounds that hold for any
// draw of the given level, not values copied from one run.
std::vector<double> noise(int n, unsigned seed, double level = 1000.0) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, level);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (double& v : x) v = g(rng);
    return x;
}

// Takes an int so that the tests can index with signed expressions such as 240 * f + i. There is
// no range check, so the caller keeps i between 0 and the size less one.
double at(const std::vector<double>& v, int i) { return v[static_cast<std::size_t>(i)]; }

// First-order autoregressive noise: correlation rho at lag 1.
std::vector<double> ar1(int n, double rho, unsigned seed) {
    std::vector<double> x = noise(n, seed);
    // Must run upwards, because x[i - 1] has to be the filtered value already. The first sample
    // stays plain noise, so the variance climbs from level^2 towards level^2 / (1 - rho^2) over
    // the first samples, about 2.8 times the start for rho = 0.8.
    for (std::size_t i = 1; i < x.size(); ++i) x[i] += rho * x[i - 1];
    return x;
}

// ---------------------------------------------------------------------------
// Generic filters

TEST(IsacFloatFilters, AllPoleRefusesZeroLeadingCoefficient) {
    // buf[0] is the one history value that an order 1 filter reads before its first sample, so the
    // filter gets buf + 1. It works in place: the same array carries the input in and the output
    // out.
    double buf[4] = {0.0, 1.0, 2.0, 3.0};
    const double a[2] = {0.0, 0.5};
    // A leading coefficient of 0 cannot be divided out. The refusal has to come before the first
    // write, which the two checks on buf confirm.
    EXPECT_EQ(isac_allpole_filter(buf + 1, a, 3, 1), -1);
    EXPECT_EQ(buf[1], 1.0);
    EXPECT_EQ(buf[3], 3.0);
    double y[4] = {};
    // The combined filter has to pass the refusal of its all-pole half on to the caller instead of
    // returning 0.
    EXPECT_EQ(isac_zero_pole_filter(buf + 1, a, a, 3, 1, y + 1), -1);
}

TEST(IsacFloatFilters, AllPoleNormalisesByLeadingCoefficient) {
    struct Case {
        double a0, a1;
        double expected[3];  // of the input 1, 0, 0 after a zero history
    };
    const Case cases[] = {
        {1.0, -0.5, {1.0, 0.5, 0.25}},
        {2.0, 0.0, {0.5, 0.0, 0.0}},            // halves the input
        {1.00005, -0.5, {1.0, 0.5, 0.25}},      // close enough to 1: not divided
        {2.0, -1.0, {0.5, 0.25, 0.125}},
    };
    // Each case starts from a fresh impulse behind a zero history. For a = {2, -1} the output is 1
    // / 2 = 0.5, then (0 + 1 * 0.5) / 2 = 0.25, then 0.125. In the 1.00005 case a division would
    // give about 0.99995, far outside what EXPECT_DOUBLE_EQ allows, so the check does tell the two
    // paths apart.
    for (const Case& c : cases) {
        double buf[4] = {0.0, 1.0, 0.0, 0.0};
        const double a[2] = {c.a0, c.a1};
        ASSERT_EQ(isac_allpole_filter(buf + 1, a, 3, 1), 0);
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(buf[i + 1], c.expected[i]) << c.a0;
    }
}

TEST(IsacFloatFilters, ZeroPoleWithEqualPolynomialsPassesInput) {
    const std::vector<double> x = noise(206, 3);
    const double a[7] = {1.0, -1.2, 0.8, -0.3, 0.1, 0.05, -0.02};
    std::vector<double> y(206, 0.0);
    // The first six values are the history of both filters.
    std::copy(x.begin(), x.begin() + 6, y.begin());
    // Equal polynomials cancel only if the output history equals the input history. With other
    // values in y[0..5] the difference would ring on through the poles and the first outputs would
    // be off.
    ASSERT_EQ(isac_zero_pole_filter(x.data() + 6, a, a, 200, 6, y.data() + 6), 0);
    for (int i = 6; i < 206; ++i) EXPECT_NEAR(at(y, i), at(x, i), 1e-9);
}

TEST(IsacFloatFilters, AutocorrelationAndBandwidthExpansion) {
    double x[16] = {1.0};
    double r[4];
    // Order 3 gives the lags 0 to 3, hence the return value 4. An impulse overlaps only itself, so
    // every lag but 0 is exactly zero.
    EXPECT_EQ(isac_autocorrelation(r, x, 16, 3), 4);
    EXPECT_EQ(r[0], 1.0);
    EXPECT_EQ(r[1], 0.0);
    const double y[4] = {1.0, 2.0, -1.0, 3.0};
    EXPECT_EQ(isac_autocorrelation(r, y, 4, 3), 4);
    // Lag 1 sums the products of neighbours inside the block: 1*2 + 2*(-1) + (-1)*3 = -3. Lag 3
    // has the single pair 1*3. Nothing is read past the end and nothing is divided by the length.
    EXPECT_DOUBLE_EQ(r[1], 2.0 - 2.0 - 3.0);
    EXPECT_DOUBLE_EQ(r[3], 3.0);
    double e[4];
    // Coefficient i is multiplied by 0.5^i: 2 * 0.5 = 1, -1 * 0.25 = -0.25 and 3 * 0.125 = 0.375.
    // Coefficient 0 keeps its value.
    isac_bandwidth_expand(e, y, 0.5, 4);
    EXPECT_DOUBLE_EQ(e[0], 1.0);
    EXPECT_DOUBLE_EQ(e[1], 1.0);
    EXPECT_DOUBLE_EQ(e[2], -0.25);
    EXPECT_DOUBLE_EQ(e[3], 0.375);
}

TEST(IsacFloatFilters, ConstantInputSettles) {
    std::vector<double> in(2400, 100.0), out(2400);
    double decimator[5] = {};
    // Run twice on the same input with the same state, so that the start-up from the zeroed
    // all-pass memory has died away before the last of the 240 outputs is read.
    isac_decimate_by_two(in.data(), decimator, 480, out.data());
    isac_decimate_by_two(in.data(), decimator, 480, out.data());
    EXPECT_NEAR(out[239], 200.0, 1e-6);  // both phases summed, no factor 1/2

    double hp[2] = {};
    // The filter lets about 5 % of a constant through, so 100 settles near 5.07 and not at 0. The
    // float version below needs its own zeroed state to go through the same start-up and end at
    // the same value.
    isac_highpass_filter(in.data(), out.data(), hp, 2400);
    EXPECT_NEAR(out[2399], 100.0 * 0.0507, 0.05);
    std::vector<float> fin(2400, 100.0f);
    std::vector<double> fout(2400);
    double hpf[2] = {};
    EXPECT_EQ(isac_highpass_filter_float(fin.data(), fout.data(), hpf, 2400), 2400);
    EXPECT_NEAR(fout[2399], out[2399], 1e-3);
}

TEST(IsacFloatFilters, WeightingFilterWhitensColouredNoise) {
    auto st = std::make_unique<IsacWeightingState>();
    isac_weighting_init(*st);
    const std::vector<double> x = ar1(240 * 4, 0.9, 5);
    double weighted[240], whitened[240];
    // Normalised correlation at lag 1, with the energy taken over the same 239 samples as the
    // products. For first-order noise it comes out near rho, for white noise near 0.
    auto lag1 = [](const double* v) {
        double c = 0.0, e = 0.0;
        for (int i = 1; i < 240; ++i) c += v[i] * v[i - 1], e += v[i] * v[i];
        return c / e;
    };
    for (int f = 0; f < 4; ++f)
        isac_pitch_weighting_filter(x.data() + 240 * f, weighted, whitened, *st);
    // Guards the test itself: the frame being measured has to be coloured, or a low value after
    // whitening would prove nothing. Only the last of the four frames is judged, when the state
    // holds real history.
    EXPECT_GT(lag1(x.data() + 720), 0.8);
    EXPECT_LT(std::fabs(lag1(whitened)), 0.35);
    // The weighted signal keeps a part of the tilt that the whitened one loses.
    EXPECT_GT(lag1(weighted), lag1(whitened));
    // The state has to end with the raw samples of the last frame, not the weighted ones, because
    // the next call takes them as its past input.
    EXPECT_EQ(std::memcmp(st->weighting_buffer, x.data() + 720, sizeof st->weighting_buffer), 0);
}

// ---------------------------------------------------------------------------
// LPC analysis

TEST(IsacLpcAnalysis, LevinsonOfFirstOrderProcess) {
    // These are the autocorrelations 0.5^k of a first-order process. One step explains everything:
    // k[0] = a[1] = -0.5 and the residual is 1 * (1 - 0.25) = 0.75. The later reflection
    // coefficients vanish, and with them a[2] to a[4].
    double r[5] = {1.0, 0.5, 0.25, 0.125, 0.0625};
    double a[5], k[4];
    EXPECT_NEAR(isac_levinson(a, k, r, 4), 0.75, 1e-12);
    EXPECT_EQ(a[0], 1.0);
    EXPECT_NEAR(a[1], -0.5, 1e-12);
    EXPECT_NEAR(k[0], -0.5, 1e-12);
    for (int i = 2; i <= 4; ++i) EXPECT_NEAR(a[i], 0.0, 1e-12);

    // An energy this small counts as silence. The recursion returns 0 with a zero predictor
    // instead of dividing by r[0], hence the exact comparisons.
    const double silent[5] = {1e-11, 0.0, 0.0, 0.0, 0.0};
    EXPECT_EQ(isac_levinson(a, k, silent, 4), 0.0);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(a[i], 0.0);
}

TEST(IsacLpcAnalysis, VariabilityScale) {
    // Blocks of equal energy after an equal old energy: no level change, and
    // the scale is exp(-1.4 exp(-200 g^3)) for the mean pitch gain g.
    std::vector<double> x(252, 1.0);
    struct Case {
        std::int16_t gain_q12;
        double scale;
    };
    // The gains are in Q12, so 1843 is 1843 / 4096, about 0.45. The two cases span the range: gain
    // 0 leaves exp(-1.4), about 0.247, while 0.45 makes the inner exponential about 1e-8 and the
    // scale almost 1.
    const Case cases[] = {{0, std::exp(-1.4)},
                          {1843, std::exp(-1.4 * std::exp(-200.0 * std::pow(1843 / 4096.0, 3)))}};
    for (const Case& c : cases) {
        const std::int16_t gains[4] = {c.gain_q12, c.gain_q12, c.gain_q12, c.gain_q12};
        // old_energy is read and then replaced by a block energy of this frame. With unit samples
        // throughout, the new value equals the old one, so an unchanged number here is the
        // expected update.
        double old_energy = 60.0001, scale = 0.0;
        isac_variability_lower(x.data(), gains, &old_energy, &scale);
        EXPECT_NEAR(scale, c.scale, 1e-12);
        EXPECT_DOUBLE_EQ(old_energy, 60.0001);
    }
    // A 20 dB step between the old energy and the first block.
    double old_energy = 0.600001, scale = 0.0;
    // 0.600001 is a hundredth of 60.0001, hence 20 dB. Only the first of the four level
    // differences is non-zero, so their mean is 0.25 * 20 = 5 and the scale is exp(-1.4 / (1 + 0.4
    // * 5)), about 0.627. This variant takes no pitch gains.
    isac_variability_upper(x.data(), &old_energy, &scale);
    EXPECT_NEAR(scale, std::exp(-1.4 / (1.0 + 0.4 * 0.25 * 20.0)), 1e-6);
    EXPECT_DOUBLE_EQ(old_energy, 60.0001);
}

TEST(IsacLpcAnalysis, LowerBandKeepsPlainSamplesInItsBuffers) {
    auto m = std::make_unique<IsacMaskingState>();
    isac_masking_state_init(*m);
    const std::vector<double> lo = noise(264, 7), hi = noise(240, 8);
    const std::int16_t gains[4] = {800, 800, 800, 800};
    // Six sub-frames each: a gain and 12 coefficients make 13 values for the lower band, a gain
    // and 6 coefficients make 7 for the upper.
    double lb[78], hb[42];
    isac_lpc_analysis_lower(lo.data(), hi.data(), *m, 10.0, gains, lb, hb);
    // The window goes over a copy: the buffers hold the signal as it came.
    for (int i = 0; i < 240; ++i) {
        // The lower band comes with 24 samples more than the upper, and its buffer takes the last
        // 240 of the 264, from index 24 on. The first 16 places hold older signal. If windowed
        // samples were stored, the next frame would window them a second time.
        EXPECT_EQ(m->data_buffer_lo[16 + i], at(lo, 24 + i));
        EXPECT_EQ(m->data_buffer_hi[16 + i], at(hi, i));
    }
}

TEST(IsacLpcAnalysis, LowerBandGainFollowsTargetSnr) {
    const std::vector<double> lo = ar1(264, 0.8, 9), hi = noise(240, 10);
    const std::int16_t gains[4] = {0, 0, 0, 0};
    double lb[2][78], hb[2][42];
    for (int t = 0; t < 2; ++t) {
        // A fresh state for each target keeps the SNR as the only difference between the two runs.
        auto m = std::make_unique<IsacMaskingState>();
        isac_masking_state_init(*m);
        isac_lpc_analysis_lower(lo.data(), hi.data(), *m, 10.0 + 6.0 * t, gains, lb[t], hb[t]);
    }
    for (int s = 0; s < 6; ++s) {
        // The targets are 6 dB apart, an amplitude ratio of 10^(6/20), about 1.995. The gain is
        // the first value of each sub-frame. The tolerance allows for a gain that is not exactly
        // proportional to the target.
        EXPECT_NEAR(lb[1][13 * s] / lb[0][13 * s], std::pow(10.0, 0.3), 0.01);
        EXPECT_NEAR(hb[1][7 * s] / hb[0][7 * s], std::pow(10.0, 0.3), 0.01);
        // Compared exactly, because the target may move the gains but must not touch the
        // polynomials.
        for (int i = 1; i <= 12; ++i) EXPECT_EQ(lb[1][13 * s + i], lb[0][13 * s + i]);
    }
    // Stable, bandwidth-expanded polynomials: the last coefficients are small.
    EXPECT_LT(std::fabs(lb[0][12]), 0.5);
    EXPECT_LT(std::fabs(hb[0][6]), 0.3);
}

TEST(IsacLpcAnalysis, UpperBandPolynomialsAndGains) {
    auto m = std::make_unique<IsacMaskingState>();
    isac_masking_state_init(*m);
    const std::vector<double> x = ar1(480, 0.8, 11);
    // Three polynomials of four coefficients, without the leading 1, so polys[4 * p] is a1. The
    // correlations come five to a sub-frame for twelve sub-frames, and each of the two scales
    // covers six of these.
    double polys[12], corrs[60], scales[2];
    EXPECT_EQ(isac_lpc_analysis_upper(x.data(), *m, polys, corrs, scales, 8), -1);
    // Let the buffer fill with signal first; then the three polynomials of a
    // 16 kHz frame find the process, scaled by 0.9 for a1.
    ASSERT_EQ(isac_lpc_analysis_upper(x.data(), *m, polys, corrs, scales, 16), 0);
    ASSERT_EQ(isac_lpc_analysis_upper(x.data(), *m, polys, corrs, scales, 16), 0);
    for (int p = 0; p < 3; ++p) {
        EXPECT_NEAR(polys[4 * p], -0.8 * 0.9, 0.12) << p;
        EXPECT_NEAR(polys[4 * p + 1], 0.0, 0.15) << p;
    }
    // Of the 480 samples passed in, the second half stays behind as history for the next call,
    // again unwindowed. The upper band uses the buffer named lo for this.
    for (int i = 0; i < 240; ++i) EXPECT_EQ(m->data_buffer_lo[16 + i], at(x, 240 + i));
    for (double s : scales) {
        EXPECT_GT(s, 0.0);
        EXPECT_LT(s, 1.0);
    }
    // Gains from flat blocks are S / (sqrt(r0) / scale + H).
    double blocks[60] = {};
    double g[12];
    // The all-zero blocks make the spectral part flat, so the formula can be worked by hand. Gain
    // 11 must use the correlations at 11 * 5 = 55 and the second scale; checking the first and the
    // last gain catches a wrong stride in either array.
    isac_upper_lpc_gains(0.0, blocks, 12, g, corrs, scales);
    const double h = std::pow(10.0, -1.4);
    EXPECT_NEAR(g[0], (1.0 / 3.46) / (std::sqrt(corrs[0]) / scales[0] + h), 1e-12);
    EXPECT_NEAR(g[11], (1.0 / 3.46) / (std::sqrt(corrs[55]) / scales[1] + h), 1e-12);
}

// ---------------------------------------------------------------------------
// Pitch pre-filters

struct PitchFrame {
    // One lag in samples, possibly fractional, and one gain for each quarter of 60 samples of a
    // 240-sample frame.
    double lags[4];
    double gains[4];
};

TEST(IsacPitchPrefilter, PostFilterUndoesPreFilter) {
    // Glides, a jump and a long lag: the post-filter with the gains divided by
    // 1.3 rebuilds the input from the same starting state.
    const PitchFrame frames[] = {{{45.3, 46.1, 47.7, 48.2}, {0.30, 0.35, 0.40, 0.30}},
                                 {{48.9, 49.5, 50.25, 51.0}, {0.45, 0.20, 0.00, 0.10}},
                                 {{102.0, 104.5, 101.0, 99.9}, {0.25, 0.25, 0.30, 0.44}},
                                 {{21.0, 20.5, 22.0, 23.75}, {0.40, 0.40, 0.40, 0.40}}};
    // Two separate states that start alike. Each filter then keeps its own history, and the round
    // trip holds only while the two stay in step from frame to frame.
    IsacPitchFilterState pre, post;
    isac_pitch_filter_init(pre);
    isac_pitch_filter_init(post);
    const std::vector<double> x = noise(240 * 4, 12);
    for (int f = 0; f < 4; ++f) {
        const PitchFrame& pf = frames[f];
        double y[240], z[240];
        isac_pitch_prefilter(x.data() + 240 * f, y, pre, pf.lags, pf.gains);
        double g[4];
        // The round trip works only if the post-filter scales the gains it is given by 1.3. The
        // division takes that factor out, so both filters end up with the same effective gain.
        for (int k = 0; k < 4; ++k) g[k] = pf.gains[k] / 1.3;
        isac_pitch_postfilter(y, z, post, pf.lags, g);
        // Stops at the first mismatch, because an error is fed back through the pitch loop and
        // would spoil the samples that follow.
        for (int i = 0; i < 240; ++i) ASSERT_NEAR(z[i], at(x, 240 * f + i), 1e-8) << f << " " << i;
        // The next frame glides from the last lag of this one, so both sides must remember the
        // same value.
        EXPECT_EQ(pre.old_lag, post.old_lag);
    }
}

TEST(IsacPitchPrefilter, ZeroGainsPassInput) {
    IsacPitchFilterState st;
    isac_pitch_filter_init(st);
    const std::vector<double> x = noise(264, 13);
    const double lags[4] = {50, 50, 50, 50}, gains[4] = {0, 0, 0, 0};
    double y[264];
    // 264 samples are a frame of 240 and 24 of lookahead. A gain of 0 adds nothing to the input,
    // so the output can be compared exactly.
    isac_pitch_prefilter_lookahead(x.data(), y, st, lags, gains);
    for (int i = 0; i < 264; ++i) EXPECT_EQ(y[i], at(x, i));
    // Place 189 takes the newest sample of the frame, x[239], and not the last lookahead sample
    // x[263]. The stored value is twice the sample here, where output and input are equal.
    EXPECT_EQ(st.buffer[189], 2.0 * x[239]);
}

TEST(IsacPitchPrefilter, LookaheadCommitsOnlyTheFrame) {
    IsacPitchFilterState a, b;
    isac_pitch_filter_init(a);
    const std::vector<double> x = noise(264 * 2, 14);
    const double lags[4] = {60.2, 61.0, 61.7, 62.5}, gains[4] = {0.3, 0.3, 0.35, 0.4};
    double y[264], z[264];
    isac_pitch_prefilter(x.data(), y, a, lags, gains);
    // Copied after a first frame, so that both variants start from the same history with real
    // signal in it.
    b = a;
    isac_pitch_prefilter(x.data() + 264, y, a, lags, gains);
    isac_pitch_prefilter_lookahead(x.data() + 264, z, b, lags, gains);
    // The lookahead samples are filtered again as part of the next frame. Any trace of them in the
    // state would count them twice.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(std::memcmp(y, z, 240 * sizeof(double)), 0);
}

TEST(IsacPitchPrefilter, GainDerivativesMatchDifferences) {
    IsacPitchFilterState st;
    isac_pitch_filter_init(st);
    const std::vector<double> x = noise(264 * 2, 15);
    const double lags0[4] = {40.5, 41.0, 41.6, 42.0}, gains0[4] = {0.2, 0.3, 0.25, 0.3};
    double y[264];
    isac_pitch_prefilter(x.data(), y, st, lags0, gains0);  // a history to feed back
    const IsacPitchFilterState before = st;

    const double lags[4] = {42.3, 43.1, 43.8, 44.0}, gains[4] = {0.3, 0.35, 0.2, 0.4};
    static double d[4][264], d2[4][264];
    double out[264], out2[264];
    // The gain search calls this repeatedly for one frame, so it must leave the state alone. The
    // second call, with the same arguments, has to repeat the first bit for bit.
    isac_pitch_prefilter_gains(x.data() + 264, out, d, st, lags, gains);
    isac_pitch_prefilter_gains(x.data() + 264, out2, d2, st, lags, gains);
    EXPECT_EQ(std::memcmp(&st, &before, sizeof st), 0);
    EXPECT_EQ(std::memcmp(out, out2, sizeof out), 0);
    // The output is affine in each gain along the glide, up to the feedback.
    const double eps = 1e-6;
    for (int j = 0; j < 4; ++j) {
        double gp[4], gm[4], yp[264], ym[264];
        std::memcpy(gp, gains, sizeof gp);
        std::memcpy(gm, gains, sizeof gm);
        gp[j] += eps;
        gm[j] -= eps;
        // The lookahead filter commits the frame to the state it is given, so each side of the
        // difference needs its own copy of st.
        IsacPitchFilterState sp = st, sm = st;
        isac_pitch_prefilter_lookahead(x.data() + 264, yp, sp, lags, gp);
        isac_pitch_prefilter_lookahead(x.data() + 264, ym, sm, lags, gm);
        double worst = 0.0;
        for (int n = 0; n < 264; ++n)
            worst = std::max(worst, std::fabs((yp[n] - ym[n]) / (2 * eps) - d[j][n]));
        EXPECT_LT(worst, 1e-3) << "gain " << j;
        // Gain j takes over at sample 60 * j, so its derivative is exactly 0 up to the sample
        // before, for example d[2][119]. Gain 0 acts from the first sample and has no sample
        // before it to check.
        if (j > 0) {
            EXPECT_EQ(d[j][60 * j - 1], 0.0);  // not yet in force
        }
    }
    // With the gain-derivative variant's own output as a check of its filter.
    double ref[264];
    IsacPitchFilterState sr = st;
    isac_pitch_prefilter_lookahead(x.data() + 264, ref, sr, lags, gains);
    EXPECT_EQ(std::memcmp(out, ref, sizeof out), 0);
}

// ---------------------------------------------------------------------------
// Initial lag search

TEST(IsacPitchLagSearch, HalfSampleInterpolation) {
    double ones[8], ramp[8];
    for (int i = 0; i < 8; ++i) ones[i] = 1.0, ramp[i] = i;
    // The pointer names the sample left of the midpoint, here index 3, with three values before it
    // and four after it in the array. On the ramp the answer lies between 3 and 4. The tolerance
    // allows for filter taps that do not sum to exactly 1.
    EXPECT_NEAR(isac_pitch_half_interp(ones + 3), 1.0, 0.01);
    EXPECT_NEAR(isac_pitch_half_interp(ramp + 3), 3.5, 0.02);
}

TEST(IsacPitchLagSearch, PeakFitOfQuadratic) {
    // T on the rotated grid around the centre (see the search): value of
    // 10 - (dx - 0.3)^2 - 2 (dy + 0.2)^2 at offsets (0.5 (a + b - 2), 0.5 (a - b)).
    auto bowl = [](double sx, double sy, double dx, double dy) {
        return 10.0 - sx * (dx - 0.3) * (dx - 0.3) - sy * (dy + 0.2) * (dy + 0.2);
    };
    // The centre a = b = 1 is t[4] at offset (0, 0). The corners lie one step along an axis, such
    // as t[8] at (1, 0) and t[6] at (0, 1), and the edge midpoints lie at half steps on both axes.
    double t[9];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) t[3 * a + b] = bowl(1.0, 2.0, 0.5 * (a + b - 2), 0.5 * (a - b));
    double l1 = 40.0, l2 = 50.0, peak = 0.0;
    isac_pitch_peak_fit(t, &l1, &l2, &peak);
    // The surface is itself a quadratic, so the fit must hit the top at (0.3, -0.2) and its height
    // 10 up to rounding.
    EXPECT_NEAR(l1, 40.3, 1e-9);
    EXPECT_NEAR(l2, 49.8, 1e-9);
    EXPECT_NEAR(peak, 10.0, 1e-9);

    // A maximum far off the grid point: the step is shrunk into the unit circle.
    auto far = [](double dx, double dy) {
        return -(dx - 3.0) * (dx - 3.0) - (dy - 3.0) * (dy - 3.0);
    };
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) t[3 * a + b] = far(0.5 * (a + b - 2), 0.5 * (a - b));
    l1 = 40.0, l2 = 50.0;
    isac_pitch_peak_fit(t, &l1, &l2, &peak);
    // Unlimited, the fit would move to (43, 53), far outside the nine points it rests on. The
    // squared length of the step may be at most 1, and the check below makes sure that it still
    // moves towards the maximum.
    EXPECT_LE((l1 - 40.0) * (l1 - 40.0) + (l2 - 50.0) * (l2 - 50.0), 1.0);
    EXPECT_GT(l1, 40.0);

    // A saddle is not refined.
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) t[3 * a + b] = (a + b - 2) * (a + b - 2) - (a - b) * (a - b);
    // The last surface rises along the first lag and falls along the second, so its flat point is
    // no maximum. Both lags must come back unchanged, while peak is still set, to the centre
    // value.
    l1 = 40.0, l2 = 50.0;
    isac_pitch_peak_fit(t, &l1, &l2, &peak);
    EXPECT_EQ(l1, 40.0);
    EXPECT_EQ(l2, 50.0);
    EXPECT_EQ(peak, t[4]);
}

TEST(IsacPitchLagSearch, PicksLocalMaximumAndDoublesIt) {
    double r1[65] = {}, r2[65] = {};
    for (int k = 0; k < 65; ++k) {
        r1[k] = 0.9 * std::exp(-0.1 * (k - 20) * (k - 20));
        r2[k] = 0.9 * std::exp(-0.1 * (k - 23) * (k - 23));
    }
    double lags[4];
    isac_pitch_lag_pick(r1, r2, lags);
    // Index k stands for the decimated lag k + 8. The peaks at 20 and 23 are lags 28 and 31,
    // doubled for the full rate. The first curve sets the first two lags and the second curve the
    // last two.
    EXPECT_NEAR(lags[0], 2 * 28.0, 2.0);
    EXPECT_NEAR(lags[2], 2 * 31.0, 2.0);
    EXPECT_EQ(lags[0], lags[1]);
    EXPECT_EQ(lags[2], lags[3]);
}

TEST(IsacPitchLagSearch, FallbackLagsAreDoubledToo) {
    // No score above 0: the starting position, decimated lags 6 and 17.
    double r1[65], r2[65];
    for (int k = 0; k < 65; ++k) r1[k] = r2[k] = -1.0;
    double lags[4];
    isac_pitch_lag_pick(r1, r2, lags);
    EXPECT_EQ(lags[0], 20.0);  // 12 clamped
    EXPECT_EQ(lags[2], 34.0);

    // The maximum at k1 = 30, k2 = 35 (decimated lags 38 and 43) ties with
    // its neighbour at k1 = 31, which the map reaches later: neither is a
    // strict local maximum, so no candidate, and the maximum's lags stand.
    std::fill(r1, r1 + 65, 0.0);
    std::fill(r2, r2 + 65, 0.0);
    r1[30] = 1.0;
    r2[35] = 1.0;
    // Mirrors the weighting in the search: (2 - q) * q is 1 for equal lags and falls as they move
    // apart. The tie is made to the last bit, so the operations here must round as they do in the
    // search.
    auto score = [&](int k1, int k2) {
        const int lo = std::min(k1, k2), hi = std::max(k1, k2);
        const double q = (lo + 12.0) / (hi + 12.0);
        return (r1[k1] + r2[k2]) * 1.0 * (2.0 - q) * q;
    };
    const double target = score(30, 35);
    const double q = 43.0 / 47.0;
    // Solves score(31, 35) = score(30, 35) for r1[31]. The weights are about 0.98868 for the pair
    // (30, 35) and 0.99276 for (31, 35), which gives about 0.99179.
    r1[31] = target / ((2.0 - q) * q) - 1.0;
    // The solved value may miss the tie by a rounding step, so it is moved one representable
    // number at a time. A near tie would leave one point a strict maximum and lead the search down
    // the ordinary path.
    for (int i = 0; i < 64 && score(31, 35) != target; ++i)
        r1[31] = std::nextafter(r1[31], score(31, 35) < target ? 10.0 : -10.0);
    ASSERT_EQ(score(31, 35), target);
    isac_pitch_lag_pick(r1, r2, lags);
    EXPECT_EQ(lags[0], 76.0);
    EXPECT_EQ(lags[2], 86.0);
}

TEST(IsacPitchLagSearch, FindsPeriodOfPulseTrain) {
    auto st = std::make_unique<IsacPitchAnalysisState>();
    isac_pitch_analysis_init(*st);
    const int period = 57;
    std::vector<double> x(240 * 3, 0.0);
    // The pulses run through the frame borders without restarting, so the history in the state
    // continues the same period. Only the lags of the third frame are checked.
    for (std::size_t i = 0; i < x.size(); i += period) x[i] = 1000.0;
    double lags[4];
    for (int f = 0; f < 3; ++f) isac_initial_pitch_search(x.data() + 240 * f, 50.0, 0.0, *st, lags);
    EXPECT_NEAR(lags[0], period, 1.5);
    EXPECT_NEAR(lags[2], period, 1.5);
}

// ---------------------------------------------------------------------------
// Pitch analysis

TEST(IsacPitchAnalysis, SilenceKeepsStartingGains) {
    auto st = std::make_unique<IsacPitchAnalysisState>();
    isac_pitch_analysis_init(*st);
    const double in[240] = {};
    double out[264], lags[4], gains[4];
    for (int f = 0; f < 2; ++f) {
        isac_pitch_analysis(in, out, *st, lags, gains);
        // With no signal there is nothing for the gain search to improve, so the starting value
        // has to survive exactly, in the second frame as well.
        for (double g : gains) EXPECT_EQ(g, 0.27);
        for (double l : lags) {
            EXPECT_GE(l, 20.0);
            EXPECT_LE(l, 140.0);
        }
        for (double v : out) EXPECT_EQ(v, 0.0);
    }
}

TEST(IsacPitchAnalysis, VoicedSignalGetsLagAndGain) {
    auto st = std::make_unique<IsacPitchAnalysisState>();
    isac_pitch_analysis_init(*st);
    // A pulse train through a resonance, with a little noise.
    const int period = 64;
    std::vector<double> x = noise(240 * 5, 16, 20.0);
    double y1 = 0.0, y2 = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double e = (i % period == 0 ? 3000.0 : 0.0) + x[i];
        // The poles have radius sqrt(0.6), about 0.77, so the ringing of one pulse is gone long
        // before the next, 64 samples later. The period stays the only long-term correlation. x is
        // reused: each noise sample is read before the output replaces it.
        const double y = e + 1.3 * y1 - 0.6 * y2;
        y2 = y1;
        y1 = y;
        x[i] = y;
    }
    double out[264], lags[4], gains[4];
    for (int f = 0; f < 5; ++f) {
        isac_pitch_analysis(x.data() + 240 * f, out, *st, lags, gains);
        if (f == 0) {
            // The output lags the input by the 24 lookahead samples, so the first frame opens with
            // the zeros of the initial state.
            for (int i = 0; i < 24; ++i) EXPECT_EQ(out[i], 0.0);
        }
    }
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(lags[k], period, 2.0);
        EXPECT_GT(gains[k], 0.3);
        EXPECT_LE(gains[k], 0.45);
    }
    // The pre-filtered signal has lost much of its periodic energy.
    double ein = 0.0, eout = 0.0;
    for (int i = 0; i < 240; ++i) {
        // The input is shifted by the same 24 samples to line up with the output: out[0] of the
        // last frame belongs to x[936]. Without the shift the two energies would cover different
        // stretches.
        ein += at(x, 240 * 4 - 24 + i) * at(x, 240 * 4 - 24 + i);
        eout += out[i] * out[i];
    }
    EXPECT_LT(eout, 0.8 * ein);
}

TEST(IsacPitchAnalysis, WhiteNoiseGetsSmallGains) {
    auto st = std::make_unique<IsacPitchAnalysisState>();
    isac_pitch_analysis_init(*st);
    const std::vector<double> x = noise(240 * 4, 17);
    double out[264], lags[4], gains[4];
    for (int f = 0; f < 4; ++f) isac_pitch_analysis(x.data() + 240 * f, out, *st, lags, gains);
    for (double g : gains) {
        // The bound of 0.2 lies below the starting gain of 0.27, so the search has to bring the
        // gains down actively for this to pass.
        EXPECT_GE(g, 0.0);
        EXPECT_LT(g, 0.2);
    }
}

}  // namespace
