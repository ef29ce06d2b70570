#include "primitives/fixed/fixed_prims.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;
using V32 = std::vector<std::int32_t>;

struct Pair {
    int t1, t2;
};
const std::vector<Pair> BLOCKS_4PULSE = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}};
const std::vector<Pair> BLOCKS_2PULSE = {{0, 1}, {1, 1}, {0, 3}, {3, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}};
const std::vector<Pair> BLOCKS_11K8 = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}};

// The correlation of two pulse positions through h, modulo 2^32.
std::int32_t phi(const V& h, int p, int q)
{
    std::uint32_t s = 0;
    for (int n = std::max(p, q); n < 40; ++n)
        s += static_cast<std::uint32_t>(h[static_cast<std::size_t>(n - p)] * h[static_cast<std::size_t>(n - q)]);
    return static_cast<std::int32_t>(s);
}

// The diagonal and the listed blocks as the matrix layout stores them.
V32 expected_matrix(const V& h, const std::vector<Pair>& blocks)
{
    V32 rr(40 + 64 * blocks.size());
    for (int t = 0; t < 5; ++t)
        for (int m = 0; m < 8; ++m)
            rr[static_cast<std::size_t>(8 * t + m)] = phi(h, 5 * m + t, 5 * m + t);
    for (std::size_t b = 0; b < blocks.size(); ++b)
        for (int m1 = 0; m1 < 8; ++m1)
            for (int m2 = 0; m2 < 8; ++m2)
                rr[40 + 64 * b + static_cast<std::size_t>(8 * m1 + m2)] =
                    phi(h, 5 * m1 + blocks[b].t1, 5 * m2 + blocks[b].t2);
    return rr;
}

V responses(int kind)
{
    std::mt19937 rng(static_cast<unsigned>(kind));
    std::uniform_int_distribution<int> full(-32768, 32767);
    V h(40, 0);
    for (int n = 0; n < 40; ++n)
        h[static_cast<std::size_t>(n)] = kind == 0   ? (n == 0 ? 1 : 0)
                                         : kind == 1 ? 1
                                                     : static_cast<std::int16_t>(full(rng));
    return h;
}

V expand(const V& h, std::int16_t filler)
{
    V hx(80, filler);
    for (std::size_t k = 0; k < 40; ++k)
        hx[2 * k] = h[k];
    return hx;
}

TEST(CodebookKernels, FourPulseMatrix)
{
    // A unit impulse, all ones (phi(p, q) = 40 - max(p, q)), and full-scale
    // noise whose sums wrap.
    for (int kind = 0; kind < 3; ++kind) {
        const V h = responses(kind);
        V work(80, 9);
        V32 rr(616, 5);
        ASSERT_EQ(fcb_correlation_matrix_4pulse_i32(h.data(), work.data(), rr.data(), rr.data() + 296), PRIM_OK);
        EXPECT_EQ(rr, expected_matrix(h, BLOCKS_4PULSE)) << kind;
        EXPECT_EQ(work, expand(h, 0));
    }
    EXPECT_EQ(expected_matrix(responses(1), BLOCKS_4PULSE)[40 + 64 * 8 + 8 * 7 + 7], 40 - 39);
}

TEST(CodebookKernels, FourPulseMatrixRejectsASecondPointerElsewhere)
{
    const V h = responses(2);
    V work(80, 9);
    V32 rr(616, 5), other(616, 5);
    EXPECT_EQ(fcb_correlation_matrix_4pulse_i32(h.data(), work.data(), rr.data(), other.data()), PRIM_ERR_BAD_ARG);
    EXPECT_EQ(fcb_correlation_matrix_4pulse_i32(h.data(), work.data(), rr.data(), rr.data() + 295), PRIM_ERR_BAD_ARG);
    EXPECT_EQ(fcb_correlation_matrix_4pulse_i32(nullptr, work.data(), rr.data(), rr.data() + 296), PRIM_ERR_NULL);
    EXPECT_EQ(rr, V32(616, 5));
    EXPECT_EQ(other, V32(616, 5));
    EXPECT_EQ(work, V(80, 9));
}

