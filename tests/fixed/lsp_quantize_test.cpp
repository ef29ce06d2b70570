/*
 * Builds LSP vectors whose best codebook rows are known in advance and expects lsp_quantize_i16 to
 * return those rows packed into one integer. Such a vector is the prediction from the previous
 * vector plus chosen rows for three bands of 3, 3 and 4 values. Other tests decode the index again
 * with lsp_decode_i16, feeding each decoded vector into the next prediction, or call the band
 * search in FIXED_BODIES directly to pin down ties.
 */
#include "primitives/fixed/bodies.h"
#include "primitives/fixed/fixed_prims.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;

// Moves from the mean by 12288/32768 = 3/8 of the previous vector's distance from it, rounding
// before the shift. For prev 800 above dc, 9830400 + 16384 = 9846784, and >> 15 gives 300. The
// tests below need this to match the quantiser's own prediction, or the residual would no longer
// equal a codebook row.
std::int16_t prediction(const V& prev, std::size_t k)
{
    const std::int32_t dc = LSP_DC[k];
    return static_cast<std::int16_t>(dc + ((12288 * (prev[k] - dc) + 16384) >> 15));
}

V previous_vector()
{
    return {2900, 4900, 7400, 10500, 13700, 16800, 19500, 22500, 25200, 28000};
}

TEST(LspQuantize, ChecksPointers)
{
    const V lsp(10, 1000);
    std::int32_t index = 5;
    EXPECT_EQ(lsp_quantize_i16(lsp.data(), nullptr, &index), PRIM_ERR_NULL);
    EXPECT_EQ(lsp_quantize_i16(lsp.data(), lsp.data(), nullptr), PRIM_ERR_NULL);
    // The first call had a valid index pointer, and a rejected call must not write through it.
    EXPECT_EQ(index, 5);
}

TEST(LspQuantize, PredictedVectorGivesIndexZero)
{
    const V prev = previous_vector();
    V lsp(10);
    for (std::size_t k = 0; k < 10; ++k)
        lsp[k] = prediction(prev, k);
    const V orig = lsp;
    std::int32_t index = -1;
    // The residual is zero in all three bands, so row 0 has to win each of them.
    ASSERT_EQ(lsp_quantize_i16(lsp.data(), prev.data(), &index), PRIM_OK);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(lsp, orig);  // the caller's vector is left alone
}

TEST(LspQuantize, FindsTheEntriesAVectorWasBuiltFrom)
{
    const V prev = previous_vector();
    V lsp(10);
    for (std::size_t k = 0; k < 3; ++k) {
        lsp[k] = static_cast<std::int16_t>(LSP_BAND0[5][k] + prediction(prev, k));
        lsp[3 + k] = static_cast<std::int16_t>(LSP_BAND1[17][k] + prediction(prev, 3 + k));
    }
    for (std::size_t k = 0; k < 4; ++k)
        lsp[6 + k] = static_cast<std::int16_t>(LSP_BAND2[200][k] + prediction(prev, 6 + k));
    std::int32_t index = -1;
    ASSERT_EQ(lsp_quantize_i16(lsp.data(), prev.data(), &index), PRIM_OK);
    EXPECT_EQ(index, 332232);  // 5 << 16 | 17 << 8 | 200
}

TEST(LspQuantize, DecodedVectorStaysCloseToTheInput)
{
    // LSP vectors of voiced-like filters, quantised and decoded again.
    std::mt19937 rng(14);
    std::uniform_real_distribution<double> refl(-0.7, 0.7);
    V prev = previous_vector();
    double total = 0, moved = 0;
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<double> a(11, 0.0);
        for (int i = 1; i <= 10; ++i) {
            // No |k| exceeds 0.7, which keeps the filter stable while each pass raises its order
            // by one.
            const double k = (i == 1 ? 0.9 : 1.0) * refl(rng);
            std::vector<double> next = a;
            next[static_cast<std::size_t>(i)] = k;
            for (int j = 1; j < i; ++j)
                next[static_cast<std::size_t>(j)] = a[static_cast<std::size_t>(j)] - k * a[static_cast<std::size_t>(i - j)];
            a = next;
        }
        V lpc(10), lsp(10), out(10);
        for (std::size_t k = 0; k < 10; ++k)
            lpc[k] = static_cast<std::int16_t>(std::lround(8192 * std::clamp(a[k + 1], -3.9, 3.9)));
        ASSERT_EQ(lpc_to_lsp_i16(lpc.data(), prev.data(), lsp.data()), PRIM_OK);
        std::int32_t index = 0;
        ASSERT_EQ(lsp_quantize_i16(lsp.data(), prev.data(), &index), PRIM_OK);
        ASSERT_EQ(index >> 24, 0);
        // Band 0 needs no mask because the assertion above has shown bits 24 to 31 to be clear.
        const std::int16_t idx[3] = {static_cast<std::int16_t>(index >> 16), static_cast<std::int16_t>((index >> 8) & 255),
                                     static_cast<std::int16_t>(index & 255)};
        lsp_decode_i16(idx, prev.data(), 0, out.data());
        for (std::size_t k = 0; k < 10; ++k) {
            total += std::abs(out[k] - lsp[k]);
            moved += std::abs(prev[k] - lsp[k]);
        }
        // Quantiser and decoder must predict from the same vector, so the next trial starts from
        // the decoded values and not from the unquantised lsp.
        prev = out;
    }
    // The decoded vector lies much nearer the input than the previous one.
    EXPECT_LT(total, moved / 2) << total / 400 << " " << moved / 400;
}

TEST(LspQuantize, EqualScoresKeepTheSmallerIndex)
{
    // Entries 1 and 2 (neighbouring lanes of the vector body) and 3 and 200
    // score alike; the earlier one wins every time.
    for (const std::int32_t columns : {3, 4}) {
        V book(static_cast<std::size_t>(256 * columns), 0);
        const auto set = [&](int row, std::int16_t v) {
            for (std::int32_t k = 0; k < columns; ++k)
                book[static_cast<std::size_t>(row * columns + k)] = v;
        };
        const V e(4, 400), w(4, 32767);
        set(1, 300);
        set(2, 300);
        // Rows 1 and 2 lie 100 from the residual of 400 while the zero rows lie 400 away, so only
        // the tie between 1 and 2 is open.
        EXPECT_EQ(FIXED_BODIES.lsp_band_search(book.data(), columns, e.data(), w.data()), 1) << columns;
        set(3, 400);
        set(200, 400);
        EXPECT_EQ(FIXED_BODIES.lsp_band_search(book.data(), columns, e.data(), w.data()), 3) << columns;
        // A residual of zeros: every nonzero row scores below row 0.
        const V zero(4, 0);
        EXPECT_EQ(FIXED_BODIES.lsp_band_search(book.data(), columns, zero.data(), w.data()), 0) << columns;
    }
}

TEST(LspQuantize, FullScaleRandomVectors)
{
    std::mt19937 rng(15);
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (int trial = 0; trial < 2000; ++trial) {
        V lsp(10), prev(10);
        for (std::size_t k = 0; k < 10; ++k) {
            lsp[k] = static_cast<std::int16_t>(any(rng));
            prev[k] = static_cast<std::int16_t>(any(rng));
        }
        std::int32_t index = 0;
        ASSERT_EQ(lsp_quantize_i16(lsp.data(), prev.data(), &index), PRIM_OK);
        // Unordered inputs have no expected rows, so only the packed range of three 8-bit fields
        // is checked.
        ASSERT_TRUE(index >= 0 && index < (1 << 24));
    }
}

}  // namespace
