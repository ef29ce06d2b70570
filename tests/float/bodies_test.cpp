// Every entry of the float library's table of vector bodies against its
// scalar body, on the same random data.
#include "primitives/float/bodies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using Vec = std::vector<float>;

// Magnitudes |d| and a matrix of the 4-pulse layout over many binades, with a
// NaN in one of every few.
struct ScreenData {
    // The sizes match what the fill bodies are handed below: 40 magnitudes and 616 matrix entries.
    Vec a = Vec(40), matrix = Vec(616);
};

// Scaling normal values by 2^-20 to 2^20 makes rounding depend on how terms are combined, so a
// body that adds in another order is likely to differ. Trials 4, 9, 14 and so on get the NaN, a
// pattern that the fill check relies on when it tests the bound.
ScreenData screen_data(std::mt19937& rng, int trial)
{
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::uniform_int_distribution<int> binade(-20, 20);
    ScreenData d;
    for (float& v : d.a)
        v = std::fabs(std::ldexp(gauss(rng), binade(rng)));
    for (float& v : d.matrix)
        v = std::ldexp(gauss(rng), binade(rng));
    if (trial % 5 == 4)
        d.matrix[std::uniform_int_distribution<int>(0, 615)(rng)] = std::nanf("");
    return d;
}

// Tables filled alike, from zeroed memory so that bytes compare.
void fill(PulseScreenFill body, const ScreenData& d, FourthPulseScreen* s)
{
    // Padding and members that a body does not write would otherwise hold leftovers from the
    // stack, and the memcmp in the callers would report them as differences.
    std::memset(s, 0, sizeof *s);
    body(d.a.data(), d.matrix.data(), s);
}

// One overload per body signature; a new signature fails to compile here
// until it is given data.
struct CompareBodies {
    // A reference, so the const call operators can still advance it, and copies of this object
    // share one sequence. The data an entry gets therefore depends on the entries compared before
    // it.
    std::mt19937& rng;

    void operator()(const char* name, AcbScreenSums scalar, AcbScreenSums chosen) const
    {
        std::normal_distribution<float> gauss(0.0f, 1.0f);
        std::uniform_int_distribution<int> binade(-60, 60);
        for (int trial = 0; trial < 40; ++trial) {
            // Samples and taps over many binades, so that the order of every
            // sum shows; an infinity and a NaN now and then.
            Vec buf(21);
            for (float& v : buf)
                v = std::ldexp(gauss(rng), binade(rng));
            // The bodies get a pointer to buf[10], so the infinity sits 6 samples before it and
            // the NaN 5 after. Special values thus come in from both sides.
            if (trial % 10 == 3)
                buf[4] = std::numeric_limits<float>::infinity();
            if (trial % 10 == 4)
                buf[15] = std::nanf("");
            AcbTaps taps;
            for (auto& pair : taps)
                for (double& t : pair)
                    t = std::ldexp(gauss(rng), binade(rng) / 4);
            // The two results start from different values, so a body that forgets to write an
            // output is caught unless the right answer happens to be 7.
            double d_want = 0, a_want = 0, d_got = 7, a_got = 7;
            scalar(buf.data() + 10, taps, &d_want, &a_want);
            chosen(buf.data() + 10, taps, &d_got, &a_got);
            // Compares bits, which tells 0.0 from -0.0, but accepts two NaNs with different
            // payloads, since the payload can depend on operand order.
            const auto same_double = [](double x, double y) {
                return std::memcmp(&x, &y, sizeof x) == 0 || (x != x && y != y);
            };
            ASSERT_TRUE(same_double(d_got, d_want) && same_double(a_got, a_want)) << name << " trial " << trial;
        }
    }

    void operator()(const char* name, DotScreenSlide scalar, DotScreenSlide chosen) const
    {
        std::normal_distribution<double> gauss(0.0, 1.0);
        std::uniform_int_distribution<int> binade(-60, 60);
        for (int trial = 0; trial < 10; ++trial) {
            // Values over many binades, so that the order of every sum shows;
            // an infinity and a NaN now and then.
            std::vector<double> a(DOT_SCREEN_TERMS), b(DOT_SCREEN_SPAN);
            for (double& v : a)
                v = std::ldexp(gauss(rng), binade(rng));
            for (double& v : b)
                v = std::ldexp(gauss(rng), binade(rng));
            if (trial == 3)
                b[40] = std::numeric_limits<double>::infinity();
            if (trial == 4)
                a[7] = std::nan("");
            for (const std::int32_t n : {1, 11, 40, 240})
                for (const std::int32_t m : {1, 2, 3, 7, 8, 11, 16, 18, 40, 80})
                    for (const std::int32_t stride : {2, 5}) {
                        // Skips combinations that would need more of b than it holds. The start
                        // moves by stride once per pair of outputs: m = 7, stride = 5 and n = 40
                        // need 3 * 5 + 40 + 2 = 57 values.
                        if ((m - 1) / 2 * stride + n + 2 > DOT_SCREEN_SPAN)
                            continue;
                        std::vector<double> want(m), got(m, 7.0);
                        scalar(a.data(), b.data(), n, m, stride, want.data());
                        chosen(a.data(), b.data(), n, m, stride, got.data());
                        // Stricter than the comparison of sums above: the arrays must agree byte
                        // for byte, so even NaN results need the same payload.
                        ASSERT_EQ(std::memcmp(got.data(), want.data(), m * sizeof(double)), 0)
                            << name << " trial " << trial << " n " << n << " m " << m << " stride " << stride;
                    }
        }
    }

