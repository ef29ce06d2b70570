#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "primitives/float/bodies.h"
#include "primitives/float/cpu_control.h"
#include "primitives/float/float_prims.h"
#include "tests/support/support.h"

namespace {

std::vector<float> random_vector(std::size_t n, unsigned seed, float scale = 1.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-scale, scale);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(rng);
    return v;
}

TEST(SynthesisFilter, ArgumentChecksWriteNothing)
{
    const float a[31] = {1.0f};
    const float x[41] = {};
    const float mem[30] = {};
    std::vector<float> y(41, 5.0f);
    struct Case {
        std::int32_t order, n;
        PrimStatus status;
    };
    const Case cases[] = {{10, 41, PRIM_ERR_SIZE}, {31, 40, PRIM_ERR_SIZE}, {0, 40, PRIM_ERR_SIZE},
                          {10, 0, PRIM_ERR_SIZE}, {30, 1, PRIM_OK}};
    for (const Case& c : cases) {
        std::fill(y.begin(), y.end(), 5.0f);
        EXPECT_EQ(synthesis_filter_f32(a, c.order, x, y.data(), c.n, mem), c.status);
        if (c.status != PRIM_OK) {
            EXPECT_EQ(y, std::vector<float>(41, 5.0f));
        }
    }
    EXPECT_EQ(synthesis_filter_f32(nullptr, 10, x, y.data(), 40, mem), PRIM_ERR_NULL);
    EXPECT_EQ(synthesis_filter_f32(a, 10, nullptr, y.data(), 40, mem), PRIM_ERR_NULL);
    EXPECT_EQ(synthesis_filter_f32(a, 10, x, nullptr, 40, mem), PRIM_ERR_NULL);
    EXPECT_EQ(synthesis_filter_f32(a, 10, x, y.data(), 99, nullptr), PRIM_ERR_NULL);
}

TEST(SynthesisFilter, FirstOrderImpulse)
{
    const float a[2] = {1.0f, -0.5f};
    const float x[3] = {1, 0, 0};
    const float mem[1] = {0};
    float y[3];
    ASSERT_EQ(synthesis_filter_f32(a, 1, x, y, 3, mem), PRIM_OK);
    EXPECT_EQ(std::vector<float>(y, y + 3), (std::vector<float>{1.0f, 0.5f, 0.25f}));
    // The memory is history: mem[order-1] is the latest output.
    const float mem2[1] = {4.0f};
    ASSERT_EQ(synthesis_filter_f32(a, 1, x, y, 1, mem2), PRIM_OK);
    EXPECT_EQ(y[0], 3.0f);
}

// A speech-like order-10 filter from the decoder's own building blocks.
std::vector<float> speech_filter()
{
    const float lsf[10] = {0.25f, 0.45f, 0.8f, 1.2f, 1.45f, 1.8f, 2.1f, 2.35f, 2.7f, 2.95f};
    float lsp[10];
    lsf_to_lsp_f32(lsf, lsp, 10);
    std::vector<float> a(11);
    EXPECT_EQ(lsp_to_lpc_f32(lsp, a.data()), PRIM_OK);
    return a;
}

TEST(SynthesisFilter, InPlaceMatchesSeparateArrays)
{
    const std::vector<float> a = speech_filter();
    const std::vector<float> mem = random_vector(10, 3, 100.0f);
    std::vector<float> x = random_vector(40, 4, 1000.0f);
    std::vector<float> y(40);
    ASSERT_EQ(synthesis_filter_f32(a.data(), 10, x.data(), y.data(), 40, mem.data()), PRIM_OK);
    ASSERT_EQ(synthesis_filter_f32(a.data(), 10, x.data(), x.data(), 40, mem.data()), PRIM_OK);
    EXPECT_EQ(x, y);
}

// The recursion as written: every output rounded to float before it is fed back.
std::vector<float> reference_synthesis(const std::vector<float>& a, int order, const std::vector<float>& x,
                                       const std::vector<float>& mem)
{
    std::vector<float> out(mem.end() - order, mem.end());
    for (float v : x) {
        long double s = v;
        for (int k = 1; k <= order; ++k)
            s -= static_cast<long double>(a[k]) * out[out.size() - k];
        out.push_back(static_cast<float>(s));
    }
    return std::vector<float>(out.begin() + order, out.end());
}

