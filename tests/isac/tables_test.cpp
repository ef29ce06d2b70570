// Structure and given rows of the constant tables; CRC check values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codec/isac/internal.h"
#include "codec/isac/tables.h"

namespace {

// A CDF of `symbols` symbols: 0 first, 65535 last, strictly rising.
void expect_cdf(const std::uint16_t* cdf, int symbols, const char* what) {
    // The trace puts the table's name into a failure, since callers loop over many tables. A table
    // of n symbols has n + 1 boundaries, so a lone symbol is just {0, 65535}. A count of 0 fails,
    // because cdf[0] would have to be both 0 and 65535.
    SCOPED_TRACE(what);
    EXPECT_EQ(cdf[0], 0);
    EXPECT_EQ(cdf[symbols], 65535);
    for (int i = 0; i < symbols; ++i) EXPECT_LT(cdf[i], cdf[i + 1]) << "symbol " << i;
}

// Each row is a codebook index followed by the four values stored there. The table is indexed the
// other way round, so row {17, 1843, 1814, 1176, 1007} is looked up as [0][17] to [3][17].
TEST(IsacPitchTables, GainCodebookKeepsGivenRows) {
    const int rows[7][5] = {{0, 843, 1760, 1843, 1843},   {1, 1092, 1525, 1843, 1843},
                            {17, 1843, 1814, 1176, 1007}, {18, 814, 1389, 1835, 1843},
                            {71, 1843, 1098, 424, 249},   {126, 0, 27, 484, 430},
                            {143, 1265, 87, 0, 0}};
    for (const auto& r : rows)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(ISAC_PITCH_GAIN_TABLES_Q12[j][r[0]], r[j + 1]);
    // In Q12 the ceiling 1843 is about 0.45 (1843 / 4096). All 144 indices are held to it, not
    // just the rows above.
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 144; ++i) {
            EXPECT_GE(ISAC_PITCH_GAIN_TABLES_Q12[j][i], 0);
            EXPECT_LE(ISAC_PITCH_GAIN_TABLES_Q12[j][i], 1843);
        }
}

TEST(IsacPitchTables, GainCdfShape) {
    expect_cdf(ISAC_PITCH_GAIN_CDF, 144, "gain");
    const std::uint16_t head[9] = {0, 2, 4, 6, 64, 901, 903, 905, 16954};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(ISAC_PITCH_GAIN_CDF[i], head[i]);
    const std::uint16_t tail[5] = {65527, 65529, 65531, 65533, 65535};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ISAC_PITCH_GAIN_CDF[140 + i], tail[i]);
    for (int i = 145; i < 255; ++i) EXPECT_EQ(ISAC_PITCH_GAIN_CDF[i], 65535);
    // Finds the most probable symbol. The strict comparison keeps the lowest index on a tie;
    // symbol 7 spans 16954 - 905 = 16049 of the 65535 steps.
    int widest = 0;
    for (int i = 1; i < 144; ++i)
        if (ISAC_PITCH_GAIN_CDF[i + 1] - ISAC_PITCH_GAIN_CDF[i] >
            ISAC_PITCH_GAIN_CDF[widest + 1] - ISAC_PITCH_GAIN_CDF[widest])
            widest = i;
    EXPECT_EQ(widest, 7);
}

// Lag tables of one class. Coefficient k is coded with cdf[k] and symbols[k]; coefficient 0 lies
// on a uniform grid, (lower0 + index) * step, while coefficients 1 to 3 take their value from
// levels[k - 1].
struct LagClassTables {
    const char* name;
    const std::uint16_t* cdf[4];
    int symbols[4];
    int i0_size;
    const double* levels[3];
    int lower0;
    double step;
};