    void operator()(const char* name, DotScreenRound scalar, DotScreenRound chosen) const
    {
        std::normal_distribution<double> gauss(0.0, 1.0);
        std::uniform_int_distribution<int> binade(-160, 140);
        for (int trial = 0; trial < 20; ++trial) {
            // Sums over the float range and past it both ways, some on a
            // float with half-widths around its rounding, some NaN and
            // infinite; with flush-to-zero half the time.
            set_flush_to_zero(trial % 2, nullptr);
            std::vector<double> d(DOT_SCREEN_SPAN);
            // Every third value is a double from about 2^-160 to 2^140, past both ends of the
            // float range. The others are floats widened to double, so they convert back exactly
            // and a small delta puts its interval right around a float.
            for (std::size_t i = 0; i < d.size(); ++i) {
                const float f = static_cast<float>(std::ldexp(gauss(rng), binade(rng) / 2));
                d[i] = i % 3 == 0 ? std::ldexp(gauss(rng), binade(rng)) : static_cast<double>(f);
            }
            // Indexes 5 and 6 are reached from m = 7 on, so the shorter runs see ordinary values
            // only.
            d[5] = std::nan("");
            d[6] = -std::numeric_limits<double>::infinity();
            // The widths go from far below the rounding step of these sums to far above many of
            // them, and the NaN width checks that both bodies treat an unusable interval alike.
            for (const double delta : {1e-300, 1e-12, 0x1p-30, 1.0, 1e30, std::nan("")})
                for (const std::int32_t m : {1, 2, 7, 40, DOT_SCREEN_SPAN}) {
                    std::vector<float> want(m), got(m, 7.0f);
                    std::vector<std::uint8_t> open_want(m), open_got(m, 7);
                    const std::int32_t n_want = scalar(d.data(), delta, m, want.data(), open_want.data());
                    const std::int32_t n_got = chosen(d.data(), delta, m, got.data(), open_got.data());
                    // The returned count, the flag bytes and the floats are all compared, so a
                    // body cannot pass with the right values and a wrong list of open cases.
                    ASSERT_EQ(n_got, n_want) << name << " trial " << trial << " m " << m;
                    ASSERT_EQ(open_got, open_want) << name << " trial " << trial << " m " << m;
                    for (std::int32_t i = 0; i < m; ++i)
                        ASSERT_TRUE(std::memcmp(&got[i], &want[i], sizeof(float)) == 0 ||
                                    (got[i] != got[i] && want[i] != want[i]))
                            << name << " trial " << trial << " m " << m << " output " << i;
                }
        }
        // The mode would outlast this call and change the subnormal arithmetic that later
        // comparisons use on purpose.
        set_flush_to_zero(0, nullptr);
    }

    void operator()(const char* name, LagScreen scalar, LagScreen chosen) const
    {
        std::normal_distribution<float> gauss(0.0f, 1.0f);
        std::uniform_int_distribution<int> binade(-70, 40);
        for (int trial = 0; trial < 20; ++trial) {
            // Samples over many binades, subnormal products included; an
            // infinity and a NaN now and then.
            Vec buf(300);
            for (float& v : buf)
                v = std::ldexp(gauss(rng), binade(rng));
            // With x at buf[160], the infinity is x[40], among the first n samples just for n =
            // 80. The NaN is x[30], so n = 40 meets it as well, and the short lengths stay finite
            // there.
            if (trial % 5 == 3)
                buf[200] = std::numeric_limits<float>::infinity();
            if (trial % 5 == 4)
                buf[190] = std::nanf("");
            const float* x = buf.data() + 160;
            for (const std::int32_t n : {1, 7, 40, 80})
                for (const std::int32_t count : {1, 3, 4, 5, 8, 13, 64}) {
                    // The lags end at 159 for any count, so the oldest sample, x[-159], is buf[1]
                    // and still inside the buffer. Counts such as 3, 5 and 13 leave a remainder
                    // after groups of four.
                    const std::int32_t lo = 160 - count;
                    Vec lw(count), uw(count), lg(count), ug(count);
                    scalar(x, n, lo, count, lw.data(), uw.data());
                    chosen(x, n, lo, count, lg.data(), ug.data());
                    for (std::int32_t i = 0; i < count; ++i) {
                        ASSERT_TRUE(same(lg[i], lw[i]) && same(ug[i], uw[i]))
                            << name << " trial " << trial << " n " << n << " count " << count << " lag " << lo + i;
                    }
                }
        }
    }

