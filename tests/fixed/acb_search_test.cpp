/*
 * Checks the fixed-point adaptive-codebook search and the arithmetic pieces beside it. The search
 * tests work as a round trip: a pseudo-random excitation goes through adaptive_codebook_vector_i16
 * with a known lag, offset and gain row, the result is filtered by the impulse response, and the
 * search must recover the same offset and row from that target. Further cases cover argument
 * checks, the limits on the gain rows, and full-scale random input where just the output ranges
 * are known. The pieces are compared with values worked out by hand, chosen at ties, rounding
 * points and overflows.
 */
#include "primitives/fixed/fixed_prims.h"
#include "tests/fixed/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;
using V32 = std::vector<std::int32_t>;

V impulse_response()
{
    return fixedtest::resonant_response(0.85, 0.6);
}

// The seed fixes the sequence, so a failing case can be repeated. Samples are clamped before the
// cast because converting an out-of-range double to int16 is undefined.
V excitation(unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0, 1500);
    V e(145);
    for (auto& v : e)
        v = static_cast<std::int16_t>(std::clamp(d(rng), -32768.0, 32767.0));
    return e;
}

// The target the encoder would hold if the decoder's adaptive-codebook
// vector for (L, l, g) explained it exactly: the vector filtered by h,
// rounded at 2^-14.
V target_for(const V& exc, const V& h, std::int16_t L, std::int16_t l, std::int16_t g, G723RateCode rate)
{
    V v(60), t(60);
    // EXPECT rather than ASSERT: the ASSERT macros return void on failure and do not compile in a
    // function that returns a value.
    EXPECT_EQ(adaptive_codebook_vector_i16(L, l, g, exc.data(), v.data(), rate), PRIM_OK);
    for (std::size_t n = 0; n < 60; ++n) {
        // Sixty products of up to 2^30 do not fit in 32 bits, so the sum is kept in 64 and
        // saturated once, after the shift. The 8192 added there is half of 2^14, which makes the
        // shift round to nearest.
        std::int64_t s = 0;
        for (std::size_t m = 0; m <= n; ++m)
            s += v[m] * h[n - m];
        t[n] = sat16((s + 8192) >> 14);
    }
    return t;
}

struct Search {
    // -9 lies outside the valid offsets 0..3 and gain rows 0..169, so an output that was left
    // unwritten can be told from a real result.
    std::int16_t offset = -9, gain = -9;
    PrimStatus status = 0;
};

Search search(std::int16_t L, const V& target, const V& h, const V& exc, const V32& err, std::int16_t subframe,
              std::int16_t sine, G723RateCode rate)
{
    Search s;
    s.status = adaptive_codebook_search_i16(L, target.data(), h.data(), exc.data(), err.data(), &s.offset, &s.gain,
                                            subframe, sine, rate);
    return s;
}

// One value for each of the five error zones. Negative entries leave the gain rows unrestricted,
// which the cases expecting rows 150 and 160 depend on.
const V32 NO_ERROR(5, -1);

TEST(AdaptiveCodebookSearch, ChecksArguments)
{
    const V h = impulse_response(), exc = excitation(1), t(60, 0);
    struct Case { std::int16_t L, subframe; G723RateCode rate; PrimStatus expected; };
    // The upper lag limit depends on the subframe: 142 passes in subframe 0 but fails in subframe
    // 1, where 141 is the largest accepted. Subframes run from 0 to 3, and of the rate codes tried
    // 4 and 2 pass while 3 is refused.
    const Case cases[] = {
        {17, 0, 4, PRIM_ERR_BAD_ARG},  {142, 0, 4, PRIM_OK},          {143, 0, 4, PRIM_ERR_BAD_ARG},
        {141, 1, 4, PRIM_OK},          {142, 1, 4, PRIM_ERR_BAD_ARG}, {60, 4, 4, PRIM_ERR_BAD_ARG},
        {60, -1, 4, PRIM_ERR_BAD_ARG}, {60, 3, 3, PRIM_ERR_BAD_ARG},  {60, 3, 2, PRIM_OK},
    };
    for (const Case& c : cases) {
        const Search s = search(c.L, t, h, exc, NO_ERROR, c.subframe, 0, c.rate);
        EXPECT_EQ(s.status, c.expected) << c.L << " " << c.subframe << " " << c.rate;
        if (c.expected != PRIM_OK) {
            EXPECT_EQ(s.offset, -9);
        }
    }
    std::int16_t o = 0, g = 0;
    EXPECT_EQ(adaptive_codebook_search_i16(60, t.data(), h.data(), exc.data(), nullptr, &o, &g, 0, 0, 4), PRIM_ERR_NULL);
    // Lag 10 and subframe 9 are out of range too, so this pins the order of the checks: null
    // pointers are reported before bad arguments.
    EXPECT_EQ(adaptive_codebook_search_i16(10, t.data(), h.data(), exc.data(), NO_ERROR.data(), &o, nullptr, 9, 0, 4),
              PRIM_ERR_NULL);
}