// The three grids differ in step but all end at -40: (-140 + 120) * 2.0, (-280 + 240) * 1.0 and
// (-552 + 472) * 0.5. A changed symbol count or lower0 moves that end.
const LagClassTables LAG_CLASSES[3] = {
    {"low",
     {ISAC_PITCH_LAG_CDF_LO_0, ISAC_PITCH_LAG_CDF_LO_1, ISAC_PITCH_LAG_CDF_LO_2, ISAC_PITCH_LAG_CDF_LO_3},
     {121, 19, 1, 9}, 128,
     {ISAC_PITCH_LAG_LEVELS_LO_1, ISAC_PITCH_LAG_LEVELS_LO_2, ISAC_PITCH_LAG_LEVELS_LO_3}, -140, 2.0},
    {"middle",
     {ISAC_PITCH_LAG_CDF_MID_0, ISAC_PITCH_LAG_CDF_MID_1, ISAC_PITCH_LAG_CDF_MID_2,
      ISAC_PITCH_LAG_CDF_MID_3},
     {241, 35, 1, 19}, 256,
     {ISAC_PITCH_LAG_LEVELS_MID_1, ISAC_PITCH_LAG_LEVELS_MID_2, ISAC_PITCH_LAG_LEVELS_MID_3}, -280,
     1.0},
    {"high",
     {ISAC_PITCH_LAG_CDF_HI_0, ISAC_PITCH_LAG_CDF_HI_1, ISAC_PITCH_LAG_CDF_HI_2, ISAC_PITCH_LAG_CDF_HI_3},
     {473, 67, 1, 34}, 512,
     {ISAC_PITCH_LAG_LEVELS_HI_1, ISAC_PITCH_LAG_LEVELS_HI_2, ISAC_PITCH_LAG_LEVELS_HI_3}, -552, 0.5},
};

TEST(IsacPitchTables, LagTablesHaveStatedSizesAndGivenValues) {
    for (const auto& c : LAG_CLASSES) {
        for (int k = 0; k < 4; ++k) expect_cdf(c.cdf[k], c.symbols[k], c.name);
        // Padding after the last boundary repeats 65535. Class low has 121 symbols, so its
        // boundaries fill entries 0 to 121 and the loop looks at 122 to 126.
        for (int i = c.symbols[0] + 1; i < c.i0_size - 1; ++i) EXPECT_EQ(c.cdf[0][i], 65535);
        // Coefficient 2 has one symbol in each class and its level is 0, so it adds nothing to a
        // lag. The range test below leaves it out for that reason.
        EXPECT_EQ(c.levels[1][0], 0.0);
    }
    EXPECT_DOUBLE_EQ(ISAC_PITCH_LAG_LEVELS_LO_1[0], -17.2138507);
    EXPECT_DOUBLE_EQ(ISAC_PITCH_LAG_LEVELS_LO_1[1], -15.82678944);
    EXPECT_DOUBLE_EQ(ISAC_PITCH_LAG_LEVELS_LO_1[2], -14.07123081);
    const double k3[9] = {-7.76246496, -5.9208398, -3.94095226, -1.89502305, 0.03724681,
                          1.93054221,  3.96443467, 5.91726366,  7.78434291};
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(ISAC_PITCH_LAG_LEVELS_LO_3[i], k3[i]);
}

TEST(IsacPitchTables, EveryDecodableLagStaysInsideTheFilterHistory) {
    // The post-filter reads nine taps ending one sample before the current
    // one and reaches back 190 samples: its integer lag round(lag + 2) must
    // lie in 9..190 for every combination of indices.
    for (const auto& c : LAG_CLASSES) {
        // The lag is a linear sum, so its extremes lie where the coefficients take their end
        // values. With the levels in rising order, the 8 corners of three coefficients stand for
        // all index combinations.
        const double c0s[2] = {c.lower0 * c.step, (c.lower0 + c.symbols[0] - 1) * c.step};
        const double c1s[2] = {c.levels[0][0], c.levels[0][c.symbols[1] - 1]};
        const double c3s[2] = {c.levels[2][0], c.levels[2][c.symbols[3] - 1]};
        for (double c0 : c0s)
            for (double c1 : c1s)
                for (double c3 : c3s)
                    for (int j = 0; j < 4; ++j) {
                        const double lag = ISAC_PITCH_TRANSFORM[0][j] * c0 +
                                           ISAC_PITCH_TRANSFORM[1][j] * c1 +
                                           ISAC_PITCH_TRANSFORM[3][j] * c3;
                        const int l = isac_round_to_int(lag + 2.0);
                        EXPECT_GE(l, 9) << c.name;
                        EXPECT_LE(l, 190) << c.name;
                    }
    }
}

// Takes the dot product of each pair of rows of a row-major n by n matrix: 1 for a row with
// itself, 0 for two different rows. The transpose is then the inverse, up to tol.
void expect_orthonormal(const double* m, int n, double tol) {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double d = 0.0;
            for (int k = 0; k < n; ++k) d += m[i * n + k] * m[j * n + k];
            EXPECT_NEAR(d, i == j ? 1.0 : 0.0, tol) << i << "," << j;
        }
}