// Values of widely spread magnitudes, so that sums in any other order than
// the one written round differently.
std::vector<float> spread_vector(std::size_t n, unsigned seed, int lowest, int highest)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(lowest, highest);
    std::vector<float> v(n);
    for (float& x : v)
        x = std::ldexp(mantissa(rng), exponent(rng));
    return v;
}

// The orders the codec runs have bodies of their own; every order and length
// gives what the recursion gives, bit for bit. Sums of terms this far apart
// round differently in any other order: the first output has x[0] cancel the
// newest-history term exactly, which leaves the small terms only when they
// come after it.
TEST(SynthesisFilter, EveryOrderAndLengthMatchesTheRecursion)
{
    for (int order : {1, 2, 9, 10, 11, 29, 30}) {
        // Taps below 1/32 in magnitude keep even order 30 stable.
        std::vector<float> a = spread_vector(31, 20 + order, -30, -5);
        a[0] = 1.0f;
        a[1] = 0.03125f;
        std::vector<float> mem = spread_vector(30, 40 + order, -40, -30);
        mem[29] = 0x1p45f;
        for (int n : {1, 7, 40}) {
            std::vector<float> x = spread_vector(n, 60 + n, -10, 12);
            x[0] = 0x1p40f;
            std::vector<float> y(n);
            ASSERT_EQ(synthesis_filter_f32(a.data(), order, x.data(), y.data(), n, mem.data() + 30 - order),
                      PRIM_OK);
            EXPECT_EQ(y, reference_synthesis(a, order, x, mem)) << "order " << order << " n " << n;
            if (order > 1) {
                EXPECT_NE(y[0], 0.0f);
            }
        }
    }
}

// The recursions of orders 10 and 30 take each output from a double sum
// where its error bound decides the rounded result. Whatever the data, alone
// or side by side, with flush-to-zero (as the converter runs) or without,
// the outputs are still the extended recursion's bit for bit: zeros of
// either sign, outputs decaying through the subnormals, an infinity and a
// NaN entering the recursion.
TEST(SynthesisFilter, ScreenedRecursionsKeepEveryBit)
{
    enum Kind { SPEECH, SIGNED_ZEROS, DECAYING, INFINITE, NOT_A_NUMBER };
    const auto bits_equal = [](const std::vector<float>& p, const std::vector<float>& q) {
        for (std::size_t i = 0; i < p.size(); ++i)
            if (std::memcmp(&p[i], &q[i], sizeof(float)) != 0 && !(p[i] != p[i] && q[i] != q[i]))
                return false;
        return true;
    };
    for (const int ftz : {0, 1}) {
        set_flush_to_zero(ftz, nullptr);
        for (const int order : {10, 30})
            for (const Kind kind : {SPEECH, SIGNED_ZEROS, DECAYING, INFINITE, NOT_A_NUMBER}) {
                // Small taps keep order 30 stable; a decaying filter of order 10.
                std::vector<float> a = random_vector(31, order + kind, order == 30 ? 0.03f : 0.3f);
                a[0] = 1.0f;
                std::vector<float> x = random_vector(40, 7 + kind, 3000.0f), mem = random_vector(30, 9, 3000.0f);
                if (kind == SIGNED_ZEROS) {
                    // Positive taps times +0 history leave a -0 input's sign.
                    for (float& v : a)
                        v = std::fabs(v);
                    std::fill(mem.begin(), mem.end(), 0.0f);
                    for (std::size_t j = 0; j < x.size(); ++j)
                        x[j] = j % 3 ? -0.0f : 0.0f;
                }
                if (kind == DECAYING) {
                    for (float& v : mem)
                        v = std::ldexp(v, -135);
                    std::fill(x.begin(), x.end(), 0.0f);
                    x[3] = 0x1p-140f;
                }
                if (kind == INFINITE)
                    x[20] = std::numeric_limits<float>::infinity();
                if (kind == NOT_A_NUMBER)
                    mem[29] = std::nanf("");
                const std::vector<float> want = reference_synthesis(a, order, x, mem);
                std::vector<float> y(40);
                ASSERT_EQ(synthesis_filter_f32(a.data(), order, x.data(), y.data(), 40, mem.data() + 30 - order),
                          PRIM_OK);
                ASSERT_TRUE(bits_equal(y, want)) << "order " << order << " kind " << kind << " ftz " << ftz;
                std::vector<float> y0(40), y1(40);
                const float* as[2] = {a.data(), a.data()};
                const float* xs[2] = {x.data(), x.data()};
                float* ys[2] = {y0.data(), y1.data()};
                const float* mems[2] = {mem.data() + 30 - order, mem.data() + 30 - order};
                ASSERT_EQ(synthesis_filter_pair_f32(as, order, xs, ys, 40, mems), PRIM_OK);
                ASSERT_TRUE(bits_equal(y0, want) && bits_equal(y1, want))
                    << "pair, order " << order << " kind " << kind << " ftz " << ftz;
            }
    }
    set_flush_to_zero(0, nullptr);
}

