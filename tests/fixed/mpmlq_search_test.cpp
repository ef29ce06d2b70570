/*
 * Exercises the multipulse search by making targets from known pulses and checking that
 * fcb_search_mpmlq_i16 finds them again. A target comes from passing a pulse vector through
 * filtered() with the impulse response; run() then collects the search's outputs, and decode()
 * rebuilds the pulses from the coded fields alone, so the fields can be compared with the code
 * vector the search wrote itself. The remaining tests call the grid maximum, pulse error and
 * best-pulse steps directly for argument checks, ties and saturation.
 */
#include "primitives/fixed/fixed_prims.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;
using V32 = std::vector<std::int32_t>;

// The coded fields start at -1 so that one left unwritten shows up. They are table indices for
// decode(), so decode only a result whose search succeeded.
struct Result {
    PrimStatus status = 0;
    V code = V(60, 0);
    std::int16_t grid = -1, train = -1, gain = -1, signs = -1;
    std::int32_t positions = -1;
};

Result run(std::int16_t L, const V& h, const V& target, std::int16_t subframe)
{
    Result r;
    r.status = fcb_search_mpmlq_i16(L, h.data(), target.data(), r.code.data(), &r.grid, &r.train, &r.gain, &r.signs,
                                    &r.positions, subframe);
    return r;
}