TEST(IsacLpcTables, ModelsHaveStatedSizesAndOrthonormalTransforms) {
    const int shape_levels[3] = {578, 574, 583};
    const int gain_levels[3] = {392, 387, 397};
    for (int m = 0; m < 3; ++m) {
        SCOPED_TRACE(m);
        int total = 0;
        for (int q = 0; q < 108; ++q) {
            // The offset table holds starts and no end, so the last section is closed by the
            // model's total level count.
            const int next = q < 107 ? ISAC_LPC_SHAPE_COEF_OFFSET[m][q + 1] : shape_levels[m];
            const int symbols = next - ISAC_LPC_SHAPE_COEF_OFFSET[m][q];
            expect_cdf(ISAC_LPC_SHAPE_CDF_DATA + ISAC_LPC_SHAPE_CDF_START[m][q], symbols, "shape");
            EXPECT_LT(ISAC_LPC_SHAPE_INIT[m][q], std::max(symbols, 1));
            total += symbols;
        }
        // The differences telescope to the total minus the first offset, so this equality holds
        // just when the first offset is 0. The same goes for the gain sections below.
        EXPECT_EQ(total, shape_levels[m]);
        total = 0;
        for (int q = 0; q < 12; ++q) {
            const int next = q < 11 ? ISAC_LPC_GAIN_COEF_OFFSET[m][q + 1] : gain_levels[m];
            const int symbols = next - ISAC_LPC_GAIN_COEF_OFFSET[m][q];
            expect_cdf(ISAC_LPC_GAIN_CDF_DATA + ISAC_LPC_GAIN_CDF_START[m][q], symbols, "gain");
            total += symbols;
        }
        EXPECT_EQ(total, gain_levels[m]);
        // The looser bound suits entries given to six decimals: for model 0, 0.797428 squared plus
        // 0.603414 squared is 0.99999987, which would miss 1e-12.
        expect_orthonormal(ISAC_LPC_GAIN_T1[m], 2, 1e-5);
        expect_orthonormal(ISAC_LPC_SHAPE_T1[m], 18, 1e-12);
        expect_orthonormal(ISAC_LPC_GAIN_T2[m], 6, 1e-12);
        expect_orthonormal(ISAC_LPC_SHAPE_T2[m], 6, 1e-12);
    }
}

TEST(IsacLpcTables, ModelZeroKeepsGivenValues) {
    // These counts add up to 392, model 0's gain level total in the test above. The largest index
    // is one less than the count, so 139 symbols give 138.
    const int gain_symbols[12] = {7, 13, 9, 15, 11, 20, 13, 32, 23, 57, 53, 139};
    const int qmin[12] = {3, 6, 4, 6, 6, 9, 5, 16, 11, 34, 32, 47};
    for (int q = 0; q < 12; ++q) {
        EXPECT_EQ(ISAC_LPC_GAIN_QMAX[q], gain_symbols[q] - 1);
        EXPECT_EQ(ISAC_LPC_GAIN_QMIN[q], qmin[q]);
    }
    const int shape_qmax[18] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 2, 2, 2, 4, 4, 5, 6};
    const int shape_qmin[18] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 3};
    for (int q = 0; q < 18; ++q) {
        EXPECT_EQ(ISAC_LPC_SHAPE_QMAX[q], shape_qmax[q]);
        EXPECT_EQ(ISAC_LPC_SHAPE_QMIN[q], shape_qmin[q]);
    }
    // Ties the maxima to model 0's section sizes for all 108 entries, where the list above spells
    // out 18.
    for (int q = 0; q < 108; ++q)
        EXPECT_EQ(ISAC_LPC_SHAPE_QMAX[q] + 1,
                  (q < 107 ? ISAC_LPC_SHAPE_COEF_OFFSET[0][q + 1] : 578) -
                      ISAC_LPC_SHAPE_COEF_OFFSET[0][q]);
    const double t1g[4] = {-0.797428, 0.603414, 0.603414, 0.797428};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ISAC_LPC_GAIN_T1[0][i], t1g[i]);
    EXPECT_EQ(ISAC_LPC_SHAPE_MEANS[0][0], -0.9123);
    EXPECT_EQ(ISAC_LPC_SHAPE_MEANS[0][1], 0.2626);
    EXPECT_EQ(ISAC_LPC_SHAPE_MEANS[0][2], -0.3372);
    for (int s = 0; s < 6; ++s) {
        EXPECT_NEAR(ISAC_LPC_GAIN_MEANS[0][2 * s], -6.87, 0.05);
        EXPECT_NEAR(ISAC_LPC_GAIN_MEANS[0][2 * s + 1], -5.36, 0.05);
    }
    const double bits[7] = {12.2996, 7.8301, 4.2564, 0.1749, 4.2759, 7.6691, 10.4764};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(ISAC_LPC_GAIN_BITS[i], bits[i], 2e-3);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(ISAC_LPC_SHAPE_BITS[i], 0.0);
    EXPECT_EQ(ISAC_LPC_SHAPE_BITS[9], 14.0);
}

