// Auto- and cross-correlation, direct and through the FFT.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "primitives/float/cpu_control.h"
#include "primitives/float/float_prims.h"

namespace {

using Vec = std::vector<float>;

Vec random_vector(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
    Vec v(n);
    for (float& x : v)
        x = u(rng);
    return v;
}

// The sum the direct path forms: ascending in extended precision, rounded
// once.
float cross_sum(const Vec& a, const Vec& b, long lag)
{
    long double s = 0;
    for (long n = 0; n < static_cast<long>(a.size()); ++n)
        if (n + lag >= 0 && n + lag < static_cast<long>(b.size()))
            s += static_cast<long double>(a[n]) * b[n + lag];
    return static_cast<float>(s);
}

double energy(const Vec& v)
{
    double e = 0;
    for (float x : v)
        e += static_cast<double>(x) * x;
    return e;
}

TEST(Autocorrelation, DirectBelow600LagsFftFrom600)
{
    // min(len, lags) decides: below 600 the sums are the direct ones exactly;
    // from 600 on they come through the FFT within its rounding.
    struct Case {
        std::int32_t len, lags;
        bool fft;
    };
    const Case cases[] = {{599, 599, false}, {600, 600, true}, {1000, 599, false}, {1000, 600, true},
                          {600, 2000, true}, {13, 40, false},  {240, 13, false},   {4097, 650, true}};
    for (const Case& c : cases) {
        const Vec x = random_vector(c.len, c.len + c.lags);
        Vec r(c.lags, 7.0f);
        ASSERT_EQ(autocorrelation_f32(x.data(), c.len, r.data(), c.lags), PRIM_OK);
        const double tolerance = 2e-6 * energy(x);
        int inexact = 0;
        for (std::int32_t k = 0; k < c.lags; ++k) {
            const float want = k < c.len ? cross_sum(x, x, k) : 0.0f;
            inexact += r[k] != want;
            if (c.fft && k < c.len)
                ASSERT_NEAR(r[k], want, tolerance) << c.len << " " << c.lags << " " << k;
            else
                ASSERT_EQ(r[k], want) << c.len << " " << c.lags << " " << k;
        }
        // The transform's rounding shows that it ran.
        EXPECT_EQ(inexact > 0, c.fft) << c.len << " " << c.lags;
    }
}

TEST(Autocorrelation, ArgumentChecks)
{
    float x[4] = {1, 2, 3, 4}, r[4] = {9, 9, 9, 9};
    EXPECT_EQ(autocorrelation_f32(nullptr, 4, r, 4), PRIM_ERR_NULL);
    EXPECT_EQ(autocorrelation_f32(x, 4, nullptr, 4), PRIM_ERR_NULL);
    EXPECT_EQ(autocorrelation_f32(x, 0, r, 4), PRIM_ERR_SIZE);
    EXPECT_EQ(autocorrelation_f32(x, 4, r, -1), PRIM_ERR_SIZE);
    EXPECT_EQ(r[0], 9.0f);
}

TEST(CrossCorrelation, DirectAndFftAgreeAroundTheSwitch)
{
    // The FFT runs when trunc(lags * shorter / longer) reaches 384.
    struct Case {
        std::int32_t len1, len2, dstLen, lowLag;
        bool fft;
    };
    const Case cases[] = {
        {384, 384, 384, 0, true},      {383, 383, 383, 0, false},     {384, 384, 383, 0, false},
        {800, 1000, 480, -200, true},  {800, 1000, 479, -200, false}, {1000, 800, 480, 100, true},
        {40, 40, 40, 0, false},        {100, 2000, 2200, -150, false}, {2000, 1700, 3000, -1500, true},
        {500, 2000, 2600, -600, true},
    };
    for (const Case& c : cases) {
        const Vec a = random_vector(c.len1, 3 * c.len1 + c.dstLen), b = random_vector(c.len2, c.len2);
        Vec r(c.dstLen, 7.0f);
        ASSERT_EQ(cross_correlation_f32(a.data(), c.len1, b.data(), c.len2, r.data(), c.dstLen, c.lowLag),
                  PRIM_OK);
        const double tolerance = 2e-6 * std::sqrt(energy(a) * energy(b));
        int inexact = 0;
        for (std::int32_t i = 0; i < c.dstLen; ++i) {
            const long lag = static_cast<long>(c.lowLag) + i;
            const bool overlap = lag > -c.len1 && lag < c.len2;
            const float want = cross_sum(a, b, lag);
            inexact += r[i] != want;
            if (c.fft && overlap)
                ASSERT_NEAR(r[i], want, tolerance) << c.len1 << " " << c.len2 << " " << lag;
            else
                ASSERT_EQ(r[i], want) << c.len1 << " " << c.len2 << " " << lag;
        }
        EXPECT_EQ(inexact > 0, c.fft) << c.len1 << " " << c.len2 << " " << c.dstLen;
    }
}

// The direct sums run several lags per pass; each stays in ascending order.
// At every lag the first two terms cancel and the rest lie too far below
// them to count unless they come after both.
TEST(CrossCorrelation, DirectSumsKeepTheirOrder)
{
    for (const std::int32_t len : {40, 37}) {
        Vec a(len), b(len + 3);
        std::mt19937 rng(len);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (float& x : a)
            x = std::ldexp(u(rng), -50);
        for (std::size_t n = 0; n < b.size(); ++n)
            b[n] = n % 2 ? -0x1p20f : 0x1p20f;
        a[0] = a[1] = 0x1p20f;
        for (const std::int32_t low : {0, -2}) {
            Vec r(len, 7.0f);
            ASSERT_EQ(cross_correlation_f32(a.data(), len, b.data(), len + 3, r.data(), len, low), PRIM_OK);
            for (std::int32_t i = 0; i < len; ++i)
                ASSERT_EQ(r[i], cross_sum(a, b, low + i)) << len << " " << low + i;
            EXPECT_NE(r[-low], 0.0f);
        }
    }
}

TEST(CrossCorrelation, LagsWithoutOverlapAreZero)
{
    const Vec a = {1, 2, 3}, b = {4, 5};
    Vec r(8, 9.0f);
    // From lag -3: the first has no overlap, then lags -2..1 overlap, then
    // lags 2.. lie past b.
    ASSERT_EQ(cross_correlation_f32(a.data(), 3, b.data(), 2, r.data(), 8, -3), PRIM_OK);
    EXPECT_EQ(r, (Vec{0, 3 * 4, 2 * 4 + 3 * 5, 1 * 4 + 2 * 5, 1 * 5, 0, 0, 0}));
    // A window wholly above len2 - 1, or wholly below 1 - len1.
    r.assign(8, 9.0f);
    ASSERT_EQ(cross_correlation_f32(a.data(), 3, b.data(), 2, r.data(), 8, 2), PRIM_OK);
    EXPECT_EQ(r, Vec(8, 0.0f));
    r.assign(8, 9.0f);
    ASSERT_EQ(cross_correlation_f32(a.data(), 3, b.data(), 2, r.data(), 8, -100), PRIM_OK);
    EXPECT_EQ(r, Vec(8, 0.0f));
    // The extremes of the lag range do not overflow.
    r.assign(8, 9.0f);
    ASSERT_EQ(cross_correlation_f32(a.data(), 3, b.data(), 2, r.data(), 8, INT32_MIN), PRIM_OK);
    EXPECT_EQ(r, Vec(8, 0.0f));
    r.assign(8, 9.0f);
    ASSERT_EQ(cross_correlation_f32(a.data(), 3, b.data(), 2, r.data(), 8, INT32_MAX - 3), PRIM_OK);
    EXPECT_EQ(r, Vec(8, 0.0f));
    float one = 0;
    const float x = 3, y = -2;
    ASSERT_EQ(cross_correlation_f32(&x, 1, &y, 1, &one, 1, 0), PRIM_OK);
    EXPECT_EQ(one, -6.0f);
}

// The direct sums are first formed in double and taken from there where
// their error bound decides the rounded result (the rest in extended
// precision): every kind of data must still give the extended sums bit for
// bit, with flush-to-zero (as the converter runs) and without.
TEST(DirectSums, ScreenedSumsEqualTheExtendedOnes)
{
    enum Kind { WIDE, CANCELLING, SUBNORMAL, INFINITE, NOT_A_NUMBER };
    const auto make = [](Kind kind, std::size_t n, std::mt19937& rng) {
        std::normal_distribution<float> gauss(0.0f, 1.0f);
        std::uniform_int_distribution<int> binade(-40, 40);
        Vec v(n);
        for (std::size_t j = 0; j < n; ++j) {
            switch (kind) {
            case CANCELLING: v[j] = (j % 2 ? -1024.0f : 1024.0f) + std::ldexp(gauss(rng), -12); break;
            case SUBNORMAL: v[j] = std::ldexp(gauss(rng), -70); break;
            default: v[j] = std::ldexp(gauss(rng), binade(rng)); break;
            }
        }
        if (kind == INFINITE)
            v[n / 2] = -std::numeric_limits<float>::infinity();
        if (kind == NOT_A_NUMBER)
            v[n / 3] = std::nanf("");
        return v;
    };
    const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); };
    std::mt19937 rng(5);
    for (const int ftz : {0, 1}) {
        set_flush_to_zero(ftz, nullptr);
        for (const Kind kind : {WIDE, CANCELLING, SUBNORMAL, INFINITE, NOT_A_NUMBER})
            for (int trial = 0; trial < 4; ++trial) {
                const Vec x = make(kind, 240, rng), h = make(trial % 2 ? kind : WIDE, 40, rng);
                Vec r(11);
                ASSERT_EQ(autocorrelation_f32(x.data(), 240, r.data(), 11), PRIM_OK);
                for (int k = 0; k < 11; ++k)
                    ASSERT_TRUE(same(r[k], cross_sum(x, x, k))) << kind << " " << ftz << " lag " << k;
                const Vec x40(x.begin(), x.begin() + 40);
                Vec c(40);
                ASSERT_EQ(cross_correlation_f32(h.data(), 40, x40.data(), 40, c.data(), 40, 0), PRIM_OK);
                for (int k = 0; k < 40; ++k)
                    ASSERT_TRUE(same(c[k], cross_sum(h, x40, k))) << kind << " " << ftz << " lag " << k;
                // 31 taps over 30 samples of history and 80 outputs.
                Vec y(80);
                ASSERT_EQ(convolve_biased_f32(h.data(), 31, x.data() + 30, 110, y.data(), 80, 30), PRIM_OK);
                for (int u = 0; u < 80; ++u) {
                    long double acc = 0;
                    for (int v = 0; v < 31; ++v)
                        acc += static_cast<long double>(h[v]) * x[30 + u - v];
                    ASSERT_TRUE(same(y[u], static_cast<float>(acc))) << kind << " " << ftz << " output " << u;
                }
            }
    }
    set_flush_to_zero(0, nullptr);
}

TEST(CrossCorrelation, ArgumentChecks)
{
    float a[2] = {1, 2}, r[2] = {9, 9};
    EXPECT_EQ(cross_correlation_f32(nullptr, 2, a, 2, r, 2, 0), PRIM_ERR_NULL);
    EXPECT_EQ(cross_correlation_f32(a, 2, a, 2, nullptr, 2, 0), PRIM_ERR_NULL);
    EXPECT_EQ(cross_correlation_f32(a, 0, a, 2, r, 2, 0), PRIM_ERR_SIZE);
    EXPECT_EQ(cross_correlation_f32(a, 2, a, -2, r, 2, 0), PRIM_ERR_SIZE);
    EXPECT_EQ(cross_correlation_f32(a, 2, a, 2, r, 0, 0), PRIM_ERR_SIZE);
    EXPECT_EQ(r[0], 9.0f);
}

}  // namespace
