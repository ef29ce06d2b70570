/*
 * Pins the constant tables of the LSP quantiser, and a few filter and window values, by exact
 * comparison, by relations such as sums and reciprocals, and by what the decoder makes of them for
 * chosen indices and recorded speech. The tests share no state. Those that decode keep their own
 * predictor memory of 40 floats, four rows of ten with the newest first. Decoding advances that
 * memory, so it is reset where index sets are independent and carried along where frames follow
 * each other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "primitives/float/float_prims.h"
#include "tests/float/lsf_roots.h"
#include "tests/float/speech_lsf.h"
#include "tests/support/support.h"

namespace {

TEST(LspTables, FixedValuesAreKept)
{
    const float cb1_row0[10] = {0.1814f, 0.2647f, 0.458f, 1.1077f, 1.4813f,
                                1.7022f, 2.1953f, 2.3405f, 2.5867f, 2.6636f};
    const float cb2_row0[10] = {-0.0532f, -0.0995f, -0.0906f, 0.1261f, -0.0633f,
                                0.0711f,  -0.1467f, 0.1012f,  0.0106f, 0.047f};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(LSP_CB1[0][i], cb1_row0[i]) << i;
        EXPECT_EQ(LSP_CB2[0][i], cb2_row0[i]) << i;
    }
    EXPECT_EQ(LSP_MA_PRED[0][0][0], 0.257f);
    EXPECT_EQ(LSP_MA_PRED[0][0][1], 0.278f);
    EXPECT_EQ(LSP_MA_PRED[0][0][2], 0.28f);
    EXPECT_EQ(LSP_MA_SUM[0][0], 0.238f);
    EXPECT_EQ(LSP_MA_SUM[0][1], 0.2578f);
    EXPECT_EQ(LSP_MA_SUM_INV[0][0], 4.2016807f);
    EXPECT_EQ(LSP_NOISE_PRED[1][0][0], 0.2486f);
    EXPECT_EQ(LSP_NOISE_PRED[1][0][1], 0.263f);
    EXPECT_EQ(LSP_NOISE_PRED[1][0][2], 0.26796f);
    EXPECT_EQ(LSP_NOISE_SUM[0][0], 0.2379833f);
    EXPECT_EQ(LSP_NOISE_SUM[0][1], 0.2577898f);
    EXPECT_EQ(LSP_NOISE_SUM_INV[0][0], 4.20178795f);
    EXPECT_EQ(LSP_NOISE_SUM_INV[1][9], 2.86234641f);
    EXPECT_EQ(SID_FIRST_ROWS[0], 96);
    EXPECT_EQ(SID_FIRST_ROWS[31], 66);
    EXPECT_EQ(SID_SECOND_LO_ROWS[0], 31);
    EXPECT_EQ(SID_SECOND_HI_ROWS[15], 31);
    EXPECT_EQ(ACB_INTERP_FILTER[0], 0.898517f);
    EXPECT_EQ(ACB_INTERP_FILTER[29], 0.002145f);
    EXPECT_EQ(HYBRID_WINDOW[0], 0.451521f);
    EXPECT_EQ(HYBRID_WINDOW[110], 0.994842f);
    EXPECT_EQ(HYBRID_WINDOW[144], 0.047765f);
}

TEST(LspTables, NoisePredictorModeZeroIsTheSpeechOne)
{
    // Mode 0 is stored in both tables, so a change to one has to be made in the other as well.
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(LSP_NOISE_PRED[0][j][i], LSP_MA_PRED[0][j][i]);
}

TEST(LspTables, FirstStageRowsAreOrderedAndSpaced)
{
    for (int row = 0; row < 128; ++row) {
        EXPECT_GT(LSP_CB1[row][0], 0.0f) << row;
        EXPECT_LT(LSP_CB1[row][9], 3.14159265f) << row;
        // The 1e-6 leaves room for rounding: near 3, neighbouring floats lie about 2.4e-7 apart,
        // so a spacing of 0.0392 can come out slightly lower.
        for (int i = 1; i < 10; ++i)
            EXPECT_GE(LSP_CB1[row][i] - LSP_CB1[row][i - 1], 0.0392f - 1e-6f) << row << " " << i;
        EXPECT_EQ(LSP_CB1[row][10], 0.0f);
        EXPECT_EQ(LSP_CB1[row][11], 0.0f);
    }
    // Second-stage rows are corrections, small against the first stage.
    for (int row = 0; row < 32; ++row)
        for (int i = 0; i < 10; ++i)
            EXPECT_LE(std::fabs(LSP_CB2[row][i]), 0.3f) << row << " " << i;
}

TEST(LspTables, SumsAndReciprocalsMatchThePredictors)
{
    for (int m = 0; m < 2; ++m) {
        for (int i = 0; i < 10; ++i) {
            // What the four weights leave of 1 is the share of the current residual; with it a
            // constant input passes unchanged.
            double speech = 1.0, noise = 1.0;
            for (int j = 0; j < 4; ++j) {
                speech -= LSP_MA_PRED[m][j][i];
                noise -= LSP_NOISE_PRED[m][j][i];
                EXPECT_GT(LSP_MA_PRED[m][j][i], 0.0f);
            }
            // Decaying weights: the newest residual counts most.
            EXPECT_GT(LSP_MA_PRED[m][0][i], LSP_MA_PRED[m][3][i]);
            // The speech sums are stored rounded: for mode 0, coefficient 0, the table has 0.238
            // while the weights leave about 0.23798, which 1e-4 allows. The noise table has
            // 0.2379833 and is held to 1e-6.
            EXPECT_NEAR(LSP_MA_SUM[m][i], speech, 1e-4) << m << " " << i;
            EXPECT_NEAR(LSP_NOISE_SUM[m][i], noise, 1e-6) << m << " " << i;
            EXPECT_NEAR(LSP_MA_SUM_INV[m][i] * LSP_MA_SUM[m][i], 1.0, 1e-6) << m << " " << i;
            // 0.2379833 * 4.20178795 is about 0.999955, so the noise reciprocals need the wider
            // tolerance; 0.238 * 4.2016807 meets the narrow one.
            EXPECT_NEAR(LSP_NOISE_SUM_INV[m][i] * LSP_NOISE_SUM[m][i], 1.0, 1e-4) << m << " " << i;
        }
    }
}

TEST(LspTables, SidMapsStayInsideTheCodebooks)
{
    for (std::int32_t v : SID_FIRST_ROWS) {
        EXPECT_GE(v, 0);
        EXPECT_LT(v, 128);
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_GE(SID_SECOND_LO_ROWS[i], 0);
        EXPECT_LT(SID_SECOND_LO_ROWS[i], 32);
        EXPECT_GE(SID_SECOND_HI_ROWS[i], 0);
        EXPECT_LT(SID_SECOND_HI_ROWS[i], 32);
    }
}

TEST(LspTables, EveryIndexDecodesToAStableFilter)
{
    // From the decoder's start memory, every first-stage row with every
    // second-stage row gives ordered LSF and a filter whose reflection
    // coefficients stay inside the unit circle.
    const float start[10] = {0.285599f, 0.571199f, 0.856798f, 1.142397f, 1.427997f,
                             1.713596f, 1.999195f, 2.284795f, 2.570394f, 2.855993f};
    for (std::int32_t mode = 0; mode < 2; ++mode) {
        for (std::int32_t l1 = 0; l1 < 128; ++l1) {
            // Steps of 7 visit rows 0, 7, 14, 21 and 28, paired with 31, 24, 17, 10 and 3 for the
            // other half: 2 * 128 * 5 = 1280 filters.
            for (std::int32_t l2 = 0; l2 < 32; l2 += 7) {
                // Decoding changes the memory, so each set of indices gets a fresh copy of the
                // start values.
                std::vector<float> mem;
                for (int j = 0; j < 4; ++j)
                    mem.insert(mem.end(), start, start + 10);
                const LsfIndices ix{mode, l1, l2, 31 - l2};
                float lsf[10], lsp[10], a[11];
                ASSERT_EQ(lsf_decode_f32(&ix, mem.data(), lsf), PRIM_OK);
                for (int i = 1; i < 10; ++i)
                    ASSERT_GT(lsf[i], lsf[i - 1]);
                ASSERT_GE(lsf[0], 0.005f);
                ASSERT_LE(lsf[9], 3.135f);
                lsf_to_lsp_f32(lsf, lsp, 10);
                ASSERT_EQ(lsp_to_lpc_f32(lsp, a), PRIM_OK);
                // Step-down recursion: |k| < 1 for a minimum-phase A(z).
                std::vector<double> c(a, a + 11);
                // c[m] is the reflection coefficient of order m; removing it gives the filter of
                // order m - 1. For 1, -0.9, 0.5 it is 0.5, and the next one is (-0.9 + 0.45) /
                // 0.75 = -0.6. The assertion also keeps the divisor 1 - k * k above zero.
                for (int m = 10; m >= 1; --m) {
                    const double k = c[m];
                    ASSERT_LT(std::fabs(k), 1.0) << mode << " " << l1 << " " << l2;
                    std::vector<double> next(m);
                    for (int i = 0; i < m; ++i)
                        next[i] = (c[i] - k * c[m - i]) / (1 - k * k);
                    c = next;
                }
            }
        }
    }
}

TEST(LspTables, QuantiseRecordedSpeechClosely)
{
    // Closed-loop quantisation through the decoder's own steps: for each mode
    // the nearest first-stage row, then the nearest row for each half; the
    // better mode is decoded, which advances the predictor memory.
    const auto track = floattest::speech_lsf_track();
    // Guards the average at the end: with few frames it would mean little, and with none it would
    // divide by zero.
    ASSERT_GT(track.size(), 100u);
    std::vector<float> mem;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 10; ++i)
            mem.push_back(static_cast<float>(floattest::PI * (i + 1) / 11));
    double sq = 0;
    for (const auto& lsf : track) {
        LsfIndices best{};
        double best_err = 1e30;
        for (std::int32_t mode = 0; mode < 2; ++mode) {
            float t[10];
            // Undoes the prediction to get the value the codebooks should supply. When all four
            // memory rows hold lsf[i], p is lsf[i] times the remaining weight and t[i] is lsf[i]
            // again.
            for (int i = 0; i < 10; ++i) {
                double p = lsf[i];
                for (int j = 0; j < 4; ++j)
                    p -= mem[10 * j + i] * LSP_MA_PRED[mode][j][i];
                t[i] = static_cast<float>(p / LSP_MA_SUM[mode][i]);
            }
            auto dist = [&](const float* row, int lo, int hi, const float* base) {
                double d = 0;
                for (int i = lo; i < hi; ++i) {
                    const double e = t[i] - (base ? base[i] : 0.0f) - row[i];
                    d += e * e;
                }
                return d;
            };
            std::int32_t l1 = 0, l2 = 0, l3 = 0;
            for (std::int32_t c = 1; c < 128; ++c)
                if (dist(LSP_CB1[c], 0, 10, nullptr) < dist(LSP_CB1[l1], 0, 10, nullptr))
                    l1 = c;
            // The squared error is a sum over coefficients, so each half can be searched alone: 32
            // rows per half instead of 1024 pairs.
            for (std::int32_t c = 1; c < 32; ++c) {
                if (dist(LSP_CB2[c], 0, 5, LSP_CB1[l1]) < dist(LSP_CB2[l2], 0, 5, LSP_CB1[l1]))
                    l2 = c;
                if (dist(LSP_CB2[c], 5, 10, LSP_CB1[l1]) < dist(LSP_CB2[l3], 5, 10, LSP_CB1[l1]))
                    l3 = c;
            }
            const LsfIndices ix{mode, l1, l2, l3};
            float q[10], r[10];
            lsf_compose_f32(&ix, mem.data(), q, r);
            // The modes are compared on the composed LSF, not on the distance to t, because each
            // mode scales that distance by its own sums.
            double err = 0;
            for (int i = 0; i < 10; ++i)
                err += (q[i] - lsf[i]) * (q[i] - lsf[i]);
            if (err < best_err) {
                best_err = err;
                best = ix;
            }
        }
        float q[10];
        ASSERT_EQ(lsf_decode_f32(&best, mem.data(), q), PRIM_OK);
        for (int i = 0; i < 10; ++i)
            sq += (q[i] - lsf[i]) * (q[i] - lsf[i]);
    }
    // At 8000 Hz one radian is 8000 / (2 * pi), about 1273 Hz, so the limit of 45 Hz is about
    // 0.035 rad.
    const double rms_hz = std::sqrt(sq / (10.0 * track.size())) * 8000 / (2 * floattest::PI);
    EXPECT_LT(rms_hz, 45.0);
}

}  // namespace