TEST(AdaptiveCodebookSearch, ZeroTargetGivesOffsetOneAndRowZero)
{
    const V h = impulse_response(), exc = excitation(2), t(60, 0);
    const Search s = search(60, t, h, exc, NO_ERROR, 0, 0, 4);
    // With a zero target no candidate improves the match, so the result is the starting choice:
    // offset 1, which stands for lag L itself, and row 0.
    EXPECT_EQ(s.offset, 1);
    EXPECT_EQ(s.gain, 0);
}

TEST(AdaptiveCodebookSearch, FindsTheLagAndGainThatMadeTheTarget)
{
    const V h = impulse_response();
    struct Case { std::int16_t L, subframe, l, g; G723RateCode rate; };
    // Every case uses an odd subframe, where all four offsets are open. The lag tried is L - 1 +
    // l, so L = 60 with l = 3 means lag 62.
    const Case cases[] = {
        {60, 1, 0, 37, 4},   {60, 1, 3, 150, 4},  {100, 3, 2, 120, 2},
        {40, 1, 1, 60, 4},   // lag 40 < 58 at 6.3 kbit/s: the 85-row table
        {40, 1, 1, 160, 2},  // the same lag at 5.3 kbit/s: the 170-row table
        {20, 3, 0, 10, 4},   {140, 1, 3, 99, 2},
    };
    for (const Case& c : cases) {
        const V exc = excitation(static_cast<unsigned>(c.g));
        const V t = target_for(exc, h, c.L, c.l, c.g, c.rate);
        const Search s = search(c.L, t, h, exc, NO_ERROR, c.subframe, 0, c.rate);
        ASSERT_EQ(s.status, PRIM_OK);
        EXPECT_EQ(s.offset, c.l) << c.L << " " << c.g;
        EXPECT_EQ(s.gain, c.g) << c.L << " " << c.g;
    }
}

TEST(AdaptiveCodebookSearch, EvenSubframeTablePerCandidateLag)
{
    // 6.3 kbit/s, even subframe, L = 58: candidate 0 (lag 57) searches the
    // 85-row table, candidates 1 and 2 (lags 58, 59) the 170-row table. The
    // decoder then gets the candidate lag itself with offset 1.
    const V h = impulse_response();
    const V exc = excitation(7);
    // Offset 1 makes the decoder use lag 57 unchanged. The search around 58 must report that lag
    // as offset 0, since 58 - 1 + 0 = 57.
    const V t57 = target_for(exc, h, 57, 1, 70, 4);
    Search s = search(58, t57, h, exc, NO_ERROR, 0, 0, 4);
    EXPECT_EQ(s.offset, 0);
    EXPECT_EQ(s.gain, 70);
    // Row 140 exists only in the 170-row table, so finding it shows that lag 59 was not searched
    // in the 85-row one.
    const V t59 = target_for(exc, h, 59, 1, 140, 4);
    s = search(58, t59, h, exc, NO_ERROR, 2, 0, 4);
    EXPECT_EQ(s.offset, 2);
    EXPECT_EQ(s.gain, 140);
}

