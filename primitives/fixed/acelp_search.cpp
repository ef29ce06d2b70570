// Algebraic (ACELP) codebook search of the 5.3 kbit/s rate: four pulses of
// magnitude 1, pulse t on track t at 8q + 2t, all moved by a common shift of
// 0 or 1; the impulse-response correlations it needs; and the one-subframe
// synthesis with a newest-first memory.
#include "primitives/fixed/bodies.h"
#include "primitives/fixed/fixed_prims.h"

namespace {

constexpr std::int32_t SUBFRAME = 60;
constexpr std::int32_t FRAME64 = 64;  // 4 zeros, then the 60-sample response
// The 32 track energies, 8 per track, come first and the 6 cross blocks of 64 entries follow: 32 +
// 384 = 416.
constexpr std::int32_t MATRIX = 416;
constexpr std::int32_t BUDGET_PER_SEARCH = 120;

// Offsets of the six cross blocks, for tracks x < y.
constexpr std::int32_t block(int x, int y)
{
    // Only x < y has a block; an entry of -1 would give the offset -32. Tracks 1 and 3 have order
    // 4, so their block starts at 32 + 64 * 4 = 288.
    constexpr int order[4][4] = {{-1, 0, 1, 2}, {-1, -1, 3, 4}, {-1, -1, -1, 5}, {-1, -1, -1, -1}};
    return 32 + 64 * order[x][y];
}

// phi(a, b), the correlation over the 64-word frame of the responses to unit
// pulses at a and b, is the sum of g[j] g[j + d] for j < 64 - max(a, b),
// d = |b - a|: one running sum per d gives all of them (modulo 2^32, as the
// sums wrap).
struct Correlations {
    // Row d is filled only up to L = 64 - d. phi stays inside that part, because it reads L = 64 -
    // hi and hi is at least d.
    std::uint32_t prefix[FRAME64][FRAME64 + 1];  // prefix[d][L] = sum of g[j] g[j + d], j < L

    explicit Correlations(const std::int16_t* g)
    {
        for (std::int32_t d = 0; d < FRAME64; ++d) {
            prefix[d][0] = 0;
            // The product fits a signed 32-bit value; the running sum is unsigned so that its wrap
            // is defined.
            for (std::int32_t L = 1; L + d <= FRAME64; ++L)
                prefix[d][L] = prefix[d][L - 1] + static_cast<std::uint32_t>(std::int32_t{g[L - 1]} * g[L - 1 + d]);
        }
    }

    std::int32_t phi(std::int32_t a, std::int32_t b) const
    {
        // The order of a and b does not matter: a = 8, b = 2 reads prefix[6][56]. From position 60
        // on at most four terms remain, each with a factor from the leading zeros of g, so the
        // result is 0.
        const std::int32_t lo = a < b ? a : b, hi = a < b ? b : a;
        return static_cast<std::int32_t>(prefix[hi - lo][FRAME64 - hi]);
    }
};

}  // namespace

// Fills the layout that fcb_search_acelp_i16 reads. Only the even grid (shift 0) is computed; the
// search uses the same entries for shift 1.
PrimStatus fcb_correlation_matrix_i16(const std::int16_t* h, std::int32_t* rr)
{
    if (h == nullptr || rr == nullptr)
        return PRIM_ERR_NULL;
    std::int32_t e = 0;
    energy_i16(h, SUBFRAME, 0, &e);
    // With zero energy neither branch below runs, so g and all correlations stay 0. A left shift
    // by k multiplies the energy by 4^k, hence the halving: a norm of 10 gives (10 - 1) >> 1 = 4
    // and an energy 2^8 times larger.
    std::int16_t g[FRAME64] = {};
    std::int16_t* hn = g + 4;
    // Normalise the response so the correlations use the 32-bit range.
    if (e > 1048576000)
        shift_right_i16(h, 1, hn, SUBFRAME);
    else if (e > 0)
        shift_left_i16(h, (norm_shift_i32(e) - 1) >> 1, hn, SUBFRAME);
    const Correlations c(g);
    for (int t = 0; t < 4; ++t)
        for (int q = 0; q < 8; ++q)
            rr[8 * t + q] = c.phi(8 * q + 2 * t, 8 * q + 2 * t);
    for (int x = 0; x < 4; ++x)
        for (int y = x + 1; y < 4; ++y)
            for (int q = 0; q < 8; ++q)
                for (int q2 = 0; q2 < 8; ++q2)
                    rr[block(x, y) + 8 * q + q2] = c.phi(8 * q + 2 * x, 8 * q2 + 2 * y);
    return PRIM_OK;
}

