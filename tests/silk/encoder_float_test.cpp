/*
 * Checks the floating-point SILK encoder kernels in two ways. Most tests feed a kernel a small
 * input whose answer is known in closed form or recomputed in double inside the test, then compare
 * within a tolerance suited to float rounding. The others run each vector body and its scalar
 * counterpart on identical random data and demand equal results. Random inputs come from
 * generators with fixed seeds, so a failure repeats, but adding or reordering draws changes all
 * the data drawn after them in that test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "codec/silk/float_bodies.h"
#include "codec/silk/internal.h"

namespace {

// Draws n values uniformly from -scale up to scale. The generator is taken by reference and
// advances, so two calls in a row give different signals.
std::vector<float> noise(std::mt19937& rng, std::size_t n, float scale) {
    std::uniform_real_distribution<float> u(-scale, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = u(rng);
    return v;
}

TEST(SilkEncoderFloat, AnalysisFilterPredictsFromPastSamplesAndZeroesItsHead) {
    std::mt19937 rng(1);
    const auto x = noise(rng, 64, 1000.0f);
    for (std::int32_t order : {6, 8, 10, 12, 16}) {
        const auto a = noise(rng, 16, 0.2f);
        // Prefilled with 7 so that a head the filter merely skips, instead of writing zeros to,
        // fails the check below.
        std::vector<float> r(64, 7.0f);
        silk_lpc_analysis_filter(r.data(), a.data(), x.data(), 64, order);
        for (std::int32_t i = 0; i < order; ++i) EXPECT_EQ(r[i], 0.0f) << order;
        for (std::int32_t n = order; n < 64; ++n) {
            double want = x[n];
            // Coefficient j weighs the sample j + 1 back, and the prediction is subtracted. The
            // first predicted index is n = order, where the oldest sample read is x[0].
            for (std::int32_t j = 0; j < order; ++j) want -= a[j] * x[n - 1 - j];
            EXPECT_NEAR(r[n], want, 1e-2) << order << " " << n;
        }
    }
}

TEST(SilkEncoderFloat, UnfilteredOrdersGiveSilenceNotStaleSamples) {
    // Order 14 has no filter: the whole output is zeros, not 14 zeros in front
    // of whatever the buffer held; the same for correlations past the signal.
    std::mt19937 rng(2);
    const auto x = noise(rng, 40, 1000.0f);
    const auto a = noise(rng, 16, 0.2f);
    std::vector<float> r(40, 7.0f);
    silk_lpc_analysis_filter(r.data(), a.data(), x.data(), 40, 14);
    for (float v : r) EXPECT_EQ(v, 0.0f);

    const float y[3] = {1.0f, 2.0f, 3.0f};
    float c[6] = {7, 7, 7, 7, 7, 7};
    // Six lags are asked of three samples. Lag 0 is 1 + 4 + 9 = 14, lag 1 is 1*2 + 2*3 = 8, lag 2
    // is 1*3 = 3, and from lag 3 on no pair overlaps, so the 7s must be overwritten with 0.
    silk_autocorrelation(c, y, 3, 6);
    EXPECT_EQ(c[0], 14.0f);
    EXPECT_EQ(c[1], 8.0f);
    EXPECT_EQ(c[2], 3.0f);
    for (int i = 3; i < 6; ++i) EXPECT_EQ(c[i], 0.0f);
}

TEST(SilkEncoderFloat, InversePredictionGainOfKnownFilters) {
    float g = 0.0f;
    const float stable[1] = {0.5f};
    // Return value 0 means the filter was accepted. For one coefficient the inverse gain is 1 -
    // k*k, here 1 - 0.25 = 0.75.
    EXPECT_EQ(silk_lpc_inverse_pred_gain_float(&g, stable, 1), 0);
    EXPECT_FLOAT_EQ(g, 0.75f);
    const float edge[1] = {0.99995f};
    // The coefficient is still below 1, yet 1 - k*k is only about 0.0001, and the function reports
    // 1: filters this close to instability are rejected too.
    EXPECT_EQ(silk_lpc_inverse_pred_gain_float(&g, edge, 1), 1);
    // Two reflection coefficients of 0.5 and -0.5: a = {0.75, -0.5}.
    const float two[2] = {0.75f, -0.5f};
    // Stepping down from order 2: the last coefficient is k = -0.5, which leaves a factor 1 - 0.25
    // = 0.75. The order 1 coefficient is then 0.75 / (1 + 0.5) = 0.5, giving the same factor
    // again, so the gain is 0.75 * 0.75 = 0.5625.
    EXPECT_EQ(silk_lpc_inverse_pred_gain_float(&g, two, 2), 0);
    EXPECT_NEAR(g, 0.75f * 0.75f, 1e-6);
}

TEST(SilkEncoderFloat, LevinsonAndSchurAgreeAndStayFiniteOnSilence) {
    const float r[5] = {10.0f, 6.0f, 2.0f, -1.0f, -2.0f};
    float a[4], k[4];
    // Both recursions solve the same normal equations from five correlations for order 4, so the
    // prediction error they return must match, although one yields predictor coefficients and the
    // other reflection coefficients.
    const float e_lev = silk_levinson_durbin(a, r, 4);
    const float e_schur = silk_schur(k, r, 4);
    EXPECT_NEAR(e_lev, e_schur, 1e-4);
    EXPECT_NEAR(a[3], -k[3], 1e-6);  // the last reflection coefficient, with Schur's sign

    const float zero[17] = {};
    float z[16];
    // On all-zero correlations the two return values differ: Levinson-Durbin gives a floor of
    // 1e-9, Schur gives exactly 0. Both must still write zeros to all 16 outputs, with no NaN from
    // dividing by a zero energy.
    EXPECT_FLOAT_EQ(silk_levinson_durbin(z, zero, 16), 1e-9f);
    for (float v : z) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(silk_schur(z, zero, 16), 0.0f);
    for (float v : z) EXPECT_EQ(v, 0.0f);
}

TEST(SilkEncoderFloat, SineWindowRisesByTheRecursion) {
    const float ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    float w[4];
    // Type 1 is the rising window. With length 4, f = pi / 5 is about 0.628 and c = 2 - f*f, about
    // 1.605, stands in for 2 cos f. The next sine value is c*f - 0, about 1.009. Odd positions
    // hold sine values and even ones the mean of their neighbours, giving roughly 0.314, 0.628,
    // 0.818, 1.009. The end slightly exceeds 1 because c is an approximation.
    silk_sine_window(w, ones, 1, 4);
    const float f = 3.1415927f / 5.0f;
    const float c = 2.0f - f * f;
    const float s0 = c * f;
    EXPECT_FLOAT_EQ(w[0], 0.5f * f);
    EXPECT_FLOAT_EQ(w[1], f);
    EXPECT_FLOAT_EQ(w[2], 0.5f * (f + s0));
    EXPECT_FLOAT_EQ(w[3], s0);
    // The falling window starts near 1 and runs down.
    float down[8];
    silk_sine_window(down, ones, 2, 8);
    EXPECT_GT(down[0], 0.95f);
    for (int i = 1; i < 8; ++i) EXPECT_LT(down[i], down[i - 1]);
}

TEST(SilkEncoderFloat, DecimatorsKeepTheLowBandAndDropTheHighBand) {
    std::vector<float> in(400);
    float scratch[600];
    // The high tone would fold down to 1/16 of the output rate once every second sample is
    // dropped, so what the filter fails to stop shows up as energy in the output.
    for (int tone = 0; tone < 2; ++tone) {
        // A tone at 1/16 of the input rate passes; one at 15/32 is stopped.
        const double f = tone == 0 ? 1.0 / 16 : 15.0 / 32;
        for (int i = 0; i < 400; ++i) in[i] = static_cast<float>(1000.0 * std::sin(2 * M_PI * f * i));
        for (int coarsest = 0; coarsest < 2; ++coarsest) {
            // The filter state starts from zero for each run, so no tone or decimator inherits the
            // memory of the one before.
            float state[4] = {};
            float out[200];
            if (coarsest) {
                silk_decimate2_coarsest(in.data(), state, out, scratch, 200);
            } else {
                silk_decimate2_coarse(in.data(), state, out, scratch, 200);
            }
            double e = 0;
            // The first 100 outputs are left out to let the filter settle. A passed sine of
            // amplitude 1000 has an RMS of 1000 / sqrt(2), about 707.
            for (int i = 100; i < 200; ++i) e += out[i] * out[i];
            const double rms = std::sqrt(e / 100);
            if (tone == 0) {
                EXPECT_NEAR(rms, 707.0, 70.0) << coarsest;
            } else {
                // The coarsest decimator is held to a looser stop-band limit, 300 against 100.
                EXPECT_LT(rms, coarsest ? 300.0 : 100.0) << coarsest;
            }
        }
    }
}

TEST(SilkEncoderFloat, ResidualEnergyOfAnIndefiniteFormLiftsTheCallersDiagonal) {
    // e - 2 v'c + c'Wc with W indefinite comes out negative; the diagonal is
    // raised in place until it is positive, or 1 is returned.
    float w[4] = {1.0f, 3.0f, 3.0f, 1.0f};
    const float c[2] = {1.0f, -1.0f};
    const float v[2] = {0.0f, 0.0f};
    // With e and v zero only c'Wc counts: 1 - 3 - 3 + 1 = -4. Raising both diagonal entries by d
    // adds 2d, so the result turns positive only once d exceeds 2. The checks on w show that the
    // caller's matrix is modified, on the diagonal but not beside it.
    const float e = silk_residual_energy_covar(c, w, v, 0.0f, 2);
    EXPECT_GT(e, 0.0f);
    EXPECT_GT(w[0], 1.0f);
    EXPECT_EQ(w[1], 3.0f);

    float hopeless[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    const float c2[2] = {1.0f, 1.0f};
    const float v2[2] = {1e6f, 1e6f};
    // Here -2 v'c is -4e6 while c'Wc is just 2, so the diagonal would have to grow by about 2e6.
    // The function gives up and returns the fallback of 1.
    EXPECT_EQ(silk_residual_energy_covar(c2, hopeless, v2, 0.0f, 2), 1.0f);
}

TEST(SilkEncoderFloat, ResidualEnergiesFilterEachHalfWithItsOwnSet) {
    std::mt19937 rng(3);
    // Each of the four subframes takes s = 50 samples: 10 of filter history followed by the 40
    // whose energy is counted.
    const std::int32_t n = 40, order = 10, s = n + order;
    const auto x = noise(rng, 4 * s, 500.0f);
    float a[2][16] = {};
    // Set 0 stays all zero, so its residual is the signal itself. Set 1 predicts 0.9 of the
    // previous sample, which makes a mix-up of the halves visible.
    a[1][0] = 0.9f;
    const float gains[4] = {1.0f, 2.0f, 0.5f, 1.0f};
    float e[4];
    silk_residual_energies(e, x.data(), a, gains, n, order);
    for (int k = 0; k < 4; ++k) {
        double want = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            // Subframes 0 and 1 use set 0, subframes 2 and 3 use set 1. For k = 2 the first
            // counted sample is 2*50 + 10 = 110.
            const std::int32_t t = k * s + order + i;
            const double r = x[t] - (k >= 2 ? 0.9 * x[t - 1] : 0.0);
            want += r * r;
        }
        // Gains scale amplitude, so energy scales with their square: a gain of 2 gives four times
        // the energy. The tolerance is relative, 0.1 percent of the expected value.
        EXPECT_NEAR(e[k], gains[k] * gains[k] * want, 1e-3 * want * gains[k] * gains[k]) << k;
    }
}

TEST(SilkEncoderFloat, PartialSortsKeepTheBestInOrder) {
    float v[8] = {5, 1, 4, 1, 9, 0, 3, 7};
    std::int32_t idx[3];
    // Only the first three of the eight entries of v are checked, since a partial sort promises
    // nothing here about the rest. idx holds positions in the unsorted input.
    silk_insertion_sort_increasing(v, idx, 8, 3);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 1.0f);
    EXPECT_EQ(v[2], 1.0f);
    EXPECT_EQ(idx[0], 5);
    EXPECT_EQ(idx[1], 1);  // equal values keep their input order
    EXPECT_EQ(idx[2], 3);

    float w[6] = {2, 8, 8, 3, 9, 1};
    std::int32_t jdx[6];
    // With as many results as inputs this is a full sort: 9, 8, 8, 3, 2, 1. The two 8s keep
    // positions 1 and 2 in that order.
    silk_insertion_sort_decreasing(w, jdx, 6, 6);
    const std::int32_t order[6] = {4, 1, 2, 3, 0, 5};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(jdx[i], order[i]);
}

// Every vector body against the scalar one on the same data, over lengths
// with and without a tail and from unaligned starts, in exactly sized
// buffers (a read past them shows under the sanitizers).
struct CompareSilkBodies {
    // Held by reference, so successive comparisons continue one random sequence instead of
    // restarting it.
    std::mt19937& rng;
    std::vector<float> data(std::size_t n) {
        std::uniform_real_distribution<float> u(-32768.0f, 32767.0f);
        std::vector<float> v(n);
        for (auto& x : v) x = u(rng);
        return v;
    }
    // The overloads are chosen by the signature of the body, so a body with a new signature needs
    // its own overload. Results are compared for equality without tolerance: a vector body must
    // round exactly as the scalar one does, which restricts how it may reorder its sums.
    void operator()(double (*scalar)(const float*, const float*, std::int32_t),
                    double (*chosen)(const float*, const float*, std::int32_t)) {
        for (std::int32_t n = 0; n < 70; ++n) {
            // One extra element lets the start move by one float, and the buffer still ends
            // exactly at the last sample the body may read.
            const auto x = data(static_cast<std::size_t>(n) + 1), y = data(static_cast<std::size_t>(n) + 1);
            ASSERT_EQ(chosen(x.data() + 1, y.data() + 1, n), scalar(x.data() + 1, y.data() + 1, n)) << n;
        }
    }
    void operator()(double (*scalar)(const float*, std::int32_t), double (*chosen)(const float*, std::int32_t)) {
        for (std::int32_t n = 0; n < 70; ++n) {
            const auto x = data(static_cast<std::size_t>(n) + 1);
            ASSERT_EQ(chosen(x.data() + 1, n), scalar(x.data() + 1, n)) << n;
        }
    }
    void operator()(void (*scalar)(double*, const float*, std::int32_t, std::int32_t, std::int32_t),
                    void (*chosen)(double*, const float*, std::int32_t, std::int32_t, std::int32_t)) {
        // Odd and even lag counts, group tails of every length, lags past the end.
        for (std::int32_t n : {0, 3, 17, 40, 96, 241, 1100}) {
            const auto x = data(static_cast<std::size_t>(n) + 1);
            // With n = 3 and first = 5 no lag overlaps the signal at all, and n = 0 has no
            // samples; the bodies must agree there as well.
            for (std::int32_t first : {0, 1, 5}) {
                for (std::int32_t count : {1, 2, 16, 17}) {
                    std::vector<double> a(static_cast<std::size_t>(count)), b(static_cast<std::size_t>(count));
                    scalar(a.data(), x.data() + 1, n, first, count);
                    chosen(b.data(), x.data() + 1, n, first, count);
                    ASSERT_EQ(a, b) << n << " " << first << " " << count;
                }
            }
        }
    }
    // Differs from the last overload below only in its double output, which is what overload
    // resolution goes by.
    void operator()(void (*scalar)(double*, const float*, const float*, std::int32_t, std::int32_t),
                    void (*chosen)(double*, const float*, const float*, std::int32_t, std::int32_t)) {
        for (std::int32_t n : {1, 5, 40, 83, 120, 300}) {
            for (std::int32_t count : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 19, 23, 36, 65}) {
                // y reaches count - 1 samples back.
                const auto x = data(static_cast<std::size_t>(n));
                // For n = 5 and count = 4, y holds 8 values and the pointer passed is at index 3:
                // three samples behind it and five from it onward. The start of y thus also shifts
                // its alignment with count.
                const auto y = data(static_cast<std::size_t>(n + count - 1));
                std::vector<double> a(static_cast<std::size_t>(count)), b(static_cast<std::size_t>(count));
                scalar(a.data(), x.data(), y.data() + count - 1, n, count);
                chosen(b.data(), x.data(), y.data() + count - 1, n, count);
                ASSERT_EQ(a, b) << n << " " << count;
            }
        }
    }
    using LtpSearch = void (*)(std::int32_t*, float*, const float*, const float*, const std::int16_t*,
                               const std::int16_t*, float, std::int32_t);
    void operator()(LtpSearch scalar, LtpSearch chosen) {
        // The three codebooks and random ones of every row count up to 13,
        // on random targets and weights; with zero weights and rate every
        // row costs the same and the first must win.
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::uniform_int_distribution<int> entry(-16384, 16383), length(0, 600);
        for (int trial = 0; trial < 40; ++trial) {
            // Trials 9, 19, 29 and 39 are flat, with 10, 7, 4 and 1 rows, so the tie rule is tried
            // on different row counts.
            const bool flat = trial % 10 == 9;
            std::vector<float> target(5), w(25);
            for (auto& v : target) v = u(rng);
            // The 25 weights are drawn independently, so the matrix is neither symmetric nor
            // positive definite in general. The bodies must agree on such input too.
            for (auto& v : w) v = flat ? 0.0f : u(rng);
            const float mu = flat ? 0.0f : u(rng) + 1.0f;
            const std::int32_t rows = trial < 3 ? silk_ltp_rows(trial) : 1 + trial % 13;
            std::vector<std::int16_t> book(static_cast<std::size_t>(5 * rows)), rates(static_cast<std::size_t>(rows));
            for (auto& v : book) v = static_cast<std::int16_t>(entry(rng));
            for (auto& v : rates) v = static_cast<std::int16_t>(length(rng));
            const std::int16_t* b = trial < 3 ? silk_ltp_row(trial, 0) : book.data();
            const std::int16_t* r = trial < 3 ? silk_ltp_rates(trial) : rates.data();
            // Starting at -1, an index no row has, means a body that never stores its result fails
            // the flat trials, where 0 is required.
            std::int32_t i1 = -1, i2 = -1;
            float rd1 = 0.0f, rd2 = 0.0f;
            scalar(&i1, &rd1, target.data(), w.data(), b, r, mu, rows);
            chosen(&i2, &rd2, target.data(), w.data(), b, r, mu, rows);
            ASSERT_EQ(i1, i2) << trial;
            ASSERT_EQ(rd1, rd2) << trial;
            if (flat) {
                ASSERT_EQ(i2, 0);
            }
        }
    }
    void operator()(void (*scalar)(float*, const float*, const float*, std::int32_t, std::int32_t),
                    void (*chosen)(float*, const float*, const float*, std::int32_t, std::int32_t)) {
        std::uniform_real_distribution<float> c(-4.0f, 4.0f);
        for (std::int32_t order : {6, 8, 10, 12, 16}) {
            for (std::int32_t count = 0; count < 41; ++count) {
                std::vector<float> a(static_cast<std::size_t>(order));
                for (auto& v : a) v = c(rng);
                // The first output reaches order - 1 samples back, so x begins with that much
                // history and the pointer passed skips it. With count = 0 only the history remains
                // and nothing may be written.
                const auto x = data(static_cast<std::size_t>(count + order - 1));
                std::vector<float> p(static_cast<std::size_t>(count)), q(static_cast<std::size_t>(count));
                scalar(p.data(), a.data(), x.data() + order - 1, count, order);
                chosen(q.data(), a.data(), x.data() + order - 1, count, order);
                ASSERT_EQ(p, q) << order << " " << count;
            }
        }
    }
};

TEST(SilkEncoderFloat, EveryVectorBodyMatchesItsScalarBody) {
    std::mt19937 rng(2025);
    // The two body lists are walked in step, giving the lambda a scalar and a chosen function of
    // the same type. A failed ASSERT leaves just the function it is in, and the trace names the
    // body concerned.
    for_each_silk_body(SILK_FLOAT_SCALAR_BODIES, SILK_FLOAT_BODIES, [&](const char* name, auto scalar, auto chosen) {
        SCOPED_TRACE(name);
        ASSERT_NE(chosen, nullptr);
        CompareSilkBodies{rng}(scalar, chosen);
    });
}

TEST(SilkEncoderFloat, BurgFindsAnAutoregressiveProcess) {
    // x[n] = 1.6 x[n-1] - 0.8 x[n-2] + noise, in four subframes.
    std::mt19937 rng(4);
    std::normal_distribution<float> g(0.0f, 100.0f);
    std::vector<float> x(4 * 200);
    float p1 = 0, p2 = 0;
    for (auto& v : x) {
        v = 1.6f * p1 - 0.8f * p2 + g(rng);
        // p2 must take the old p1 before p1 is overwritten, otherwise both would hold the newest
        // sample.
        p2 = p1;
        p1 = v;
    }
    float a[2];
    const float e = silk_burg_lpc(a, x.data(), 200, 4, 2.5e-5f, 2);
    EXPECT_NEAR(a[0], 1.6f, 0.05f);
    EXPECT_NEAR(a[1], -0.8f, 0.05f);
    // The returned energy is a sum over the 800 samples. Per sample it should come close to the
    // variance of the driving noise, 100 squared, here within 15 percent.
    EXPECT_NEAR(e / (4 * 200), 100.0f * 100.0f, 0.15f * 100.0f * 100.0f);

    const std::vector<float> silence(4 * 200, 0.0f);
    float z[16];
    // Silence must give a tiny positive energy near 1e-9 and a zero filter, even at order 16.
    EXPECT_NEAR(silk_burg_lpc(z, silence.data(), 200, 4, 2.5e-5f, 16), 1e-9f, 1e-12f);
    for (float v : z) EXPECT_EQ(v, 0.0f);
}

}  // namespace
