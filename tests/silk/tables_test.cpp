/*
 * Checks the constant tables by their structure and by a few pinned entries. expect_cdf holds the
 * rules for a cumulative distribution and serves both the frame fields and the codebook stages.
 * The shell tables need their own walk, because their rows differ in length and some symbols must
 * have no room. Pinned values complement this, since a wrong number can still rise correctly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "codec/silk/internal.h"

namespace {

using namespace silk;

// A table for n symbols has n + 1 entries, and symbol i owns the range from c[i] to c[i + 1]. A
// strict rise means that every symbol can be coded; with all_open false, a symbol may have an
// empty range.
void expect_cdf(const std::uint16_t* c, int n, const char* name, bool all_open = true) {
    EXPECT_EQ(c[0], 0) << name;
    EXPECT_EQ(c[n], 65535) << name;
    for (int i = 0; i < n; ++i) {
        if (all_open) {
            EXPECT_LT(c[i], c[i + 1]) << name << " symbol " << i;
        } else {
            EXPECT_LE(c[i], c[i + 1]) << name << " symbol " << i;
        }
    }
}

TEST(SilkTables, FrameFieldDistributionsRiseWithRoomForEverySymbol) {
    expect_cdf(SILK_GAIN_CDF[0].data(), 64, "gain voiced");
    expect_cdf(SILK_GAIN_CDF[1].data(), 64, "gain unvoiced");
    expect_cdf(SILK_DELTA_GAIN_CDF.data(), 45, "delta gain");
    // The lag counts are 16 per kHz plus one: 16 * 8 + 1 = 129, up to 16 * 24 + 1 = 385.
    expect_cdf(SILK_LAG_CDF_8K.data(), 129, "lag 8");
    expect_cdf(SILK_LAG_CDF_12K.data(), 193, "lag 12");
    expect_cdf(SILK_LAG_CDF_16K.data(), 257, "lag 16");
    expect_cdf(SILK_LAG_CDF_24K.data(), 385, "lag 24");
    expect_cdf(SILK_CONTOUR_CDF.data(), 34, "contour");
    expect_cdf(SILK_LTP_CDF_0.data(), 10, "ltp 0");
    expect_cdf(SILK_LTP_CDF_1.data(), 20, "ltp 1");
    expect_cdf(SILK_LTP_CDF_2.data(), 40, "ltp 2");
    for (int r = 0; r < 10; ++r) expect_cdf(SILK_PULSE_COUNT_CDF[r].data(), 20, "pulse count");
}

TEST(SilkTables, FixedRowsAreKept) {
    const std::vector<std::uint16_t> gv = {0, 18, 45, 94}, gu = {0, 214, 581, 1261};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(SILK_GAIN_CDF[0][i], gv[i]);
        EXPECT_EQ(SILK_GAIN_CDF[1][i], gu[i]);
    }
    const std::vector<std::uint16_t> dg = {0, 2358, 3856, 7023, 15376, 53058, 59135, 61555};
    for (std::size_t i = 0; i < dg.size(); ++i) EXPECT_EQ(SILK_DELTA_GAIN_CDF[i], dg[i]);
    const std::int16_t l0[5] = {594, 984, 2840, 1021, 669}, l1[5] = {1655, 2918, 5001, 3010, 1775},
                       l2[5] = {-278, 415, 9345, 7106, -431};
    for (int j = 0; j < 5; ++j) {
        EXPECT_EQ(SILK_LTP_CODEBOOK_0[0][j], l0[j]);
        EXPECT_EQ(SILK_LTP_CODEBOOK_1[0][j], l1[j]);
        EXPECT_EQ(SILK_LTP_CODEBOOK_2[0][j], l2[j]);
    }
    EXPECT_EQ(SILK_PULSE_COUNT_CDF[0][1], 47113);
    EXPECT_EQ(SILK_PULSE_COUNT_CDF[9][3], 91);
    const std::int16_t r36[3] = {29, -2041, 26507}, r143[3] = {73, -851, 2207};
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(SILK_RESAMPLER_INTERP[36][j], r36[j]);
        EXPECT_EQ(SILK_RESAMPLER_INTERP[143][j], r143[j]);
    }
    const std::int16_t v10[10] = {2210, 4023, 6981, 9260, 12573, 15687, 19207, 22383, 25981, 29142};
    // Second-stage vectors are corrections added to a first-stage one, so they may be negative and
    // need not rise.
    const std::int16_t s1[10] = {397, 335, 651, 1168, 640, 765, 465, 331, 214, -194};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(SILK_NLSF_CB_10_VOICED.stages[0].vectors[i], v10[i]);
        EXPECT_EQ(SILK_NLSF_CB_10_VOICED.stages[1].vectors[i], s1[i]);
    }
    EXPECT_EQ(SILK_NLSF_CB_16_VOICED.stages[0].vectors[15], 30201);
    EXPECT_EQ(SILK_NLSF_CB_10_VOICED.stage_cdfs[0][4], 7757);
    EXPECT_EQ(SILK_NLSF_CB_10_VOICED.stage_cdfs[1][9], 39969);
}

// A split hands v of p pulses to one half and p - v to the other. Neither half may hold more than
// the next level down can code, so each child limit is the pmax of the row above it. The pair
// level splits into single samples and its 1000 means no limit.
TEST(SilkTables, ShellSplitsGiveRoomOnlyWithinTheChildLimits) {
    struct Level {
        const std::uint16_t* t;
        int pmax;
        int child;
    };
    const Level levels[4] = {{SILK_SHELL_PAIR_CDF.data(), 6, 1000},
                             {SILK_SHELL_QUAD_CDF.data(), 8, 6},
                             {SILK_SHELL_OCTET_CDF.data(), 12, 8},
                             {SILK_SHELL_BLOCK_CDF.data(), 18, 12}};
    for (const auto& l : levels) {
        for (int p = 1; p <= l.pmax; ++p) {
            // Row p has p + 2 entries, so the rows before it take (p - 1) * (p + 4) / 2: row 1
            // starts at 0, row 2 at 3 and row 3 at 7. The two pinned indices at the end are built
            // from the same starts.
            const std::uint16_t* c = l.t + (p - 1) * (p + 4) / 2;
            EXPECT_EQ(c[0], 0);
            EXPECT_EQ(c[p + 1], 65535);
            for (int v = 0; v <= p; ++v) {
                // For quads with p = 8 and a child limit of 6, only v from 2 to 6 is possible; 0,
                // 1, 7 and 8 must have empty ranges.
                const bool ok = v <= l.child && p - v <= l.child;
                if (ok) {
                    EXPECT_LT(c[v], c[v + 1]) << "p " << p << " v " << v;
                } else {
                    EXPECT_EQ(c[v], c[v + 1]) << "p " << p << " v " << v;
                }
            }
        }
    }
    EXPECT_EQ(SILK_SHELL_BLOCK_CDF[3 + 2], 49505);
    EXPECT_EQ(SILK_SHELL_PAIR_CDF[7 + 3], 61720);
}

TEST(SilkTables, NlsfCodebooksAreOrderedAndSpaced) {
    struct Book {
        const SilkNlsfCodebook* cb;
        int order;
        std::vector<int> counts;
    };
    const Book books[4] = {{&SILK_NLSF_CB_10_VOICED, 10, {64, 16, 8, 8, 8, 16}},
                           {&SILK_NLSF_CB_10_UNVOICED, 10, {32, 8, 8, 8, 8, 8}},
                           {&SILK_NLSF_CB_16_VOICED, 16, {128, 16, 8, 8, 8, 8, 8, 8, 8, 16}},
                           {&SILK_NLSF_CB_16_UNVOICED, 16, {32, 8, 8, 8, 8, 8, 8, 8, 8, 8}}};
    for (const auto& b : books) {
        // Stops the test on a mismatch, because the stage count is used below to index the
        // expected counts.
        ASSERT_EQ(b.cb->stage_count, static_cast<int>(b.counts.size()));
        for (int s = 0; s < b.cb->stage_count; ++s) {
            ASSERT_EQ(b.cb->stages[s].vector_count, b.counts[s]);
            expect_cdf(b.cb->stage_cdfs[s], b.counts[s], "nlsf stage");
            EXPECT_LT(b.cb->middle_index[s], b.counts[s]);
        }
        // There is one spacing more than there are coefficients: the first is the distance from 0,
        // the last the distance from 32768, and those between separate neighbours. Only
        // first-stage vectors are tested, which are stored one after another.
        const std::int32_t* d = b.cb->min_spacing_q15;
        for (int v = 0; v < b.counts[0]; ++v) {
            const std::int16_t* x = b.cb->stages[0].vectors + v * b.order;
            EXPECT_GE(x[0], d[0]);
            for (int i = 1; i < b.order; ++i) EXPECT_GE(x[i] - x[i - 1], d[i]);
            EXPECT_LE(x[b.order - 1], 32768 - d[b.order]);
        }
    }
}

}  // namespace