// The pulse vector the decoder rebuilds from the coded fields (before any
// pulse train): positions by the combinatorial walk, the first pulse in the
// highest sign bit.
V decode(const Result& r, std::int32_t Np)
{
    V c(60, 0);
    // Walks the 30 places of one grid. While P covers the table entry the place is empty and the
    // entry is subtracted; otherwise a pulse goes there and the walk moves down a row. Five-pulse
    // frames start at row 1, so every frame ends at row 6 and its last pulse always takes sign bit
    // 0: the first pulse uses bit 5 of six, or bit 4 of five. A set bit means a negative pulse,
    // and the grid offset of 0 or 1 selects even or odd samples.
    std::int32_t P = r.positions, i = 6 - Np;
    const std::int16_t g = MPMLQ_GAINS[static_cast<std::size_t>(r.gain)];
    for (std::int32_t j = 0; j < 30 && i < 6; ++j) {
        const std::int32_t C = MPMLQ_COMBINATORIAL[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
        if (P - C >= 0) {
            P -= C;
        } else {
            ++i;
            c[static_cast<std::size_t>(r.grid + 2 * j)] = ((r.signs >> (6 - i)) & 1) != 0 ? static_cast<std::int16_t>(-g) : g;
        }
    }
    return c;
}

V response()
{
    // A decaying cosine with h[0] = 8192, which is 1.0 in Q13, and h[1] = 4074.
    V h(60);
    for (std::size_t n = 0; n < 60; ++n)
        h[n] = static_cast<std::int16_t>(std::lround(8192 * std::pow(0.8, static_cast<double>(n)) *
                                                     std::cos(0.9 * static_cast<double>(n))));
    return h;
}

// The target made by filtering a pulse vector with h (Q13).
V filtered(const V& pulses, const V& h)
{
    // The 64-bit sum leaves room for 60 full-size products, and saturation comes only after the
    // shift. Since h[0] is 8192 in response(), a lone pulse of 1050 at sample p gives t[p] = 1050
    // * 8192 >> 13 = 1050.
    V t(60);
    for (std::size_t n = 0; n < 60; ++n) {
        std::int64_t s = 0;
        for (std::size_t m = 0; m <= n; ++m)
            s += pulses[m] * h[n - m];
        t[n] = sat16(s >> 13);
    }
    return t;
}

TEST(MultipulseSearch, ChecksArguments)
{
    const V h = response(), t(60, 100);
    // The values sit just outside the accepted lags, 18 to 145; the subframes below do the same
    // for 0 to 3.
    for (const std::int16_t L : {17, 146})
        EXPECT_EQ(run(L, h, t, 0).status, PRIM_ERR_BAD_ARG);
    for (const std::int16_t sf : {-1, 4})
        EXPECT_EQ(run(60, h, t, sf).status, PRIM_ERR_BAD_ARG);
    Result r;
    EXPECT_EQ(fcb_search_mpmlq_i16(60, h.data(), t.data(), r.code.data(), &r.grid, nullptr, &r.gain, &r.signs,
                                   &r.positions, 0),
              PRIM_ERR_NULL);
    V pos(6), amp(6);
    std::int32_t best = 0, improved = 0;
    std::int16_t g = 0, q = 0;
    EXPECT_EQ(mpmlq_best_pulses_i16(h.data(), t.data(), pos.data(), amp.data(), &best, &g, &q, 4, &improved),
              PRIM_ERR_NEGATIVE);
    // The 4 that was rejected above is passed again with a null target, so this also fixes the
    // order: pointers are checked first.
    EXPECT_EQ(mpmlq_best_pulses_i16(h.data(), nullptr, pos.data(), amp.data(), &best, &g, &q, 4, &improved),
              PRIM_ERR_NULL);
}

TEST(MultipulseSearch, FindsThePulsesThatMadeTheTarget)
{
    const V h = response();
    struct Case { std::int16_t subframe; std::vector<int> places; std::int16_t gain; };
    const Case cases[] = {
        {0, {4, 10, 22, 30, 46, 58}, 18},
        {1, {1, 9, 27, 41, 55}, 14},
        {2, {48, 50, 52, 54, 56, 58}, 20},  // grid indices 24..29: the largest index
        {3, {51, 53, 55, 57, 59}, 12},      // 25..29 on the odd grid
    };
    // Alternating signs give every pulse a sign bit that differs from its neighbour's, so a
    // reversed or shifted sign field would not decode to the same vector.
    for (const Case& c : cases) {
        V pulses(60, 0);
        int sign = 1;
        for (const int p : c.places) {
            pulses[static_cast<std::size_t>(p)] =
                static_cast<std::int16_t>(sign * MPMLQ_GAINS[static_cast<std::size_t>(c.gain)]);
            sign = -sign;
        }
        const Result r = run(60, h, filtered(pulses, h), c.subframe);
        ASSERT_EQ(r.status, PRIM_OK);
        EXPECT_EQ(r.code, pulses) << c.subframe;
        EXPECT_EQ(r.gain, c.gain);
        EXPECT_EQ(r.train, 0);  // no train pass at lag 60
        EXPECT_EQ(decode(r, MPMLQ_PULSES[static_cast<std::size_t>(c.subframe)]), r.code);
    }
    V top(60, 0);
    for (int p = 48; p <= 58; p += 2)
        top[static_cast<std::size_t>(p)] = 1050;
    // Six places out of 30 can be chosen in 593775 ways, so the last six places give the top
    // index, 593774. For five pulses there are 142506 ways, hence 142505 below.
    EXPECT_EQ(run(60, h, filtered(top, h), 0).positions, 593774);
    EXPECT_EQ(run(60, h, filtered(top, h), 0).signs, 0);
    V top5(60, 0);
    for (int p = 51; p <= 59; p += 2)
        top5[static_cast<std::size_t>(p)] = -1050;
    const Result r5 = run(60, h, filtered(top5, h), 1);
    EXPECT_EQ(r5.positions, 142505);
    EXPECT_EQ(r5.signs, 0x1F);
    EXPECT_EQ(r5.grid, 1);
}

TEST(MultipulseSearch, CodedFieldsDescribeTheVectorOnRandomTargets)
{
    std::mt19937 rng(3);
    std::normal_distribution<double> d(0, 2000);
    const V h = response();
    for (int trial = 0; trial < 40; ++trial) {
        V t(60);
        // Clamping comes before the cast because converting a double outside the 16-bit range is
        // undefined.
        for (auto& v : t)
            v = static_cast<std::int16_t>(std::clamp(d(rng), -32768.0, 32767.0));
        const std::int16_t sf = static_cast<std::int16_t>(trial % 4);
        // Lags run from 58 to 97, where the code vector must hold just the decoded pulses, with no
        // train added.
        const Result r = run(static_cast<std::int16_t>(58 + trial), h, t, sf);
        ASSERT_EQ(r.status, PRIM_OK);
        const std::int32_t Np = MPMLQ_PULSES[static_cast<std::size_t>(sf)];
        EXPECT_EQ(decode(r, Np), r.code) << trial;
        int count = 0;
        for (const std::int16_t v : r.code)
            count += v != 0;
        // Two pulses sharing a place, or a gain of zero, would make this count fall short.
        EXPECT_EQ(count, Np);
        EXPECT_LT(r.positions, sf % 2 == 0 ? 593775 : 142506);
    }
}

TEST(MultipulseSearch, PulseTrainForShortLags)
{
    // Six pulses in the first 18 samples, repeating every 18: the plain pass
    // can place only 6 of the 20, the train pass all of them.
    const V h = response();
    V periodic(60, 0);
    int sign = 1;
    for (const std::size_t p : {1u, 5u, 7u, 11u, 13u, 17u}) {
        periodic[p] = static_cast<std::int16_t>(sign * 1517);
        sign = -sign;
    }
    V pattern = periodic;
    // Ascending order matters: periodic[i - 18] already holds the earlier repeats, so the pulse at
    // 1 is carried to 19, 37 and 55. Going downwards would copy each pulse only once.
    for (std::size_t i = 18; i < 60; ++i)
        periodic[i] = sat16(periodic[i] + periodic[i - 18]);
    const Result r = run(18, h, filtered(periodic, h), 0);
    ASSERT_EQ(r.status, PRIM_OK);
    EXPECT_EQ(r.train, 1);
    EXPECT_EQ(r.code, periodic);
    EXPECT_EQ(decode(r, 6), pattern);  // the coded fields give the pulses before the train

    // With a zero response every trial scores 0: the train pass only equals
    // the plain one and the flag stays 0.
    const V none(60, 0);
    const Result flat = run(18, none, filtered(periodic, h), 0);
    EXPECT_EQ(flat.train, 0);
}

// With nothing to match, no position is better than another, yet the search must still not reuse a
// place. The nonzero count equals the pulse number only if all places differ, and decode() then
// starts at the right row.
TEST(MultipulseSearch, ZeroTargetStillPlacesDistinctPulses)
{
    const V h = response(), t(60, 0);
    for (const std::int16_t sf : {0, 1}) {
        const Result r = run(60, h, t, sf);
        int count = 0;
        for (const std::int16_t v : r.code)
            count += v != 0;
        EXPECT_EQ(count, MPMLQ_PULSES[static_cast<std::size_t>(sf)]);
        EXPECT_EQ(decode(r, count), r.code);
    }
}

TEST(MultipulseSearch, AmplitudeEstimateRange)
{
    V32 E(60, 0), W(30);
    std::int16_t pos = 0, amp = 0;
    E[10] = 5;
    E[12] = -5;  // equal magnitudes: the later position
    mpmlq_grid_max_i16(E.data(), W.data(), 0, 16384, &pos, &amp);
    EXPECT_EQ(pos, 12);
    EXPECT_EQ(amp, 1);  // nearest 2 G r0 at index 2
    // W receives the values of the chosen grid, so entry 6 of grid 0 is E[0 + 2 * 6] = E[12], with
    // its sign kept.
    EXPECT_EQ(W[6], -5);
    E[31] = 1 << 30;
    E[33] = INT32_MIN;  // never the peak
    mpmlq_grid_max_i16(E.data(), W.data(), 1, 16384, &pos, &amp);
    EXPECT_EQ(pos, 31);
    // As with the first peak, the returned amplitude is one below the table index it was matched
    // to.
    EXPECT_EQ(amp, 21);  // index 22
}

TEST(MultipulseSearch, PulseErrorSaturates)
{
    // A pulse past sample 8 with a target of the opposite sign: the sum
    // passes -2^31 and stays there.
    const V h(60, 32767), target(60, -32768);
    const V amp{6623}, pos{10};
    std::int32_t err = 0;
    // The filtered pulse is 6623 * 32767 >> 13 = 26491. At sample 10 alone the error gets 2 *
    // -32768 * 26491 = -1736114176 and then loses 26491 squared, 701773081, which already passes
    // -2^31.
    mpmlq_pulse_error_i16(h.data(), target.data(), amp.data(), pos.data(), 1, &err);
    EXPECT_EQ(err, INT32_MIN);
    // Six close pulses of the largest magnitude: their filtered sum passes 16
    // bits and saturates (at 32767 each) instead of wrapping.
    const V amp6(6, 6623), pos6{20, 22, 24, 26, 28, 30};
    const V pos_target(60, 32767);
    mpmlq_pulse_error_i16(h.data(), pos_target.data(), amp6.data(), pos6.data(), 6, &err);
    std::int64_t expected = 0;
    for (int n = 20; n < 60; ++n) {
        std::int64_t y = 0;
        for (const std::int16_t p : pos6)
            y += p <= n ? 6623LL * 32767 : 0;
        const std::int64_t y16 = sat16(y >> 13);
        // The order of the two saturations decides the result. From sample 22 on y16 is 32767: the
        // first step clips at 2147483647, then 1073676289 is subtracted, so the sum settles at
        // 1073807358. Adding both terms before a single clip would end at 2147483647 instead.
        expected = sat32(sat32(expected + 2 * 32767 * y16) - y16 * y16);
    }
    EXPECT_EQ(err, expected);
    EXPECT_GT(err, 0);
}

TEST(MultipulseSearch, FullScaleRandomInputs)
{
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> any(-32768, 32767), lag(18, 145);
    for (int trial = 0; trial < 60; ++trial) {
        V h(60), t(60);
        for (auto* v : {&h, &t})
            for (auto& e : *v)
                e = static_cast<std::int16_t>(trial % 7 == 0 ? -32768 : any(rng));
        const std::int16_t sf = static_cast<std::int16_t>(trial % 4);
        const Result r = run(static_cast<std::int16_t>(lag(rng)), h, t, sf);
        ASSERT_EQ(r.status, PRIM_OK);
        // Nothing is known about the best pulses here, so only the status and the ranges of the
        // gain index and position code are checked.
        ASSERT_TRUE(r.gain >= 0 && r.gain < 24);
        ASSERT_LE(r.positions, sf % 2 == 0 ? 593775 : 142506);
    }
}

}  // namespace