// Two filters side by side give what each gives alone, in place too.
TEST(SynthesisFilter, PairMatchesTwoSingleFilters)
{
    for (int order : {3, 10, 30}) {
        std::vector<float> a0 = spread_vector(31, 80 + order, -30, -5), a1 = spread_vector(31, 90 + order, -30, -5);
        a0[0] = a1[0] = 1.0f;
        a0[1] = 0.03125f;
        std::vector<float> mem0 = spread_vector(30, 100, -40, -30);
        const std::vector<float> mem1 = spread_vector(30, 101, -10, 12);
        mem0[29] = 0x1p45f;
        std::vector<float> x0 = spread_vector(40, 102, -10, 12);
        x0[0] = 0x1p40f;
        const std::vector<float> x1 = spread_vector(40, 103, -10, 12);
        for (int n : {1, 20, 40}) {
            std::vector<float> want0(n), want1(n);
            ASSERT_EQ(synthesis_filter_f32(a0.data(), order, x0.data(), want0.data(), n, mem0.data() + 30 - order),
                      PRIM_OK);
            ASSERT_EQ(synthesis_filter_f32(a1.data(), order, x1.data(), want1.data(), n, mem1.data() + 30 - order),
                      PRIM_OK);
            std::vector<float> y0(n), y1(x1.begin(), x1.begin() + n);
            const float* a[2] = {a0.data(), a1.data()};
            const float* x[2] = {x0.data(), y1.data()};
            float* y[2] = {y0.data(), y1.data()};
            const float* mem[2] = {mem0.data() + 30 - order, mem1.data() + 30 - order};
            ASSERT_EQ(synthesis_filter_pair_f32(a, order, x, y, n, mem), PRIM_OK);
            EXPECT_EQ(y0, want0) << "order " << order << " n " << n;
            EXPECT_EQ(y1, want1) << "order " << order << " n " << n;
        }
    }
    const float a[11] = {1.0f};
    const float x[40] = {};
    float y[40] = {};
    const float* as[2] = {a, a};
    const float* xs[2] = {x, x};
    float* ys[2] = {y, nullptr};
    float* ys_ok[2] = {y, y};
    const float* mems[2] = {x, x};
    EXPECT_EQ(synthesis_filter_pair_f32(as, 10, xs, ys, 40, mems), PRIM_ERR_NULL);
    EXPECT_EQ(synthesis_filter_pair_f32(as, 10, xs, ys_ok, 41, mems), PRIM_ERR_SIZE);
    EXPECT_EQ(synthesis_filter_pair_f32(as, 31, xs, ys_ok, 40, mems), PRIM_ERR_SIZE);
}

TEST(SynthesisFilter, InverseFilterGivesBackTheInput)
{
    // Synthesis 1/A(z) over speech subframes, then the FIR A(z) over the
    // output with its history: the excitation comes back.
    const std::vector<float> a = speech_filter();
    const auto pcm = testsupport::speech_at(8000, 0.1);
    std::vector<float> exc(pcm.begin(), pcm.end());
    std::vector<float> out(10 + exc.size(), 0.0f);  // 10 samples of zero history
    for (std::size_t s = 0; s + 40 <= exc.size(); s += 40) {
        ASSERT_EQ(synthesis_filter_f32(a.data(), 10, exc.data() + s, out.data() + 10 + s, 40,
                                       out.data() + s),
                  PRIM_OK);
    }
    for (std::size_t s = 0; s + 40 <= exc.size(); s += 40) {
        float back[40];
        ASSERT_EQ(convolve_biased_f32(a.data(), 11, out.data() + 10 + s, 50, back, 40, 10),
                  PRIM_OK);
        for (int j = 0; j < 40; ++j)
            ASSERT_NEAR(back[j], exc[s + j], 0.02 + 1e-4 * std::fabs(out[10 + s + j])) << s + j;
    }
}

