// Gain vector-quantiser searches.
#include <gtest/gtest.h>

#include <cmath>

#include "primitives/float/float_prims.h"

namespace {

// Terms of E = (gp - p)^2 + (gc - c)^2 up to a constant, with g0 = 1.
struct Terms {
    // The expansion of E also gives p^2 + c^2, which is the same for every pair and so cannot
    // change the winner. For p = 0.5 and c = 2 the entries are 1, -1, 1, -4 and 0; the last stays
    // 0 because E has no gp * gc product.
    float t[5];
};
Terms aim_at(float p, float c)
{
    return Terms{{1.0f, -2.0f * p, 1.0f, -2.0f * c, 0.0f}};
}

TEST(GainVqSearch, SmallestPitchGainWhenOnlyItCounts)
{
    // With just the squared pitch gain weighted, the code gain is free, so the pair with the
    // smallest gp must win.
    const float t[5] = {1, 0, 0, 0, 0};
    const std::int32_t start[2] = {0, 0};
    std::int32_t rows[2] = {-1, -1};
    ASSERT_EQ(gain_vq_search_4x8_f32(t, 1.0f, start, rows, 0), PRIM_OK);
    EXPECT_EQ(rows[0], 0);
    EXPECT_EQ(rows[1], 0);
    EXPECT_FLOAT_EQ(GAIN_CB_A8[0][0] + GAIN_CB_B8[0][0], 0.050476f);
}

TEST(GainVqSearch, FindsTheAimedPairInsideItsWindow)
{
    struct Case {
        bool six;
        std::int32_t start[2];
        std::int32_t i, j;
        float g0;
    };
    // Each aimed pair has to lie inside its window: start 4 and 8 cover A rows 4..7 and B rows
    // 8..15 in the 4x8 search, so 5 and 14 qualify. The last case aims at row 7 of both 6x6
    // tables, the final row of a window that starts at 2.
    const Case cases[] = {
        {false, {4, 8}, 5, 14, 1.0f}, {false, {0, 0}, 2, 7, 1.0f}, {false, {1, 3}, 3, 9, 250.0f},
        {true, {0, 0}, 4, 2, 1.0f},   {true, {2, 2}, 7, 7, 40.0f},
    };
    for (const Case& c : cases) {
        const auto& A = c.six ? GAIN_CB_A6 : GAIN_CB_A8;
        const float p = A[c.i][0] + (c.six ? GAIN_CB_B6[c.j][0] : GAIN_CB_B8[c.j][0]);
        const float gamma = A[c.i][1] + (c.six ? GAIN_CB_B6[c.j][1] : GAIN_CB_B8[c.j][1]);
        // The codebook sum gamma is relative to g0, so the target is scaled by it to bring the
        // error of pair (i, j) down to about zero. The cases with g0 at 250 and 40 fail if a
        // search leaves out that factor.
        const Terms terms = aim_at(p, c.g0 * gamma);
        std::int32_t rows[2] = {-1, -1};
        const auto search = c.six ? gain_vq_search_6x6_f32 : gain_vq_search_4x8_f32;
        ASSERT_EQ(search(terms.t, c.g0, c.start, rows, 0), PRIM_OK);
        EXPECT_EQ(rows[0], c.i) << c.i << " " << c.j;
        EXPECT_EQ(rows[1], c.j) << c.i << " " << c.j;
    }
}

TEST(GainVqSearch, TamingSkipsPitchGainsFromOneUp)
{
    // A8 row 5 with B8 row 14 has gp = 1.253793: the best pair untamed, never
    // returned tamed; whatever is returned stays below 0.9999.
    const Terms terms = aim_at(1.253793f, 1.441698f);
    const std::int32_t start[2] = {4, 8};
    std::int32_t rows[2];
    ASSERT_EQ(gain_vq_search_4x8_f32(terms.t, 1.0f, start, rows, 0), PRIM_OK);
    EXPECT_EQ(rows[0], 5);
    EXPECT_EQ(rows[1], 14);
    // rows still holds 5 and 14 from the untamed call, whose sum is above the limit, so a tamed
    // search that wrote nothing would fail the check below.
    ASSERT_EQ(gain_vq_search_4x8_f32(terms.t, 1.0f, start, rows, 1), PRIM_OK);
    EXPECT_LT(GAIN_CB_A8[rows[0]][0] + GAIN_CB_B8[rows[1]][0], 0.9999f);
}

TEST(GainVqSearch, FirstOfEqualErrorsWins)
{
    // All-zero terms make every error 0: the first pair of the window stays.
    const float t[5] = {};
    const std::int32_t start[2] = {2, 5};
    std::int32_t rows[2];
    // Window rows are 2..5 and 5..12, so a search that also replaced on equal errors would end at
    // 5 and 12.
    ASSERT_EQ(gain_vq_search_4x8_f32(t, 1.0f, start, rows, 0), PRIM_OK);
    EXPECT_EQ(rows[0], 2);
    EXPECT_EQ(rows[1], 5);
    const std::int32_t start6[2] = {1, 2};
    // Taming is on here, so this also needs pair (1, 2) to pass the pitch gain limit.
    ASSERT_EQ(gain_vq_search_6x6_f32(t, 1.0f, start6, rows, 1), PRIM_OK);
    EXPECT_EQ(rows[0], 1);
    EXPECT_EQ(rows[1], 2);
}

TEST(GainVqSearch, ArgumentChecksWriteNothing)
{
    const float t[5] = {1, 0, 0, 0, 0};
    struct Case {
        bool six;
        bool null_terms;
        std::int32_t s1, s2, taming;
        PrimStatus status;
    };
    // The first case breaks every argument rule at once and shows that the null check comes first.
    // The others pin the limits: taming is 0 or 1, starts go up to 4 and 8 for the 4x8 search and
    // up to 2 and 2 for the 6x6 one.
    const Case cases[] = {
        {false, true, 9, 9, 7, PRIM_ERR_NULL},  {false, false, 0, 0, 2, PRIM_ERR_BAD_ARG},
        {false, false, 5, 0, 0, PRIM_ERR_BAD_ARG}, {false, false, -1, 0, 0, PRIM_ERR_BAD_ARG},
        {false, false, 4, 9, 0, PRIM_ERR_BAD_ARG}, {false, false, 4, 8, 1, PRIM_OK},
        {true, false, 3, 0, 0, PRIM_ERR_BAD_ARG},  {true, false, 0, 3, 0, PRIM_ERR_BAD_ARG},
        {true, false, 2, 2, 0, PRIM_OK},           {true, false, 0, 0, -1, PRIM_ERR_BAD_ARG},
    };
    for (const Case& c : cases) {
        const std::int32_t start[2] = {c.s1, c.s2};
        // -7 is no valid row, so any write on a refused call shows up.
        std::int32_t rows[2] = {-7, -7};
        const auto search = c.six ? gain_vq_search_6x6_f32 : gain_vq_search_4x8_f32;
        EXPECT_EQ(search(c.null_terms ? nullptr : t, 1.0f, start, rows, c.taming), c.status);
        if (c.status != PRIM_OK) {
            EXPECT_EQ(rows[0], -7);
            EXPECT_EQ(rows[1], -7);
        }
    }
    std::int32_t rows[2];
    EXPECT_EQ(gain_vq_search_4x8_f32(t, 1.0f, nullptr, rows, 0), PRIM_ERR_NULL);
    EXPECT_EQ(gain_vq_search_6x6_f32(t, 1.0f, rows, nullptr, 0), PRIM_ERR_NULL);
}

}  // namespace
