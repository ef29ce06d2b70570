/*
 * Tests the fixed-point four-pulse codebook search, the correlation matrix it reads and the
 * subframe synthesis filter. A search needs the 416-word matrix first, built from an impulse
 * response; run then takes it with a 60-sample target and collects signs, positions, shift and
 * code vector. The budget stays with the test, because the search both reads and updates it.
 * Positions lie on a grid of 64, four tracks of eight places: index q on track t is position 8q +
 * 2t + shift.
 */
#include "primitives/fixed/fixed_prims.h"
#include "tests/fixed/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;
using V32 = std::vector<std::int32_t>;

V response()
{
    return fixedtest::resonant_response(0.75, 1.3);
}

// Outputs of one search, prefilled with 9, a value no test expects, so that a word left unwritten
// shows in the comparisons.
struct Result {
    PrimStatus status = 0;
    V signs = V(4, 9), positions = V(4, 9), code = V(60, 9);
    std::int16_t shift = 9;
};

// Takes the matrix by value, so the search works on a private copy and the caller can reuse its
// own for the next case. The budget goes by reference and brings the updated count back.
Result run(const V& D, V32 rr, std::int16_t& budget)
{
    Result r;
    r.status = fcb_search_acelp_i16(D.data(), rr.data(), r.signs.data(), r.positions.data(), &r.shift, r.code.data(),
                                    &budget);
    return r;
}

// Backward-filtered target of a code vector, as the encoder forms it.
V backward_target(const V& code, const V& h, int amplitude)
{
    V t(60), D(60);
    for (std::size_t n = 0; n < 60; ++n) {
        std::int64_t s = 0;
        // The sum stops at m = n because the response is causal: a pulse at 58 reaches only
        // samples 58 and 59.
        for (std::size_t m = 0; m <= n; ++m)
            s += code[m] * amplitude * h[n - m];
        // Here 8192 stands for 1.0 in h: a pulse of amplitude 3000 over h = 8192 gives 3000. The
        // clamp follows the 64-bit sum, so partial sums cannot wrap.
        t[n] = sat16(s >> 13);
    }
    EXPECT_EQ(cross_correlation_norm_i16(h.data(), t.data(), 60, D.data()), PRIM_OK);
    return D;
}

TEST(AlgebraicSearch, ChecksPointers)
{
    const V D(60, 0), h = response();
    // The 416 words are 4 tracks of 8 pulse energies (32) and 6 track pairs of 64 cross terms
    // (384).
    V32 rr(416, 7);
    V rr16(416, 7), out(60, 9);
    std::int16_t shift = 9, budget = 5;
    EXPECT_EQ(fcb_correlation_matrix_i16(nullptr, rr.data()), PRIM_ERR_NULL);
    EXPECT_EQ(fcb_correlation_matrix_narrow_i16(h.data(), nullptr), PRIM_ERR_NULL);
    // One buffer serves as signs, positions and code at once, which works only because the call
    // must return before it writes.
    EXPECT_EQ(fcb_search_acelp_i16(D.data(), rr.data(), out.data(), out.data(), &shift, out.data(), nullptr),
              PRIM_ERR_NULL);
    EXPECT_EQ(fcb_search_acelp_narrow_i16(D.data(), nullptr, out.data(), out.data(), &shift, out.data(), &budget),
              PRIM_ERR_NULL);
    EXPECT_EQ(synthesis_subframe_i16(h.data(), D.data(), nullptr, out.data()), PRIM_ERR_NULL);
    EXPECT_EQ(rr, V32(416, 7));
    EXPECT_EQ(out, V(60, 9));
    EXPECT_EQ(budget, 5);
}

// Entry 0 is the energy of the response to a pulse at position 0, so it reveals the shift applied:
// k bits change it by a factor of 2^(2k). The samples 30720, 10240, 1 halve to 15360, 5120, 0,
// whose energy is 262144000.
TEST(AlgebraicSearch, MatrixNormalisesTheResponse)
{
    struct Case { V h; std::int32_t track_energy; };
    const Case cases[] = {
        {{30720, 10240}, 1048576000},    // energy exactly 1048576000: kept (shift 0)
        {{30720, 10240, 1}, 262144000},  // one more: halved
        {{100}, 25600 * 25600},          // raised by 8 bits
        {{}, 0},
    };
    for (const Case& c : cases) {
        V h(60, 0);
        std::copy(c.h.begin(), c.h.end(), h.begin());
        V32 rr(416, 7);
        ASSERT_EQ(fcb_correlation_matrix_i16(h.data(), rr.data()), PRIM_OK);
        EXPECT_EQ(rr[0], c.track_energy);
    }
}

