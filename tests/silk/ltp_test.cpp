#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "codec/silk/internal.h"

namespace {

TEST(SilkLtpAnalysis, CorrelationMatrixAndVectorMatchTheirDefinitions) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
    const int L = 40, D = 5;
    std::vector<float> x(L + D - 1), t(L);
    for (auto& v : x) v = u(rng);
    for (auto& v : t) v = u(rng);
    float xx[25], xt[5];
    silk_corr_matrix(x.data(), L, D, xx);
    silk_corr_vector(x.data(), t.data(), L, D, xt);
    // Column j is x shifted back by j from x + D - 1.
    for (int i = 0; i < D; ++i) {
        double want_t = 0;
        for (int n = 0; n < L; ++n) want_t += static_cast<double>(x[D - 1 - i + n]) * t[n];
        EXPECT_NEAR(xt[i], want_t, 1e-3 * std::abs(want_t) + 1);
        for (int j = 0; j < D; ++j) {
            double want = 0;
            for (int n = 0; n < L; ++n) want += static_cast<double>(x[D - 1 - i + n]) * x[D - 1 - j + n];
            EXPECT_NEAR(xx[i * D + j], want, 1e-4 * std::abs(want) + 1) << i << " " << j;
        }
    }
}

TEST(SilkLtpAnalysis, LastSubframeAtTheLongestLagReadsItsOwnResidual) {
    // A residual that repeats every 288 samples (the longest lag at 16 kHz),
    // followed in memory by unrelated noise.  Subframes 2 and 3 are read from
    // the second half's residual counted from its own start: the last
    // subframe ends inside the residual and finds the repetition.
    const std::int32_t khz = 16, L = 20 * khz, n = 5 * khz, la = 2 * khz, lag = 18 * khz;
    std::mt19937 rng(2);
    std::normal_distribution<float> g(0.0f, 1000.0f);
    std::vector<float> period(lag);
    for (auto& v : period) v = g(rng);
    std::vector<float> memory(2 * L + la + 4 * L);
    for (std::size_t i = 0; i < memory.size(); ++i) {
        memory[i] = i < static_cast<std::size_t>(2 * L + la) ? period[i % lag] : g(rng);
    }
    const float* residual = memory.data();
    const std::int32_t lags[4] = {lag, lag, lag, lag};
    const float weights[4] = {1e-4f, 1e-4f, 1e-4f, 1e-4f};
    float taps[20], w[100], gain = 0.0f;
    silk_find_ltp(taps, w, &gain, residual, residual + L / 2, lags, weights, n, L);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(taps[5 * k + 2], 1.0f, 0.05f) << "subframe " << k;
        for (int j : {0, 1, 3, 4}) EXPECT_NEAR(taps[5 * k + j], 0.0f, 0.05f) << "subframe " << k;
    }
    EXPECT_GT(gain, 10.0f);

    // The long-term analysis filter then leaves next to nothing of the
    // repeating signal, scaled by each subframe's inverse gain.
    const std::int32_t p = 16;
    const float inv[4] = {1.0f, 0.5f, 2.0f, 1.0f};
    float unit[20] = {};
    for (int k = 0; k < 4; ++k) unit[5 * k + 2] = 1.0f;
    std::vector<float> out(4 * (n + p));
    silk_ltp_analysis_filter(out.data(), residual + L - p, unit, lags, inv, n, p);
    for (float v : out) EXPECT_NEAR(v, 0.0f, 1e-3f);
    silk_ltp_analysis_filter(out.data(), residual + L - p, taps, lags, inv, n, p);
    EXPECT_NEAR(out[2 * (n + p)] / (residual[L - p + 2 * n] * 2.0f), 0.0f, 0.1f);
}

TEST(SilkLdl, SolvesWellPosedSystems) {
    const float a0[9] = {4, 1, 0.5f, 1, 3, 0.25f, 0.5f, 0.25f, 2};
    const float want[3] = {1.0f, -2.0f, 0.5f};
    float b[3];
    for (int i = 0; i < 3; ++i) b[i] = a0[3 * i] * want[0] + a0[3 * i + 1] * want[1] + a0[3 * i + 2] * want[2];
    float a[9];
    std::copy(a0, a0 + 9, a);
    float x[3];
    silk_solve_ldl(a, 3, b, x);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], want[i], 1e-5);
}

