// LPC-to-LSP root search and the encoder's LSP quantisers.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "primitives/float/bodies.h"
#include "primitives/float/float_prims.h"
#include "tests/float/lsf_roots.h"
#include "tests/float/speech_lsf.h"

namespace {

using floattest::PI;

std::vector<float> lpc_of_lsf(const std::vector<float>& lsf)
{
    float lsp[10];
    std::vector<float> a(11);
    lsf_to_lsp_f32(lsf.data(), lsp, 10);
    lsp_to_lpc_f32(lsp, a.data());
    return a;
}

std::vector<float> initial_memory()
{
    std::vector<float> m;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 10; ++i)
            m.push_back(static_cast<float>(0.2855993 * (i + 1)));
    return m;
}

TEST(LpcToLsp, FlatFilterGivesEquallySpacedFrequencies)
{
    const float a[11] = {1.0f};
    const float prev[10] = {};
    struct Case {
        PrimStatus (*search)(const float*, const float*, float*);
        double tolerance;  // the grid's interpolation error
    };
    for (const Case& c : {Case{lpc_to_lsp_grid61_f32, 1e-5}, Case{lpc_to_lsp_grid51_f32, 2e-4}}) {
        float lsp[10];
        ASSERT_EQ(c.search(a, prev, lsp), PRIM_OK);
        for (int k = 0; k < 10; ++k)
            EXPECT_NEAR(lsp[k], std::cos(PI * (k + 1) / 11), c.tolerance) << k;
    }
}

TEST(LpcToLsp, RecordedSpeechFiltersRoundTrip)
{
    const float prev[10] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    int frames = 0;
    for (const auto& lsf : floattest::speech_lsf_track()) {
        const auto a = lpc_of_lsf(lsf);
        float l61[10], l51[10];
        ASSERT_EQ(lpc_to_lsp_grid61_f32(a.data(), prev, l61), PRIM_OK);
        ASSERT_EQ(lpc_to_lsp_grid51_f32(a.data(), prev, l51), PRIM_OK);
        for (int k = 0; k < 10; ++k) {
            const double want = std::cos(static_cast<double>(lsf[k]));
            ASSERT_NEAR(l61[k], want, 1e-3) << frames << " " << k;
            ASSERT_NEAR(l51[k], want, 2e-3) << frames << " " << k;
        }
        ++frames;
    }
    EXPECT_GT(frames, 100);
}

