/*
 * Checks the fixed-point recursive filters for exact integer results: all-pole synthesis in
 * several calling forms, the residual filter, the 40-sample pole-zero filter that chains the two,
 * and a second-order section with its own state. Where hand-worked numbers are not enough, the
 * expected output comes from reference_synthesis, which repeats the recursion with one 64-bit sum
 * per sample and can imitate saturation, wrapping and the vector bodies' coefficient rule. Random
 * input comes from generators with constant seeds, so a run repeats the data of the one before.
 * History vectors hold past outputs oldest first.
 */
#include "primitives/fixed/fixed_prims.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;

// Straightforward order-p synthesis used as the expected result; `vec`
// models the vector bodies (a -32768 coefficient acts as -32767).
V reference_synthesis(const V& c, const V& x, int sf, const V* mem, bool saturate, bool vec, bool* sat = nullptr)
{
    const int p = static_cast<int>(c.size()) - 1;
    V y(x.size());
    bool any = false;
    for (size_t i = 0; i < x.size(); ++i) {
        // Adding half of 2^sf before the right shift rounds to nearest, halves going up, and needs
        // sf >= 1. With c[0] = 4096 and sf = 13, x = 3 gives (12288 + 4096) >> 13 = 2 and x = -3
        // gives (-12288 + 4096) >> 13 = -1.
        std::int64_t acc = std::int64_t{c[0]} * x[i] + (1 << (sf - 1));
        for (int k = 1; k <= p; ++k) {
            // Negative indexes reach into the history, whose newest value is last: i = 0, k = 1
            // gives idx = -1 and reads mem[p - 1], and k = p reads mem[0].
            const long idx = static_cast<long>(i) - k;
            const std::int32_t past = idx >= 0 ? y[static_cast<size_t>(idx)]
                                               : (mem ? (*mem)[static_cast<size_t>(p + idx)] : 0);
            std::int32_t ck = c[static_cast<size_t>(k)];
            if (vec && ck == -32768)
                ck = -32767;
            acc -= std::int64_t{ck} * past;
        }
        // Keeps just the low 32 bits of the sum before the arithmetic shift, so it wraps like a
        // 32-bit accumulator: a sum of 2^31 at sf = 12 becomes -524288, not 524288.
        const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(acc)) >> sf;
        if (saturate) {
            // The clipped value is what later samples feed back, so one overflow shapes the output
            // after it. The flag stays set once any sample was clipped.
            y[i] = sat16(v);
            any |= y[i] != v;
        } else {
            y[i] = static_cast<std::int16_t>(v);
        }
    }
    if (sat)
        *sat = any;
    return y;
}

V random_vec(std::mt19937& rng, size_t n, int lo, int hi)
{
    std::uniform_int_distribution<int> d(lo, hi);
    V v(n);
    for (auto& e : v)
        e = static_cast<std::int16_t>(d(rng));
    return v;
}

// A mildly resonant Q13 set: 1 - 1.2 z^-1 + 0.5 z^-2.
const V RESONANT = {8192, -9830, 4096, 0, 0, 0, 0, 0, 0, 0, 0};

TEST(Synthesis, UnitFilterCopiesAndHalfFilterRoundsHalfUp)
{
    V c(11, 0);
    c[0] = 8192;
    V x{3, -3, 32767, -32768, 1};
    V y = x;
    ASSERT_EQ(synthesis_filter_i16(c.data(), y.data(), 5, 13, nullptr), PRIM_OK);
    EXPECT_EQ(y, x);
    c[0] = 4096;
    y = x;
    ASSERT_EQ(synthesis_filter_i16(c.data(), y.data(), 5, 13, nullptr), PRIM_OK);
    EXPECT_EQ(y, (V{2, -1, 16384, -16384, 1}));
}