TEST(CodebookKernels, TwoPulseMatrixLeavesTheNinthBlock)
{
    for (int kind = 1; kind < 3; ++kind) {
        const V h = responses(kind);
        V32 rr(616, 77);
        // The odd words of the expanded response are not samples.
        fcb_correlation_matrix_2pulse_i32(expand(h, 1234).data(), rr.data());
        V32 want = expected_matrix(h, BLOCKS_2PULSE);
        want.resize(616, 77);
        EXPECT_EQ(rr, want) << kind;
        // Block (1,1) is symmetric, with the track-1 diagonal on its diagonal.
        for (int m = 0; m < 8; ++m)
            EXPECT_EQ(rr[static_cast<std::size_t>(40 + 64 + 9 * m)], rr[static_cast<std::size_t>(8 + m)]);
    }
}

TEST(CodebookKernels, Matrix11k8)
{
    for (int kind = 1; kind < 3; ++kind) {
        const V h = responses(kind);
        V diag(40, 3);
        V32 cross(320, 3);
        fcb_correlation_matrix_11k8_i16(expand(h, -7).data(), diag.data(), cross.data());
        const V32 want = expected_matrix(h, BLOCKS_11K8);
        for (std::size_t i = 0; i < 40; ++i)
            EXPECT_EQ(diag[i], static_cast<std::int16_t>((static_cast<std::uint32_t>(want[i]) + 32768u) >> 16)) << i;
        for (std::size_t i = 0; i < 320; ++i)
            EXPECT_EQ(cross[i], static_cast<std::int32_t>(static_cast<std::uint32_t>(want[40 + i]) + 16384u)) << i;
    }
}

TEST(CodebookKernels, MatrixScaleShiftsArithmetically)
{
    V32 rr(616, 0);
    const V32 head = {-1, -32768, 32768, INT32_MIN, INT32_MAX, 100000, 32767};
    std::copy(head.begin(), head.end(), rr.begin() + 609);
    fcb_matrix_scale_4pulse_i32(rr.data());
    EXPECT_EQ(V32(rr.begin() + 609, rr.end()), (V32{-1, -1, 1, -65536, 65535, 3, 0}));
}

TEST(CodebookKernels, SignWeighting)
{
    // Entry 100 in every block; row sign of position 0 of track 0 negative.
    V32 sign(40, 32767), neg(40, -32767);
    sign[0] = -32767;
    neg[0] = 32767;
    V32 a(576, 100), b(576, 100);
    fcb_sign_matrix_4pulse_i32(sign.data(), a.data());
    // (+32767)^2 >> 15 is 32766, and (100 * 32766) >> 15 is 99; a negative
    // product gives (100 * -32767) >> 15 = -100.
    EXPECT_EQ(a[8], 99);
    EXPECT_EQ(a[1], -100);     // row m1 = 0 of block (0,1): signs -, +
    EXPECT_EQ(a[64 * 4], 99);  // block (1,2) does not involve track 0
    fcb_sign_matrix_fast_i32(b.data(), sign.data(), neg.data());
    EXPECT_EQ(b[1], -100);  // row sign negative: the negated vector
    EXPECT_EQ(b[8], 99);
    // Only the low half of an entry counts in the product form.
    V32 c(576, 65536 + 100);
    fcb_sign_matrix_4pulse_i32(V32(40, 32767).data(), c.data());
    EXPECT_EQ(c[17], 99);
}

TEST(CodebookKernels, SignsAndSaturatedMagnitudes)
{
    V d(40, 0);
    const V head = {0, 5, -5, -32768, 32767};
    std::copy(head.begin(), head.end(), d.begin() + 33);
    V sign(40, 9), mag(40, 9);
    fcb_signs_abs_i16(d.data(), sign.data(), mag.data());
    EXPECT_EQ(V(sign.begin() + 33, sign.begin() + 38), (V{1, 1, -1, -1, 1}));
    EXPECT_EQ(V(mag.begin() + 33, mag.begin() + 38), (V{0, 5, 5, 32767, 32767}));
    EXPECT_EQ(sign[0], 1);
    EXPECT_EQ(mag[0], 0);
}

struct LastPulse {
    V dq = V(16, 100);
    V32 diag34 = V32(16, 1600);  // energy 100 for every candidate
    V32 r0 = V32(128, 0), r1 = V32(128, 0), r2 = V32(128, 0);

    std::int32_t run(std::int16_t& best_E, std::int16_t& best_C2, std::int16_t ps = 0, std::int32_t alp = 0) const
    {
        return fcb_last_pulse_4pulse_i16(dq.data(), diag34.data(), r0.data(), r1.data(), r2.data(), &best_E, &best_C2,
                                         ps, alp);
    }
};