TEST(PitchSharpen, ReadsSamplesUpdatedInTheSameCall)
{
    std::vector<float> code(40, 0.0f);
    code[1] = 1.0f;
    code[25] = -1.0f;
    // T = 20 over the last 20 samples reads the first 20.
    ASSERT_EQ(pitch_sharpen_f32(0.5f, 20, code.data() + 20, 20), PRIM_OK);
    EXPECT_EQ(code[21], 0.5f);
    EXPECT_EQ(code[25], -1.0f);
    // T = 5 over 40 samples: the pulse repeats with a decaying gain.
    std::vector<float> buf(45, 0.0f);
    buf[5] = 1.0f;
    ASSERT_EQ(pitch_sharpen_f32(0.5f, 5, buf.data() + 5, 40), PRIM_OK);
    EXPECT_EQ(buf[10], 0.5f);
    EXPECT_EQ(buf[15], 0.25f);
    EXPECT_EQ(buf[40], 1.0f / 128);
    EXPECT_EQ(pitch_sharpen_f32(0.5f, 5, nullptr, 4), PRIM_ERR_NULL);
    EXPECT_EQ(pitch_sharpen_f32(0.5f, 40, code.data(), 0), PRIM_ERR_SIZE);
}

TEST(Preemphasis, RunsBackwardsAndKeepsTheLastSample)
{
    float x[3] = {1.0f, 2.0f, 4.0f};
    float mem = 10.0f;
    ASSERT_EQ(preemphasis_f32(0.5f, x, 3, &mem), PRIM_OK);
    EXPECT_EQ(std::vector<float>(x, x + 3), (std::vector<float>{-4.0f, 1.5f, 3.0f}));
    EXPECT_EQ(mem, 4.0f);
    float one[1] = {2.0f};
    ASSERT_EQ(preemphasis_f32(0.25f, one, 1, &mem), PRIM_OK);
    EXPECT_EQ(one[0], 1.0f);
    EXPECT_EQ(mem, 2.0f);
    EXPECT_EQ(preemphasis_f32(0.25f, one, 0, &mem), PRIM_ERR_SIZE);
    EXPECT_EQ(preemphasis_f32(0.25f, one, 1, nullptr), PRIM_ERR_NULL);
}

TEST(GainControl, SmoothedGainPerSample)
{
    std::vector<float> x(40, 2.0f);
    float g = 1.0f;
    ASSERT_EQ(gain_control_f32(0.1f, 0.9f, x.data(), &g), PRIM_OK);
    long double ref = 1.0L;
    for (int i = 0; i < 40; ++i) {
        ref = 0.1f + 0.9f * ref;
        EXPECT_FLOAT_EQ(x[i], static_cast<float>(2.0L * ref)) << i;
    }
    EXPECT_FLOAT_EQ(g, static_cast<float>(ref));
    EXPECT_EQ(gain_control_f32(0.1f, 0.9f, nullptr, &g), PRIM_ERR_NULL);
    EXPECT_EQ(gain_control_f32(0.1f, 0.9f, x.data(), nullptr), PRIM_ERR_NULL);
}

TEST(WeightedSums, ResultsAndChecks)
{
    const std::vector<float> x = random_vector(40, 5), y = random_vector(40, 6);
    std::vector<float> z(40);
    ASSERT_EQ(weighted_sum_f32(x.data(), 0.75f, y.data(), -1.5f, z.data(), 40), PRIM_OK);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(z[i], static_cast<float>(0.75L * x[i] - 1.5L * y[i]));
    ASSERT_EQ(sub_scaled_40_f32(0.3f, x.data(), y.data(), z.data()), PRIM_OK);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(z[i], static_cast<float>(y[i] - static_cast<long double>(0.3f) * x[i]));
    EXPECT_EQ(weighted_sum_f32(x.data(), 1, y.data(), 1, z.data(), 0), PRIM_ERR_SIZE);
    EXPECT_EQ(weighted_sum_f32(x.data(), 1, nullptr, 1, z.data(), 4), PRIM_ERR_NULL);
    EXPECT_EQ(sub_scaled_40_f32(0.3f, x.data(), y.data(), nullptr), PRIM_ERR_NULL);
}

