// Full-scale random inputs through every routine of the integer G.729 family,
// in buffers of exactly the size each routine may read: under the sanitizers
// these catch any overflow or out-of-range access the worked examples miss.
// Here they also check what must hold for any input.
#include "primitives/fixed/fixed_prims.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;
using V32 = std::vector<std::int32_t>;

// Each test owns one Draw with a fixed seed, and every draw advances the same generator. Adding,
// removing or moving a draw therefore changes all inputs after it, and a failure is reproduced by
// running the test from its first trial.
struct Draw {
    std::mt19937 rng;

    // Both ends are included and lo must not exceed hi, which std::uniform_int_distribution
    // requires.
    int in(int lo, int hi)
    {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    }
    std::int16_t i16()
    {
        // Every fourth value one of the ends of the range.
        const int k = in(0, 7);
        return k == 0 ? std::int16_t{-32768} : k == 1 ? std::int16_t{32767} : static_cast<std::int16_t>(in(-32768, 32767));
    }
    std::int32_t i32()
    {
        // The same odds as in i16: two of eight draws give an end of the range, which a plain
        // uniform draw over 32 bits would almost never reach.
        const int k = in(0, 7);
        return k == 0 ? INT32_MIN
             : k == 1 ? INT32_MAX
                      : std::uniform_int_distribution<std::int32_t>(INT32_MIN, INT32_MAX)(rng);
    }
    V v16(std::size_t n)
    {
        V v(n);
        for (auto& e : v)
            e = i16();
        return v;
    }
    V32 v32(std::size_t n)
    {
        V32 v(n);
        for (auto& e : v)
            e = i32();
        return v;
    }
};

TEST(G729Robustness, PitchSearches)
{
    Draw d{std::mt19937(101)};
    for (int trial = 0; trial < 150; ++trial) {
        // 143 samples of history and a frame of 80; the searches are handed the frame start and
        // read backwards from it.
        const V x = d.v16(223);
        std::int16_t lag = 0;
        ASSERT_EQ(open_loop_pitch_g729_i16(x.data() + 143, &lag), PRIM_OK);
        EXPECT_TRUE(lag >= 20 && lag <= 143) << lag;
        ASSERT_EQ(open_loop_pitch_even_g729_i16(x.data() + 143, &lag), PRIM_OK);
        EXPECT_TRUE(lag >= 20 && lag <= 143) << lag;

        std::int32_t max = 0, T = 0;
        // lo and hi are drawn independently, so empty and reversed ranges occur too. hi is
        // exclusive: 144 makes 143 the last lag tried, exactly the history in x.
        const int lo = d.in(0, 143), hi = d.in(0, 144);
        ASSERT_EQ(lag_max_even_i16(x.data() + 143, lo, hi, d.in(1, 3), &max, &T), PRIM_OK);
        // An empty range must report lag 0. Otherwise the lag lies in the range even if every sum
        // saturates at the smallest value.
        EXPECT_TRUE(lo >= hi ? T == 0 : (T >= lo && T < hi));

        // Closed loop: exactly t_max samples of past excitation before the
        // subframe and L after it.
        const int L = d.in(1, 160), t_min = d.in(0, 100), t_max = t_min + d.in(0, 43);
        const V exc = d.v16(static_cast<std::size_t>(t_max + L));
        const V xn = d.v16(static_cast<std::size_t>(L)), h = d.v16(static_cast<std::size_t>(L));
        // Indexed by the lag itself, hence t_max + 1 entries although those below t_min are not
        // results.
        V corr(static_cast<std::size_t>(t_max + 1));
        ASSERT_EQ(pitch_norm_corr_i16(exc.data() + t_max, xn.data(), h.data(), t_min, t_max, corr.data(), L), PRIM_OK);
        ASSERT_EQ(max_cross_corr_lag_i16(xn.data(), exc.data() + t_max, L, t_min, t_max, &max, &T), PRIM_OK);
        EXPECT_TRUE(T >= t_min && T <= t_max);

        // Four extra correlations on either side for the interpolation: lags 60..72 need 4 + 13 +
        // 4 = 21 entries, with lag 60 at c[4].
        const V c = d.v16(static_cast<std::size_t>(t_max - t_min + 9));
        std::int32_t frac = 0;
        ASSERT_EQ(fractional_lag_select_i16(c.data(), trial & 1, t_min, t_max, &frac, &T), PRIM_OK);
        // A best fraction of +2/3 or -2/3 is rewritten as a third from the neighbouring lag, so T
        // may leave the range by one.
        EXPECT_TRUE(frac >= -1 && frac <= 1 && T >= t_min - 1 && T <= t_max + 1);
        // Fractions beyond -2..2 must be refused before the filter is indexed; the value itself is
        // not checked here.
        interpolate_corr_frac3_i16(c.data(), d.in(-4, 4));
    }
}