TEST(SilkLdl, AlwaysGivesAFullFiniteSolution) {
    // When loading the diagonal does not help within M attempts, the last
    // attempt finishes with its pivot held at the floor instead of leaving
    // factors unset; a matrix with no scale of its own still gets a floor.
    struct Case {
        const char* name;
        std::vector<float> a;
        std::int32_t m;
        std::int32_t gives_up;
    };
    const Case cases[] = {
        // Attempt 0 lifts the zero pivot; attempt 1 meets 1 - 1000^2 / 1.
        {"indefinite", {0, 1000, 1000, 200000}, 2, 1},
        {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 3, 0},
    };
    for (const Case& c : cases) {
        std::vector<float> a = c.a, l(c.a.size()), d_inv(c.m, std::nanf(""));
        EXPECT_EQ(silk_ldl_factor(a.data(), c.m, l.data(), d_inv.data()), c.gives_up) << c.name;
        for (float v : d_inv) EXPECT_TRUE(std::isfinite(v)) << c.name;
        std::vector<float> b(c.m, 1.0f), x(c.m, std::nanf(""));
        a = c.a;
        silk_solve_ldl(a.data(), c.m, b.data(), x.data());
        for (float v : x) EXPECT_TRUE(std::isfinite(v)) << c.name;
    }
}

TEST(SilkLtpCodebook, SearchChargesTheRateAndKeepsTheFirstOfEqualCosts) {
    const std::int16_t rows[3][5] = {{0, 0, 8192, 0, 0}, {0, 0, 8192, 0, 0}, {0, 0, 16384, 0, 0}};
    const std::int16_t rates[3] = {64, 64, 640};
    float w[25] = {};
    for (int i = 0; i < 5; ++i) w[i * 5 + i] = 1.0f;
    const float target[5] = {0, 0, 0.9f, 0, 0};
    std::int32_t index = -1;
    float rd = 0.0f;
    silk_ltp_codebook_search(&index, &rd, target, w, &rows[0][0], rates, 0.0f, 3);
    EXPECT_EQ(index, 2);  // nearest, with the rate free
    silk_ltp_codebook_search(&index, &rd, target, w, &rows[0][0], rates, 1.0f, 3);
    EXPECT_EQ(index, 0);  // ten times the bits outweigh the error; rows 0 and 1 tie
    EXPECT_NEAR(rd, 1.0f + (0.9f - 0.5f) * (0.9f - 0.5f), 1e-4);
}

TEST(SilkLtpCodebook, QuantisedTapsAreCodebookRows) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.2f, 0.2f);
    float w[100] = {};
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 5; ++i) w[25 * k + 6 * i] = 1.0f;
    }
    for (int trial = 0; trial < 20; ++trial) {
        float taps[20];
        for (int k = 0; k < 4; ++k) {
            for (int i = 0; i < 5; ++i) taps[5 * k + i] = u(rng) + (i == 2 ? 0.6f : 0.0f);
        }
        std::int32_t idx[4], per = -1;
        silk_quantize_ltp_gains(taps, idx, &per, w, 0.01f, 0);
        ASSERT_GE(per, 0);
        for (int k = 0; k < 4; ++k) {
            const std::int16_t* row = silk_ltp_row(per, idx[k]);
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(taps[5 * k + i], static_cast<float>(row[i]) * 0.000061035f);
                EXPECT_EQ(silk_round_to_int(taps[5 * k + i] * 16384.0f), row[i]);
            }
        }
    }
    // In low-complexity mode a target that codebook 0 meets cheaply ends the search.
    float taps[20];
    const std::int16_t* first = silk_ltp_row(0, 0);
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 5; ++i) taps[5 * k + i] = first[i] / 16384.0f;
    }
    std::int32_t idx[4], per = -1;
    silk_quantize_ltp_gains(taps, idx, &per, w, 0.0001f, 1);
    EXPECT_EQ(per, 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(idx[k], 0);
}

TEST(SilkLtpScale, ThresholdsByLossAndPacketPosition) {
    struct Case {
        float coding_gain;
        std::int32_t frames_in_payload;
        std::int32_t loss;
        std::int32_t packet_ms;
        std::int32_t index;
    };
    // A coding gain of 12 + 4 ln 9 gives a limit of 0.9 when it did not rise:
    // with no loss and 20 ms packets, t1 = 0.95 and t2 = 0.8, so index 1.
    const float g09 = 12.0f + 4.0f * std::log(9.0f);
    const Case cases[] = {
        {g09, 0, 0, 20, 1},
        {g09, 1, 0, 20, 0},   // only a packet's first frame pays
        {g09, 0, 10, 20, 2},  // with loss the thresholds fall
        {0.0f, 0, 0, 20, 0},
        {40.0f, 0, 0, 20, 2},
    };
    for (const Case& c : cases) {
        SilkEncoderState st{};
        st.frames_in_payload = c.frames_in_payload;
        st.packet_loss_percent = c.loss;
        st.packet_size_ms = c.packet_ms;
        st.prev_ltp_pred_cod_gain = c.coding_gain;
        SilkEncoderFrameControl fc{};
        fc.ltp_pred_cod_gain = c.coding_gain;
        silk_ltp_scale_control(&st, &fc);
        EXPECT_EQ(fc.ix.ltp_scale_index, c.index) << c.coding_gain << " " << c.loss;
        EXPECT_EQ(fc.ltp_scale, static_cast<float>(silk::SILK_LTP_SCALES_Q14[c.index]) / 16384.0f);
    }
}

}  // namespace