TEST(AdaptiveCodebookSearch, TamingLimitsTheRows)
{
    const V h = impulse_response();
    const V exc = excitation(8);
    const V t = target_for(exc, h, 80, 2, 150, 4);
    V32 err(5, -1);
    // Baseline without limits: row 150 is reachable, so the lower rows expected below come from
    // the limit alone.
    EXPECT_EQ(search(80, t, h, exc, err, 1, 0, 4).gain, 150);
    // A large error in the zone of the lags searched, or a sine-like input,
    // keeps the search to rows 0..92 of the long table.
    const std::int32_t zone = (80 * 1092) >> 15;
    // 80 * 1092 = 87360, and 87360 >> 15 = 2, so slot 2 is the one raised.
    err[static_cast<std::size_t>(zone)] = (1 << 30) + 1;
    Search s = search(80, t, h, exc, err, 1, 0, 4);
    EXPECT_LT(s.gain, 93);
    s = search(80, t, h, exc, NO_ERROR, 1, -1, 4);
    EXPECT_LT(s.gain, 93);
    // An error outside the zone changes nothing.
    V32 far(5, -1);
    far[4] = INT32_MAX;
    EXPECT_EQ(search(80, t, h, exc, far, 1, 0, 4).gain, 150);
}

TEST(AdaptiveCodebookSearch, ReadsOnlyTheSixtyTargetSamples)
{
    // A target of exactly 60 samples on the heap: a read of the four words
    // after it shows under the sanitizers.
    const V h = impulse_response();
    const V exc = excitation(9);
    const V t = target_for(exc, h, 30, 3, 40, 4);
    auto heap = std::make_unique<std::int16_t[]>(60);
    std::copy(t.begin(), t.end(), heap.get());
    std::int16_t o = 0, g = 0;
    ASSERT_EQ(adaptive_codebook_search_i16(30, heap.get(), h.data(), exc.data(), NO_ERROR.data(), &o, &g, 3, 0, 4),
              PRIM_OK);
    EXPECT_EQ(o, 3);
    EXPECT_EQ(g, 40);
}

TEST(AdaptiveCodebookPieces, MaximumSearchesAndNormalisation)
{
    std::int32_t m = 0, i = 0;
    const V32 a{3, 7, 7, 1, 0, 0, 0, 0};
    max_index_i32(a.data(), 8, &m, &i);
    EXPECT_EQ(m, 7);
    // The peak 7 occurs at indices 1 and 2. max_index_i32 keeps the first of equal values,
    // max_index_last_i32 the last.
    EXPECT_EQ(i, 1);
    max_index_last_i32(a.data(), 4, &m, &i);
    EXPECT_EQ(m, 7);
    EXPECT_EQ(i, 2);

    V out(4, 9);
    const V32 zeros(4, 0);
    block_normalize_i32_i16(zeros.data(), out.data(), 4);
    EXPECT_EQ(out, V(4, 0));
    const V32 big{1 << 30, -(1 << 30), 0x7FFF7FFF, 65535};
    block_normalize_i32_i16(big.data(), out.data(), 4);
    // 65535 shows the rounding: (65535 + 32768) >> 16 = 1, where truncation would give 0.
    EXPECT_EQ(out, (V{16384, -16384, 32767, 1}));  // rounded from the top 16 bits
    const V32 small{5, -3, INT32_MIN, 0};
    block_normalize_i32_i16(small.data(), out.data(), 4);
    // The peak is 5, normalised by a left shift of 28: 5 * 2^28 / 2^16 = 20480, and -3 gives
    // -12288. INT32_MIN must saturate under that shift, as wrapping would turn it into 0.
    EXPECT_EQ(out, (V{20480, -12288, -32768, 0}));  // -2^31 is never the peak

    const V32 x{100000, -100000, INT32_MAX, 3};
    narrow_shift_i32_i16(x.data(), out.data(), 4, 4);
    EXPECT_EQ(out, (V{6250, -6250, 32767, 0}));
    narrow_shift_i32_i16(x.data(), out.data(), 4, -14);
    // INT32_MAX << 14 keeps the bits 0xFFFFC000, which is -16384 and needs no clamp; 3 << 14 =
    // 49152 is clamped to 32767.
    EXPECT_EQ(out, (V{32767, -32768, -16384, 32767}));  // bits above 31 lost, then clamped
    narrow_shift_i32_i16(x.data(), out.data(), 4, -32);
    // A shift by 32 must clear every element. A shift count masked to five bits would act as a
    // shift by 0 and leave nonzero values.
    EXPECT_EQ(out, V(4, 0));
    V32 w(3, 9);
    const V s{-5, 0, 32767};
    widen_i16_i32(s.data(), w.data(), 3);
    EXPECT_EQ(w, (V32{-5, 0, 32767}));
}