// The three groups of CDFs share one data array; the start tables say where each begins and the
// count tables how many symbols it has.
TEST(IsacUpperTables, CdfsHaveStatedSymbolCountsAndGivenRows) {
    for (int i = 0; i < 8; ++i)
        expect_cdf(ISAC_UB_CDF_DATA + ISAC_UB12_LAR_CDF_START[i], ISAC_UB12_LAR_COUNT[i], "ub12");
    for (int i = 0; i < 16; ++i)
        expect_cdf(ISAC_UB_CDF_DATA + ISAC_UB16_LAR_CDF_START[i], ISAC_UB16_LAR_COUNT[i], "ub16");
    for (int i = 0; i < 6; ++i)
        expect_cdf(ISAC_UB_CDF_DATA + ISAC_UB_GAIN_CDF_START[i], ISAC_UB_GAIN_COUNT[i], "gain");
    const std::uint16_t lar0[14] = {0,     13,    95,    418,   1687,  6498,  21317,
                                    44200, 59029, 63849, 65147, 65449, 65525, 65535};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(ISAC_UB_CDF_DATA[ISAC_UB12_LAR_CDF_START[0] + i], lar0[i]);
    const std::uint16_t gain0[18] = {0,     10,    27,    83,    234,   568,   1601,  4683,  16830,
                                     57534, 63437, 64767, 65229, 65408, 65483, 65514, 65527, 65535};
    for (int i = 0; i < 18; ++i) EXPECT_EQ(ISAC_UB_CDF_DATA[ISAC_UB_GAIN_CDF_START[0] + i], gain0[i]);
}

TEST(IsacPrintedTables, CosineTableRowZero) {
    // The values fit 512 * cos((n + 0.5) * pi / 120) rounded, with 512 as 1.0 in Q9: n = 2 gives
    // 510.9, hence 511, and n = 59 gives 6.7, hence 7.
    const auto& c = isac_cos_q9();
    EXPECT_EQ(c[0][0], 512);
    EXPECT_EQ(c[0][1], 512);
    EXPECT_EQ(c[0][2], 511);
    EXPECT_EQ(c[0][3], 510);
    EXPECT_EQ(c[0][58], 20);
    EXPECT_EQ(c[0][59], 7);
}

struct CrcCase {
    const char* text;
    std::uint32_t crc;
};

class IsacCrc : public ::testing::TestWithParam<CrcCase> {};

TEST_P(IsacCrc, CheckValues) {
    const auto& c = GetParam();
    std::uint32_t crc = 0;
    ASSERT_EQ(isac_crc32(reinterpret_cast<const std::uint8_t*>(c.text),
                         static_cast<std::int16_t>(std::strlen(c.text)), &crc),
              0);
    EXPECT_EQ(crc, c.crc);
}

// These are values of the bzip2 form of CRC-32, which takes the most significant bit first. The
// reflected form used by zlib gives 0xCBF43926 for 123456789, so a swapped bit order is caught.
INSTANTIATE_TEST_SUITE_P(Bzip2, IsacCrc,
                         ::testing::Values(CrcCase{"123456789", 0xFC891918u},
                                           CrcCase{"abc", 0x648CBB73u}, CrcCase{"", 0u}));

// The refusal is read from the return value; crc stays uninitialised because nothing reads it
// after the call.
TEST(IsacCrcNull, NullPointerIsRefused) {
    std::uint32_t crc;
    EXPECT_EQ(isac_crc32(nullptr, 3, &crc), -1);
}

}  // namespace