// A non-null history, even an all-zero one, selects saturation, and a null one selects wrapping
// with PRIM_OK. The second sample sums to 60000: saturated it is 32767, which the third sample
// repeats because its input is zero; wrapped it is -5536.
TEST(Synthesis, MemorySaturatesAndReportsWhereNoMemoryWraps)
{
    V c(11, 0);
    c[0] = 8192;
    c[1] = -8192;  // y[n] = x[n] + y[n-1]
    const V mem(10, 0);
    for (std::int32_t n : {3, 20}) {  // scalar and vector bodies
        V x(static_cast<size_t>(n), 0);
        x[0] = 30000;
        x[1] = 30000;
        V y = x;
        EXPECT_EQ(synthesis_filter_i16(c.data(), y.data(), n, 13, mem.data()), PRIM_WARN_OVERFLOW);
        EXPECT_EQ(y[1], 32767);
        EXPECT_EQ(y[2], 32767);
        y = x;
        EXPECT_EQ(synthesis_filter_i16(c.data(), y.data(), n, 13, nullptr), PRIM_OK);
        EXPECT_EQ(y[1], static_cast<std::int16_t>(60000));
        V z(static_cast<size_t>(n));
        EXPECT_EQ(synthesis_filter_xy_i16(c.data(), x.data(), z.data(), n, 13, mem.data()), PRIM_WARN_OVERFLOW);
        EXPECT_EQ(z[1], 32767);
        y = x;
        // The nosat form wraps although it is given a history, so here the function decides and
        // not the pointer.
        EXPECT_EQ(synthesis_filter_nosat_i16(c.data(), y.data(), n, 13, mem.data()), PRIM_OK);
        EXPECT_EQ(y[1], static_cast<std::int16_t>(60000));
    }
}

TEST(Synthesis, MatchesReferenceAndLeavesMemory)
{
    std::mt19937 rng(11);
    for (int trial = 0; trial < 60; ++trial) {
        // The RESONANT taps are Q13. With shift 12 the feedback counts double, about 1 - 2.4 z^-1
        // + z^-2, which has a pole outside the unit circle, so longer odd trials can grow into
        // saturation. Lengths run from 1 to 60 and so use both the scalar and the vector body.
        const int sf = trial % 2 ? 12 : 13;
        const auto n = static_cast<std::int32_t>(1 + trial % 70);
        V c = RESONANT;
        c[0] = static_cast<std::int16_t>(trial % 3 == 0 ? 4096 : 8192);
        const V x = random_vec(rng, static_cast<size_t>(n), -12000, 12000);
        const V mem = random_vec(rng, 10, -8000, 8000);
        const V mem_before = mem;
        bool sat = false;
        // The vector flag can stay false even for lengths that take the vector body, because no
        // tap here is -32768.
        const V expected = reference_synthesis(c, x, sf, &mem, true, false, &sat);
        V y = x;
        EXPECT_EQ(synthesis_filter_i16(c.data(), y.data(), n, sf, mem.data()), sat ? PRIM_WARN_OVERFLOW : PRIM_OK);
        EXPECT_EQ(y, expected);
        // The filter reads the history without advancing it; a caller that filters block by block
        // has to carry the last outputs over itself.
        EXPECT_EQ(mem, mem_before);
        V z(static_cast<size_t>(n));
        synthesis_filter_xy_i16(c.data(), x.data(), z.data(), n, sf, mem.data());
        EXPECT_EQ(z, expected);
    }
}