TEST(CodebookKernels, LastPulseCandidates)
{
    LastPulse f;
    std::int16_t E = 100, C2 = 1000;
    EXPECT_EQ(f.run(E, C2), -1);  // every C2 is 0
    EXPECT_EQ(E, 100);
    EXPECT_EQ(C2, 1000);

    f.dq[5] = 10000;  // C2 = 3051
    f.dq[9] = 10000;
    EXPECT_EQ(f.run(E, C2), 5);  // the later equal candidate does not win
    EXPECT_EQ(E, 100);
    EXPECT_EQ(C2, 3051);

    // Track 4 takes its diagonal from the second half of diag34 and its rows
    // one block further on: candidate 13 is position index 6 on track 4.
    LastPulse g;
    g.dq = V(16, 10000);
    g.diag34 = V32(16, 16000);
    g.diag34[8 + 2] = 16;  // candidate 5: energy 1
    g.r1[64 + 6] = -8000;  // candidate 13: energy 0
    E = 32767;
    C2 = 0;
    EXPECT_EQ(g.run(E, C2), 13);
    EXPECT_EQ(E, 0);
}

TEST(CodebookKernels, LastPulseSquareOfTheLowestCorrelationSaturates)
{
    // ps + dq = -32768 squares to 32767, not to a negative -32768.
    LastPulse f;
    f.dq[5] = 30000;
    f.dq[7] = -32768;
    std::int16_t E = 100, C2 = 1000;
    EXPECT_EQ(f.run(E, C2), 7);
    EXPECT_EQ(C2, 32767);
}

struct PairFixture {
    V d = V(40, 0);
    V ex = V(8, 100), ey = V(8, 100), rxy = V(64, 100);
    std::int16_t ps = 0, alp = 0, pos_x = -1, pos_y = -1;

    PrimStatus run(std::int16_t x0, std::int16_t y0)
    {
        const std::int16_t start[2] = {x0, y0};
        return fcb_pair_search_given_i16(start, &ps, &alp, &pos_x, &pos_y, d.data(), ex.data(), ey.data(), rxy.data());
    }
};

TEST(CodebookKernels, PairSearchOnTopOfAPartialSet)
{
    PairFixture f;
    f.d[1 + 15] = 10000;  // track 1, index 3
    f.d[3 + 30] = 10000;  // track 3, index 6
    f.alp = 50;
    ASSERT_EQ(f.run(1, 3), PRIM_OK);
    EXPECT_EQ(f.pos_x, 16);
    EXPECT_EQ(f.pos_y, 33);
    EXPECT_EQ(f.alp, 350);
}

TEST(CodebookKernels, PairSearchWithoutAWinnerTakesTheFirstPair)
{
    // Every E is negative and every C2 is 0: no pair beats the start values.
    PairFixture f;
    f.rxy = V(64, -10000);
    f.rxy[0] = -20000;
    ASSERT_EQ(f.run(2, 4), PRIM_OK);
    EXPECT_EQ(f.pos_x, 2);
    EXPECT_EQ(f.pos_y, 4);
    EXPECT_EQ(f.alp, -20000 + 100 + 100);
}

TEST(CodebookKernels, PairSearchChecksItsTracks)
{
    PairFixture f;
    EXPECT_EQ(f.run(5, 0), PRIM_ERR_RANGE);
    EXPECT_EQ(f.run(0, -1), PRIM_ERR_RANGE);
    EXPECT_EQ(f.pos_x, -1);
    EXPECT_EQ(f.pos_y, -1);
    EXPECT_EQ(f.alp, 0);
    const std::int16_t start[2] = {0, 1};
    EXPECT_EQ(fcb_pair_search_given_i16(start, &f.ps, &f.alp, &f.pos_x, &f.pos_y, nullptr, f.ex.data(), f.ey.data(),
                                        f.rxy.data()),
              PRIM_ERR_NULL);
}

