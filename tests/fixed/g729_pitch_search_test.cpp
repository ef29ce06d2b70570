#include "primitives/fixed/fixed_prims.h"
#include "tests/fixed/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;

constexpr int HISTORY = 143, SPAN = 223;

// 223 samples of a periodic signal with four harmonics, amplitude about a.
V harmonic(int period, double a)
{
    V x(SPAN);
    for (int n = 0; n < SPAN; ++n) {
        double v = 0;
        for (int k = 1; k <= 4; ++k)
            v += std::sin(2.0 * M_PI * k * n / period + 0.7 * k) / k;
        x[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(std::lround(a * v / 2.1));
    }
    return x;
}

std::int16_t open_loop(PrimStatus (*estimator)(const std::int16_t*, std::int16_t*), const V& x)
{
    std::int16_t lag = -1;
    EXPECT_EQ(estimator(x.data() + HISTORY, &lag), PRIM_OK);
    return lag;
}

TEST(OpenLoopPitch, SilenceKeepsEachSectionsFirstLag)
{
    const V zero(SPAN, 0);
    EXPECT_EQ(open_loop(open_loop_pitch_even_g729_i16, zero), 20);
    // The full estimator starts from the longest section and needs a shorter
    // lag to beat 0.85 of it.
    EXPECT_EQ(open_loop(open_loop_pitch_g729_i16, zero), 80);
}

TEST(OpenLoopPitch, FindsThePeriodAtEveryScale)
{
    // Amplitudes that make each estimator scale its copy up, keep it, or
    // scale it down.
    for (const int period : {25, 33, 57, 64, 143})
        for (const double a : {30.0, 3000.0, 30000.0}) {
            const V x = harmonic(period, a);
            EXPECT_EQ(open_loop(open_loop_pitch_g729_i16, x), period) << period << " " << a;
            EXPECT_EQ(open_loop(open_loop_pitch_even_g729_i16, x), period) << period << " " << a;
        }
}

TEST(OpenLoopPitch, ClippedFramesKeepTheirPeriod)
{
    // Square waves at full scale: scaled down by only 3 bits, their doubled
    // 80-sample energies and correlations would wrap.
    for (const int period : {33, 57, 64, 100, 131})
        for (const int a : {16000, 32767}) {
            V x(SPAN);
            for (int n = 0; n < SPAN; ++n)
                x[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(n % period < period / 2 ? a : -a);
            EXPECT_EQ(open_loop(open_loop_pitch_g729_i16, x), period) << period << " " << a;
            if (period % 2 == 0) {
                EXPECT_EQ(open_loop(open_loop_pitch_even_g729_i16, x), period) << period << " " << a;
            }
        }
}

TEST(OpenLoopPitch, EvenEstimatorScalesFromEverySample)
{
    // Frame samples at even positions are the first factor of every
    // correlation but, counted from x[-143], the odd ones of the scaling
    // sum. Here they are +-8192 and the others +-64: scaled up by 3 bits,
    // every one of them would wrap to 0 and the period would be lost.
    std::mt19937 rng(1);
    std::bernoulli_distribution coin(0.5);
    const int period = 50;
    std::vector<int> sign(period);
    for (auto& s : sign)
        s = coin(rng) ? 1 : -1;
    V x(SPAN);
    for (int n = 0; n < SPAN; ++n) {
        const int k = n - HISTORY;
        const int s = sign[static_cast<std::size_t>((k % period + period) % period)];
        x[static_cast<std::size_t>(n)] = static_cast<std::int16_t>((k & 1) != 0 ? 64 * s : 8192 * s);
    }
    EXPECT_EQ(open_loop(open_loop_pitch_even_g729_i16, x), period);
}

TEST(OpenLoopPitch, NullPointers)
{
    const V x(SPAN, 1);
    std::int16_t lag = 7;
    EXPECT_EQ(open_loop_pitch_g729_i16(nullptr, &lag), PRIM_ERR_NULL);
    EXPECT_EQ(open_loop_pitch_even_g729_i16(x.data() + HISTORY, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(lag, 7);
}

TEST(LagMaxEven, SectionSearch)
{
    struct Row {
        std::int16_t value;  // every sample, the odd ones negated when alternate
        bool alternate;
        std::int32_t lo, hi, step;
        std::int32_t max, lag;
    };
    // All-zero input keeps the first lag; equal sums keep the smallest lag;
    // sums of 2^30 or more give the largest value, below -2^30 the smallest.
    for (const Row r : {Row{0, false, 20, 40, 1, 0, 20}, Row{100, false, 20, 40, 1, 800000, 20},
                        Row{6000, false, 80, 143, 2, INT32_MAX, 80}, Row{6000, true, 21, 40, 2, INT32_MIN, 21},
                        Row{100, false, 40, 40, 1, INT32_MIN, 0}, Row{100, false, 50, 40, 1, INT32_MIN, 0}}) {
        V x(SPAN);
        for (int n = 0; n < SPAN; ++n)
            x[static_cast<std::size_t>(n)] =
                static_cast<std::int16_t>(r.alternate && (n & 1) != 0 ? -r.value : r.value);
        std::int32_t max = 1, lag = 1;
        ASSERT_EQ(lag_max_even_i16(x.data() + HISTORY, r.lo, r.hi, r.step, &max, &lag), PRIM_OK);
        EXPECT_EQ(max, r.max) << r.value << " " << r.lo;
        EXPECT_EQ(lag, r.lag) << r.value << " " << r.lo;
    }
}

TEST(LagMaxEven, RejectsAStepThatWouldNeverEndAndNegativeLags)
{
    const V x(SPAN, 5);
    std::int32_t max = 1, lag = 1;
    EXPECT_EQ(lag_max_even_i16(x.data() + HISTORY, 20, 40, 0, &max, &lag), PRIM_ERR_BAD_ARG);
    EXPECT_EQ(lag_max_even_i16(x.data() + HISTORY, 20, 40, -2, &max, &lag), PRIM_ERR_BAD_ARG);
    EXPECT_EQ(lag_max_even_i16(x.data() + HISTORY, -3, 40, 1, &max, &lag), PRIM_ERR_BAD_ARG);
    EXPECT_EQ(lag_max_even_i16(nullptr, 20, 40, 1, &max, &lag), PRIM_ERR_NULL);
    EXPECT_EQ(max, 1);
    EXPECT_EQ(lag, 1);
}

// The lag searches take no buffer length: a range reaching further back than
// the family's buffers hold (143 samples of speech before the frame, 154 of
// past excitation before the subframe) is refused with nothing written. The
// buffers here hold exactly that history, so under the sanitizers a read
// past it is caught, also at the last lag accepted.
TEST(LagSearches, RefuseLagsBeyondTheHistoryTheBuffersHold)
{
    const V speech(SPAN, 5);
    const std::int16_t* x = speech.data() + HISTORY;
    struct EvenRow {
        std::int32_t lo, hi, step;
        PrimStatus status;
    };
    for (const EvenRow r : {EvenRow{20, 300, 1, PRIM_ERR_BAD_ARG}, EvenRow{20, 145, 1, PRIM_ERR_BAD_ARG},
                            EvenRow{80, 146, 2, PRIM_ERR_BAD_ARG}, EvenRow{20, 144, 1, PRIM_OK},
                            EvenRow{81, 145, 2, PRIM_OK}, EvenRow{300, 200, 1, PRIM_OK}}) {
        std::int32_t max = 1, lag = 1;
        EXPECT_EQ(lag_max_even_i16(x, r.lo, r.hi, r.step, &max, &lag), r.status) << r.lo << ".." << r.hi;
        if (r.status != PRIM_OK) {
            EXPECT_EQ(max, 1);
            EXPECT_EQ(lag, 1);
        }
    }

    constexpr int PAST = 154, L = 40;
    const V exc(PAST + L, 7), d(L, 3);
    const std::int16_t* e = exc.data() + PAST;
    for (const std::int32_t t_max : {400, 155, 154}) {
        const PrimStatus want = t_max > PAST ? PRIM_ERR_BAD_ARG : PRIM_OK;
        std::int32_t max = 1, lag = 1;
        EXPECT_EQ(max_cross_corr_lag_i16(d.data(), e, L, 20, t_max, &max, &lag), want) << t_max;
        V corr(static_cast<std::size_t>(t_max) + 1, -1);
        EXPECT_EQ(pitch_norm_corr_i16(e, d.data(), d.data(), 20, t_max, corr.data(), L), want) << t_max;
        if (want != PRIM_OK) {
            EXPECT_EQ(max, 1);
            EXPECT_EQ(lag, 1);
            EXPECT_EQ(corr, V(static_cast<std::size_t>(t_max) + 1, -1));
        }
    }
}

TEST(MaxCrossCorrLag, FindsTheLagOfTheCopy)
{
    std::mt19937 rng(8);
    const V exc = fixedtest::uniform(rng, 200, -2000, 2000);
    const std::int16_t* e = exc.data() + 160;
    for (const std::int32_t n : {40, 37}) {
        V target(e - 57, e - 57 + n);
        std::int32_t max = 0, lag = 0;
        ASSERT_EQ(max_cross_corr_lag_i16(target.data(), e, n, 20, 143, &max, &lag), PRIM_OK);
        EXPECT_EQ(lag, 57);
        ASSERT_EQ(max_cross_corr_lag_i16(target.data(), e, n, 60, 60, &max, &lag), PRIM_OK);
        EXPECT_EQ(lag, 60);
    }
}

TEST(MaxCrossCorrLag, FortySamplesWrapOtherLengthsSaturate)
{
    // 40 products of 2^30 are 10 * 2^32: the wrapped sum is 0.
    const V full(200, -32768);
    std::int32_t max = 1, lag = 1;
    ASSERT_EQ(max_cross_corr_lag_i16(full.data(), full.data() + 150, 40, 20, 30, &max, &lag), PRIM_OK);
    EXPECT_EQ(max, 0);
    ASSERT_EQ(max_cross_corr_lag_i16(full.data(), full.data() + 150, 41, 20, 30, &max, &lag), PRIM_OK);
    EXPECT_EQ(max, INT32_MAX);
    EXPECT_EQ(lag, 20);
}

TEST(MaxCrossCorrLag, RejectsAnEmptyOrReversedRange)
{
    const V x(200, 3);
    std::int32_t max = 1, lag = 1;
    EXPECT_EQ(max_cross_corr_lag_i16(x.data(), x.data() + 150, 40, 31, 30, &max, &lag), PRIM_ERR_BAD_ARG);
    EXPECT_EQ(max_cross_corr_lag_i16(x.data(), x.data() + 150, 40, -1, 30, &max, &lag), PRIM_ERR_BAD_ARG);
    EXPECT_EQ(max_cross_corr_lag_i16(x.data(), x.data() + 150, 0, 20, 30, &max, &lag), PRIM_ERR_SIZE);
    EXPECT_EQ(max_cross_corr_lag_i16(x.data(), nullptr, 40, 20, 30, &max, &lag), PRIM_ERR_NULL);
    EXPECT_EQ(max, 1);
    EXPECT_EQ(lag, 1);
}

// Normalised correlation of the target with the past excitation at each lag
// filtered by the Q12 response (h[0] = 1.0): <xn, y_t> / sqrt(2 <y_t, y_t>).
std::vector<double> reference_corr(const std::int16_t* exc, const V& xn, const V& h, int t_min, int t_max, int L)
{
    std::vector<double> out(static_cast<std::size_t>(t_max + 1));
    for (int t = t_min; t <= t_max; ++t) {
        double c = 0, E = 0;
        for (int n = 0; n < L; ++n) {
            double y = 0;
            for (int m = 0; m <= n; ++m)
                y += exc[m - t] * static_cast<double>(h[static_cast<std::size_t>(n - m)]);
            y /= 4096.0;
            c += xn[static_cast<std::size_t>(n)] * y;
            E += y * y;
        }
        out[static_cast<std::size_t>(t)] = E > 0 ? c / std::sqrt(2 * E) : 0;
    }
    return out;
}

TEST(PitchNormCorr, FollowsTheNormalisedCorrelationOverTheWholeSubframe)
{
    // L = 60 needs the lag update over all 60 samples; L = 20 must read no
    // more than 20 samples of h (exactly sized here). The louder excitation
    // takes the path that scales the filtered vector down. Each lag step
    // truncates once more, so the span is that of a closed-loop search
    // around an open-loop lag.
    constexpr int T_MIN = 60, T_MAX = 72;
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> d(-3000, 3000);
    for (const int L : {20, 40, 60})
        for (const int amplitude : {600, 3000}) {
            V exc(T_MAX + static_cast<std::size_t>(L));
            for (auto& v : exc)
                v = static_cast<std::int16_t>(d(rng) * amplitude / 3000);
            const std::int16_t* e = exc.data() + T_MAX;
            V xn(static_cast<std::size_t>(L)), h(static_cast<std::size_t>(L));
            for (int n = 0; n < L; ++n) {
                xn[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(d(rng) / 3);
                h[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(4096 * std::exp(-n / 6.0) * std::cos(n * 0.9));
            }
            V corr(T_MAX + 1, -1);
            ASSERT_EQ(pitch_norm_corr_i16(e, xn.data(), h.data(), T_MIN, T_MAX, corr.data(), L), PRIM_OK);
            const std::vector<double> want = reference_corr(e, xn, h, T_MIN, T_MAX, L);
            double scale = 0;
            for (int t = T_MIN; t <= T_MAX; ++t)
                scale = std::max(scale, std::abs(want[static_cast<std::size_t>(t)]));
            for (int t = T_MIN; t <= T_MAX; ++t)
                EXPECT_NEAR(corr[static_cast<std::size_t>(t)], want[static_cast<std::size_t>(t)], 0.03 * scale + 4)
                    << "L " << L << " amplitude " << amplitude << " lag " << t;
            for (int t = 0; t < T_MIN; ++t)
                ASSERT_EQ(corr[static_cast<std::size_t>(t)], -1);
        }
}

TEST(PitchNormCorr, ChecksItsArguments)
{
    const V x(200, 1);
    V corr(144, -1);
    const std::int16_t* e = x.data() + 150;
    EXPECT_EQ(pitch_norm_corr_i16(e, x.data(), x.data(), 30, 29, corr.data(), 40), PRIM_ERR_BAD_ARG);
    EXPECT_EQ(pitch_norm_corr_i16(e, x.data(), x.data(), -1, 29, corr.data(), 40), PRIM_ERR_BAD_ARG);
    EXPECT_EQ(pitch_norm_corr_i16(e, x.data(), x.data(), 20, 29, corr.data(), 0), PRIM_ERR_SIZE);
    EXPECT_EQ(pitch_norm_corr_i16(e, x.data(), x.data(), 20, 29, corr.data(), 161), PRIM_ERR_SIZE);
    EXPECT_EQ(pitch_norm_corr_i16(e, x.data(), nullptr, 20, 29, corr.data(), 40), PRIM_ERR_NULL);
    EXPECT_EQ(corr, V(144, -1));
}

// Correlations of lags t_min-4..t_max+4 around a peak at `peak`, as sharp as
// a normalised correlation's: the interpolation filter gains 0.6% more at
// whole lags than at thirds, which a flat peak would not overcome.
V peaked(int t_min, int t_max, double peak)
{
    V c(static_cast<std::size_t>(t_max - t_min + 9));
    for (std::size_t i = 0; i < c.size(); ++i) {
        const double lag = t_min - 4 + static_cast<double>(i);
        c[i] = static_cast<std::int16_t>(std::lround(std::max(20000 - 4000 * (lag - peak) * (lag - peak), -20000.0)));
    }
    return c;
}

TEST(FractionalLagSelect, NearestThirdOfTheInterpolatedPeak)
{
    struct Row {
        double peak;
        std::int32_t lag, frac;
    };
    for (const Row r : {Row{60.0, 60, 0}, Row{60.0 + 1.0 / 3, 60, 1}, Row{60.0 - 1.0 / 3, 60, -1},
                        Row{60.0 + 2.0 / 3, 61, -1}, Row{60.0 - 2.0 / 3, 59, 1}}) {
        const V c = peaked(40, 80, r.peak);
        std::int32_t lag = 0, frac = 9;
        ASSERT_EQ(fractional_lag_select_i16(c.data(), 1, 40, 80, &frac, &lag), PRIM_OK);
        EXPECT_EQ(lag, r.lag) << r.peak;
        EXPECT_EQ(frac, r.frac) << r.peak;
    }
}

TEST(FractionalLagSelect, TiesLongLagsAndTheStepToTheNextLag)
{
    std::int32_t lag = 0, frac = 9;
    // Two equal peaks: the larger lag; above 84 with flag 0, no fraction.
    V c = peaked(80, 110, 90.0);
    const V other = peaked(80, 110, 100.0);
    for (std::size_t i = 0; i < c.size(); ++i)
        c[i] = std::max(c[i], other[i]);
    ASSERT_EQ(fractional_lag_select_i16(c.data(), 0, 80, 110, &frac, &lag), PRIM_OK);
    EXPECT_EQ(lag, 100);
    EXPECT_EQ(frac, 0);

    // A peak a third above 85: flag 0 keeps the integer lag, flag 1 refines.
    c = peaked(80, 110, 85.0 + 1.0 / 3);
    ASSERT_EQ(fractional_lag_select_i16(c.data(), 0, 80, 110, &frac, &lag), PRIM_OK);
    EXPECT_EQ(lag, 85);
    EXPECT_EQ(frac, 0);
    ASSERT_EQ(fractional_lag_select_i16(c.data(), 1, 80, 110, &frac, &lag), PRIM_OK);
    EXPECT_EQ(lag, 85);
    EXPECT_EQ(frac, 1);

    // Best integer lag 45 with a shoulder above it: the interpolation peaks
    // at +2/3, which is the next lag's -1/3.
    c = V(20, 0);
    const std::int16_t shoulder[] = {0, 10000, 9990, 9980, 9970};
    std::copy(std::begin(shoulder), std::end(shoulder), c.begin() + 8);
    std::int16_t best = -32768;
    int g = 0;
    for (int f = -2; f <= 2; ++f) {
        const std::int16_t v = interpolate_corr_frac3_i16(c.data() + 5, f);
        if (v > best) {
            best = v;
            g = f;
        }
    }
    ASSERT_EQ(g, 2);
    ASSERT_EQ(fractional_lag_select_i16(c.data(), 1, 40, 50, &frac, &lag), PRIM_OK);
    EXPECT_EQ(lag, 46);
    EXPECT_EQ(frac, -1);
}

TEST(FractionalLagSelect, ChecksItsArguments)
{
    const V c(20, 100);
    std::int32_t lag = 3, frac = 3;
    EXPECT_EQ(fractional_lag_select_i16(c.data(), 1, 41, 40, &frac, &lag), PRIM_ERR_BAD_ARG);
    EXPECT_EQ(fractional_lag_select_i16(c.data(), 1, 40, 45, nullptr, &lag), PRIM_ERR_NULL);
    EXPECT_EQ(lag, 3);
    EXPECT_EQ(frac, 3);
    // A fraction outside -2..2 would index past the filter.
    EXPECT_EQ(interpolate_corr_frac3_i16(c.data(), 3), 0);
    EXPECT_EQ(interpolate_corr_frac3_i16(c.data(), -3), 0);
    // Inside, a constant is kept up to the filter's gain of 32939/32768.
    EXPECT_EQ(interpolate_corr_frac3_i16(c.data(), 0), 101);
}

}  // namespace