// Interpolation as printed: 10 taps on each side of the lag, phases in thirds.
std::vector<float> reference_acb(std::vector<float> buf, std::size_t at, int T, int f)
{
    const float* u = ACB_INTERP_FILTER;
    const int phase = f == 1 ? 2 : -f;
    const std::ptrdiff_t shift = f == 1 ? T + 1 : T;
    for (int j = 0; j < 40; ++j) {
        long double s = 0;
        for (int i = 0; i < 10; ++i) {
            const std::size_t older = at + j - shift - i;
            const std::size_t newer = at + j - shift + 1 + i;
            s += static_cast<long double>(buf[older]) * u[phase + 3 * i] +
                 static_cast<long double>(buf[newer]) * u[3 - phase + 3 * i];
        }
        buf[at + j] = static_cast<float>(s);
    }
    return std::vector<float>(buf.begin() + static_cast<std::ptrdiff_t>(at),
                              buf.begin() + static_cast<std::ptrdiff_t>(at) + 40);
}

TEST(AdaptiveCodebook, LagRangeAndFraction)
{
    std::vector<float> buf = random_vector(200, 8);
    const std::vector<float> keep = buf;
    struct Bad {
        std::int32_t T, f;
    };
    for (const Bad& b : {Bad{17, 0}, Bad{146, 0}, Bad{40, 2}, Bad{40, -2}}) {
        const PitchLag lag{b.T, b.f};
        EXPECT_EQ(adaptive_codebook_vector_f32(&lag, buf.data() + 156), PRIM_ERR_RANGE);
    }
    EXPECT_EQ(buf, keep);
    const PitchLag lag{40, 0};
    EXPECT_EQ(adaptive_codebook_vector_f32(nullptr, buf.data() + 156), PRIM_ERR_NULL);
    EXPECT_EQ(adaptive_codebook_vector_f32(&lag, nullptr), PRIM_ERR_NULL);
}

TEST(AdaptiveCodebook, ConstantHistoryGivesTheTapSum)
{
    const float c = 3.0f;
    std::vector<float> buf(200, c);
    const PitchLag lag{60, 0};
    ASSERT_EQ(adaptive_codebook_vector_f32(&lag, buf.data() + 160), PRIM_OK);
    long double taps = 0;
    for (int i = 0; i < 10; ++i)
        taps += static_cast<long double>(ACB_INTERP_FILTER[3 * i]) * c +
                static_cast<long double>(ACB_INTERP_FILTER[3 + 3 * i]) * c;
    for (int j = 0; j < 40; ++j)
        EXPECT_NEAR(buf[160 + j], static_cast<float>(taps), 1e-6) << j;
}

TEST(AdaptiveCodebook, MatchesTheInterpolationForEveryPhase)
{
    // Short lags continue periodically from samples written in the call.
    for (int T : {18, 20, 39, 49, 50, 77, 145}) {
        for (int f : {-1, 0, 1}) {
            const std::vector<float> start = random_vector(200, 100 + T, 1000.0f);
            std::vector<float> buf = start;
            const PitchLag lag{T, f};
            ASSERT_EQ(adaptive_codebook_vector_f32(&lag, buf.data() + 156), PRIM_OK);
            EXPECT_EQ(std::vector<float>(buf.begin() + 156, buf.begin() + 196),
                      reference_acb(start, 156, T, f))
                << T << " " << f;
            EXPECT_EQ(std::vector<float>(buf.begin(), buf.begin() + 156),
                      std::vector<float>(start.begin(), start.begin() + 156));
        }
    }
}

