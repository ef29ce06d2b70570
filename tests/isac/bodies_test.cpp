// Every entry of the table of vector bodies against its scalar body, bit for
// bit, on the same random data, over the shapes the codec uses and the ones
// around them.
#include "codec/isac/bodies.h"

#include "codec/isac/internal.h"
#include "codec/isac/tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Doubles = std::vector<double>;

// Values of every magnitude and both signs, zeros of both signs among them.
Doubles random_doubles(std::mt19937& rng, std::size_t n) {
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-20, 20), pick(0, 15);
    Doubles x(n);
    for (auto& v : x) {
        const int kind = pick(rng);
        // One value in eight is a zero, half of these negative. The others range up to about a
        // million and far down below one, so sums lose low bits and a body that adds in another
        // order or fuses a multiply with an add shows up. The order of the two draws inside ldexp
        // is left to the compiler, which is harmless because both bodies read the same data.
        v = kind == 0 ? 0.0 : kind == 1 ? -0.0 : std::ldexp(mantissa(rng), exponent(rng));
    }
    return x;
}

bool same_bits(const Doubles& a, const Doubles& b) {
    // Compares bytes, not values: -0.0 == 0.0 would hide a lost sign, and a NaN would differ even
    // from itself. The sizes are compared first so that memcmp stays inside both arrays.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// One overload per body signature; a new signature fails to compile here
// until it is given data.
struct CompareBodies {
    // A reference, so the const operators still advance the caller's generator. The data of one
    // overload depends on how much the earlier ones drew, and reordering the table changes it.
    std::mt19937& rng;

    using FftPass = void (*)(const IsacFftTwiddles&, int, int, int, const double*, const double*,
                             double*, double*);
    void operator()(const char* name, FftPass scalar, FftPass chosen) const {
        // p is the radix of the pass, len the length still to be split and s the stride. A pass
        // leaves len / p and s * p: 240 becomes 60 at stride 4, 15 at 16 and 5 at 48, always with
        // len * s = 240.
        struct Shape {
            int p, len, s;
        };
        // The four passes of the codec's 240-point transform first.
        const Shape shapes[] = {{4, 240, 1}, {4, 60, 4}, {3, 15, 16}, {5, 5, 48},
                                {2, 8, 1},   {2, 6, 1},  {2, 2, 8},   {4, 12, 1},
                                {4, 4, 3},   {3, 9, 1},  {3, 6, 1},   {3, 3, 5},
                                {5, 10, 1},  {5, 25, 2}, {5, 15, 1},  {7, 14, 2},
                                {7, 7, 1},   {11, 11, 4}};
        for (const Shape& sh : shapes)
            for (const double dir : {1.0, -1.0}) {
                // The whole transform has len * s points, and the twiddle table covers all of
                // them, not only len. Dir changes the sign of the sines alone, which turns the
                // forward transform into the inverse.
                const int n = sh.len * sh.s;
                Doubles c(n), s(n);
                for (int j = 0; j < n; ++j) {
                    c[j] = std::cos(2.0 * M_PI * j / n);
                    s[j] = dir * std::sin(2.0 * M_PI * j / n);
                }
                const IsacFftTwiddles w{c.data(), s.data(), n, dir};
                const Doubles xr = random_doubles(rng, n), xi = random_doubles(rng, n);
                // Both outputs begin with the same filler, so an element that only one body writes
                // shows up as a difference.
                Doubles want_r(n, 7.0), want_i(n, 7.0), got_r = want_r, got_i = want_i;
                scalar(w, sh.p, sh.len, sh.s, xr.data(), xi.data(), want_r.data(), want_i.data());
                chosen(w, sh.p, sh.len, sh.s, xr.data(), xi.data(), got_r.data(), got_i.data());
                EXPECT_TRUE(same_bits(got_r, want_r) && same_bits(got_i, want_i))
                    << name << " p=" << sh.p << " len=" << sh.len << " s=" << sh.s
                    << " dir=" << dir;
            }
    }

    using ToPcm = void (*)(const float*, std::int16_t*, int);
    void operator()(const char* name, ToPcm scalar, ToPcm chosen) const {
        // Around every rounding and clamping edge: halves, the 16-bit
        // limits, NaN and infinities, and ordinary speech values.
        const float edges[] = {0.0f,      -0.0f,     0.5f,       -0.5f,     1.5f,
                               -1.5f,     2.5f,      -2.5f,      0.49999f,  -0.50001f,
                               32766.5f,  32767.0f,  32767.25f,  32767.5f,  32768.0f,
                               -32767.5f, -32768.0f, -32768.25f, -32768.5f, -32769.0f,
                               1e9f,      -1e9f,     NAN,        -NAN,      INFINITY,
                               -INFINITY, 1e-30f,    -1e-30f};
        std::uniform_real_distribution<float> speech(-40000.0f, 40000.0f);
        // The upper limit is inclusive, hence the - 1. A quarter of the samples come from the edge
        // list; the others reach 40000 in size, so some of them need clamping as well.
        std::uniform_int_distribution<int> pick(0, 3), edge(0, sizeof edges / sizeof *edges - 1);
        // The lengths are 0 to 24 one by one, then 41, 75, 143, 279 and 551. The odd ones leave a
        // remainder after whole vectors, and 0 must write nothing.
        for (int n = 0; n <= 964; n = n < 24 ? n + 1 : n * 2 - 7) {
            std::vector<float> in(n);
            for (auto& v : in) v = pick(rng) == 0 ? edges[edge(rng)] : speech(rng);
            // The four extra elements must still hold 7 afterwards. A vector body that stores a
            // full register past n would change them.
            std::vector<std::int16_t> want(n + 4, 7), got = want;
            scalar(in.data(), want.data(), n);
            chosen(in.data(), got.data(), n);
            EXPECT_EQ(got, want) << name << " n=" << n;
        }
    }

    using LatticePair = void (*)(const IsacLatticeBlock&, const IsacLatticeBlock&);
    // Random stable filters of each order pair, three blocks in a row so that
    // the memories carry, from random memories.
    void operator()(const char* name, LatticePair scalar, LatticePair chosen) const {
        // One filter with its three blocks of input and its running memories. f and g have room
        // for order 16, the highest order used here, plus one; the lower orders fill only the
        // first order + 1 places.
        struct Lattice {
            int order;
            std::vector<double> coef;  // 3 blocks of 6 sub-frames
            Doubles in;                // 3 blocks of 240
            float f[17], g[17];
        };
        auto make = [&](int order) {
            Lattice l{order, {}, random_doubles(rng, 720), {}, {}};
            std::uniform_real_distribution<double> rc(-0.99, 0.99), gain(0.01, 4.0);
            std::uniform_real_distribution<float> memory(-3000.0f, 3000.0f);
            for (int u = 0; u < 18; ++u) {
                double k[16], poly[17];
                // Reflection coefficients below 1 in size give a stable polynomial. It is stored
                // as the codec lays it out: the gain, then coefficients 1 to order, without the
                // leading 1.
                for (int i = 0; i < order; ++i) k[i] = rc(rng);
                isac_rc_to_poly(k, order, poly);
                l.coef.push_back(gain(rng));
                l.coef.insert(l.coef.end(), poly + 1, poly + order + 1);
            }
            for (int i = 0; i <= order; ++i) l.f[i] = memory(rng), l.g[i] = memory(rng);
            return l;
        };
        // Equal and unequal orders, with the larger one on either side. In an unequal pair one
        // filter runs out of stages first, and the paired body must finish the other one alone.
        const int pairs[][2] = {{12, 6}, {6, 12}, {12, 12}, {6, 6}, {4, 4}, {12, 4}, {2, 8}};
        for (const auto& orders : pairs) {
            Lattice a = make(orders[0]), b = make(orders[1]);
            // The copies are taken before anything runs, so each body feeds on its own memories. A
            // difference in the first block is then carried into the two after it.
            Lattice a2 = a, b2 = b;
            for (int block = 0; block < 3; ++block) {
                IsacLatticeCoefficients ca{}, cb{};
                const auto convert = ISAC_SCALAR_BODIES.lattice_coefficients;
                // Both bodies get coefficients from the scalar conversion, so a difference seen
                // here comes from the lattice itself. The conversion has its own overload below. A
                // block takes 6 * (order + 1) values, 78 for order 12.
                convert(a.order, a.coef.data() + 6 * (a.order + 1) * block, ca);
                convert(b.order, b.coef.data() + 6 * (b.order + 1) * block, cb);
                // Element 240 lies past the block and guards against a store beyond the end.
                std::vector<float> want_a(241, 7.0f), want_b(241, 7.0f);
                std::vector<float> got_a = want_a, got_b = want_b;
                scalar({a.order, &ca, a.in.data() + 240 * block, want_a.data(), a.f, a.g},
                       {b.order, &cb, b.in.data() + 240 * block, want_b.data(), b.f, b.g});
                chosen({a2.order, &ca, a2.in.data() + 240 * block, got_a.data(), a2.f, a2.g},
                       {b2.order, &cb, b2.in.data() + 240 * block, got_b.data(), b2.f, b2.g});
                auto same = [](const float* x, const float* y, int n) {
                    return std::memcmp(x, y, static_cast<std::size_t>(n) * sizeof(float)) == 0;
                };
                EXPECT_TRUE(same(got_a.data(), want_a.data(), 241) &&
                            same(got_b.data(), want_b.data(), 241))
                    << name << " orders " << a.order << "," << b.order << " block " << block;
                // The memories are compared as well, since they decide the next block even when
                // the current output agrees.
                EXPECT_TRUE(same(a2.f, a.f, a.order + 1) && same(a2.g, a.g, a.order + 1) &&
                            same(b2.f, b.f, b.order + 1) && same(b2.g, b.g, b.order + 1))
                    << name << " memories, orders " << a.order << "," << b.order << " block "
                    << block;
            }
        }
    }

    using PitchComb = void (*)(const IsacPitchComb&);
    // Every lag from the shortest to the longest, stretches of every length
    // at every start the post-filter uses, each on the same random history.
    void operator()(const char* name, PitchComb scalar, PitchComb chosen) const {
        std::uniform_real_distribution<double> gain(-1.5, 1.5);
        std::uniform_int_distribution<int> phase(0, 7);
        for (int lag = 9; lag <= 190; ++lag)
            for (const int count : {12, 11, 2, 1}) {
                // Stretches start at 0, 12, and so on up to 228, so with 12 samples the last one
                // ends exactly at 240. Taking the start from the lag varies it without another
                // loop.
                const int first = 12 * (lag % 20);
                const Doubles in = random_doubles(rng, 240);
                // u has 430 values, the 240 of the frame and the longest lag of 190. y has four
                // more than the frame.
                const Doubles u0 = random_doubles(rng, 430), y0 = random_doubles(rng, 244);
                Doubles out_a(240, 7.0), u_a = u0, y_a = y0;
                Doubles out_b = out_a, u_b = u0, y_b = y0;
                const double* row = ISAC_PITCH_FRAC_FILTERS[phase(rng)];
                const double h = gain(rng);
                // The row, the gain and the input are shared, while out, u and y are separate
                // copies. The comb may write to these three, so all of them are compared
                // afterwards.
                scalar({row, lag, h, in.data(), out_a.data(), u_a.data(), y_a.data(), first, count});
                chosen({row, lag, h, in.data(), out_b.data(), u_b.data(), y_b.data(), first, count});
                EXPECT_TRUE(same_bits(out_b, out_a) && same_bits(u_b, u_a) && same_bits(y_b, y_a))
                    << name << " lag " << lag << " count " << count;
            }
    }

    using LatticeCoefficients = void (*)(int, const double*, IsacLatticeCoefficients&);
    // Stable polynomials of every order, and wild ones whose step-down
    // leaves the unit circle (square roots of negative numbers, divisions
    // by zero).
    void operator()(const char* name, LatticeCoefficients scalar,
                    LatticeCoefficients chosen) const {
        std::uniform_real_distribution<double> rc(-0.999, 0.999), gain(0.001, 8.0);
        for (int order = 1; order <= 16; ++order)
            for (const bool wild : {false, true}) {
                std::vector<double> coef;
                for (int u = 0; u < 6; ++u) {
                    double k[16], poly[17];
                    for (int i = 0; i < order; ++i) k[i] = rc(rng);
                    isac_rc_to_poly(k, order, poly);
                    // Overwrites the stable polynomial with coefficients up to almost 4 in size,
                    // for which the step-down is no longer sure to stay inside the unit circle.
                    if (wild)
                        for (int i = 1; i <= order; ++i) poly[i] = 4.0 * rc(rng);
                    coef.push_back(gain(rng));
                    coef.insert(coef.end(), poly + 1, poly + order + 1);
                }
                // Zeroed first, because the whole structure is compared: places that a low order
                // leaves unwritten must be equal on both sides.
                IsacLatticeCoefficients want{}, got{};
                scalar(order, coef.data(), want);
                chosen(order, coef.data(), got);
                // A byte comparison is needed for the wild cases, where NaN results must match in
                // sign and payload too.
                EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0)
                    << name << " order " << order << (wild ? " wild" : "");
            }
    }

    using KltInverse = void (*)(const double*, int, const double*, const double*, double*);
    void operator()(const char* name, KltInverse scalar, KltInverse chosen) const {
        // The input is 6 by width, with one transform of width by width and one of 6 by 6. Running
        // through 18 widths in a row covers those that do not fill whole vectors. The extra output
        // element is a guard.
        for (int width = 1; width <= 18; ++width) {
            const Doubles in = random_doubles(rng, 6 * width);
            const Doubles t1 = random_doubles(rng, width * width), t2 = random_doubles(rng, 36);
            Doubles want(6 * width + 1, 7.0), got = want;
            scalar(in.data(), width, t1.data(), t2.data(), want.data());
            chosen(in.data(), width, t1.data(), t2.data(), got.data());
            EXPECT_TRUE(same_bits(got, want)) << name << " width " << width;
        }
    }

    using Unfold = void (*)(const double*, const double*, const double*, const double*, double*,
                            double*);
    void operator()(const char* name, Unfold scalar, Unfold chosen) const {
        // The signal arrays hold 240 values, but the two tables only 120, because one pass handles
        // an element and its mirror image together. The outputs carry one guard element each.
        const Doubles re = random_doubles(rng, 240), im = random_doubles(rng, 240);
        const Doubles c = random_doubles(rng, 120), s = random_doubles(rng, 120);
        Doubles want_x(241, 7.0), want_y(241, 7.0), got_x = want_x, got_y = want_y;
        scalar(re.data(), im.data(), c.data(), s.data(), want_x.data(), want_y.data());
        chosen(re.data(), im.data(), c.data(), s.data(), got_x.data(), got_y.data());
        EXPECT_TRUE(same_bits(got_x, want_x) && same_bits(got_y, want_y)) << name;
    }

    using Rotate = void (*)(const double*, const double*, const double*, const double*, double,
                            double, double*, double*);
    // Into separate arrays and in place.
    void operator()(const char* name, Rotate scalar, Rotate chosen) const {
        const Doubles re = random_doubles(rng, 240), im = random_doubles(rng, 240);
        const Doubles c = random_doubles(rng, 240), s = random_doubles(rng, 240);
        Doubles want_x(241, 7.0), want_y(241, 7.0), got_x = want_x, got_y = want_y;
        scalar(re.data(), im.data(), c.data(), s.data(), 1.0 / 240.0, 15.49, want_x.data(),
               want_y.data());
        chosen(re.data(), im.data(), c.data(), s.data(), 1.0 / 240.0, 15.49, got_x.data(),
               got_y.data());
        EXPECT_TRUE(same_bits(got_x, want_x) && same_bits(got_y, want_y)) << name;
        // Each body gets its own copies, since this run destroys its input. It works only if a
        // body loads both parts of an element before it stores either of them.
        Doubles want_r = re, want_i = im, got_r = re, got_i = im;
        scalar(want_r.data(), want_i.data(), c.data(), s.data(), 0.3, -2.0, want_r.data(),
               want_i.data());
        chosen(got_r.data(), got_i.data(), c.data(), s.data(), 0.3, -2.0, got_r.data(),
               got_i.data());
        EXPECT_TRUE(same_bits(got_r, want_r) && same_bits(got_i, want_i)) << name << " in place";
    }
};

TEST(IsacBodies, EveryVectorBodyMatchesItsScalarBody) {
    // The fixed seed makes a failure repeat on the same build.
    std::mt19937 rng(5);
    // Walks the scalar table and the table in use side by side, and the pointer type of each entry
    // picks the overload. Where both tables name the same function, the comparison passes
    // trivially.
    isac_for_each_body(ISAC_SCALAR_BODIES, ISAC_BODIES, CompareBodies{rng});
}

}  // namespace
