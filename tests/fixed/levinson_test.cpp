#include "primitives/fixed/fixed_prims.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;

struct Levinson {
    V lpc = V(10, 99);
    std::uint16_t history = 0;
    std::int16_t error = 0;
    PrimStatus status = 0;
};

Levinson run(const V& r, std::uint16_t history = 0)
{
    Levinson out;
    out.history = history;
    out.status = levinson_durbin_i16(r.data(), &out.history, &out.error, out.lpc.data());
    return out;
}

TEST(Levinson, ChecksPointersInOrder)
{
    V r(11, 0), lpc(10, 9);
    std::uint16_t h = 0;
    std::int16_t e = 0;
    EXPECT_EQ(levinson_durbin_i16(nullptr, &h, &e, lpc.data()), PRIM_ERR_NULL);
    EXPECT_EQ(levinson_durbin_i16(r.data(), nullptr, &e, lpc.data()), PRIM_ERR_NULL);
    EXPECT_EQ(lpc, V(10, 9));
}

TEST(Levinson, StopsAndRecordsItInTheHistory)
{
    struct Case {
        V r;
        std::uint16_t history_in, history_out;
        std::int16_t error;
    };
    const Case cases[] = {
        // r[1] = r[0]: stop at step 0, one set bit (bit 15 drops out).
        {{20000, 20000, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x8001, 0x0003, 20000},
        // White: k = 0 at every step and a history bit of 0.
        {{20000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x0001, 0x0002, 20000},
        // Step-1 coefficients of 31130 and 31131 (0.95 in Q15 is the
        // boundary); either predictor already explains lag 4, so the
        // recursion then stops at step 3 and adds a 1.
        {{32767, 0, -31130, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0x0001, 3193},
        {{32767, 0, -31131, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0x0003, 3191},
        // A stop at step 3 after a step-1 coefficient of 0: bits 0 then 1.
        {{32767, 0, 0, 0, 32767, 0, 0, 0, 0, 0, 0}, 0, 0x0001, 32767},
    };
    for (const Case& c : cases) {
        const Levinson out = run(c.r, c.history_in);
        ASSERT_EQ(out.status, PRIM_OK);
        EXPECT_EQ(out.history, c.history_out) << c.r[1] << " " << c.r[2] << " " << c.r[4];
        EXPECT_EQ(out.error, c.error) << c.r[1] << " " << c.r[2] << " " << c.r[4];
    }
    EXPECT_EQ(run(cases[0].r).lpc, V(10, 0));
    EXPECT_EQ(run(cases[1].r).lpc, V(10, 0));
    EXPECT_EQ(run(cases[4].r).lpc, V(10, 0));
    const Levinson strong = run(cases[3].r);
    EXPECT_EQ(strong.lpc, (V{0, (2 - 31131) >> 2, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Levinson, ZeroEnergyStopsInsteadOfDividing)
{
    // The accumulator -2^31 passes the magnitude test; the error energy of 0
    // (or below) must stop the recursion before the division.
    for (const std::int16_t r0 : {0, -5}) {
        const Levinson out = run({r0, -32768, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(out.status, PRIM_OK);
        EXPECT_EQ(out.lpc, V(10, 0));
        EXPECT_EQ(out.error, r0);
        EXPECT_EQ(out.history, 1);
    }
}

// Levinson-Durbin in double precision for comparison.
std::array<double, 10> reference_lpc(const V& r)
{
    std::array<double, 11> a{};
    double E = r[0];
    for (int i = 1; i <= 10; ++i) {
        double acc = r[static_cast<std::size_t>(i)];
        for (int j = 1; j < i; ++j)
            acc -= a[static_cast<std::size_t>(j)] * r[static_cast<std::size_t>(i - j)];
        const double k = acc / E;
        std::array<double, 11> next = a;
        next[static_cast<std::size_t>(i)] = k;
        for (int j = 1; j < i; ++j)
            next[static_cast<std::size_t>(j)] = a[static_cast<std::size_t>(j)] - k * a[static_cast<std::size_t>(i - j)];
        a = next;
        E *= 1 - k * k;
    }
    std::array<double, 10> out{};
    for (int k = 0; k < 10; ++k)
        out[static_cast<std::size_t>(k)] = a[static_cast<std::size_t>(k + 1)];
    return out;
}

TEST(Levinson, MatchesDoublePrecisionOnVoicedAutocorrelation)
{
    std::mt19937 rng(8);
    std::normal_distribution<double> noise(0, 300);
    V x(180);
    for (int t = 0; t < 180; ++t)
        x[static_cast<std::size_t>(t)] = static_cast<std::int16_t>(
            std::lround(6000 * std::sin(0.3 * t) + 3000 * std::sin(1.1 * t + 1) + 1500 * std::sin(2.2 * t) + noise(rng)));
    V r(11);
    std::int16_t exponent = 0;
    ASSERT_EQ(windowed_autocorrelation_i16(x.data(), &exponent, r.data()), PRIM_OK);
    const Levinson out = run(r);
    const auto ref = reference_lpc(r);
    for (std::size_t k = 0; k < 10; ++k)
        EXPECT_NEAR(out.lpc[k] / 8192.0, ref[k], 0.01) << k;
    EXPECT_GT(out.error, 0);
    EXPECT_LT(out.error, r[0] / 4);
}

TEST(LpcToLsp, FlatFilterGivesEvenlySpacedFrequencies)
{
    const V lpc(10, 0), prev(10, 1234);
    V lsp(10);
    ASSERT_EQ(lpc_to_lsp_i16(lpc.data(), prev.data(), lsp.data()), PRIM_OK);
    for (int m = 1; m <= 10; ++m)
        EXPECT_NEAR(lsp[static_cast<std::size_t>(m - 1)], std::lround(32768.0 * m / 11), 1) << m;
    V same(lpc);
    EXPECT_EQ(lpc_to_lsp_roots_i16(same.data(), same.data()), 0);  // lsp may be the lpc array
    EXPECT_EQ(same, lsp);
}

TEST(LpcToLsp, RoundTripsThroughTheDecoderConversion)
{
    // A stable filter from reflection coefficients, to LSP and back.
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> refl(-0.8, 0.8);
    for (int trial = 0; trial < 20; ++trial) {
        std::array<double, 11> a{};
        for (int i = 1; i <= 10; ++i) {
            const double k = refl(rng);
            std::array<double, 11> next = a;
            next[static_cast<std::size_t>(i)] = k;
            for (int j = 1; j < i; ++j)
                next[static_cast<std::size_t>(j)] = a[static_cast<std::size_t>(j)] - k * a[static_cast<std::size_t>(i - j)];
            a = next;
        }
        V lpc(10);
        bool fits = true;
        for (std::size_t k = 0; k < 10; ++k) {
            fits &= std::abs(a[k + 1]) < 3.9;
            lpc[k] = static_cast<std::int16_t>(std::lround(8192 * a[k + 1]));
        }
        if (!fits)
            continue;
        const V prev(10, 0);
        V lsp(10), back(10);
        ASSERT_EQ(lpc_to_lsp_i16(lpc.data(), prev.data(), lsp.data()), PRIM_OK);
        ASSERT_NE(lsp, prev) << trial;
        for (int k = 1; k < 10; ++k)
            ASSERT_GT(lsp[static_cast<std::size_t>(k)], lsp[static_cast<std::size_t>(k - 1)]);
        ASSERT_EQ(lsp_to_lpc_i16(lsp.data(), back.data()), PRIM_OK);
        double power = 1;
        for (std::size_t k = 0; k < 10; ++k) {
            power *= 0.994;  // the conversion expands the bandwidth first
            EXPECT_NEAR(back[k] / 8192.0, a[k + 1] * power, 0.02) << trial << " " << k;
        }
    }
}

TEST(LpcToLsp, FallsBackToThePreviousVector)
{
    const V lpc(10, 32767), prev{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000};
    V lsp(10);
    ASSERT_EQ(lpc_to_lsp_i16(lpc.data(), prev.data(), lsp.data()), PRIM_OK);
    EXPECT_EQ(lsp, prev);
}

// Scaled cosine-series words (cp0, cq0, ..., cp5, cq5) of the polynomials
// whose roots are the given grid positions (pi g / 256), P taking the roots
// in the even places and Q those in the odd places.
V polynomial_words(const std::array<double, 10>& grid)
{
    std::array<std::array<double, 6>, 2> C{};
    for (int which = 0; which < 2; ++which) {
        std::array<double, 7> c{};
        c[0] = 1;  // Chebyshev coefficients, T_0 first
        for (int r = which; r < 10; r += 2) {
            const double x0 = std::cos(M_PI * grid[static_cast<std::size_t>(r)] / 256);
            std::array<double, 7> next{};
            for (std::size_t k = 0; k < 6; ++k) {
                // x T_k = (T_{k+1} + T_{|k-1|}) / 2, x T_0 = T_1
                if (k == 0) {
                    next[1] += c[0];
                } else {
                    next[k + 1] += c[k] / 2;
                    next[k - 1] += c[k] / 2;
                }
                next[k] -= x0 * c[k];
            }
            c = next;
        }
        for (std::size_t k = 0; k < 6; ++k)
            C[static_cast<std::size_t>(which)][k] = c[k];
    }
    double peak = 0;
    for (const auto& row : C)
        for (const double v : row)
            peak = std::max(peak, std::abs(v));
    V words(12);
    for (std::size_t m = 0; m < 6; ++m)
        for (std::size_t which = 0; which < 2; ++which)
            words[2 * m + which] = static_cast<std::int16_t>(std::lround(16000 * C[which][5 - m] / peak));
    return words;
}

TEST(LpcToLsp, FineSearchFindsARootInTheLastInterval)
{
    const V words = polynomial_words({20.5, 45.5, 70.5, 95.5, 120.5, 145.5, 170.5, 195.5, 220.5, 255.5});
    V lsp(10, 0);
    ASSERT_EQ(lsp_roots_fine_i16(words.data(), lsp.data()), 0);
    // Each root lands in its own unit interval of the grid.
    EXPECT_EQ(lsp[0] / 128, 20);
    EXPECT_EQ(lsp[9] / 128, 255);
}

TEST(LpcToLsp, FineSearchSeparatesRootsTheCoarseGridMisses)
{
    // Two roots of P between the same pair of coarse points 20 and 24.
    const std::array<double, 10> grid{20.5, 21.5, 22.5, 60.5, 100.5, 140.5, 180.5, 200.5, 220.5, 240.5};
    const V words = polynomial_words(grid);
    V lsp(10, 0);
    ASSERT_EQ(lsp_roots_fine_i16(words.data(), lsp.data()), 0);
    for (std::size_t k = 0; k < 10; ++k)
        EXPECT_EQ(lsp[k] / 128, static_cast<int>(grid[k])) << k;
}

TEST(LpcToLsp, FullScaleRandomCoefficients)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (int trial = 0; trial < 300; ++trial) {
        V r(12), lpc(10), prev(10, 777), lsp(10);
        for (auto& v : r)
            v = static_cast<std::int16_t>(any(rng));
        for (auto& v : lpc)
            v = static_cast<std::int16_t>(any(rng) >> (trial % 4));
        std::uint16_t h = static_cast<std::uint16_t>(trial);
        std::int16_t e = 0;
        ASSERT_EQ(levinson_durbin_i16(r.data(), &h, &e, lsp.data()), PRIM_OK);
        ASSERT_EQ(lpc_to_lsp_i16(lpc.data(), prev.data(), lsp.data()), PRIM_OK);
        lsp_roots_fine_i16(r.data(), lsp.data());  // twelve random polynomial words
    }
}

}  // namespace
