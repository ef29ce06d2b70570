/*
 * Finds the pair of gain codebook rows, one from each of two tables, that gives the smallest
 * quadratic error for the coefficients in t. The public functions check the pointers, the taming
 * flag and the window starts, then run one shared exhaustive search over a window of 4 by 8 or 6
 * by 6 rows. The result is a pair of absolute row numbers, not offsets within the window.
 */
#include <cstdint>

#include "primitives/float/float_prims.h"

using ext = long double;

namespace {

// 0.9999 as a float (0.99989998): pairs at or above it are not allowed while
// the excitation is being tamed.
constexpr float TAMING_LIMIT = 0.9999f;

void search(const float* t, float g0, std::int32_t s1, std::int32_t s2, std::int32_t rows_a,
            std::int32_t rows_b, const GainRow* A, const GainRow* B, std::int32_t taming,
            std::int32_t* rows)
{
    // When taming rejects every pair in the window, the start rows themselves are returned.
    std::int32_t best_i = s1, best_j = s2;
    ext best = 0;
    bool found = false;
    for (std::int32_t i = s1; i < s1 + rows_a; ++i) {
        for (std::int32_t j = s2; j < s2 + rows_b; ++j) {
            // Summed as the decoder sums them, so the error is that of the
            // gains it will rebuild.
            const float gp = A[i][0] + B[j][0];
            const float gamma = A[i][1] + B[j][1];
            if (taming == 1 && gp >= TAMING_LIMIT)
                continue;
            const ext gc = static_cast<ext>(g0) * gamma;
            // The five weights apply to gp squared, gp, gc squared, gc and the cross term gp times
            // gc, in that order. A constant term is absent because it could not change which pair
            // wins.
            const ext e = t[0] * static_cast<ext>(gp) * gp + t[1] * static_cast<ext>(gp) +
                          t[2] * gc * gc + t[3] * gc + t[4] * static_cast<ext>(gp) * gc;
            // The strict comparison keeps the earliest pair on a tie, with i as the slower index.
            if (!found || e < best) {
                found = true;
                best = e;
                best_i = i;
                best_j = j;
            }
        }
    }
    rows[0] = best_i;
    rows[1] = best_j;
}

}  // namespace

PrimStatus gain_vq_search_4x8_f32(const float* t, float g0, const std::int32_t* start,
                                  std::int32_t* rows, std::int32_t taming)
{
    if (t == nullptr || start == nullptr || rows == nullptr)
        return PRIM_ERR_NULL;
    // The largest starts select rows 4 to 7 of the first table and rows 8 to 15 of the second.
    if ((taming != 0 && taming != 1) || start[0] < 0 || start[0] > 4 || start[1] < 0 ||
        start[1] > 8)
        return PRIM_ERR_BAD_ARG;
    search(t, g0, start[0], start[1], 4, 8, GAIN_CB_A8.data(), GAIN_CB_B8.data(), taming, rows);
    return PRIM_OK;
}

PrimStatus gain_vq_search_6x6_f32(const float* t, float g0, const std::int32_t* start,
                                  std::int32_t* rows, std::int32_t taming)
{
    if (t == nullptr || start == nullptr || rows == nullptr)
        return PRIM_ERR_NULL;
    if ((taming != 0 && taming != 1) || start[0] < 0 || start[0] > 2 || start[1] < 0 ||
        start[1] > 2)
        return PRIM_ERR_BAD_ARG;
    search(t, g0, start[0], start[1], 6, 6, GAIN_CB_A6.data(), GAIN_CB_B6.data(), taming, rows);
    return PRIM_OK;
}