TEST(AlgebraicSearch, MatrixHoldsThePulseCorrelations)
{
    const V h = response();
    V32 rr(416);
    ASSERT_EQ(fcb_correlation_matrix_i16(h.data(), rr.data()), PRIM_OK);
    std::int32_t e = 0;
    energy_i16(h.data(), 60, 0, &e);
    // Each bit of shift adds two bits of energy, so half the headroom is used after one bit is
    // kept back: an energy of 10000 has 17 spare bits, and (17 - 1) >> 1 gives 8.
    const int k = (norm_shift_i32(e) - 1) >> 1;
    // Four zeros in front stretch 60 samples over 64 positions. A pulse at 60 to 63 then meets
    // only zeros and has no energy, as it should past the subframe, while a pulse at 59 keeps just
    // h[0].
    V g(64, 0);
    for (std::size_t j = 0; j < 60; ++j)
        g[4 + j] = static_cast<std::int16_t>(h[j] << k);
    // Correlation of the responses to pulses at a and b. The later pulse has the shorter tail, so
    // b must be the larger position: it sets both the number of products, 64 - b, and the lag, b -
    // a.
    const auto phi = [&](int a, int b) {
        if (a > b)
            std::swap(a, b);
        std::int64_t s = 0;
        for (int j = 0; j <= 63 - b; ++j)
            s += g[static_cast<std::size_t>(j)] * g[static_cast<std::size_t>(j + b - a)];
        return static_cast<std::int32_t>(s);
    };
    // The energies fill the first 32 words, eight to a track: word 10 is track 1, index 2, which
    // is position 18.
    for (int t = 0; t < 4; ++t)
        for (int q = 0; q < 8; ++q)
            EXPECT_EQ(rr[static_cast<std::size_t>(8 * t + q)], phi(8 * q + 2 * t, 8 * q + 2 * t));
    // Block (1,3) is the fifth: rows track 1, columns track 3.
    EXPECT_EQ(rr[288 + 8 * 2 + 5], phi(8 * 2 + 2, 8 * 5 + 6));
    EXPECT_EQ(rr[32 + 8 * 7 + 0], phi(56, 2));  // block (0,1), the lower position second

    V rr16(416);
    ASSERT_EQ(fcb_correlation_matrix_narrow_i16(h.data(), rr16.data()), PRIM_OK);
    // The narrow matrix drops 15 low bits without rounding. The energy limit of 1048576000 becomes
    // 32000, which still fits 16 bits.
    for (std::size_t i = 0; i < 416; ++i)
        EXPECT_EQ(rr16[i], static_cast<std::int16_t>(rr[i] >> 15));
}

TEST(AlgebraicSearch, FindsThePulsesThatMadeTheTarget)
{
    const V h = response();
    V32 rr(416);
    ASSERT_EQ(fcb_correlation_matrix_i16(h.data(), rr.data()), PRIM_OK);
    // q holds the index on each track, so {3, 5, 1, 6} with shift 0 means pulses at 24, 42, 12 and
    // 54. One shift serves all four tracks.
    struct Case { std::array<int, 4> q; int shift; std::array<int, 4> sign; };
    // (Signs follow the target's pair sums, so pulses close enough to swamp a
    // neighbour's pair sign cannot be found as they were made.)
    const Case cases[] = {
        {{0, 1, 2, 3}, 0, {1, 1, 1, 1}},
        {{3, 5, 1, 6}, 0, {1, -1, -1, 1}},
        {{7, 2, 4, 0}, 1, {-1, 1, 1, -1}},
        {{6, 6, 6, 6}, 1, {1, 1, -1, -1}},
    };
    for (const Case& c : cases) {
        V code(60, 0);
        for (int t = 0; t < 4; ++t)
            code[static_cast<std::size_t>(8 * c.q[static_cast<std::size_t>(t)] + 2 * t + c.shift)] =
                static_cast<std::int16_t>(c.sign[static_cast<std::size_t>(t)]);
        std::int16_t budget = 0;
        const Result r = run(backward_target(code, h, 3000), rr, budget);
        ASSERT_EQ(r.status, PRIM_OK);
        EXPECT_EQ(r.code, code) << c.q[0] << c.q[1] << c.q[2] << c.q[3];
        EXPECT_EQ(r.shift, c.shift);
        for (int t = 0; t < 4; ++t) {
            EXPECT_EQ(r.positions[static_cast<std::size_t>(t)], 8 * c.q[static_cast<std::size_t>(t)] + 2 * t + c.shift);
            EXPECT_EQ(r.signs[static_cast<std::size_t>(t)], c.sign[static_cast<std::size_t>(t)]);
        }
        // The budget ends at its start plus 120, less the entries into the fourth loop. From 0, a
        // result of 1 to 119 means the loop was entered at least once and the limit was not
        // reached.
        EXPECT_LT(budget, 120);
        EXPECT_GT(budget, 0);
    }
}

