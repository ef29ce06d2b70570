/*
 * Checks the path from samples to prediction filter: the hybrid window turns 145 samples into lags
 * 0..30, and Levinson-Durbin turns lags into filter coefficients, reflection coefficients and a
 * residual error. The window keeps a decaying part of its lags in a state that must be initialised
 * before the first call and is updated by each successful one. Levinson-Durbin is tested on small
 * worked inputs and against a double-precision recursion, the window against direct sums, and the
 * last test chains the two over speech frames.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "primitives/float/float_prims.h"
#include "tests/support/support.h"

namespace {

// Preset for outputs, compared exactly to tell which entries a call wrote.
constexpr float UNTOUCHED = 42.0f;

// One input with its complete expected output: r holds at least order + 1 lags, a has order + 1
// entries and k has order entries.
struct LevinsonCase {
    const char* what;
    std::vector<float> r;
    std::int32_t order;
    PrimStatus status;
    std::vector<float> a;  // expected a[0..order], UNTOUCHED where not written
    std::vector<float> k;
    float err;
};

TEST(LevinsonDurbin, WorkedCases)
{
    const float U = UNTOUCHED;
    std::vector<float> ones(11, 1.0f);
    std::vector<float> delta(11, 0.0f);
    delta[0] = 1.0f;
    // For {2, 1}, k = -1 / 2 and the error is 2 * (1 - 0.25) = 1.5. For {1, 2, 4}, k = -2 makes
    // the error 1 * (1 - 4) = -3, which is replaced by 0.001; the second step then has 4 - 2 * 2 =
    // 0 to cancel, so its k is 0 and the error stays at 0.001.
    const LevinsonCase cases[] = {
        {"order one is never tested", {1.0f, 1.0f}, 1, PRIM_OK, {1, -1}, {-1}, 0.0f},
        {"order one", {2.0f, 1.0f}, 1, PRIM_OK, {1, -0.5f}, {-0.5f}, 1.5f},
        {"white", delta, 10, PRIM_OK, std::vector<float>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         std::vector<float>(10, 0.0f), 1.0f},
        {"stops at the stability limit", ones, 10, PRIM_WARN_OVERFLOW,
         {1, -1, U, U, U, U, U, U, U, U, U}, {-1, 1, U, U, U, U, U, U, U, U}, 0.001f},
        {"non-positive error goes on from the floor", {1.0f, 2.0f, 4.0f}, 2, PRIM_OK, {1, -2, 0},
         {-2, 0}, 0.001f},
    };
    for (const LevinsonCase& c : cases) {
        // Filling the outputs first shows where an early stop left off: in the all-ones case a[2]
        // onwards and k[2] onwards keep the preset.
        std::vector<float> a(c.order + 1, UNTOUCHED), k(c.order, UNTOUCHED);
        float err = UNTOUCHED;
        EXPECT_EQ(levinson_durbin_f32(c.r.data(), c.order, a.data(), k.data(), &err), c.status)
            << c.what;
        EXPECT_EQ(a, c.a) << c.what;
        EXPECT_EQ(k, c.k) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
    }
}

TEST(LevinsonDurbin, ArgumentChecksWriteNothing)
{
    const float r[3] = {1.0f, 0.5f, 0.25f};
    float a[3] = {UNTOUCHED, UNTOUCHED, UNTOUCHED}, k[2] = {UNTOUCHED, UNTOUCHED};
    float err = UNTOUCHED;
    EXPECT_EQ(levinson_durbin_f32(nullptr, 2, a, k, &err), PRIM_ERR_NULL);
    EXPECT_EQ(levinson_durbin_f32(r, 2, nullptr, k, &err), PRIM_ERR_NULL);
    EXPECT_EQ(levinson_durbin_f32(r, 2, a, nullptr, &err), PRIM_ERR_NULL);
    // The order is bad as well, and the null check takes precedence.
    EXPECT_EQ(levinson_durbin_f32(r, 0, a, k, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(levinson_durbin_f32(r, 0, a, k, &err), PRIM_ERR_SIZE);
    EXPECT_EQ(levinson_durbin_f32(r, -3, a, k, &err), PRIM_ERR_SIZE);
    EXPECT_EQ(a[0], UNTOUCHED);
    EXPECT_EQ(k[0], UNTOUCHED);
    EXPECT_EQ(err, UNTOUCHED);
}

// Textbook recursion in double.
std::vector<double> reference_levinson(const std::vector<double>& r, int order, double* err)
{
    std::vector<double> a(order + 1, 0.0);
    a[0] = 1.0;
    double e = r[0];
    for (int i = 1; i <= order; ++i) {
        double acc = 0;
        for (int j = 0; j < i; ++j)
            acc += a[j] * r[i - j];
        // Chosen so that the new filter cancels lag i. With r = {2, 1} the sum is 1 and e is 2, so
        // kc = -0.5 and e drops to 1.5.
        const double kc = -acc / e;
        // The update pairs a[j] with a[i - j], so it reads the old coefficients while writing to a
        // copy; done in place, later entries would use values already changed.
        std::vector<double> next = a;
        for (int j = 1; j < i; ++j)
            next[j] = a[j] + kc * a[i - j];
        next[i] = kc;
        a = next;
        e *= 1 - kc * kc;
    }
    *err = e;
    return a;
}

TEST(LevinsonDurbin, MatchesTheRecursionOnSpeech)
{
    const auto pcm = testsupport::speech_at(8000, 1.0);
    for (int order : {10, 30}) {
        for (std::size_t start = 0; start + 240 <= pcm.size(); start += 800) {
            std::vector<double> rd(order + 1);
            for (int k = 0; k <= order; ++k) {
                double s = 0;
                for (int n = k; n < 240; ++n) {
                    // Both factors carry the Hamming weight of their own sample, n and n - k, so
                    // this is the autocorrelation of the windowed frame.
                    const double w0 = 0.54 - 0.46 * std::cos(2 * M_PI * n / 239);
                    const double w1 = 0.54 - 0.46 * std::cos(2 * M_PI * (n - k) / 239);
                    s += pcm[start + n] * w0 * pcm[start + n - k] * w1;
                }
                // A lag window and a noise floor keep the problem well posed.
                rd[k] = s * std::exp(-0.5 * std::pow(2 * M_PI * 60 * k / 8000, 2));
            }
            // The added 1.0 keeps r[0] above zero even for an all-zero frame, where the recursion
            // would otherwise divide by zero.
            rd[0] = rd[0] * 1.0001 + 1.0;
            std::vector<float> r(rd.begin(), rd.end());
            // The reference takes the lags after rounding to float, so both solvers work on the
            // same input and the tolerance covers only the solving.
            std::vector<double> rf(r.begin(), r.end());
            double ref_err = 0;
            const std::vector<double> ref = reference_levinson(rf, order, &ref_err);
            std::vector<float> a(order + 1), k(order);
            float err = 0;
            ASSERT_EQ(levinson_durbin_f32(r.data(), order, a.data(), k.data(), &err), PRIM_OK);
            for (int i = 0; i <= order; ++i)
                ASSERT_NEAR(a[i], ref[i], 1e-3 * (1 + std::fabs(ref[i]))) << start << " " << i;
            EXPECT_NEAR(err, ref_err, 1e-3 * ref_err + 1e-3);
            // Reflection coefficients below 1 in magnitude mean a stable synthesis filter.
            for (float kk : k)
                EXPECT_LT(std::fabs(kk), 1.0f);
        }
    }
}

TEST(HybridWindow, SizeInitAndChecks)
{
    std::int32_t size = 0;
    ASSERT_EQ(hybrid_window_state_size_f32(&size), PRIM_OK);
    // 31 lags of 4 bytes each: the remembered lags are the whole state.
    EXPECT_EQ(size, 124);
    EXPECT_EQ(hybrid_window_state_size_f32(nullptr), PRIM_ERR_NULL);
    HybridWindowState state;
    for (float& v : state.r)
        v = UNTOUCHED;
    ASSERT_EQ(hybrid_window_init_f32(&state), PRIM_OK);
    for (float v : state.r)
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(hybrid_window_init_f32(nullptr), PRIM_ERR_NULL);
    // The sizes the window works on: 145 input samples and 31 output lags.
    float src[145] = {}, r[31];
    std::fill(r, r + 31, UNTOUCHED);
    EXPECT_EQ(hybrid_window_autocorr_f32(nullptr, r, &state), PRIM_ERR_NULL);
    EXPECT_EQ(hybrid_window_autocorr_f32(src, nullptr, &state), PRIM_ERR_NULL);
    EXPECT_EQ(hybrid_window_autocorr_f32(src, r, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(r[0], UNTOUCHED);
}

TEST(HybridWindow, FirstCallIsTheWindowedAutocorrelation)
{
    const auto pcm = testsupport::speech_at(8000, 0.1);
    std::vector<float> src(pcm.begin() + 300, pcm.begin() + 445);
    HybridWindowState state;
    ASSERT_EQ(hybrid_window_init_f32(&state), PRIM_OK);
    float r[31];
    ASSERT_EQ(hybrid_window_autocorr_f32(src.data(), r, &state), PRIM_OK);
    std::vector<double> ws(145);
    // The windowed samples keep single-precision rounding; only the sums below run in double.
    for (int n = 0; n < 145; ++n)
        ws[n] = static_cast<double>(static_cast<float>(src[n] * HYBRID_WINDOW[n]));
    for (int k = 0; k <= 30; ++k) {
        double full = 0, recursive = 0;
        // Starting at 30 keeps m - k inside the array up to lag 30. Samples 30..109, 80 of them,
        // go into the remembered part, while the last 35 count only towards the returned lags.
        for (int m = 30; m < 145; ++m) {
            full += ws[m] * ws[m - k];
            if (m < 110)
                recursive += ws[m] * ws[m - k];
        }
        EXPECT_NEAR(r[k], full, 1e-5 * std::fabs(full) + 1e-3) << k;
        EXPECT_NEAR(state.r[k], recursive, 1e-5 * std::fabs(recursive) + 1e-3) << k;
    }

    // Silence afterwards: only the decayed remembered part is left.
    const std::vector<float> before(state.r, state.r + 31);
    const std::vector<float> zeros(145, 0.0f);
    ASSERT_EQ(hybrid_window_autocorr_f32(zeros.data(), r, &state), PRIM_OK);
    for (int k = 0; k <= 30; ++k) {
        // The silent frame adds nothing, so state and output must both equal the old state times
        // the decay. The factor is 81/256, so the product is exact in long double and is rounded
        // once to float, which allows an exact comparison.
        const float decayed = static_cast<float>(before[k] * 0.31640625L);
        EXPECT_EQ(state.r[k], decayed) << k;
        EXPECT_EQ(r[k], decayed) << k;
    }
}

TEST(HybridWindow, BackwardAnalysisOfSpeechIsStable)
{
    // The decoder's use: one call per 80-sample frame over the last 145
    // samples, then an order-30 Levinson-Durbin.
    const auto pcm = testsupport::speech_at(8000, 1.0);
    std::vector<float> x(pcm.begin(), pcm.end());
    HybridWindowState state;
    ASSERT_EQ(hybrid_window_init_f32(&state), PRIM_OK);
    int solved = 0;
    // Each window moves on by 80 samples and overlaps the one before by 65, in step with the 80
    // samples that each call adds to the remembered part.
    for (std::size_t end = 145; end <= x.size(); end += 80) {
        float r[31];
        ASSERT_EQ(hybrid_window_autocorr_f32(x.data() + end - 145, r, &state), PRIM_OK);
        EXPECT_GE(r[0], 0.0f);
        for (int k = 1; k <= 30; ++k)
            EXPECT_LE(std::fabs(r[k]), r[0] * 1.0001f + 1e-3f);
        // Nearly silent frames are left out of the solving but have still updated the window
        // state.
        if (r[0] < 1.0f)
            continue;
        float a[31], kr[30], err = 0;
        const PrimStatus st = levinson_durbin_f32(r, 30, a, kr, &err);
        EXPECT_TRUE(st == PRIM_OK || st == PRIM_WARN_OVERFLOW);
        if (st == PRIM_OK) {
            EXPECT_GT(err, 0.0f);
            // Each step multiplies the error by 1 - k^2, which is at most 1, so the error cannot
            // rise above r[0].
            EXPECT_LE(err, r[0]);
            ++solved;
        }
    }
    // Skipped frames and overflow warnings pass the loop without being counted, so this makes sure
    // that enough frames were solved. For 8000 samples the loop makes 99 calls, so more than half
    // must succeed.
    EXPECT_GT(solved, 50);
}

}  // namespace