TEST(LpcToLsp, TooFewSignChangesKeepThePreviousLsp)
{
    const float prev[10] = {0.5f, 0.4f, 0.3f, 0.2f, 0.1f, 0.0f, -0.1f, -0.2f, -0.3f, -0.4f};
    const std::vector<std::vector<float>> unstable = {{1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                                      {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, -2}};
    for (const auto& a : unstable) {
        for (auto search : {lpc_to_lsp_grid61_f32, lpc_to_lsp_grid51_f32}) {
            float lsp[10] = {};
            ASSERT_EQ(search(a.data(), prev, lsp), PRIM_OK);
            EXPECT_EQ(std::vector<float>(lsp, lsp + 10), std::vector<float>(prev, prev + 10));
        }
        float lsp[10] = {};
        lpc_to_lsp_full_f32(a.data(), prev, LSP_GRID61.data(), lsp, 60, 4);
        EXPECT_EQ(std::vector<float>(lsp, lsp + 10), std::vector<float>(prev, prev + 10));
    }
}

TEST(LpcToLsp, TwoPointStepStopsAtTheLastGridPoint)
{
    // The ninth root lands in the upper half of a double step, so the search
    // reaches grid point 59 with the tenth root still to find; its next
    // double step would read point 61 of a 61-point grid. The grid here is a
    // heap block of exactly 61 floats, so a read past it is caught by the
    // address sanitizer.
    std::vector<float> lsf;
    for (int i = 0; i < 8; ++i)
        lsf.push_back(0.28f * (i + 1));
    lsf.push_back(2.80f);
    lsf.push_back(3.10f);
    const auto a = lpc_of_lsf(lsf);
    const std::vector<float> grid(LSP_GRID61.begin(), LSP_GRID61.end());
    const float prev[10] = {};
    float lsp[10];
    lpc_to_lsp_core_f32(a.data(), prev, grid.data(), lsp, 60, 4);
    for (int k = 0; k < 10; ++k)
        EXPECT_NEAR(lsp[k], std::cos(static_cast<double>(lsf[k])), 1e-4) << k;
}

TEST(LpcToLsp, NullPointers)
{
    const float a[11] = {1.0f};
    float v[10] = {};
    EXPECT_EQ(lpc_to_lsp_grid61_f32(nullptr, v, v), PRIM_ERR_NULL);
    EXPECT_EQ(lpc_to_lsp_grid51_f32(a, nullptr, v), PRIM_ERR_NULL);
    EXPECT_EQ(lpc_to_lsp_grid51_f32(a, v, nullptr), PRIM_ERR_NULL);
}

TEST(ChebyshevEval, MatchesTheSeriesAndRefusesOtherOrders)
{
    // f(x) = T_n(x) + sum over 0 < k < n of f[k] T_{n-k}(x) + f[n] / 2.
    const float f[6] = {1.0f, 0.5f, -0.25f, 0.125f, 2.0f, -1.5f};
    for (float x : {-0.9f, -0.3f, 0.0f, 0.42f, 0.99f}) {
        const double t = std::acos(static_cast<double>(x));
        for (int n = 2; n <= 5; ++n) {
            double want = f[n] / 2.0;
            for (int k = 0; k < n; ++k)
                want += f[k] * std::cos((n - k) * t);
            EXPECT_NEAR(chebyshev_eval_f32(x, f, n), want, 1e-5) << x << " " << n;
        }
    }
    EXPECT_TRUE(std::isnan(chebyshev_eval_f32(0.5f, f, 1)));
    EXPECT_TRUE(std::isnan(chebyshev_eval_f32(0.5f, f, 6)));
}

TEST(LsfWeights, FollowTheGapsAroundEachFrequency)
{
    struct Case {
        const char* what;
        std::vector<float> lsf;
        std::vector<float> w;
    };
    // d below zero gives 10 d^2 + 1; w[4] and w[5] are raised by 1.2.
    const Case cases[] = {
        {"wide gaps in the middle",
         {0.0f, 1.2f, 1.2f, 2.4f, 2.4f, 3.6f, 3.6f, 4.8f, 1.0f, 6.0f},
         {1.0f, 1.0f, 1.0f, 1.0f, 1.2f, 1.2f, 1.0f, 130.6f, 1.0f, 1.0f}},
        {"narrow gaps everywhere",
         {0.1f, 0.3f, 0.5f, 0.7f, 0.9f, 1.1f, 1.3f, 1.5f, 1.7f, 1.9f},
         {static_cast<float>(10 * 0.825663703 * 0.825663703 + 1), 4.6f, 4.6f, 4.6f,
          4.6f * 1.2f, 4.6f * 1.2f, 4.6f, 4.6f, 4.6f, 1.0f}},
    };
    for (const Case& c : cases) {
        float w[10];
        lsf_weights_f32(c.lsf.data(), w);
        for (int i = 0; i < 10; ++i)
            EXPECT_NEAR(w[i], c.w[i], 1e-6 * c.w[i]) << c.what << " " << i;
    }
}

TEST(LspVqStages, FindExactCodebookVectors)
{
    float dist;
    std::int32_t index;
    std::vector<float> target(LSP_CB1[77], LSP_CB1[77] + 10);
    ASSERT_EQ(lsp_vq_stage1_f32(target.data(), &dist, &index), PRIM_OK);
    EXPECT_EQ(index, 77);
    EXPECT_EQ(dist, 0.0f);

    for (int k = 0; k < 10; ++k)
        target[k] += k < 5 ? LSP_CB2[12][k] : LSP_CB2[29][k];
    const float w[10] = {1, 2, 3, 1, 1, 1, 1, 2, 2, 1};
    float d2[2];
    std::int32_t rows[2];
    ASSERT_EQ(lsp_vq_stage2_f32(target.data(), 77, w, d2, rows), PRIM_OK);
    EXPECT_EQ(rows[0], 12);
    EXPECT_EQ(rows[1], 29);
    EXPECT_NEAR(d2[0], 0.0f, 1e-10);
    EXPECT_NEAR(d2[1], 0.0f, 1e-10);

    EXPECT_EQ(lsp_vq_stage2_f32(target.data(), 128, w, d2, rows), PRIM_ERR_RANGE);
    EXPECT_EQ(lsp_vq_stage2_f32(target.data(), -1, w, d2, rows), PRIM_ERR_RANGE);
    EXPECT_EQ(lsp_vq_stage1_f32(nullptr, &dist, &index), PRIM_ERR_NULL);
    EXPECT_EQ(lsp_vq_stage2_f32(target.data(), 0, nullptr, d2, rows), PRIM_ERR_NULL);
}

// The first stage against the plain search (every row's extended distance,
// the first nearest kept): targets on a row, between two rows, a unit in the
// last place off either, and far from all. The screen's bounds hold every
// extended distance on the way.
TEST(LspVqStages, FirstStageIsTheNearestRowInExtendedPrecision)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> row(0, 127), coin(0, 1);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (int trial = 0; trial < 400; ++trial) {
        alignas(16) float t[12] = {};
        const int r0 = row(rng), r1 = row(rng);
        for (int k = 0; k < 10; ++k) {
            switch (trial % 4) {
            case 0: t[k] = LSP_CB1[r0][k]; break;
            case 1: t[k] = 0.5f * (LSP_CB1[r0][k] + LSP_CB1[r1][k]); break;
            case 2: t[k] = std::nextafter(0.5f * (LSP_CB1[r0][k] + LSP_CB1[r1][k]), coin(rng) ? 9.0f : -9.0f); break;
            default: t[k] = 3.0f * gauss(rng); break;
            }
        }
        long double best_d = 0;
        int best = -1;
        float lower[128], upper[128];
        FLOAT_BODIES.lsp_stage1_screen(t, lower, upper);
        for (int r = 0; r < 128; ++r) {
            long double d = 0;
            for (int k = 0; k < 10; ++k) {
                const long double e = static_cast<long double>(t[k]) - LSP_CB1[r][k];
                d += e * e;
            }
            ASSERT_LE(lower[r], d) << "trial " << trial << " row " << r;
            ASSERT_GE(upper[r], d) << "trial " << trial << " row " << r;
            if (best < 0 || d < best_d) {
                best_d = d;
                best = r;
            }
        }
        float dist = 0;
        std::int32_t index = -1;
        ASSERT_EQ(lsp_vq_stage1_f32(t, &dist, &index), PRIM_OK);
        ASSERT_EQ(index, best) << "trial " << trial;
        ASSERT_EQ(dist, static_cast<float>(best_d)) << "trial " << trial;
    }
}

