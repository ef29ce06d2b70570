/*
 * Checks the path from codebook indices to line spectral frequencies, their cosines and the
 * order-10 filter coefficients. A decode sums two codebook stages into a residual, spreads close
 * neighbours, mixes the result with past residuals by a predictor, and stabilises the frequencies.
 * The shared state is a 40-float memory of four rows of ten, newest first, so frames must be
 * decoded in order. Several tests rebuild the expected output from the smaller primitives, which
 * have tests of their own here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "primitives/float/float_prims.h"
#include "tests/float/lsf_roots.h"

namespace {

using Vec10 = std::vector<float>;

const double PI = 3.14159265358979323846;

// With f_k = pi * (k + 1) / 11 all gaps are equal, which is the spectrum of the flat filter A(z) =
// 1.
Vec10 equally_spaced_lsf()
{
    Vec10 v(10);
    for (int k = 0; k < 10; ++k)
        v[k] = static_cast<float>(PI * (k + 1) / 11);
    return v;
}

// The row holds multiples of pi / 11 rounded to six decimals. Starting from these instead of zeros
// makes the predictor terms count from the first frame.
std::vector<float> initial_memory()
{
    const Vec10 row = {0.285599f, 0.571199f, 0.856798f, 1.142397f, 1.427997f,
                       1.713596f, 1.999195f, 2.284795f, 2.570394f, 2.855993f};
    std::vector<float> m;
    for (int j = 0; j < 4; ++j)
        m.insert(m.end(), row.begin(), row.end());
    return m;
}

TEST(LsfStabilise, Cases)
{
    struct Case {
        const char* what;
        Vec10 in;
        Vec10 out;
    };
    // Minimum gap between neighbours. Adding it to 0.5L rounds to float just once, which the exact
    // comparison below depends on.
    const float g = 0.0392f;
    // The limits are 0.005 and 3.135, and the ceiling is applied after the gap rule: 3.14 lies
    // only 0.02 above 3.12, so the gap rule asks for 3.1592, and the ceiling then cuts that to
    // 3.135, leaving a gap of 0.015.
    const Case cases[] = {
        {"floor raised", {0.001f, 0.5f, 0.8f, 1.1f, 1.4f, 1.7f, 2.0f, 2.3f, 2.6f, 2.9f},
         {0.005f, 0.5f, 0.8f, 1.1f, 1.4f, 1.7f, 2.0f, 2.3f, 2.6f, 2.9f}},
        {"close pair spread", {0.2f, 0.5f, 0.51f, 1.1f, 1.4f, 1.7f, 2.0f, 2.3f, 2.6f, 2.9f},
         {0.2f, 0.5f, static_cast<float>(0.5L + g), 1.1f, 1.4f, 1.7f, 2.0f, 2.3f, 2.6f, 2.9f}},
        {"ceiling even when the gap shrinks",
         {0.2f, 0.5f, 0.8f, 1.1f, 1.4f, 1.7f, 2.0f, 2.3f, 3.12f, 3.14f},
         {0.2f, 0.5f, 0.8f, 1.1f, 1.4f, 1.7f, 2.0f, 2.3f, 3.12f, 3.135f}},
        {"adjacent pair swapped", {0.2f, 0.8f, 0.5f, 1.1f, 1.4f, 1.7f, 2.0f, 2.3f, 2.6f, 2.9f},
         {0.2f, 0.5f, 0.8f, 1.1f, 1.4f, 1.7f, 2.0f, 2.3f, 2.6f, 2.9f}},
        // 0.1 sits three places too high: one pass moves it one step only,
        // and the gap rule then lifts it.
        {"one bubble step", {0.2f, 0.5f, 0.8f, 0.1f, 1.4f, 1.7f, 2.0f, 2.3f, 2.6f, 2.9f},
         {0.2f, 0.5f, static_cast<float>(0.5L + g), 0.8f, 1.4f, 1.7f, 2.0f, 2.3f, 2.6f, 2.9f}},
    };
    for (const Case& c : cases) {
        Vec10 x = c.in;
        lsf_stabilise_f32(x.data());
        EXPECT_EQ(x, c.out) << c.what;
    }
}

TEST(LsfSpread, MovesCloseNeighboursApartSymmetrically)
{
    Vec10 x = {0.1f, 0.2f, 0.2005f, 0.9f, 1.2f, 1.5f, 1.8f, 2.1f, 2.4f, 2.7f};
    lsf_spread_f32(x.data(), 0.0012f);
    // Half of the missing distance: (0.2 - 0.2005 + 0.0012) / 2 = 0.00035, so the pair ends at
    // 0.19965 and 0.20085, exactly the requested 0.0012 apart.
    const long double d = (0.2L - 0.2005L + 0.0012L) * 0.5L;
    EXPECT_NEAR(x[1], 0.2 - d, 1e-7);
    EXPECT_NEAR(x[2], 0.2005 + d, 1e-7);
    EXPECT_NEAR(x[2] - x[1], 0.0012, 1e-6);
    EXPECT_EQ(x[0], 0.1f);
    EXPECT_EQ(x[3], 0.9f);
}

TEST(LspToLpc, EquallySpacedGivesFlatFilter)
{
    Vec10 lsp(10);
    lsf_to_lsp_f32(equally_spaced_lsf().data(), lsp.data(), 10);
    float a[11];
    ASSERT_EQ(lsp_to_lpc_f32(lsp.data(), a), PRIM_OK);
    EXPECT_EQ(a[0], 1.0f);
    for (int k = 1; k <= 10; ++k)
        EXPECT_NEAR(a[k], 0.0f, 1e-5) << k;
    EXPECT_EQ(lsp_to_lpc_f32(nullptr, a), PRIM_ERR_NULL);
    EXPECT_EQ(lsp_to_lpc_f32(lsp.data(), nullptr), PRIM_ERR_NULL);
}

TEST(LspToLpc, RoundTripThroughRootsOfTheFilter)
{
    const Vec10 lsfs[] = {
        {0.1814f, 0.2647f, 0.458f, 1.1077f, 1.4813f, 1.7022f, 2.1953f, 2.3405f, 2.5867f, 2.6636f},
        {0.3f, 0.45f, 0.9f, 1.2f, 1.5f, 1.9f, 2.2f, 2.5f, 2.8f, 3.0f},
        equally_spaced_lsf(),
    };
    for (const Vec10& lsf : lsfs) {
        Vec10 lsp(10);
        lsf_to_lsp_f32(lsf.data(), lsp.data(), 10);
        float a[11];
        ASSERT_EQ(lsp_to_lpc_f32(lsp.data(), a), PRIM_OK);
        const Vec10 back = floattest::lpc_to_lsf(a);
        // The root search returns a vector, so its size is asserted before the loop indexes ten
        // entries.
        ASSERT_EQ(back.size(), 10u);
        for (int k = 0; k < 10; ++k)
            EXPECT_NEAR(back[k], lsf[k], 2e-4) << k;
    }
}

TEST(LspStageVectors, SumsTheRowsAndChecksIndices)
{
    // The first index picks the upper row for coefficients 0 to 4 and the second the one for 5 to
    // 9; different values expose a swap of the halves.
    const std::int32_t l23[2] = {3, 17};
    float out[10];
    ASSERT_EQ(lsp_stage_vectors_f32(5, l23, out), PRIM_OK);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(out[i], LSP_CB1[5][i] + LSP_CB2[i < 5 ? 3 : 17][i]);

    struct Bad {
        std::int32_t l1, l2, l3;
    };
    // Each case breaks a single index: l1 must lie in 0..127, l2 and l3 in 0..31. This function
    // reports PRIM_ERR_BAD_ARG, while the decoders report PRIM_ERR_RANGE.
    for (const Bad& b : {Bad{-1, 0, 0}, Bad{128, 0, 0}, Bad{0, 32, 0}, Bad{0, 0, -1}}) {
        float keep[10];
        std::fill(keep, keep + 10, 9.0f);
        const std::int32_t idx[2] = {b.l2, b.l3};
        EXPECT_EQ(lsp_stage_vectors_f32(b.l1, idx, keep), PRIM_ERR_BAD_ARG);
        EXPECT_EQ(keep[0], 9.0f);
    }
    EXPECT_EQ(lsp_stage_vectors_f32(0, nullptr, out), PRIM_ERR_NULL);
    EXPECT_EQ(lsp_stage_vectors_f32(0, l23, nullptr), PRIM_ERR_NULL);
}

// Residual of a frame as the decoder builds it: both stages, two spreads.
Vec10 residual_of(const LsfIndices& ix)
{
    // EXPECT is used below because gtest's ASSERT macros need a function returning void. The wide
    // spread must come before the narrow one to match the decoder bit for bit.
    Vec10 r(10);
    const std::int32_t l23[2] = {ix.l2, ix.l3};
    EXPECT_EQ(lsp_stage_vectors_f32(ix.l1, l23, r.data()), PRIM_OK);
    lsf_spread_f32(r.data(), 0.0012f);
    lsf_spread_f32(r.data(), 0.0006f);
    return r;
}

TEST(LsfDecode, RepeatedIndicesFillThePredictorMemory)
{
    for (std::int32_t mode : {0, 1}) {
        const LsfIndices ix{mode, 37, 4, 29};
        const Vec10 r = residual_of(ix);
        // A zero memory removes the prediction, so the first decode is just the residual times
        // LSP_MA_SUM.
        std::vector<float> mem(40, 0.0f);
        Vec10 lsf(10);
        ASSERT_EQ(lsf_decode_f32(&ix, mem.data(), lsf.data()), PRIM_OK);
        Vec10 first(10);
        for (int i = 0; i < 10; ++i)
            first[i] = static_cast<float>(static_cast<long double>(r[i]) * LSP_MA_SUM[mode][i]);
        lsf_stabilise_f32(first.data());
        EXPECT_EQ(lsf, first);
        // Three more decodes make four in total, enough to replace every row of zeros with r.
        for (int f = 1; f < 4; ++f)
            ASSERT_EQ(lsf_decode_f32(&ix, mem.data(), lsf.data()), PRIM_OK);
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(Vec10(mem.begin() + 10 * j, mem.begin() + 10 * j + 10), r) << j;
        // In steady state the prediction brings back the residual itself.
        ASSERT_EQ(lsf_decode_f32(&ix, mem.data(), lsf.data()), PRIM_OK);
        // The memory holds r before stabilisation, but the decoded frequencies are stabilised, so
        // r needs the same step before comparing.
        Vec10 steady = r;
        lsf_stabilise_f32(steady.data());
        for (int i = 0; i < 10; ++i)
            EXPECT_NEAR(lsf[i], steady[i], 2e-4) << i;
    }
}

TEST(LsfDecode, ErasureUpdateReproducesTheLastResidual)
{
    std::vector<float> mem = initial_memory();
    const LsfIndices frames[] = {{0, 12, 7, 9}, {1, 100, 31, 0}, {1, 64, 2, 15}, {0, 3, 3, 3}};
    for (const LsfIndices& ix : frames) {
        // Taken before the decode, so both calls start from the same past. mem itself carries over
        // to the next frame.
        std::vector<float> repeat = mem;
        Vec10 lsf(10);
        ASSERT_EQ(lsf_decode_f32(&ix, mem.data(), lsf.data()), PRIM_OK);
        // Sending the decoded LSF again under the same mode pushes the
        // residual that the decode pushed.
        ASSERT_EQ(lsf_erasure_update_f32(ix.mode, repeat.data(), lsf.data()), PRIM_OK);
        // Recovering the residual undoes the prediction in rounded arithmetic, hence a tolerance;
        // the older rows are only moved and must match exactly.
        for (int i = 0; i < 10; ++i)
            EXPECT_NEAR(repeat[i], mem[i], 1e-4) << i;
        EXPECT_EQ(std::vector<float>(repeat.begin() + 10, repeat.end()),
                  std::vector<float>(mem.begin() + 10, mem.end()));
    }
}

TEST(LsfDecode, ArgumentFailuresChangeNothing)
{
    std::vector<float> mem = initial_memory();
    const std::vector<float> keep = mem;
    Vec10 lsf(10, 7.0f);
    const LsfIndices good{0, 1, 2, 3};
    EXPECT_EQ(lsf_decode_f32(nullptr, mem.data(), lsf.data()), PRIM_ERR_NULL);
    EXPECT_EQ(lsf_decode_f32(&good, nullptr, lsf.data()), PRIM_ERR_NULL);
    EXPECT_EQ(lsf_decode_f32(&good, mem.data(), nullptr), PRIM_ERR_NULL);
    // One field per case is out of range: mode 2, l1 128, l2 32 and l3 -1.
    for (const LsfIndices& bad : {LsfIndices{2, 0, 0, 0}, LsfIndices{0, 128, 0, 0},
                                  LsfIndices{0, 0, 32, 0}, LsfIndices{0, 0, 0, -1}})
        EXPECT_EQ(lsf_decode_f32(&bad, mem.data(), lsf.data()), PRIM_ERR_RANGE);
    EXPECT_EQ(lsf_erasure_update_f32(2, mem.data(), lsf.data()), PRIM_ERR_RANGE);
    EXPECT_EQ(lsf_erasure_update_f32(-1, mem.data(), lsf.data()), PRIM_ERR_RANGE);
    EXPECT_EQ(lsf_erasure_update_f32(0, nullptr, lsf.data()), PRIM_ERR_NULL);
    EXPECT_EQ(lsf_erasure_update_f32(0, mem.data(), nullptr), PRIM_ERR_NULL);
    const SidLsfIndices sid_bad[] = {{2, 0, 0}, {0, 32, 0}, {0, 0, 16}};
    for (const SidLsfIndices& s : sid_bad)
        EXPECT_EQ(sid_lsp_decode_f32(&s, mem.data(), lsf.data()), PRIM_ERR_RANGE);
    const SidLsfIndices sid{0, 0, 0};
    EXPECT_EQ(sid_lsp_decode_f32(nullptr, mem.data(), lsf.data()), PRIM_ERR_NULL);
    EXPECT_EQ(sid_lsp_decode_f32(&sid, nullptr, lsf.data()), PRIM_ERR_NULL);
    EXPECT_EQ(sid_lsp_decode_f32(&sid, mem.data(), nullptr), PRIM_ERR_NULL);
    // Compared once at the end, so this covers every failing call above.
    EXPECT_EQ(mem, keep);
    EXPECT_EQ(lsf, Vec10(10, 7.0f));
}

TEST(SidLspDecode, UsesTheMappedRowsOneSpreadAndTheNoisePredictor)
{
    for (std::int32_t mode : {0, 1}) {
        const SidLsfIndices ix{mode, 9, 11};
        std::vector<float> mem = initial_memory();
        const std::vector<float> old = mem;
        Vec10 lsp(10);
        ASSERT_EQ(sid_lsp_decode_f32(&ix, mem.data(), lsp.data()), PRIM_OK);

        Vec10 r(10);
        // One SID index selects both half rows through two tables, so 11 stands for a pair of
        // second-stage rows.
        const std::int32_t l23[2] = {SID_SECOND_LO_ROWS[11], SID_SECOND_HI_ROWS[11]};
        ASSERT_EQ(lsp_stage_vectors_f32(SID_FIRST_ROWS[9], l23, r.data()), PRIM_OK);
        // A single spread here, against two in residual_of.
        lsf_spread_f32(r.data(), 0.0012f);
        Vec10 lsf(10);
        for (int i = 0; i < 10; ++i) {
            // Uses old because the decode has already shifted mem. The sum is kept in long double
            // and rounded once, as the exact comparison of the cosines requires.
            long double v = static_cast<long double>(r[i]) * LSP_NOISE_SUM[mode][i];
            for (int j = 0; j < 4; ++j)
                v += static_cast<long double>(old[10 * j + i]) * LSP_NOISE_PRED[mode][j][i];
            lsf[i] = static_cast<float>(v);
        }
        lsf_stabilise_f32(lsf.data());
        Vec10 expected(10);
        lsf_to_lsp_f32(lsf.data(), expected.data(), 10);
        EXPECT_EQ(lsp, expected);
        // The memory receives the spread residual, not the predicted or stabilised frequencies;
        // the oldest row drops out.
        EXPECT_EQ(Vec10(mem.begin(), mem.begin() + 10), r);
        EXPECT_EQ(std::vector<float>(mem.begin() + 10, mem.end()),
                  std::vector<float>(old.begin(), old.begin() + 30));
        for (int i = 0; i + 1 < 10; ++i)
            EXPECT_GT(lsp[i], lsp[i + 1]);  // cosines of ascending frequencies
    }
}

TEST(LspPoly, ProductOfSecondOrderFactors)
{
    // f is the product over the five LSP q of (1 - 2 q z^-1 + z^-2).
    const float q[10] = {0.9f, 0.0f, 0.5f, 0.0f, 0.1f, 0.0f, -0.3f, 0.0f, -0.8f, 0.0f};
    // Multiplies in one factor per pass. After q = 0.9 it is {1, -1.8, 1}, and after q = 0.5 it is
    // {1, -2.8, 3.8, -2.8, 1}.
    std::vector<double> poly = {1.0};
    for (int i = 0; i < 5; ++i) {
        std::vector<double> next(poly.size() + 2, 0.0);
        for (std::size_t k = 0; k < poly.size(); ++k) {
            next[k] += poly[k];
            next[k + 1] += -2.0 * q[2 * i] * poly[k];
            next[k + 2] += poly[k];
        }
        poly = next;
    }
    // Six values suffice: every factor is symmetric, so the eleven product coefficients mirror
    // around index 5. The zeros at odd places of q are never used in the expected product, which
    // takes q[0], q[2] up to q[8].
    float f[6];
    lsp_poly_f32(q, f);
    for (int k = 0; k <= 5; ++k)
        EXPECT_NEAR(f[k], poly[k], 1e-5) << k;
}

}  // namespace