TEST(G729Robustness, AdaptiveCodebookVectors)
{
    Draw d{std::mt19937(102)};
    for (int trial = 0; trial < 300; ++trial) {
        V rec = d.v16(194);
        // Both ranges reach past the accepted 18..144 and -1..1, so the expected status below
        // takes either value.
        const std::int16_t lag[2] = {static_cast<std::int16_t>(d.in(16, 146)), static_cast<std::int16_t>(d.in(-2, 2))};
        const PrimStatus s = adaptive_codebook_vector_g729_i16(lag, rec.data());
        EXPECT_EQ(s, lag[0] >= 18 && lag[0] <= 144 && lag[1] >= -1 && lag[1] <= 1 ? PRIM_OK : PRIM_ERR_RANGE);

        const V y = d.v16(40), x = d.v16(40);
        V out(40);
        ASSERT_EQ(target_update_i16(d.i16(), y.data(), x.data(), out.data()), PRIM_OK);

        // T0 + 10 samples of history (one more for a negative fraction).
        const int third = trial & 1, T0 = d.in(9, 150), n = d.in(-1, 80);
        const int frac = third != 0 ? d.in(-2, 2) : d.in(-6, 6);
        // For T0 = 20 and n = 40 this is 71 samples with the subframe at index 31. The max keeps n
        // = -1 from shortening the history. Some lags, fractions and lengths are invalid, so the
        // status is ignored and only the memory accesses matter.
        V buf = d.v16(static_cast<std::size_t>(T0 + 11 + std::max(n, 0)));
        fractional_pitch_vector_i16(buf.data() + T0 + 11, static_cast<std::int16_t>(T0), static_cast<std::int16_t>(frac),
                                    static_cast<std::int16_t>(n), static_cast<std::int16_t>(third));
    }
}

TEST(G729Robustness, ScalarArithmeticAndGains)
{
    Draw d{std::mt19937(103)};
    for (int trial = 0; trial < 2000; ++trial) {
        const std::int32_t x = d.i32();
        std::int16_t e = 0, f = 0;
        log2_i32(x, &e, &f);
        // Zero and negative x are included; INT32_MAX gives the largest exponent, 30.
        EXPECT_TRUE(e >= 0 && e <= 30 && f >= 0);
        const std::int32_t p = pow2_i32(d.i16(), d.i16());
        EXPECT_GE(p, 0);
        std::int32_t m = d.i32();
        std::int16_t me = d.i16();
        inv_sqrt_norm_i32(&m, &me);
        EXPECT_GT(m, 0);

        const int n = d.in(1, 40);
        const V32 a32 = d.v32(static_cast<std::size_t>(n)), b32 = d.v32(static_cast<std::size_t>(n));
        const V a = d.v16(static_cast<std::size_t>(n)), b = d.v16(static_cast<std::size_t>(n));
        V out(static_cast<std::size_t>(n));
        ASSERT_EQ(narrow_trunc_i32_i16(a32.data(), out.data(), n, d.in(0, 40)), PRIM_OK);
        ASSERT_EQ(mul_shift_trunc_i16(a.data(), b.data(), out.data(), n, d.i32()), PRIM_OK);
        ASSERT_EQ(mpy32_low16_i32(a32.data(), b32.data(), out.data(), n), PRIM_OK);
        // normalize_i32 works in place, so it gets a copy of the const input.
        V32 norm = a32;
        ASSERT_EQ(normalize_i32(norm.data(), out.data(), n), PRIM_OK);
        std::int64_t E = 0;
        // 40 squares of -32768 add up to 40 * 2^30, which needs the 64-bit sum.
        ASSERT_EQ(energy_sum64_i16(a.data(), n, d.in(-3, 20), &E), PRIM_OK);
        EXPECT_GE(E, 0);

        const int mn = d.in(-1, 10);
        const V mv = d.v16(static_cast<std::size_t>(std::max(mn, 0)));
        const std::int16_t med = median_i16(mv.data(), mn);
        // Only counts 1 to 8 promise a median taken from the input; the others are called just for
        // their accesses.
        if (mn >= 1 && mn <= 8) {
            EXPECT_NE(std::find(mv.begin(), mv.end(), med), mv.end());
        }

        V past = d.v16(4);
        std::int16_t g = 0, ge = 0;
        gain_predict_i16(past.data(), d.i32(), &g, &ge);
        EXPECT_GE(g, 16384);
        gain_update_i16(past.data(), d.i32());
        gain_update_erasure_i16(past.data());
        // Checked after the erasure, whose floor is -14336; gain_update_i16 alone may store as
        // little as -24660.
        EXPECT_GE(past[0], -14336);

        const V y = d.v16(40), xn = d.v16(40);
        V coeff(4);
        pitch_gain_i16(d.i32(), y.data(), xn.data(), coeff.data(), &g);
        EXPECT_TRUE(g >= 0 && g <= 19661) << g;
    }
}