TEST(LspQuantize, RecordedSpeechIsRebuiltByTheDecoder)
{
    // Each frame's words decoded by the decoder give exactly the quantised
    // LSP and push exactly the residual; the error stays small.
    auto enc_mem = initial_memory();
    auto dec_mem = initial_memory();
    double sq = 0;
    int frames = 0;
    for (const auto& lsf : floattest::speech_lsf_track()) {
        float lsp[10], residual[10], q[10];
        std::int32_t words[2];
        lsf_to_lsp_f32(lsf.data(), lsp, 10);
        ASSERT_EQ(lsp_quantize_f32(lsp, enc_mem.data(), residual, q, words), PRIM_OK);
        ASSERT_GE(words[0], 0);
        ASSERT_LT(words[0], 256);
        ASSERT_GE(words[1], 0);
        ASSERT_LT(words[1], 1024);

        const LsfIndices ix{words[0] >> 7, words[0] & 127, words[1] >> 5, words[1] & 31};
        float dec_lsf[10], dec_lsp[10];
        ASSERT_EQ(lsf_decode_f32(&ix, dec_mem.data(), dec_lsf), PRIM_OK);
        lsf_to_lsp_f32(dec_lsf, dec_lsp, 10);
        for (int k = 0; k < 10; ++k) {
            ASSERT_EQ(q[k], dec_lsp[k]) << frames << " " << k;
            ASSERT_EQ(residual[k], dec_mem[k]) << frames << " " << k;
            sq += (dec_lsf[k] - lsf[k]) * (dec_lsf[k] - lsf[k]);
        }
        // The encoder keeps its own memory the way the decoder does.
        move_f32(enc_mem.data(), enc_mem.data() + 10, 30);
        copy_f32(residual, enc_mem.data(), 10);
        ++frames;
    }
    ASSERT_GT(frames, 100);
    const double rms_hz = std::sqrt(sq / (10.0 * frames)) * 8000 / (2 * PI);
    EXPECT_LT(rms_hz, 45.0);
}