TEST(AlgebraicSearch, FlatTargetKeepsTheDefaultPulses)
{
    // No third-pulse sum exceeds the threshold: the fourth loop never runs,
    // and the budget grows by 120.
    const V h = response(), D(60, 0);
    V32 rr(416);
    fcb_correlation_matrix_i16(h.data(), rr.data());
    // A nonzero start shows that the unused 120 is added to the budget and not stored over it.
    std::int16_t budget = 7;
    const Result r = run(D, rr, budget);
    EXPECT_EQ(r.positions, (V{0, 2, 4, 6}));
    EXPECT_EQ(r.shift, 0);
    // A pair sum of zero counts as positive.
    EXPECT_EQ(r.signs, V(4, 1));
    EXPECT_EQ(budget, 127);
    V expected(60, 0);
    expected[0] = expected[2] = expected[4] = expected[6] = 1;
    EXPECT_EQ(r.code, expected);
}

TEST(AlgebraicSearch, NegativeTargetFlipsEveryPairSign)
{
    const V h = response();
    V32 rr(416);
    fcb_correlation_matrix_i16(h.data(), rr.data());
    V D(60);
    // Samples lie between -149 and -100, so each pair of neighbours inside the subframe has a
    // negative sum.
    for (std::size_t i = 0; i < 60; ++i)
        D[i] = static_cast<std::int16_t>(-100 - static_cast<int>(i * 13 % 50));
    std::int16_t budget = 0;
    const Result r = run(D, rr, budget);
    for (int t = 0; t < 4; ++t) {
        // Positions 2p and 2p + 1 share one sign. Pairs 30 and 31 cover positions 60 to 63, where
        // the target has no samples, and take the sign 1.
        const int pair = r.positions[static_cast<std::size_t>(t)] >> 1;
        EXPECT_EQ(r.signs[static_cast<std::size_t>(t)], pair < 30 ? -1 : 1);
    }
}

TEST(AlgebraicSearch, PulsesPastTheSubframeAreReportedButNotPlaced)
{
    // Strong odd samples on tracks 0 and 1 choose the shift; every odd sample
    // of tracks 2 and 3 inside the subframe is negative, so their best
    // places are index 7 shifted: positions 61 and 63, past the subframe.
    const V h = response();
    V32 rr(416);
    fcb_correlation_matrix_i16(h.data(), rr.data());
    V D(60, 0);
    // Positions 1 and 11 are index 0 of track 0 and index 1 of track 1, both shifted. Together
    // they weigh 20000, against 4200 for the best even places.
    D[1] = 10000;
    D[11] = 10000;
    for (std::size_t q = 0; q < 7; ++q) {
        // Each pair sums to 100, so its sign is positive and the odd sample still counts as -2000.
        // A place past the subframe counts as 0 and wins.
        D[8 * q + 4] = D[8 * q + 6] = 2100;
        D[8 * q + 5] = D[8 * q + 7] = -2000;
    }
    std::int16_t budget = 0;
    const Result r = run(D, rr, budget);
    ASSERT_EQ(r.status, PRIM_OK);
    EXPECT_EQ(r.positions, (V{1, 11, 61, 63}));
    EXPECT_EQ(r.shift, 1);
    V expected(60, 0);
    expected[1] = expected[11] = 1;
    EXPECT_EQ(r.code, expected);
}