TEST(G729Robustness, CodebookKernels)
{
    Draw d{std::mt19937(104)};
    for (int trial = 0; trial < 200; ++trial) {
        const V h = d.v16(40);
        V work(80), diag(40), sign(40), mag(40);
        V32 rr(616), cross(320);
        // This call must come first: the next two kernels are not given h and work from what it
        // leaves in work. rr is split into 296 and 320 entries.
        ASSERT_EQ(fcb_correlation_matrix_4pulse_i32(h.data(), work.data(), rr.data(), rr.data() + 296), PRIM_OK);
        fcb_correlation_matrix_2pulse_i32(work.data(), rr.data());
        fcb_correlation_matrix_11k8_i16(work.data(), diag.data(), cross.data());
        // Fresh full-scale values, so the scaling and sign kernels are not limited to matrices a
        // real h can produce.
        rr = d.v32(616);
        fcb_matrix_scale_4pulse_i32(rr.data());
        const V32 s1 = d.v32(40), s2 = d.v32(40);
        fcb_sign_matrix_fast_i32(rr.data() + 40, s1.data(), s2.data());
        fcb_sign_matrix_4pulse_i32(s1.data(), rr.data() + 40);
        const V dv = d.v16(40);
        fcb_signs_abs_i16(dv.data(), sign.data(), mag.data());
        // The magnitude of -32768 does not fit 16 bits; wrapped, it would stay negative and fail
        // here.
        for (std::size_t i = 0; i < 40; ++i)
            ASSERT_GE(mag[i], 0);

        const V dq = d.v16(16);
        const V32 diag34 = d.v32(16), r0 = d.v32(128), r1 = d.v32(128), r2 = d.v32(128);
        std::int16_t bE = d.i16(), bC2 = d.i16();
        const std::int32_t j =
            fcb_last_pulse_4pulse_i16(dq.data(), diag34.data(), r0.data(), r1.data(), r2.data(), &bE, &bC2, d.i16(), d.i32());
        EXPECT_TRUE(j >= -1 && j < 16);

        const V ex = d.v16(8), ey = d.v16(8), rxy = d.v16(64);
        const std::int16_t start[2] = {static_cast<std::int16_t>(d.in(-1, 5)), static_cast<std::int16_t>(d.in(-1, 5))};
        std::int16_t ps = d.i16(), alp = d.i16(), px = -1, py = -1;
        const PrimStatus s = fcb_pair_search_given_i16(start, &ps, &alp, &px, &py, dv.data(), ex.data(), ey.data(), rxy.data());
        // Positions must lie on the requested track: start 3 allows 3, 8, ... 38. px and py begin
        // at -1, and -1 % 5 is -1, so an unwritten position fails for any start from 0 to 4.
        if (s == PRIM_OK) {
            EXPECT_TRUE(px % 5 == start[0] && py % 5 == start[1] && px < 40 && py < 40);
        }

        const V32 ex32 = d.v32(8), ey32 = d.v32(8), rxy32 = d.v32(64);
        const std::int32_t r = fcb_block_search_2pulse_i16(dv.data(), ex32.data(), rxy32.data(), ey32.data(), d.in(-1, 5),
                                                           d.in(-1, 5), &py, &px, &bC2, &bE);
        EXPECT_TRUE(r == 0 || r == 1 || r == PRIM_ERR_RANGE);

        const int n = d.in(0, 40);
        // At least one element, so that data() is a usable pointer when n is 0.
        const V hn = d.v16(static_cast<std::size_t>(std::max(n, 1)));
        V yn(static_cast<std::size_t>(std::max(n, 1)));
        // The positions may equal or pass n, one beyond the last sample, to exercise the bounds
        // handling.
        fcb_filtered_vector_i16(hn.data(), yn.data(), n, d.in(-1, n + 1), d.in(0, n), d.in(0, n), d.in(0, n + 1), d.i32(),
                                d.i32(), d.i32(), d.i32());
    }
}

}  // namespace