// The samples are first formed in double and taken from there where the
// error bound decides the rounded result: histories that cancel, that are
// subnormal, infinite or not numbers give the extended sums bit for bit,
// with flush-to-zero (as the converter runs) and without.
TEST(AdaptiveCodebook, ScreenedSamplesKeepEveryBit)
{
    std::mt19937 rng(11);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); };
    for (int kind = 0; kind < 5; ++kind)
        for (int T : {18, 41, 120}) {
            // Made before flush-to-zero is set, which would flush the
            // subnormal history itself.
            std::vector<float> start(200);
            for (std::size_t j = 0; j < start.size(); ++j) {
                switch (kind) {
                case 1: start[j] = (j % 2 ? -1024.0f : 1024.0f) + std::ldexp(gauss(rng), -12); break;
                case 2: start[j] = std::ldexp(gauss(rng), -130); break;
                default: start[j] = std::ldexp(gauss(rng), std::uniform_int_distribution<int>(-40, 40)(rng));
                }
            }
            if (kind == 3)
                start[150] = std::numeric_limits<float>::infinity();
            if (kind == 4)
                start[140] = std::nanf("");
            for (int f : {-1, 0, 1}) {
                const std::vector<float> want = reference_acb(start, 156, T, f);
                for (const int ftz : {0, 1}) {
                    set_flush_to_zero(ftz, nullptr);
                    std::vector<float> buf = start;
                    const PitchLag lag{T, f};
                    const PrimStatus status = adaptive_codebook_vector_f32(&lag, buf.data() + 156);
                    set_flush_to_zero(0, nullptr);
                    ASSERT_EQ(status, PRIM_OK);
                    for (int j = 0; j < 40; ++j)
                        ASSERT_TRUE(same(buf[156 + static_cast<std::size_t>(j)], want[static_cast<std::size_t>(j)]))
                            << "ftz " << ftz << " kind " << kind << " T " << T << " f " << f << " sample " << j;
                }
            }
        }
}

// The correlation of x with its past at lag l over n samples, in extended
// precision.
long double extended_corr(const float* x, int n, int l)
{
    long double c = 0;
    for (int j = 0; j < n; ++j)
        c += static_cast<long double>(x[j]) * x[j - l];
    return c;
}

// The lag search done one lag at a time in extended precision: the first lag
// of lo..hi-1 with the largest correlation, and that correlation.
struct ExtendedBest {
    long double corr = -3.4028235e38f;
    std::int32_t lag = 0;
};

ExtendedBest extended_lag_search(const float* x, int n, int lo, int hi)
{
    ExtendedBest best;
    for (int l = lo; l < hi; ++l) {
        const long double c = extended_corr(x, n, l);
        if (c > best.corr) {
            best.corr = c;
            best.lag = l;
        }
    }
    return best;
}

// Lags are searched four per pass; ranges of every remainder give what one
// lag at a time gives. The history alternates in sign so that at every lag
// the first two terms cancel, and the rest lie too far below them to count
// unless they come after both.
TEST(LagSearch, EveryRangeMatchesOneLagAtATime)
{
    std::vector<float> buf = spread_vector(200, 77, -60, -50);
    float* x = buf.data() + 150;
    x[0] = x[1] = 0x1p20f;
    for (int m = 1; m <= 30; ++m)
        x[-m] = m % 2 ? -0x1p20f : 0x1p20f;
    for (int lo : {3, 18}) {
        for (int count = 1; count <= 9; ++count) {
            const ExtendedBest best = extended_lag_search(x, 40, lo, lo + count);
            float max = 0;
            std::int32_t lag = -1;
            ASSERT_EQ(max_autocorr_lag_f32(x, 40, lo, lo + count, &max, &lag), PRIM_OK);
            EXPECT_EQ(lag, best.lag) << lo << " " << count;
            EXPECT_EQ(max, static_cast<float>(best.corr)) << lo << " " << count;
        }
    }
}

// The screen's bounds hold every extended correlation: on samples over many
// binades, with cancelling signs and subnormal products (kept, or flushed to
// zero as the converter has it), for the body in use.
TEST(LagSearch, ScreenBoundsHoldTheExtendedSums)
{
    std::mt19937 rng(9);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::uniform_int_distribution<int> binade(-75, 40);
    int tight = 0;
    struct Restore {
        std::uint32_t mxcsr = mxcsr_get();
        ~Restore() { mxcsr_load(mxcsr); }
    } restore;
    for (int trial = 0; trial < 300; ++trial) {
        set_flush_to_zero(trial % 2, nullptr);
        std::vector<float> buf(240);
        for (std::size_t i = 0; i < buf.size(); ++i)
            buf[i] = trial % 3 == 0 ? std::ldexp(gauss(rng), binade(rng))
                     : trial % 3 == 1 ? (i % 2 ? -1.0f : 1.0f) * (1000.0f + gauss(rng))
                                      : std::ldexp(gauss(rng), -70);
        const float* x = buf.data() + 150;
        const int n = trial % 4 < 2 ? 80 : 40;
        float lower[64], upper[64];
        FLOAT_BODIES.lag_screen(x, n, 20, 64, lower, upper);
        for (int i = 0; i < 64; ++i) {
            const long double c = extended_corr(x, n, 20 + i);
            ASSERT_LE(lower[i], c) << "trial " << trial << " lag " << 20 + i;
            ASSERT_GE(upper[i], c) << "trial " << trial << " lag " << 20 + i;
            tight += upper[i] - lower[i] < 1e-4 * std::fabs(c);
        }
    }
    EXPECT_GT(tight, 5000);
}