// At shift 12 the tap -32768 is a gain of -8, so each output takes in eight times the one four
// samples back. This feedback enlarges the tiny gap between -32768 and -32767 until it shows in
// the rounded output.
TEST(Synthesis, MinusOneCoefficientRuleFollowsTheChosenBody)
{
    std::mt19937 rng(3);
    V c = random_vec(rng, 11, -3000, 3000);
    c[0] = 4096;
    c[4] = -32768;
    const V x = random_vec(rng, 12, -300, 300);
    const V mem = random_vec(rng, 10, -200, 200);
    // n = 11: scalar body, coefficient exact. n = 12: vector body, -32767.
    V y11(x.begin(), x.begin() + 11);
    synthesis_filter_i16(c.data(), y11.data(), 11, 12, mem.data());
    EXPECT_EQ(y11, reference_synthesis(c, V(x.begin(), x.begin() + 11), 12, &mem, true, false));
    V y12 = x;
    synthesis_filter_i16(c.data(), y12.data(), 12, 12, mem.data());
    EXPECT_EQ(y12, reference_synthesis(c, x, 12, &mem, true, true));
    // Guards the checks above: if both rules gave the same output on this data, a call that took
    // the wrong body would still pass.
    EXPECT_NE(V(y12.begin(), y12.begin() + 11), y11);
    // Without the odd coefficient the first 11 outputs agree across bodies.
    c[4] = 100;
    V a(x.begin(), x.begin() + 11), b = x;
    synthesis_filter_i16(c.data(), a.data(), 11, 12, mem.data());
    synthesis_filter_i16(c.data(), b.data(), 12, 12, mem.data());
    EXPECT_EQ(V(b.begin(), b.begin() + 11), a);
    // The no-saturation form switches bodies above 9 samples.
    c[4] = -32768;
    V w9(x.begin(), x.begin() + 9), w10(x.begin(), x.begin() + 10);
    synthesis_filter_nosat_i16(c.data(), w9.data(), 9, 12, mem.data());
    synthesis_filter_nosat_i16(c.data(), w10.data(), 10, 12, mem.data());
    EXPECT_EQ(w9, reference_synthesis(c, V(x.begin(), x.begin() + 9), 12, &mem, false, false));
    EXPECT_EQ(w10, reference_synthesis(c, V(x.begin(), x.begin() + 10), 12, &mem, false, true));
}