    void operator()(const char* name, LspStage1Screen scalar, LspStage1Screen chosen) const
    {
        std::normal_distribution<float> gauss(0.0f, 1.0f);
        std::uniform_int_distribution<int> binade(-80, 60);
        for (int trial = 0; trial < 40; ++trial) {
            // Targets near the codebook, far from it, subnormal apart, and
            // with an infinity or a NaN.
            alignas(16) float t[12] = {};
            // In every fourth trial the target is codebook row `trial` plus offsets from about
            // 2^-80 to 2^60. Tiny offsets vanish in the float addition and leave a distance of
            // zero to that row, and huge ones swamp it. The other trials use moderate values,
            // about 2^-8 to 2^6.
            for (int k = 0; k < 10; ++k)
                t[k] = trial % 4 == 0 ? LSP_CB1[trial][k] + std::ldexp(gauss(rng), binade(rng))
                                      : std::ldexp(gauss(rng), binade(rng) / 10);
            if (trial % 10 == 8)
                t[3] = std::numeric_limits<float>::infinity();
            if (trial % 10 == 9)
                t[7] = std::nanf("");
            float lw[128], uw[128], lg[128], ug[128];
            scalar(t, lw, uw);
            chosen(t, lg, ug);
            for (int r = 0; r < 128; ++r)
                ASSERT_TRUE(same(lg[r], lw[r]) && same(ug[r], uw[r])) << name << " trial " << trial << " row " << r;
        }
    }

    void operator()(const char* name, PhaseScreen scalar, PhaseScreen chosen) const
    {
        std::normal_distribution<float> gauss(0.0f, 1.0f);
        std::uniform_int_distribution<int> binade(-70, 40);
        const float taps[7][4] = {{-0.0125f, 0.9961f, 0.0164f, -0.0036f}, {-0.04f, 0.98f, 0.07f, -0.01f},
                                  {-0.06f, 0.94f, 0.14f, -0.02f},         {-0.07f, 0.87f, 0.24f, -0.04f},
                                  {-0.07f, 0.79f, 0.34f, -0.06f},         {-0.06f, 0.69f, 0.45f, -0.08f},
                                  {-0.05f, 0.58f, 0.55f, -0.08f}};
        for (int trial = 0; trial < 60; ++trial) {
            Vec buf(100), r(40);
            // Two trials in three use sample-like amplitudes near 1000, and the third spreads over
            // many binades to bring out rounding and subnormal effects.
            for (float& v : buf)
                v = trial % 3 ? 1000.0f * gauss(rng) : std::ldexp(gauss(rng), binade(rng));
            for (float& v : r)
                v = 1000.0f * gauss(rng);
            if (trial % 10 == 8)
                buf[30] = std::numeric_limits<float>::infinity();
            if (trial % 10 == 9)
                r[5] = std::nanf("");
            PhaseBounds want[7], got[7];
            const int ok_want = scalar(r.data(), buf.data() + 10, taps, 7, want);
            const int ok_got = chosen(r.data(), buf.data() + 10, taps, 7, got);
            ASSERT_EQ(ok_got, ok_want) << name << " trial " << trial;
            // Pins the scalar body too: it must refuse exactly the trials with an infinity or a
            // NaN, whose numbers end in 8 or 9. Two bodies that wrongly agreed would fail here.
            EXPECT_EQ(ok_want, trial % 10 < 8) << name << " trial " << trial;
            if (!ok_want)
                continue;
            // Runs on accepted input only, as a refusal leaves the bounds without meaning. Members
            // are compared one by one, so padding in PhaseBounds plays no part, and a NaN bound
            // fails because it equals nothing.
            for (int p = 0; p < 7; ++p)
                ASSERT_TRUE(got[p].e_lo == want[p].e_lo && got[p].u0_lo == want[p].u0_lo &&
                            got[p].u40_lo == want[p].u40_lo && got[p].num_hi[0] == want[p].num_hi[0] &&
                            got[p].num_hi[1] == want[p].num_hi[1])
                    << name << " trial " << trial << " phase " << p;
        }
    }

    // Equal, or both NaN.
    static bool same(float a, float b) { return a == b || (a != a && b != b); }