// With the screen, long searches still give the first lag of largest
// extended correlation: exact ties (a constant signal), ties broken by
// single units in the last place, periods whose multiples nearly tie, and a
// NaN that leaves its lags out.
TEST(LagSearch, ScreenedSearchesMatchTheFullSearch)
{
    std::mt19937 rng(10);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<float> buf(300);
        const int period = 20 + trial % 37;
        for (std::size_t i = 0; i < buf.size(); ++i) {
            switch (trial % 4) {
            case 0: buf[i] = 3.0f; break;
            case 1: buf[i] = std::nextafter(3.0f, gauss(rng) > 0 ? 4.0f : 2.0f); break;
            case 2: buf[i] = std::sin(6.2831853f * static_cast<float>(i) / period) * 1000.0f + gauss(rng) * 1e-3f; break;
            default: buf[i] = gauss(rng) * 100.0f; break;
            }
        }
        if (trial % 10 == 9)
            buf[140] = std::nanf("");
        const float* x = buf.data() + 160;
        for (const auto& [lo, hi] : {std::pair{20, 40}, std::pair{40, 80}, std::pair{80, 144}, std::pair{3, 160}}) {
            const ExtendedBest best = extended_lag_search(x, 80, lo, hi);
            float max = 0;
            std::int32_t lag = -1;
            ASSERT_EQ(max_autocorr_lag_f32(x, 80, lo, hi, &max, &lag), PRIM_OK);
            ASSERT_EQ(lag, best.lag) << "trial " << trial << " range " << lo << ".." << hi;
            ASSERT_EQ(max, static_cast<float>(best.corr)) << "trial " << trial << " range " << lo << ".." << hi;
        }
    }
}