TEST(LspQuantize, ExactCodebookTargetIsFoundWithMode0)
{
    // With a zero memory the mode-0 target is lsf / sum[0]; an LSF built from
    // a codebook vector that way is quantised back to its own indices.
    const std::int32_t l1 = 40, l23[2] = {3, 17};
    float r[10];
    ASSERT_EQ(lsp_stage_vectors_f32(l1, l23, r), PRIM_OK);
    std::vector<float> lsf(10);
    for (int k = 0; k < 10; ++k)
        lsf[k] = r[k] * LSP_MA_SUM[0][k];
    float lsp[10], residual[10], q[10];
    std::int32_t words[2];
    lsf_to_lsp_f32(lsf.data(), lsp, 10);
    const std::vector<float> zero(40, 0.0f);
    ASSERT_EQ(lsp_quantize_f32(lsp, zero.data(), residual, q, words), PRIM_OK);
    EXPECT_EQ(words[0], 0 << 7 | l1);
    EXPECT_EQ(words[1], l23[0] << 5 | l23[1]);
}

TEST(LspQuantize, NullPointers)
{
    float v[40] = {};
    std::int32_t w[3];
    EXPECT_EQ(lsp_quantize_f32(nullptr, v, v, v, w), PRIM_ERR_NULL);
    EXPECT_EQ(lsp_quantize_f32(v, v, v, v, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(sid_lsp_quantize_f32(v, nullptr, v, w), PRIM_ERR_NULL);
    EXPECT_EQ(sid_lsp_quantize_f32(v, v, v, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(sid_lsf_vq_search_f32(v, v, w, nullptr), PRIM_ERR_NULL);
}

TEST(SidLspQuantize, MatchesTheSidDecoderAndAdvancesTheMemory)
{
    // Recorded speech frames, far-off targets and a vector at the edge of
    // the band all give indices in range, the decoder's LSP and one new
    // memory vector.
    auto track = floattest::speech_lsf_track();
    track.resize(40);
    track.push_back(std::vector<float>(10, 3.0f));
    track.push_back({0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.06f, 0.07f, 0.08f, 0.09f, 0.1f});
    auto enc_mem = initial_memory();
    auto dec_mem = initial_memory();
    for (const auto& lsf : track) {
        float q[10];
        std::int32_t ix[3] = {-1, -1, -1};
        const auto before = enc_mem;
        ASSERT_EQ(sid_lsp_quantize_f32(lsf.data(), enc_mem.data(), q, ix), PRIM_OK);
        ASSERT_GE(ix[0], 0);
        ASSERT_LE(ix[0], 1);
        ASSERT_GE(ix[1], 0);
        ASSERT_LT(ix[1], 32);
        ASSERT_GE(ix[2], 0);
        ASSERT_LT(ix[2], 16);
        const SidLsfIndices sid{ix[0], ix[1], ix[2]};
        float dec[10];
        ASSERT_EQ(sid_lsp_decode_f32(&sid, dec_mem.data(), dec), PRIM_OK);
        EXPECT_EQ(std::vector<float>(q, q + 10), std::vector<float>(dec, dec + 10));
        EXPECT_EQ(enc_mem, dec_mem);
        EXPECT_EQ(std::vector<float>(enc_mem.begin() + 10, enc_mem.end()),
                  std::vector<float>(before.begin(), before.begin() + 30));
    }
}

TEST(SidLspQuantize, FindsTheIndicesOfAnExactSidVector)
{
    // Memory of four equal vectors v makes the target of both modes
    // (lsf - (1 - sum) v) / sum; with lsf = v = the stage vector of a SID
    // index pair the target is that vector itself.
    const std::int32_t first = 9, second = 6;
    const std::int32_t l23[2] = {SID_SECOND_LO_ROWS[second], SID_SECOND_HI_ROWS[second]};
    float r[10];
    ASSERT_EQ(lsp_stage_vectors_f32(SID_FIRST_ROWS[first], l23, r), PRIM_OK);
    std::vector<float> mem;
    for (int j = 0; j < 4; ++j)
        mem.insert(mem.end(), r, r + 10);
    float q[10];
    std::int32_t ix[3];
    ASSERT_EQ(sid_lsp_quantize_f32(r, mem.data(), q, ix), PRIM_OK);
    EXPECT_EQ(ix[1], first);
    EXPECT_EQ(ix[2], second);
}

}  // namespace
