#include "primitives/fixed/fixed_prims.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

using Vec10 = std::array<std::int16_t, 10>;

const Vec10 DC = {3131, 4721, 7690, 10806, 13872, 16495, 19752, 22260, 25484, 27718};

// A previous vector whose good-frame prediction (3/8 of its distance from
// the mean) lands each row-0 decode exactly on `target`.
Vec10 prev_for(const Vec10& target)
{
    Vec10 prev{};
    for (int k = 0; k < 10; ++k) {
        bool found = false;
        for (std::int32_t p = -32768; p <= 32767 && !found; ++p) {
            const std::int32_t pred = (12288 * (p - DC[static_cast<size_t>(k)]) + 16384) >> 15;
            if (pred + DC[static_cast<size_t>(k)] == target[static_cast<size_t>(k)]) {
                prev[static_cast<size_t>(k)] = static_cast<std::int16_t>(p);
                found = true;
            }
        }
        EXPECT_TRUE(found) << k;
    }
    return prev;
}

TEST(LspToLpc, DcVectorGivesKnownCoefficients)
{
    Vec10 lpc{};
    ASSERT_EQ(lsp_to_lpc_i16(DC.data(), lpc.data()), PRIM_OK);
    EXPECT_EQ(lpc, (Vec10{6798, -4183, 4180, -3778, 2915, -3231, 1891, -2172, 1428, -1052}));
    Vec10 inplace = DC;
    ASSERT_EQ(lsp_to_lpc_i16(inplace.data(), inplace.data()), PRIM_OK);
    EXPECT_EQ(inplace, lpc);
    Vec10 core = DC;
    ASSERT_EQ(lsp_to_lpc_core_i16(core.data()), PRIM_OK);
    EXPECT_EQ(core, lpc);
}

// A(z) = (P(z) + Q(z)) / 2 in double precision, P from the even-indexed
// lines times 1 + z^-1, Q from the odd ones times 1 - z^-1. `fits` turns
// false when a partial product of P or Q leaves the range of the 32-bit
// intermediate that holds it (Q28 after two factors, one bit less after each
// further one): the fixed-point conversion then wraps by design.
std::array<double, 10> float_lpc(const Vec10& lsp, bool* fits)
{
    std::vector<double> P = {1.0}, Q = {1.0};
    *fits = true;
    for (int k = 0; k < 10; ++k) {
        const double w = M_PI * (lsp[static_cast<size_t>(k)] + 0.5) / 32768.0;
        std::vector<double>& poly = k % 2 ? Q : P;
        std::vector<double> next(poly.size() + 2, 0.0);
        for (size_t i = 0; i < poly.size(); ++i) {
            next[i] += poly[i];
            next[i + 1] += -2.0 * std::cos(w) * poly[i];
            next[i + 2] += poly[i];
        }
        poly = next;
        const int factors = k / 2 + 1;
        if (factors >= 2)
            for (double c : poly)
                *fits = *fits && std::abs(c) < 0.98 * 8.0 * (1 << (factors - 2));
    }
    std::array<double, 10> a{};
    for (int k = 1; k <= 10; ++k) {
        const double p = P[static_cast<size_t>(k)] + P[static_cast<size_t>(k - 1)];
        const double q = Q[static_cast<size_t>(k)] - Q[static_cast<size_t>(k - 1)];
        a[static_cast<size_t>(k - 1)] = -0.5 * (p + q) * 8192.0;
    }
    return a;
}

TEST(LspToLpc, AgreesWithDoublePrecisionConversion)
{
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> step(300, 5000);
    int checked = 0, wrapped = 0;
    while (checked < 300) {
        Vec10 lsp{};
        int v = 0;
        for (int k = 0; k < 10; ++k) {
            v += step(rng) / (k == 0 ? 2 : 1);
            lsp[static_cast<size_t>(k)] = static_cast<std::int16_t>(v < 32256 ? v : 0);
        }
        if (v >= 32256)
            continue;
        bool fits = true;
        const auto expected = float_lpc(lsp, &fits);
        for (double e : expected)
            fits = fits && std::abs(e) < 32000.0;  // 16-bit coefficients wrap too
        if (!fits) {
            ++wrapped;
            continue;
        }
        Vec10 lpc{};
        ASSERT_EQ(lsp_to_lpc_i16(lsp.data(), lpc.data()), PRIM_OK);
        for (int k = 0; k < 10; ++k)
            EXPECT_NEAR(lpc[static_cast<size_t>(k)], expected[static_cast<size_t>(k)], 12.0)
                << "a" << k + 1 << " of " << testing::PrintToString(lsp);
        ++checked;
    }
    EXPECT_LT(wrapped, checked);
}