    void operator()(const char* name, PulseScreenFill scalar, PulseScreenFill chosen) const
    {
        for (int trial = 0; trial < 50; ++trial) {
            const ScreenData d = screen_data(rng, trial);
            FourthPulseScreen want, got;
            fill(scalar, d, &want);
            fill(chosen, d, &got);
            ASSERT_EQ(std::memcmp(&got, &want, sizeof want), 0) << name << " trial " << trial;
            // A NaN anywhere in the matrix has to reach the bound, and clean data must not produce
            // one. Vector minimum and maximum instructions can drop a NaN depending on operand
            // order, so this is checked apart from the byte comparison.
            ASSERT_EQ(std::isnan(want.bound), trial % 5 == 4) << name << " trial " << trial;
        }
    }

    void operator()(const char* name, PulseScreenPair scalar, PulseScreenPair chosen) const
    {
        const ScreenData d = screen_data(rng, 0);
        FourthPulseScreen want, got;
        fill(FLOAT_SCALAR_BODIES.pulse_screen_fill, d, &want);
        // Both tables start from one scalar fill, so a difference can come from the pair step
        // alone. They are then updated in place through all 64 pairs, and a value left over from
        // an earlier pair shows as soon as the bodies disagree on it.
        got = want;
        for (int i0 = 0; i0 < 8; ++i0)
            for (int i1 = 0; i1 < 8; ++i1) {
                scalar(&want, i0, i1);
                chosen(&got, i0, i1);
                ASSERT_EQ(std::memcmp(&got, &want, sizeof want), 0) << name << " " << i0 << " " << i1;
            }
    }

    void operator()(const char* name, PulseScreenThird scalar, PulseScreenThird chosen) const
    {
        std::uniform_real_distribution<double> u(0.0, 3.0);
        for (int trial = 0; trial < 50; ++trial) {
            const ScreenData d = screen_data(rng, trial);
            FourthPulseScreen s;
            fill(FLOAT_SCALAR_BODIES.pulse_screen_fill, d, &s);
            const int i0 = trial % 8, i1 = trial / 8 % 8;
            // Thresholds on, around and between the sums, and a NaN one.
            const double c01 = s.a012[0][i0] + s.a012[1][i1];
            // The first eight thresholds equal c01 plus one candidate's term, so a comparison
            // lands exactly on its limit, where a slip in rounding or between < and <= shows. The
            // ninth is a random multiple of c01 and the tenth a NaN.
            for (int i = 0; i < 10; ++i) {
                const double thr = i == 9 ? std::nan("") : i < 8 ? c01 + s.a012[2][i] : c01 * u(rng);
                double lo = 0.0, hi = 0.0;
                // Turns the threshold into the lo and hi limits that both bodies receive, so they
                // are judged on the same interval and have to agree on the passes and on the
                // unsure cases.
                pulse_screen_threshold(thr, &lo, &hi);
                unsigned unsure_want = 0, unsure_got = 0;
                const unsigned pass_want = scalar(&s, i0, i1, lo, hi, &unsure_want);
                const unsigned pass_got = chosen(&s, i0, i1, lo, hi, &unsure_got);
                ASSERT_EQ(pass_got, pass_want) << name << " trial " << trial << " " << i;
                ASSERT_EQ(unsure_got, unsure_want) << name << " trial " << trial << " " << i;
            }
        }
    }

    void operator()(const char* name, PulseScreenFourth scalar, PulseScreenFourth chosen) const
    {
        std::normal_distribution<double> gauss(0.0, 1.0);
        for (int trial = 0; trial < 50; ++trial) {
            const ScreenData d = screen_data(rng, trial);
            FourthPulseScreen s;
            fill(FLOAT_SCALAR_BODIES.pulse_screen_fill, d, &s);
            // The fourth-pulse step reads a table that has been filled and then set up for one
            // pair, in that order. Both steps use the scalar bodies here, so a mismatch below
            // belongs to the body under test.
            FLOAT_SCALAR_BODIES.pulse_screen_pair(&s, trial % 8, trial / 8 % 8);
            for (int i2 = 0; i2 < 8; ++i2) {
                // Best codes of every sign and size, none yet, and a NaN one.
                const double bests[][2] = {{1000000.0, 0.0},
                                           {std::fabs(gauss(rng)) * 1e4, gauss(rng) * 1e3},
                                           {std::fabs(gauss(rng)), -std::fabs(gauss(rng))},
                                           {1.0, std::nan("")}};
                for (const auto& b : bests)
                    ASSERT_EQ(chosen(&s, i2, b[0], b[1]), scalar(&s, i2, b[0], b[1]))
                        << name << " trial " << trial << " i2 " << i2;
            }
        }
    }
};

TEST(FloatBodies, EveryVectorBodyMatchesItsScalarBody)
{
    std::mt19937 rng(1);
    // Hands each table entry to the overload for its function type, with the scalar body as the
    // reference. A failed ASSERT leaves only that overload, so the remaining entries are still
    // compared.
    for_each_float_body(FLOAT_SCALAR_BODIES, FLOAT_BODIES, CompareBodies{rng});
}

}  // namespace