// Several calls carry more than one bad argument, and the expected code fixes which is reported:
// pointers before sizes, sizes before the shift. Shifts 11 and 14 lie just outside the accepted 12
// and 13.
TEST(Synthesis, ArgumentChecks)
{
    V c(11, 0), x(4, 1);
    const V before = x;
    EXPECT_EQ(synthesis_filter_i16(nullptr, x.data(), 0, 99, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(synthesis_filter_i16(c.data(), x.data(), 0, 99, nullptr), PRIM_ERR_SIZE);
    EXPECT_EQ(synthesis_filter_i16(c.data(), x.data(), 4, 14, nullptr), PRIM_ERR_SCALE);
    EXPECT_EQ(synthesis_filter_xy_i16(c.data(), x.data(), nullptr, 4, 13, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(synthesis_impulse_response_i16(c.data(), x.data(), 4, 11), PRIM_ERR_SCALE);
    EXPECT_EQ(synthesis_filter_q12_i16(c.data(), 0, x.data(), 4, c.data()), PRIM_ERR_SIZE);
    // The q12 forms require a history. Null is an error here, not the request for wrapping that it
    // is in synthesis_filter_i16.
    EXPECT_EQ(synthesis_filter_q12_i16(c.data(), 4, x.data(), 4, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(synthesis_filter_q12_xy_i16(c.data(), 10, x.data(), x.data(), 4, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(x, before);
}

TEST(Synthesis, OrderFormsAgreeWithOrderTenAndSaturateOtherwise)
{
    std::mt19937 rng(8);
    V c = RESONANT;
    c[0] = 4096;
    const V x = random_vec(rng, 40, -9000, 9000);
    const V mem = random_vec(rng, 10, -500, 500);
    V a = x, b = x;
    EXPECT_EQ(synthesis_filter_q12_i16(c.data(), 10, a.data(), 40, mem.data()),
              synthesis_filter_i16(c.data(), b.data(), 40, 12, mem.data()));
    EXPECT_EQ(a, b);
    // Order 2 at full gain overflows and reports it.
    const V c2 = {4096, -8000, 4000};
    // 2000 is the latest past output. The first sample is (4096*20000 + 8000*2000 - 4000*1000 +
    // 2048) >> 12 = 22930; the second would be 62832 and clips to 32767.
    const V m2 = {1000, 2000};
    V big(30, 20000);
    bool sat = false;
    const V expected = reference_synthesis(c2, big, 12, &m2, true, false, &sat);
    ASSERT_TRUE(sat);
    V y(30);
    EXPECT_EQ(synthesis_filter_q12_xy_i16(c2.data(), 2, big.data(), y.data(), 30, m2.data()), PRIM_WARN_OVERFLOW);
    EXPECT_EQ(y, expected);
}

TEST(Synthesis, ImpulseResponseIsSynthesisOfScaledImpulse)
{
    std::mt19937 rng(21);
    for (std::int32_t n : {1, 5, 11, 12, 60}) {
        for (int sf : {12, 13}) {
            V c = random_vec(rng, 11, -2500, 2500);
            c[0] = static_cast<std::int16_t>(sf == 12 ? 4096 : 8192);
            if (n == 60)
                c[7] = -32768;  // vector body: acts as -32767
            V impulse(static_cast<size_t>(n), 0);
            // An impulse of 2^sf cancels the final shift, so the first output is (c[0] * 2^sf +
            // half) >> sf, exactly c[0]. The larger one, 8192, still fits in 16 bits.
            impulse[0] = static_cast<std::int16_t>(1 << sf);
            V h(static_cast<size_t>(n));
            ASSERT_EQ(synthesis_impulse_response_i16(c.data(), h.data(), n, sf), PRIM_OK);
            EXPECT_EQ(h, reference_synthesis(c, impulse, sf, nullptr, false, n > 11)) << n << " " << sf;
            EXPECT_EQ(h[0], c[0]);
        }
    }
}

TEST(Residual, FirstDifferenceAndLengthChecks)
{
    const V c = {4096, -4096};
    const V x = {5, 7, 10, 4, -100};  // x[0] is the one past sample
    V y(4);
    // The input pointer stands after `order` older samples, which the filter reads at negative
    // offsets. With these taps each output is a sample minus the one before: 7 - 5 = 2, 10 - 7 =
    // 3.
    ASSERT_EQ(residual_filter_i16(c.data(), 1, x.data() + 1, y.data(), 4), PRIM_OK);
    EXPECT_EQ(y, (V{2, 3, -6, -104}));
    const V c10(11, 1);
    V big(20, 0);
    EXPECT_EQ(residual_filter_i16(c10.data(), 10, big.data() + 10, y.data(), 4), PRIM_ERR_SIZE);
    EXPECT_EQ(residual_filter_i16(c10.data(), 0, big.data() + 10, y.data(), 4), PRIM_ERR_SIZE);
    EXPECT_EQ(residual_filter_i16(nullptr, 1, big.data() + 10, y.data(), 4), PRIM_ERR_NULL);
    // Wraps rather than saturates.
    const V c2 = {32767, 32767};
    const V x2 = {32767, 32767};
    V y2(1);
    // The rounded sum still fits in 32 bits. Shifted by 12 it is 524256, whose low 16 bits read as
    // -32, where saturation would give 32767.
    residual_filter_i16(c2.data(), 1, x2.data() + 1, y2.data(), 1);
    EXPECT_EQ(y2[0], static_cast<std::int16_t>((2LL * 32767 * 32767 + 2048) >> 12));
}

TEST(PoleZero40, ResidualThenSynthesisThenMemoryUpdate)
{
    std::mt19937 rng(4);
    const V x = random_vec(rng, 50, -20000, 20000);
    V coefs(22);
    const V num = {4096, -3000, 1500, -200, 100, 0, 0, 40, 0, 0, -20};
    const V den = {4096, -5000, 2500, 0, 0, 0, 0, 0, -32768, 0, 0};
    std::copy(num.begin(), num.end(), coefs.begin());
    std::copy(den.begin(), den.end(), coefs.begin() + 11);
    V r(40);
    // x holds 10 past samples and then the 40 to filter. The residual functions take a pointer to
    // the first current sample, while the pole-zero filters below take the start of the history.
    ASSERT_EQ(residual_filter_40_i16(x.data() + 10, num.data(), r.data()), PRIM_OK);
    V r2(40);
    residual_filter_i16(num.data(), 10, x.data() + 10, r2.data(), 40);
    EXPECT_EQ(r, r2);
    for (bool saturate : {false, true}) {
        V mem = random_vec(rng, 10, -3000, 3000);
        // Has to run before the filter, which replaces mem with its last 10 outputs for the next
        // block. The vector rule matters because den holds a -32768 tap.
        const V expected = reference_synthesis(den, r, 12, &mem, saturate, true);
        V y(40);
        ASSERT_EQ((saturate ? pole_zero_filter_40_sat_i16 : pole_zero_filter_40_i16)(coefs.data(), x.data(), y.data(),
                                                                                     mem.data()),
                  PRIM_OK);
        EXPECT_EQ(y, expected);
        EXPECT_EQ(mem, V(y.begin() + 30, y.end()));
    }
    V y(40), mem(10);
    EXPECT_EQ(pole_zero_filter_40_i16(coefs.data(), x.data(), y.data(), nullptr), PRIM_ERR_NULL);
}

TEST(Iir2, PassThroughAndHistoryScaling)
{
    std::int32_t size = 0;
    ASSERT_EQ(iir2_state_size_i16(&size), PRIM_OK);
    EXPECT_EQ(size, 24);
    const std::int16_t pass[6] = {4096, 0, 0, 4096, 0, 0};
    for (int sf : {12, 13}) {
        Iir2State st{};
        ASSERT_EQ(iir2_init_i16(pass, &st), PRIM_OK);
        V x = {100, -7, 3000};
        ASSERT_EQ(iir2_filter_i16(x.data(), 3, sf, &st), PRIM_OK);
        EXPECT_EQ(x, (V{100, -7, 3000}));
        // Past outputs are kept scaled by 2^16 at shift 12 and by 2^15 at shift 13, past inputs
        // unscaled. Suffix 1 is the latest sample and 2 the one before it.
        EXPECT_EQ(st.Y1, 3000 * (sf == 12 ? 65536 : 32768));
        EXPECT_EQ(st.Y2, -7 * (sf == 12 ? 65536 : 32768));
        EXPECT_EQ(st.x1, 3000);
        EXPECT_EQ(st.x2, -7);
    }
}

// Feedback is added here, not subtracted as in the synthesis filter. The tap 2048 weighs 0.5 at
// shift 12, giving 100, 150, 175 and 187.5, rounded to 188; at shift 13 it weighs 0.25, giving
// 100, 125, 131.25 and 132.8, rounded to 131 and 133.
TEST(Iir2, RecursionAddsPartOfPreviousOutput)
{
    const std::int16_t coefs[6] = {4096, 2048, 0, 4096, 0, 0};
    struct Case { int sf; V expected; };
    for (const Case& c : {Case{13, {100, 125, 131, 133}}, Case{12, {100, 150, 175, 188}}}) {
        Iir2State st{};
        iir2_init_i16(coefs, &st);
        V x(4, 100);
        ASSERT_EQ(iir2_filter_i16(x.data(), 4, c.sf, &st), PRIM_OK);
        EXPECT_EQ(x, c.expected) << c.sf;
    }
}

TEST(Iir2, ZerosStayZeroAndChecks)
{
    const std::int16_t coefs[6] = {4096, -3000, 1000, 2000, 1000, -500};
    Iir2State st{};
    iir2_init_i16(coefs, &st);
    EXPECT_EQ(st.a0, 4096);
    EXPECT_EQ(st.b2, -500);
    V x(16, 0);
    ASSERT_EQ(iir2_filter_i16(x.data(), 16, 12, &st), PRIM_OK);
    EXPECT_EQ(x, V(16, 0));
    EXPECT_EQ(st.Y1, 0);
    EXPECT_EQ(st.Y2, 0);
    EXPECT_EQ(iir2_filter_i16(x.data(), 0, 12, &st), PRIM_ERR_SIZE);
    EXPECT_EQ(iir2_filter_i16(x.data(), 4, 14, &st), PRIM_ERR_SCALE);
    EXPECT_EQ(iir2_filter_i16(x.data(), 4, 12, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(iir2_init_i16(nullptr, &st), PRIM_ERR_NULL);
    EXPECT_EQ(iir2_state_size_i16(nullptr), PRIM_ERR_NULL);
}

}  // namespace