TEST(LspToLpc, CrowdedLowLinesWrapTheIntermediates)
{
    // Lines 0, 2 and 4 low together push the three-factor partial product
    // past its 32-bit range; the result is the wrapped arithmetic, kept as is.
    const Vec10 lsp = {1316, 2031, 2910, 4017, 8069, 12392, 16062, 20925, 25458, 26997};
    Vec10 lpc{};
    ASSERT_EQ(lsp_to_lpc_i16(lsp.data(), lpc.data()), PRIM_OK);
    EXPECT_EQ(lpc, (Vec10{24116, -24314, 9399, -8, 26172, 2906, 17613, -8084, 2938, -601}));
}

TEST(LspToLpc, RejectsNullPointers)
{
    Vec10 x = DC;
    EXPECT_EQ(lsp_to_lpc_i16(nullptr, x.data()), PRIM_ERR_NULL);
    EXPECT_EQ(lsp_to_lpc_i16(x.data(), nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(lsp_to_lpc_core_i16(nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(x, DC);
}

TEST(LspToLpc, EvenlySpacedLinesGiveFlatFilter)
{
    // Lines at k pi / 11 are the roots of the predictor-free A(z) = 1.
    Vec10 lsp{};
    for (int k = 0; k < 10; ++k)
        lsp[static_cast<size_t>(k)] = static_cast<std::int16_t>(32768 * (k + 1) / 11);
    Vec10 lpc{};
    ASSERT_EQ(lsp_to_lpc_i16(lsp.data(), lpc.data()), PRIM_OK);
    for (std::int16_t a : lpc)
        EXPECT_LE(std::abs(a), 16);
}

TEST(LspDecode, ChecksPointersEvenWhenIndicesAreIgnored)
{
    Vec10 out{};
    const std::int16_t idx[3] = {0, 0, 0};
    EXPECT_EQ(lsp_decode_i16(nullptr, DC.data(), 1, out.data()), PRIM_ERR_NULL);
    EXPECT_EQ(lsp_decode_i16(idx, nullptr, 0, out.data()), PRIM_ERR_NULL);
    EXPECT_EQ(lsp_decode_i16(idx, DC.data(), 0, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(out, Vec10{});
}

TEST(LspDecode, ErasedFrameIgnoresIndicesAndUsesStrongerPrediction)
{
    const std::int16_t idx_a[3] = {5, 100, 255}, idx_b[3] = {0, 0, 0};
    Vec10 prev = DC;
    prev[4] = 13872 + 800;  // 0x5C00 of 800 is 575
    Vec10 a{}, b{};
    ASSERT_EQ(lsp_decode_i16(idx_a, prev.data(), 1, a.data()), PRIM_OK);
    ASSERT_EQ(lsp_decode_i16(idx_b, prev.data(), 1, b.data()), PRIM_OK);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[4], 13872 + 575);
    ASSERT_EQ(lsp_decode_i16(idx_b, prev.data(), 0, b.data()), PRIM_OK);
    EXPECT_EQ(b[4], 13872 + 300);
}

TEST(LspDecode, CodebookRowsAreAddedPerBand)
{
    const std::int16_t idx[3] = {1, 1, 1};
    Vec10 out{};
    ASSERT_EQ(lsp_decode_i16(idx, DC.data(), 0, out.data()), PRIM_OK);
    const Vec10 row1 = {-270, -1372, -1032, -2114, -1302, 76, 0, 601, 512, -542};
    Vec10 raw{};
    for (int k = 0; k < 10; ++k)
        raw[static_cast<size_t>(k)] = static_cast<std::int16_t>(DC[static_cast<size_t>(k)] + row1[static_cast<size_t>(k)]);
    // Every gap of the raw sum is wide, so no line moves.
    EXPECT_EQ(out, raw);
}

struct StabiliserCase {
    const char* name;
    Vec10 target;    // row-0 decode before stabilisation
    Vec10 expected;  // after
};

class LspStabiliser : public ::testing::TestWithParam<StabiliserCase> {};

TEST_P(LspStabiliser, MovesLinesApart)
{
    const StabiliserCase& c = GetParam();
    const Vec10 prev = prev_for(c.target);
    const std::int16_t idx[3] = {0, 0, 0};
    Vec10 out{};
    ASSERT_EQ(lsp_decode_i16(idx, prev.data(), 0, out.data()), PRIM_OK);
    EXPECT_EQ(out, c.expected);
}

Vec10 with(Vec10 v, int k, std::int16_t value)
{
    v[static_cast<size_t>(k)] = value;
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LspStabiliser,
    ::testing::Values(
        StabiliserCase{"mean_unchanged", DC, DC},
        // 255 apart: the shortfall of 1 halves to 0 and 255 passes the test (>= 252).
        StabiliserCase{"gap255_kept", with(DC, 5, 13872 + 255), with(DC, 5, 13872 + 255)},
        // 200 apart: each line moves 28, leaving 256.
        StabiliserCase{"gap200_moved", with(DC, 5, 13872 + 200), with(with(DC, 4, 13872 - 28), 5, 13872 + 228)},
        StabiliserCase{"first_line_raised", with(DC, 0, 300), with(DC, 0, 384)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LspDecode, FirstLineBelowFloorIsRaised)
{
    // A wild previous vector drives line 0 far below 384 (prediction 3/8 of
    // -23131): after stabilisation it is at least 384.
    Vec10 prev = DC;
    prev[0] = -20000;
    const std::int16_t idx[3] = {0, 0, 0};
    Vec10 out{};
    ASSERT_EQ(lsp_decode_i16(idx, prev.data(), 0, out.data()), PRIM_OK);
    EXPECT_EQ(out[0], 384);
    EXPECT_EQ(out[1], DC[1]);
}

TEST(LspDecode, CollapsedVectorStaysUnstableAfterTenRounds)
{
    Vec10 target{};
    target.fill(12000);
    const Vec10 prev = prev_for(target);
    const std::int16_t idx[3] = {0, 0, 0};
    Vec10 out{};
    out.fill(-1);
    EXPECT_EQ(lsp_decode_i16(idx, prev.data(), 0, out.data()), PRIM_WARN_UNSTABLE);
    // Written all the same, and already pushed apart in order.
    for (int k = 1; k < 10; ++k)
        EXPECT_GT(out[static_cast<size_t>(k)], out[static_cast<size_t>(k - 1)]);
    // Ten rounds without reaching the gap: at least one gap still short.
    bool short_gap = false;
    for (int k = 1; k < 10; ++k)
        short_gap |= out[static_cast<size_t>(k)] < out[static_cast<size_t>(k - 1)] + 252;
    EXPECT_TRUE(short_gap);
}

TEST(LspDecode, EveryDecodedVectorGivesADecayingSynthesisFilter)
{
    // Ordered line pairs make a minimum-phase A(z): the impulse response of
    // 1/A(z) must die away for every codebook row the decoder can produce.
    for (int r = 0; r < 256; ++r) {
        const std::int16_t idx[3] = {static_cast<std::int16_t>(r), static_cast<std::int16_t>((r * 5) % 256),
                                     static_cast<std::int16_t>(255 - r)};
        Vec10 lsp{};
        ASSERT_EQ(lsp_decode_i16(idx, DC.data(), 0, lsp.data()), PRIM_OK);
        Vec10 lpc{};
        ASSERT_EQ(lsp_to_lpc_i16(lsp.data(), lpc.data()), PRIM_OK);
        std::int16_t c[11] = {4096};
        for (int k = 0; k < 10; ++k)
            c[k + 1] = static_cast<std::int16_t>(-lpc[static_cast<size_t>(k)]);
        std::vector<std::int16_t> x(2000, 0);
        x[0] = 4000;
        const Vec10 mem{};
        ASSERT_EQ(synthesis_filter_i16(c, x.data(), 2000, 13, mem.data()), PRIM_OK) << "row " << r;
        // Lines 256 apart make sharp resonances, so allow a slow decay.
        std::int64_t head = 0, tail = 0;
        for (int i = 0; i < 200; ++i) {
            head += std::int64_t{x[static_cast<size_t>(i)]} * x[static_cast<size_t>(i)];
            tail += std::int64_t{x[static_cast<size_t>(1800 + i)]} * x[static_cast<size_t>(1800 + i)];
        }
        EXPECT_LT(tail * 20, head) << "row " << r;
    }
}

}  // namespace