// Nested search over tracks 0 to 3 that maximises squared correlation over energy. The cross
// blocks of rr are overwritten with signed, scaled values, so another search needs a freshly
// filled matrix; the energies are left alone.
PrimStatus fcb_search_acelp_i16(const std::int16_t* D, std::int32_t* rr, std::int16_t* signs_out,
                                std::int16_t* positions_out, std::int16_t* shift_out, std::int16_t* code_out,
                                std::int16_t* budget)
{
    if (D == nullptr || rr == nullptr || signs_out == nullptr || positions_out == nullptr || shift_out == nullptr ||
        code_out == nullptr || budget == nullptr)
        return PRIM_ERR_NULL;

    // Pair signs: the target made positive two samples at a time.
    std::int16_t d[FRAME64] = {};
    int s[32];
    for (int i = 0; i < SUBFRAME; i += 2) {
        // One sign serves both samples of a pair, and so both grids: 100, -300 sums to -200 and
        // becomes -100, 300 with sign -1. The sign of position p is s[p >> 1].
        const bool negative = std::int32_t{D[i]} + D[i + 1] < 0;
        d[i] = negative ? static_cast<std::int16_t>(-D[i]) : D[i];
        d[i + 1] = negative ? static_cast<std::int16_t>(-D[i + 1]) : D[i + 1];
        s[i / 2] = negative ? -1 : 1;
    }
    // Positions 60 to 63 have a target of 0 but can still be selected, so their signs need a
    // value.
    s[30] = s[31] = 1;
    for (int x = 0; x < 4; ++x)
        for (int y = x + 1; y < 4; ++y)
            for (int q = 0; q < 8; ++q)
                for (int q2 = 0; q2 < 8; ++q2) {
                    std::int32_t& e = rr[block(x, y) + 8 * q + q2];
                    // With the pulse signs folded into the cross terms, the loops below can add
                    // them as if all pulses were positive.
                    e = s[4 * q + x] * s[4 * q2 + y] * std::int32_t{static_cast<std::int16_t>(e >> 15)};
                }

    // Threshold of the third pulse: halfway from the mean to the maximum of
    // the three-pulse sums, on either grid.
    std::int16_t M[8];
    for (int k = 0; k < 8; ++k) {
        M[k] = d[k];
        for (int b = 1; b < 8; ++b)
            M[k] = d[8 * b + k] > M[k] ? d[8 * b + k] : M[k];
    }
    const auto maxA = static_cast<std::int16_t>(M[0] + M[2] + M[4]);
    const auto maxB = static_cast<std::int16_t>(M[1] + M[3] + M[5]);
    std::int32_t sumA = 0, sumB = 0;
    for (int i = 0; i < 57; i += 8) {
        sumA += d[i] + d[i + 2] + d[i + 4];
        sumB += d[i + 1] + d[i + 3] + d[i + 5];
    }
    const auto meanA = static_cast<std::int16_t>(sumA >> 3), meanB = static_cast<std::int16_t>(sumB >> 3);
    // With mean 100 and maximum 300 this gives 100 + ((200 * 16384) >> 15) = 200.
    const auto thrA = static_cast<std::int16_t>(meanA + (((maxA - meanA) * 16384) >> 15));
    const auto thrB = static_cast<std::int16_t>(meanB + (((maxB - meanB) * 16384) >> 15));
    const std::int16_t thres = thrA > thrB ? thrA : thrB;

    const auto E = [&](int t, int q) { return rr[8 * t + q] >> 15; };
    const auto X = [&](int x, int y, int q, int q2) { return rr[block(x, y) + 8 * q + q2]; };
    // The best score is kept as the fraction nbest / dbest. If no candidate beats 0, the indices
    // stay 0 and the pulses are reported at 0, 2, 4 and 6.
    std::int32_t nbest = 0, dbest = 32767;
    int best[4] = {0, 0, 0, 0}, best_shift = 0;
    // Candidates left over from one call carry into the next through *budget: 10 brought in allows
    // 130, and if 100 are used 30 go back.
    auto time = static_cast<std::int16_t>(*budget + BUDGET_PER_SEARCH);
    bool stop = false;
    for (int q0 = 0; q0 < 8 && !stop; ++q0) {
        const std::int16_t ps0 = d[8 * q0], ps0a = d[8 * q0 + 1];
        const auto alp0 = static_cast<std::int16_t>(E(0, q0));
        for (int q1 = 0; q1 < 8 && !stop; ++q1) {
            const auto ps1 = static_cast<std::int16_t>(ps0 + d[8 * q1 + 2]);
            const auto ps1a = static_cast<std::int16_t>(ps0a + d[8 * q1 + 3]);
            // The energy of a pulse set is the sum of its own energies plus twice each cross term;
            // every loop level adds only the terms of its new pulse.
            const std::int32_t alp1 = alp0 + E(1, q1) + 2 * X(0, 1, q0, q1);
            std::int16_t ps2[8];
            bool any = false;
            // If no third pulse passes the threshold on either grid, this pair is dropped before
            // any energy is worked out, at no cost to the budget.
            for (int q2 = 0; q2 < 8; ++q2) {
                const auto even = static_cast<std::int16_t>(ps1 + d[8 * q2 + 4]);
                const auto odd = static_cast<std::int16_t>(ps1a + d[8 * q2 + 5]);
                ps2[q2] = even;
                any |= (even > odd ? even : odd) > thres;
            }
            if (!any)
                continue;
            for (int q2 = 0; q2 < 8 && !stop; ++q2) {
                const std::int16_t even = ps2[q2];
                const auto odd = static_cast<std::int16_t>(ps1a + d[8 * q2 + 5]);
                const std::int16_t ps = even > odd ? even : odd;
                if (ps <= thres)
                    continue;
                // The third pulse settles the grid, a tie going to shift 0, and the fourth pulse
                // is then read from that same grid.
                const int shift = odd > even ? 1 : 0;
                const std::int32_t alp2 = alp1 + E(2, q2) + 2 * X(0, 2, q0, q2) + 2 * X(1, 2, q1, q2);
                int improved = -1;
                for (int q3 = 0; q3 < 8; ++q3) {
                    const auto ps3 = static_cast<std::int16_t>(ps + d[8 * q3 + 6 + shift]);
                    const auto sq = static_cast<std::int16_t>((std::int32_t{ps3} * ps3) >> 15);
                    const std::int16_t alp = sat16(
                        (std::int64_t{alp2} + E(3, q3) + 2 * (std::int64_t{X(0, 3, q0, q3)} + X(1, 3, q1, q3) +
                                                              X(2, 3, q2, q3))) >>
                        4);
                    // Compares sq / alp with nbest / dbest by cross-multiplying, without a
                    // division: 9/30 beats 10/40 because 9 * 40 = 360 exceeds 10 * 30 = 300. An
                    // equal score keeps the earlier choice.
                    if (std::int64_t{sq} * dbest - std::int64_t{nbest} * alp > 0) {
                        nbest = sq;
                        dbest = alp;
                        improved = q3;
                    }
                }
                if (improved >= 0) {
                    best[0] = q0;
                    best[1] = q1;
                    best[2] = q2;
                    best[3] = improved;
                    best_shift = shift;
                }
                // Charged after all eight fourth pulses were tried, so the candidate that exhausts
                // the budget is still fully evaluated.
                time = static_cast<std::int16_t>(time - 1);
                stop = time <= 0;
            }
        }
    }
    *budget = time;

    for (int t = 0; t < SUBFRAME; ++t)
        code_out[t] = 0;
    for (int t = 0; t < 4; ++t) {
        const auto ip = static_cast<std::int16_t>(8 * best[t] + 2 * t + best_shift);
        const auto sign = static_cast<std::int16_t>(s[4 * best[t] + t]);
        signs_out[t] = sign;
        positions_out[t] = ip;
        // Positions 60..63 lie past the subframe: reported, but no pulse.
        if (ip < SUBFRAME)
            code_out[ip] = sign;
    }
    *shift_out = static_cast<std::int16_t>(best_shift);
    return PRIM_OK;
}