TEST(CodebookKernels, BlockSearchAgainstTheRunningBest)
{
    const V d(40, 0);
    V32 ex(8, 0), ey(8, 0), rxy(64, 0);
    rxy[0] = -100;  // pair 0: E = -13, C2 + E < 0
    rxy[1] = 100;   // pair 1: E = 12, the first with C2 + E > 0
    std::int16_t pos_x = -1, pos_y = -1, C2 = -1, E = 1;
    EXPECT_EQ(fcb_block_search_2pulse_i16(d.data(), ex.data(), rxy.data(), ey.data(), 2, 3, &pos_y, &pos_x, &C2, &E), 1);
    EXPECT_EQ(pos_x, 2);
    EXPECT_EQ(pos_y, 8);
    EXPECT_EQ(E, 12);
    EXPECT_EQ(C2, 0);

    // Nothing beats that any more: 0, and the positions stay.
    pos_x = pos_y = -1;
    EXPECT_EQ(fcb_block_search_2pulse_i16(d.data(), ex.data(), rxy.data(), ey.data(), 2, 3, &pos_y, &pos_x, &C2, &E), 0);
    EXPECT_EQ(pos_x, -1);
    EXPECT_EQ(pos_y, -1);
}

// The result says whether positions were written, so a refused call (a track
// outside 0..4, a null pointer) says 0 and writes nothing, even where a pair
// would have beaten the running best.
TEST(CodebookKernels, BlockSearchRefusedSaysNothingWasWritten)
{
    const V d(40, 1000);
    const V32 ex(8, 0), ey(8, 0), rxy(64, 0);
    struct Row {
        std::int32_t x0, y0;
        bool null_best;
    };
    for (const Row r : {Row{5, 3, false}, Row{0, -1, false}, Row{-1, 0, false}, Row{2, 3, true}}) {
        std::int16_t pos_x = -1, pos_y = -1, C2 = -1, E = 1;
        EXPECT_EQ(fcb_block_search_2pulse_i16(d.data(), ex.data(), rxy.data(), ey.data(), r.x0, r.y0, &pos_y, &pos_x,
                                              r.null_best ? nullptr : &C2, &E),
                  0)
            << r.x0 << " " << r.y0;
        EXPECT_EQ(pos_x, -1);
        EXPECT_EQ(pos_y, -1);
        EXPECT_EQ(C2, -1);
        EXPECT_EQ(E, 1);
    }
}

TEST(CodebookKernels, FilteredVectorOfFourPulses)
{
    V h(40);
    for (int n = 0; n < 40; ++n)
        h[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(1000 - 20 * n);
    V y(40, 9);
    ASSERT_EQ(fcb_filtered_vector_i16(h.data(), y.data(), 40, 40, 40, 40, 40, 1, 2, 3, 4), PRIM_OK);
    EXPECT_EQ(y, V(40, 0));

    // Pulses at 3 (gain 2, given as 2^16 + 2) and twice at 10 (1 and -3).
    ASSERT_EQ(fcb_filtered_vector_i16(h.data(), y.data(), 40, 10, 3, 10, 40, 1, 65538, -3, 7), PRIM_OK);
    for (int k = 0; k < 40; ++k) {
        const int want = (k >= 3 ? 2 * h[static_cast<std::size_t>(k - 3)] : 0) -
                         (k >= 10 ? 2 * h[static_cast<std::size_t>(k - 10)] : 0);
        EXPECT_EQ(y[static_cast<std::size_t>(k)], want) << k;
    }

    // 16-bit wrap-around.
    const V big(4, 30000);
    V y4(4);
    ASSERT_EQ(fcb_filtered_vector_i16(big.data(), y4.data(), 4, 0, 4, 4, 4, 2, 0, 0, 0), PRIM_OK);
    EXPECT_EQ(y4, V(4, static_cast<std::int16_t>(60000 - 65536)));
}

TEST(CodebookKernels, FilteredVectorChecksLengthAndPositions)
{
    const V h(8, 1);
    V y(8, 9);
    EXPECT_EQ(fcb_filtered_vector_i16(h.data(), y.data(), 0, 0, 0, 0, 0, 1, 1, 1, 1), PRIM_ERR_SIZE);
    EXPECT_EQ(fcb_filtered_vector_i16(h.data(), y.data(), 8, 9, 0, 0, 0, 1, 1, 1, 1), PRIM_ERR_RANGE);
    EXPECT_EQ(fcb_filtered_vector_i16(h.data(), y.data(), 8, 0, 0, 0, -1, 1, 1, 1, 1), PRIM_ERR_RANGE);
    EXPECT_EQ(fcb_filtered_vector_i16(nullptr, y.data(), 8, 0, 0, 0, 0, 1, 1, 1, 1), PRIM_ERR_NULL);
    EXPECT_EQ(y, V(8, 9));
}

}  // namespace