TEST(AlgebraicSearch, BudgetStopsTheSearch)
{
    std::mt19937 rng(5);
    const V h = response();
    V32 rr(416);
    fcb_correlation_matrix_i16(h.data(), rr.data());
    const V D = fixedtest::uniform(rng, 60, -3000, 3000);
    // Both starts leave room for a single entry: -119 leaves 1 of the 120, and -200, already below
    // that, still gets one. The budgets end at 0 and -81.
    for (const std::int16_t start : {-119, -200}) {
        std::int16_t budget = start;
        run(D, rr, budget);
        EXPECT_EQ(budget, start + 119);  // one entry into the fourth loop
    }
    std::int16_t budget = 0;
    const Result full = run(D, rr, budget);
    EXPECT_LE(budget, 120);
    // The narrow forms give the same search.
    V rr16(416);
    fcb_correlation_matrix_narrow_i16(h.data(), rr16.data());
    Result narrow;
    // Starts at 0 like the wide search, since another budget could end the narrow search at
    // another point.
    std::int16_t b2 = 0;
    ASSERT_EQ(fcb_search_acelp_narrow_i16(D.data(), rr16.data(), narrow.signs.data(), narrow.positions.data(),
                                          &narrow.shift, narrow.code.data(), &b2),
              PRIM_OK);
    EXPECT_EQ(narrow.positions, full.positions);
    EXPECT_EQ(narrow.signs, full.signs);
    EXPECT_EQ(narrow.code, full.code);
    EXPECT_EQ(b2, budget);
}

TEST(AlgebraicSearch, SubframeSynthesisWithNewestFirstMemory)
{
    V a(10, 0);
    // The output alternates between 200 and 300, so y[50] = 200 and y[59] = 300 differ, and a
    // memory stored in the reverse order would fail the last two checks.
    a[0] = -8192;  // y[n] = x[n] / 2 - y[n-1]
    V x(60, 1000), y(60), mem(10, 0);
    mem[0] = 300;  // the newest past output
    // a[9] is zero, so the oldest word cannot affect the output; it only shows that the memory is
    // rewritten.
    mem[9] = -77;
    ASSERT_EQ(synthesis_subframe_i16(a.data(), x.data(), mem.data(), y.data()), PRIM_OK);
    EXPECT_EQ(y[0], 500 - 300);
    EXPECT_EQ(y[1], 500 - 200);
    EXPECT_EQ(mem[0], y[59]);
    EXPECT_EQ(mem[9], y[50]);
}

TEST(AlgebraicSearch, FullScaleRandomInputs)
{
    std::mt19937 rng(6);
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (int trial = 0; trial < 100; ++trial) {
        V h(60), D(60), a(10), mem(10), y(60);
        // Every ninth trial, from the first on, sets all inputs to -32768, whose negation does not
        // fit 16 bits.
        for (auto* v : {&h, &D, &a, &mem})
            for (auto& e : *v)
                e = static_cast<std::int16_t>(trial % 9 == 0 ? -32768 : any(rng));
        V32 rr(416);
        ASSERT_EQ(fcb_correlation_matrix_i16(h.data(), rr.data()), PRIM_OK);
        // The start budget is arbitrary too, and the narrow search below goes on with what this
        // one leaves.
        std::int16_t budget = static_cast<std::int16_t>(any(rng));
        const Result r = run(D, rr, budget);
        ASSERT_EQ(r.status, PRIM_OK);
        // The bound is 63 and not 59 because a pulse may be reported past the subframe.
        for (const std::int16_t p : r.positions)
            ASSERT_TRUE(p >= 0 && p <= 63);
        ASSERT_EQ(synthesis_subframe_i16(a.data(), D.data(), mem.data(), y.data()), PRIM_OK);
        V rr16(416);
        ASSERT_EQ(fcb_correlation_matrix_narrow_i16(h.data(), rr16.data()), PRIM_OK);
        Result n;
        ASSERT_EQ(fcb_search_acelp_narrow_i16(D.data(), rr16.data(), n.signs.data(), n.positions.data(), &n.shift,
                                              n.code.data(), &budget),
                  PRIM_OK);
    }
}

}  // namespace