PrimStatus fcb_correlation_matrix_narrow_i16(const std::int16_t* h, std::int16_t* rr16)
{
    if (h == nullptr || rr16 == nullptr)
        return PRIM_ERR_NULL;
    std::int32_t rr[MATRIX];
    fcb_correlation_matrix_i16(h, rr);
    // The same shift by 15 that the search applies when it reads the wide matrix.
    for (std::int32_t i = 0; i < MATRIX; ++i)
        rr16[i] = static_cast<std::int16_t>(rr[i] >> 15);
    return PRIM_OK;
}

PrimStatus fcb_search_acelp_narrow_i16(const std::int16_t* D, const std::int16_t* rr16, std::int16_t* signs_out,
                                       std::int16_t* positions_out, std::int16_t* shift_out,
                                       std::int16_t* code_out, std::int16_t* budget)
{
    if (D == nullptr || rr16 == nullptr || signs_out == nullptr || positions_out == nullptr || shift_out == nullptr ||
        code_out == nullptr || budget == nullptr)
        return PRIM_ERR_NULL;
    std::int32_t rr[MATRIX];
    // Undoes the narrowing so that the shift by 15 in the search returns rr16[i]. The local copy
    // also takes the sign changes, which leaves the caller's matrix reusable.
    for (std::int32_t i = 0; i < MATRIX; ++i)
        rr[i] = std::int32_t{rr16[i]} * 32768;
    return fcb_search_acelp_i16(D, rr, signs_out, positions_out, shift_out, code_out, budget);
}

PrimStatus synthesis_subframe_i16(const std::int16_t* a, const std::int16_t* x, std::int16_t* mem,
                                  std::int16_t* y)
{
    if (a == nullptr || x == nullptr || mem == nullptr || y == nullptr)
        return PRIM_ERR_NULL;
    std::int16_t c[11], m[10];
    c[0] = 4096;
    for (int k = 0; k < 10; ++k) {
        // The filter gets the negated coefficients and a history with the oldest sample first, the
        // reverse of mem.
        c[k + 1] = static_cast<std::int16_t>(-a[k]);
        m[k] = mem[9 - k];
    }
    for (int i = 0; i < SUBFRAME; ++i)
        y[i] = x[i];
    synthesis_filter_i16(c, y, SUBFRAME, 13, m);
    // mem[0] becomes y[59], the newest output, so the next subframe can continue from here.
    for (int i = 0; i < 10; ++i)
        mem[i] = y[SUBFRAME - 1 - i];
    return PRIM_OK;
}