TEST(AdaptiveCodebookPieces, PartialSumsOfTheDotProducts)
{
    // 64 products of 2^30: each of the four partial sums takes 16 and wraps to
    // 0, so the stride-64 product is 0; twenty products make two sums of 10
    // (each 10 * 2^30 modulo 2^32 = -2^31), joined with saturation.
    const V m(64, -32768);
    V32 out(2);
    dot_vectors_i16(m.data(), 1, m.data(), out.data(), 60, 64);
    // The length passed is 60, yet 64 products are summed, so the buffers must hold 64 samples.
    // With 60, each partial sum would take 15 products and end at -2^30, not 0.
    EXPECT_EQ(out[0], 0);
    dot_rows_i16(m.data(), 1, m.data(), out.data(), 20);
    // Wrapping addition of the two sums of -2^31 would give 0; saturation gives INT32_MIN.
    EXPECT_EQ(out[0], INT32_MIN);
    // Other sizes are plain wrapping dot products.
    dot_vectors_i16(m.data(), 1, m.data(), out.data(), 3, 64);
    // 3 * 2^30 - 2^32 = -1073741824.
    EXPECT_EQ(out[0], -1073741824);

    V v(120);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::int16_t>(static_cast<int>(i * 37 % 200) - 100);
    V32 e(5);
    // Two rows of 60 give five outputs: the energy of each row, their cross product, then two
    // zeros. Samples stay within -100..99, so no sum exceeds 600000 and the 64-bit reference
    // values fit the 32-bit outputs.
    energies_cross_i16(v.data(), 2, e.data(), 60);
    std::int64_t e0 = 0, e1 = 0, c = 0;
    for (std::size_t i = 0; i < 60; ++i) {
        e0 += v[i] * v[i];
        e1 += v[60 + i] * v[60 + i];
        c += v[60 + i] * v[i];
    }
    EXPECT_EQ(e, (V32{static_cast<std::int32_t>(e0), static_cast<std::int32_t>(e1), static_cast<std::int32_t>(c), 0, 0}));
}

TEST(AdaptiveCodebookSearch, FullScaleRandomInputs)
{
    std::mt19937 rng(10);
    // Lags stop at 141 because odd subframes refuse 142, and every trial must return PRIM_OK.
    std::uniform_int_distribution<int> any(-32768, 32767), lag(18, 141);
    std::uniform_int_distribution<std::int32_t> any32(INT32_MIN, INT32_MAX);
    for (int trial = 0; trial < 60; ++trial) {
        V t(60), h(60), exc(145);
        for (auto* v : {&t, &h, &exc})
            for (auto& e : *v)
                e = static_cast<std::int16_t>(any(rng));
        V32 err(5);
        for (auto& e : err)
            e = any32(rng);
        // Subframe and rate both follow the trial number, so even subframes run with rate code 4
        // and odd ones with 2.
        const Search s = search(static_cast<std::int16_t>(lag(rng)), t, h, exc, err, static_cast<std::int16_t>(trial % 4),
                                static_cast<std::int16_t>(any(rng)), trial % 2 ? 2 : 4);
        ASSERT_EQ(s.status, PRIM_OK);
        ASSERT_TRUE(s.offset >= 0 && s.offset <= 3);
        ASSERT_TRUE(s.gain >= 0 && s.gain < 170);
    }
}

}  // namespace