// The phase screen's bounds hold the extended values they bound: u rounded
// to float from its extended sum, its energy over 1..39 and its
// correlations with r, all as doubles. Signals over many binades, with
// cancelling taps and subnormal products, with and without flush-to-zero.
TEST(PhaseBounds, HoldTheExtendedValues)
{
    std::mt19937 rng(12);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::uniform_int_distribution<int> binade(-75, 30);
    struct Restore {
        std::uint32_t mxcsr = mxcsr_get();
        ~Restore() { mxcsr_load(mxcsr); }
    } restore;
    int tight = 0;
    for (int trial = 0; trial < 400; ++trial) {
        set_flush_to_zero(trial % 2, nullptr);
        float taps[7][4];
        for (auto& f : taps)
            for (float& v : f)
                v = gauss(rng);
        if (trial % 5 == 0)
            taps[3][2] = -taps[3][1];  // two taps that cancel on a flat signal
        std::vector<float> buf(60), r(40);
        for (std::size_t i = 0; i < buf.size(); ++i)
            buf[i] = trial % 4 == 0   ? std::ldexp(gauss(rng), binade(rng))
                     : trial % 4 == 1 ? 500.0f
                     : trial % 4 == 2 ? std::ldexp(gauss(rng), -72)
                                      : 1000.0f * gauss(rng);
        for (float& v : r)
            v = trial % 3 ? 1000.0f * gauss(rng) : std::ldexp(gauss(rng), binade(rng));
        const float* x = buf.data() + 8;
        PhaseBounds b[7];
        ASSERT_EQ(phase_bounds_f32(r.data(), x, taps, 7, b), 1) << "trial " << trial;
        for (int p = 0; p < 7; ++p) {
            float u[41];
            for (int j = 0; j <= 40; ++j) {
                long double s = 0;
                for (int v = 0; v < 4; ++v)
                    s += static_cast<long double>(taps[p][v]) * x[j - v];
                u[j] = static_cast<float>(s);
            }
            long double e = 0, n0 = 0, n1 = 0;
            for (int i = 1; i <= 39; ++i)
                e += static_cast<long double>(u[i]) * u[i];
            for (int i = 0; i < 40; ++i) {
                n0 += static_cast<long double>(r[i]) * u[i];
                n1 += static_cast<long double>(r[i]) * u[i + 1];
            }
            ASSERT_LE(b[p].e_lo, static_cast<double>(e)) << "trial " << trial << " phase " << p;
            ASSERT_LE(b[p].u0_lo, std::fabs(u[0])) << "trial " << trial << " phase " << p;
            ASSERT_LE(b[p].u40_lo, std::fabs(u[40])) << "trial " << trial << " phase " << p;
            ASSERT_GE(b[p].num_hi[0], static_cast<double>(n0)) << "trial " << trial << " phase " << p;
            ASSERT_GE(b[p].num_hi[1], static_cast<double>(n1)) << "trial " << trial << " phase " << p;
            tight += b[p].e_lo > 0.999 * static_cast<double>(e);
        }
    }
    EXPECT_GT(tight, 300);
    // Inputs it cannot bound, and arguments it refuses.
    std::vector<float> buf(60, 1.0f), r(40, 1.0f);
    const float taps[1][4] = {{1.0f, 0.0f, 0.0f, 0.0f}};
    PhaseBounds b[7];
    buf[20] = std::nanf("");
    EXPECT_EQ(phase_bounds_f32(r.data(), buf.data() + 8, taps, 1, b), 0);
    buf[20] = 1.0f;
    EXPECT_EQ(phase_bounds_f32(r.data(), buf.data() + 8, taps, 0, b), 0);
    EXPECT_EQ(phase_bounds_f32(nullptr, buf.data() + 8, taps, 1, b), 0);
    EXPECT_EQ(phase_bounds_f32(r.data(), buf.data() + 8, taps, 1, b), 1);
}

TEST(LagSearch, TiesAndRanges)
{
    // x repeats with period 4 and 8 alike: lags 4 and 8 tie.
    std::vector<float> buf(40);
    for (std::size_t i = 0; i < buf.size(); ++i)
        buf[i] = (i % 4 == 0) ? 1.0f : 0.0f;
    float max = 0;
    std::int32_t lag = -1;
    ASSERT_EQ(max_autocorr_lag_f32(buf.data() + 16, 16, 3, 9, &max, &lag), PRIM_OK);
    EXPECT_EQ(lag, 4);  // the smaller lag wins
    EXPECT_EQ(max, 4.0f);
    ASSERT_EQ(max_autocorr_lag_f32(buf.data() + 16, 16, 9, 9, &max, &lag), PRIM_OK);
    EXPECT_EQ(lag, 0);
    EXPECT_EQ(max, -3.4028235e38f);

    double dmax = 0;
    ASSERT_EQ(max_cross_corr_lag_f32(buf.data(), buf.data(), 16, 8, &dmax, &lag), PRIM_OK);
    EXPECT_EQ(lag, 8);  // the larger lag wins
    EXPECT_EQ(dmax, 4.0);
    const float x[2] = {1.0f, -1.0f};
    const float y[2] = {-5.0f, 5.0f};
    ASSERT_EQ(max_cross_corr_lag_f32(x, y, 2, 0, &dmax, &lag), PRIM_OK);
    EXPECT_EQ(lag, 0);
    EXPECT_EQ(dmax, -10.0);

    EXPECT_EQ(max_cross_corr_lag_f32(x, y, 0, -1, &dmax, &lag), PRIM_ERR_SIZE);
    EXPECT_EQ(max_cross_corr_lag_f32(x, y, 2, -1, &dmax, &lag), PRIM_ERR_BAD_ARG);
    EXPECT_EQ(max_cross_corr_lag_f32(x, y, 2, 0, nullptr, &lag), PRIM_ERR_NULL);
    EXPECT_EQ(max_autocorr_lag_f32(buf.data() + 16, 0, 3, 9, &max, &lag), PRIM_ERR_SIZE);
    EXPECT_EQ(max_autocorr_lag_f32(buf.data() + 16, 16, 3, 9, &max, nullptr), PRIM_ERR_NULL);
}

}  // namespace
