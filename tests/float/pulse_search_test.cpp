// Algebraic codebook searches of 2, 4, 10 and 12 pulses.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "primitives/float/bodies.h"
#include "primitives/float/cpu_control.h"
#include "primitives/float/fcb_correlation.h"
#include "primitives/float/float_prims.h"

namespace {

using Vec = std::vector<float>;

// A short impulse response, so R is nearly diagonal and a target made from a
// code vector has that code as its best match.
Vec short_response()
{
    Vec h(40, 0.0f);
    h[0] = 1.0f;
    h[1] = 0.3f;
    h[2] = -0.12f;
    h[3] = 0.05f;
    return h;
}

double rr(const Vec& h, int p, int q)
{
    const int lag = std::abs(p - q);
    double s = 0;
    for (int n = 0; n + std::max(p, q) < 40; ++n)
        s += h[n] * h[n + lag];
    return s;
}

// d = R c: the target backward-filtered through h when the ideal excitation
// is c itself.
Vec target_of(const Vec& code, const Vec& h)
{
    Vec d(40);
    for (int n = 0; n < 40; ++n) {
        double s = 0;
        for (int p = 0; p < 40; ++p)
            s += rr(h, n, p) * code[p];
        d[n] = static_cast<float>(1000.0 * s);
    }
    return d;
}

Vec filtered(const Vec& code, const Vec& h)
{
    Vec y(40);
    for (int n = 0; n < 40; ++n) {
        double s = 0;
        for (int p = 0; p <= n; ++p)
            s += code[p] * h[n - p];
        y[n] = static_cast<float>(s);
    }
    return y;
}

// The decoders' reading of the words, written from the frame layouts.
Vec decode_4pulse(std::int32_t index, std::int32_t signs)
{
    Vec c(40, 0.0f);
    const int p[4] = {5 * (index & 7), 5 * ((index >> 3) & 7) + 1, 5 * ((index >> 6) & 7) + 2,
                      5 * (index >> 10) + 3 + ((index >> 9) & 1)};
    for (int k = 0; k < 4; ++k)
        c[p[k]] = (signs >> k) & 1 ? 1.0f : -1.0f;
    return c;
}

Vec decode_2pulse(std::int32_t index, std::int32_t signs)
{
    auto ungray = [](std::int32_t g) {
        std::int32_t i = 0;
        for (; g; g >>= 1)
            i ^= g;
        return i;
    };
    Vec c(40, 0.0f);
    c[FCB_6K4_POSITIONS_A[ungray(index & 15)]] += signs & 1 ? 1.0f : -1.0f;
    c[FCB_6K4_POSITIONS_B[ungray(index >> 4)]] += signs & 2 ? 1.0f : -1.0f;
    return c;
}

// A track field of the 11.8 kbit/s codes: the first pulse with its sign
// (bit 3); each further position takes the previous sign when it is not
// above the previous position, else the opposite one.
void decode_track(std::int32_t field, int track, int pulses, Vec& c)
{
    float sign = (field >> 3) & 1 ? -1.0f : 1.0f;
    int prev = 5 * (field & 7) + track;
    c[prev] += sign;
    const int shift[3] = {0, 4, 7};
    for (int k = 1; k < pulses; ++k) {
        const int pos = 5 * ((field >> shift[k]) & 7) + track;
        if (pos > prev)
            sign = -sign;
        c[pos] += sign;
        prev = pos;
    }
}

Vec decode_high_rate(const std::int32_t* words, bool twelve)
{
    Vec c(40, 0.0f);
    if (!twelve) {
        for (int t = 0; t < 5; ++t)
            decode_track(words[t], t, 2, c);
        return c;
    }
    const int t = words[0] >> 10;
    decode_track(words[0], t, 3, c);
    decode_track(words[1], (t + 1) % 5, 3, c);
    for (int k = 2; k < 5; ++k)
        decode_track(words[k], (t + k) % 5, 2, c);
    return c;
}

Vec code_with(std::initializer_list<std::pair<int, float>> pulses)
{
    Vec c(40, 0.0f);
    for (auto [p, s] : pulses)
        c[p] += s;
    return c;
}

TEST(FcbCorrelationMatrix, LayoutsOfTheTwoCodebooks)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Vec h(40);
    for (float& v : h)
        v = u(rng);
    Vec m4(616), m2(552);
    ASSERT_EQ(fcb_correlation_matrix_4pulse_f32(h.data(), m4.data()), PRIM_OK);
    ASSERT_EQ(fcb_correlation_matrix_2pulse_f32(h.data(), m2.data()), PRIM_OK);
    for (int p = 0; p < 40; ++p) {
        EXPECT_NEAR(m4[(p % 5) * 8 + p / 5], rr(h, p, p), 1e-5) << p;
        EXPECT_EQ(m2[(p % 5) * 8 + p / 5], m4[(p % 5) * 8 + p / 5]);
    }
    const int pairs4[9][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}};
    const int pairs2[8][2] = {{0, 1}, {1, 1}, {0, 3}, {3, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}};
    for (int b = 0; b < 9; ++b)
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                const double want4 = rr(h, 5 * i + pairs4[b][0], 5 * j + pairs4[b][1]);
                EXPECT_NEAR(m4[40 + 64 * b + 8 * i + j], want4, 1e-5) << b << " " << i << " " << j;
                if (b < 8) {
                    const double want2 = rr(h, 5 * i + pairs2[b][0], 5 * j + pairs2[b][1]);
                    EXPECT_NEAR(m2[40 + 64 * b + 8 * i + j], want2, 1e-5) << b;
                }
            }
    EXPECT_EQ(fcb_correlation_matrix_4pulse_f32(nullptr, m4.data()), PRIM_ERR_NULL);
    EXPECT_EQ(fcb_correlation_matrix_2pulse_f32(h.data(), nullptr), PRIM_ERR_NULL);
}

// Every entry is the extended sum of fcb_rr rounded once, bit for bit, on a
// response whose terms span many binades.
TEST(FcbCorrelationMatrix, EntriesAreTheExtendedSums)
{
    std::mt19937 rng(6);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::uniform_int_distribution<int> binade(-30, 30);
    Vec h(40);
    for (float& v : h)
        v = std::ldexp(gauss(rng), binade(rng));
    Vec m4(616), m2(552);
    ASSERT_EQ(fcb_correlation_matrix_4pulse_f32(h.data(), m4.data()), PRIM_OK);
    ASSERT_EQ(fcb_correlation_matrix_2pulse_f32(h.data(), m2.data()), PRIM_OK);
    for (int p = 0; p < 40; ++p)
        ASSERT_EQ(m4[(p % 5) * 8 + p / 5], fcb_rr(h.data(), p, p)) << p;
    const int pairs4[9][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}};
    const int pairs2[8][2] = {{0, 1}, {1, 1}, {0, 3}, {3, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}};
    for (int b = 0; b < 9; ++b)
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                const int p = 5 * i + pairs4[b][0], q = 5 * j + pairs4[b][1];
                ASSERT_EQ(m4[40 + 64 * b + 8 * i + j], fcb_rr(h.data(), p, q)) << b << " " << i << " " << j;
                if (b < 8) {
                    const int p2 = 5 * i + pairs2[b][0], q2 = 5 * j + pairs2[b][1];
                    ASSERT_EQ(m2[40 + 64 * b + 8 * i + j], fcb_rr(h.data(), p2, q2)) << b << " " << i << " " << j;
                }
            }
}

TEST(FcbSignMatrix, BothWeightingsAgree)
{
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Vec blocks(576), sign(40), neg(40);
    for (float& v : blocks)
        v = u(rng);
    for (int p = 0; p < 40; ++p) {
        sign[p] = u(rng) < 0 ? -1.0f : 1.0f;
        neg[p] = -sign[p];
    }
    Vec a = blocks, b = blocks;
    ASSERT_EQ(fcb_sign_matrix_4pulse_f32(a.data(), sign.data()), PRIM_OK);
    ASSERT_EQ(fcb_sign_matrix_fast_f32(b.data(), sign.data(), neg.data()), PRIM_OK);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, blocks);
    EXPECT_EQ(fcb_sign_matrix_fast_f32(b.data(), sign.data(), nullptr), PRIM_ERR_NULL);
}

TEST(FcbSearch4Pulse, FindsTheCodeATargetWasMadeFrom)
{
    const Vec h = short_response();
    const Vec codes[] = {
        code_with({{0, 1}, {1, 1}, {2, 1}, {3, 1}}),
        code_with({{35, -1}, {21, 1}, {7, -1}, {39, 1}}),
        code_with({{15, 1}, {6, -1}, {32, -1}, {18, -1}}),
    };
    for (const Vec& want : codes) {
        const Vec d = target_of(want, h);
        for (bool fast : {false, true}) {
            Vec matrix(616), code(40);
            ASSERT_EQ(fcb_correlation_matrix_4pulse_f32(h.data(), matrix.data()), PRIM_OK);
            std::int32_t words[2], budget = 30;
            if (fast)
                ASSERT_EQ(fcb_search_4pulse_fast_f32(d.data(), matrix.data(), code.data(), words),
                          PRIM_OK);
            else
                ASSERT_EQ(fcb_search_4pulse_f32(d.data(), matrix.data(), code.data(), words, &budget, 0),
                          PRIM_OK);
            EXPECT_EQ(code, want) << fast;
            EXPECT_EQ(decode_4pulse(words[0], words[1]), want) << fast;
        }
    }
}

TEST(FcbSearch4Pulse, ZeroTargetKeepsTheFirstPositions)
{
    const Vec h = short_response(), d(40, 0.0f);
    Vec matrix(616), code(40);
    fcb_correlation_matrix_4pulse_f32(h.data(), matrix.data());
    std::int32_t words[2] = {-1, -1}, budget = 30;
    ASSERT_EQ(fcb_search_4pulse_f32(d.data(), matrix.data(), code.data(), words, &budget, 0), PRIM_OK);
    EXPECT_EQ(words[0], 0);
    EXPECT_EQ(words[1], 15);
    EXPECT_EQ(code, code_with({{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
    // The fast search has a defined answer too; its words decode to its code.
    ASSERT_EQ(fcb_search_4pulse_fast_f32(d.data(), matrix.data(), code.data(), words), PRIM_OK);
    EXPECT_EQ(decode_4pulse(words[0], words[1]), code);
}

TEST(FcbSearch4Pulse, BudgetCountsTriplesAboveTheThreshold)
{
    // Nearly equal magnitudes with one weak position per track put most
    // triples above the threshold.
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f);
    const Vec h = short_response();
    Vec d(40);
    for (int p = 0; p < 40; ++p)
        d[p] = (p < 5 ? 0.0f : 1000.0f + u(rng)) * (rng() & 1 ? 1.0f : -1.0f);
    auto run = [&](std::int32_t budget, std::int32_t start) {
        Vec matrix(616), code(40);
        fcb_correlation_matrix_4pulse_f32(h.data(), matrix.data());
        std::int32_t words[2];
        EXPECT_EQ(fcb_search_4pulse_f32(d.data(), matrix.data(), code.data(), words, &budget, start),
                  PRIM_OK);
        return budget;
    };
    // An unlimited run counts every triple above the threshold.
    const std::int32_t above = 100075 - run(100000, 40);
    ASSERT_GT(above, 105);
    // Subframe 0 restarts from 30 whatever it is given; a later subframe with
    // nothing left may still look at 75 triples.
    EXPECT_EQ(run(-5000, 0), 0);
    EXPECT_EQ(run(0, 40), 0);
    EXPECT_EQ(run(-74, 40), 0);
    EXPECT_EQ(run(1000, 40), 1075 - above);
    // The largest budget does not overflow when the 75 are added.
    EXPECT_EQ(run(INT32_MAX, 40), INT32_MAX - (above - 75));
}

// The search as written out plainly: every triple above the threshold, every
// placement of the fourth pulse, each compared in extended precision with
// the best so far. The primitive decides most of them in double precision
// first; it must take every step this one takes.
struct Search4Result {
    Vec code;
    std::int32_t words[2];
    std::int32_t budget;
    bool operator==(const Search4Result& o) const
    {
        return code == o.code && words[0] == o.words[0] && words[1] == o.words[1] && budget == o.budget;
    }
};

Search4Result reference_search_4pulse(const Vec& d, Vec matrix, std::int32_t budget, std::int32_t start)
{
    using ext = long double;
    constexpr int kBlock[5][5] = {
        {-1, 0, 1, 2, 3}, {-1, -1, 4, 5, 6}, {-1, -1, -1, 7, 8}, {-1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1}};
    float sign[40], a[40];
    for (int p = 0; p < 40; ++p) {
        sign[p] = d[p] < 0 ? -1.0f : 1.0f;
        a[p] = d[p] < 0 ? -d[p] : d[p];
    }
    // Cross term of positions p < q by track, sign-weighted.
    const auto cross = [&](int p, int q) {
        const float v = matrix[40 + 64 * kBlock[p % 5][q % 5] + 8 * (p / 5) + q / 5];
        return v * (sign[p] * sign[q]);
    };
    if (start == 0)
        budget = 30;
    long long time = static_cast<long long>(budget) + 75;
    ext peak[3] = {0, 0, 0}, sum = 0;
    for (int t = 0; t < 3; ++t)
        for (int k = 0; k < 8; ++k) {
            sum += a[5 * k + t];
            if (a[5 * k + t] > peak[t])
                peak[t] = a[5 * k + t];
        }
    const ext average = sum / 8;
    const ext threshold = average + 0.4L * (peak[0] + peak[1] + peak[2] - average);
    ext best_c2 = 0, best_e = 1000000;
    int choice[4] = {0, 1, 2, 3};
    for (int p0 = 0; p0 < 40 && time >= 1; p0 += 5)
        for (int p1 = 1; p1 < 40 && time >= 1; p1 += 5)
            for (int p2 = 2; p2 < 40 && time >= 1; p2 += 5) {
                const ext c3 = static_cast<ext>(a[p0]) + a[p1] + a[p2];
                if (!(c3 > threshold))
                    continue;
                const ext e3 = static_cast<ext>(matrix[p0 / 5]) + matrix[8 + p1 / 5] + matrix[16 + p2 / 5] +
                               2.0L * (static_cast<ext>(cross(p0, p1)) + cross(p0, p2) + cross(p1, p2));
                for (int k = 0; k < 8; ++k)
                    for (int t = 3; t <= 4; ++t) {
                        const int q = 5 * k + t;
                        const ext c = c3 + a[q];
                        const ext e = e3 + matrix[8 * t + k] +
                                      2.0L * (static_cast<ext>(cross(p0, q)) + cross(p1, q) + cross(p2, q));
                        if (c * c * best_e > best_c2 * e) {
                            best_c2 = c * c;
                            best_e = e;
                            choice[0] = p0;
                            choice[1] = p1;
                            choice[2] = p2;
                            choice[3] = q;
                        }
                    }
                --time;
            }
    Search4Result r{Vec(40, 0.0f), {}, static_cast<std::int32_t>(std::min<long long>(time, INT32_MAX))};
    std::int32_t signs = 0;
    for (int k = 0; k < 4; ++k) {
        r.code[choice[k]] = sign[choice[k]];
        signs |= sign[choice[k]] > 0 ? 1 << k : 0;
    }
    r.words[0] = choice[0] / 5 | (choice[1] / 5) << 3 | (choice[2] / 5) << 6 |
                 (2 * (choice[3] / 5) + choice[3] % 5 - 3) << 9;
    r.words[1] = signs;
    return r;
}

Search4Result search_4pulse(const Vec& d, Vec matrix, std::int32_t budget, std::int32_t start)
{
    Search4Result r{Vec(40), {}, budget};
    EXPECT_EQ(fcb_search_4pulse_f32(d.data(), matrix.data(), r.code.data(), r.words, &r.budget, start), PRIM_OK);
    return r;
}

// Inputs that make the double screen's work hard: exact ties everywhere
// (equal magnitudes and a constant matrix, so the first candidate must stay),
// ties broken by one unit in the last place, values spread over many
// binades, speech-like responses with and without cancelling cross terms,
// and a matrix holding a NaN. Each runs with the screen and, with
// denormals-are-zero set (which turns it off), without.
TEST(FcbSearch4Pulse, EveryStepIsTheExtendedOne)
{
    std::mt19937 rng(2024);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::uniform_int_distribution<int> binade(-30, 30), coin(0, 1);
    struct Input {
        Vec d, matrix;
    };
    std::vector<Input> inputs;
    for (int trial = 0; trial < 60; ++trial) {
        Vec h(40), d(40), matrix(616);
        float g = 1.0f;
        for (float& v : h) {
            v = g * gauss(rng);
            g *= trial % 3 == 0 ? 0.95f : 0.7f;
        }
        h[0] = 1.0f;
        fcb_correlation_matrix_4pulse_f32(h.data(), matrix.data());
        for (float& v : d)
            v = 100.0f * gauss(rng);
        inputs.push_back({d, matrix});
        // The same magnitudes everywhere, and a constant matrix: every
        // candidate scores alike.
        Vec flat_d(40), flat_m(616, trial % 7 - 3.0f);
        for (int p = 0; p < 40; ++p)
            flat_d[p] = coin(rng) ? 5.0f : -5.0f;
        for (int i = 0; i < 40; ++i)
            flat_m[i] = 10.0f + trial;
        inputs.push_back({flat_d, flat_m});
        // Then one unit in the last place here and there.
        for (int i = 0; i < 20; ++i) {
            float& v = flat_m[std::uniform_int_distribution<int>(0, 615)(rng)];
            v = std::nextafter(v, coin(rng) ? 1e30f : -1e30f);
            float& w = flat_d[std::uniform_int_distribution<int>(0, 39)(rng)];
            w = std::nextafter(w, coin(rng) ? 1e30f : -1e30f);
        }
        inputs.push_back({flat_d, flat_m});
        // Magnitudes over sixty binades.
        Vec wide_d(40), wide_m(616);
        for (float& v : wide_d)
            v = std::ldexp(gauss(rng), binade(rng));
        for (float& v : wide_m)
            v = std::ldexp(gauss(rng), binade(rng) / 2);
        inputs.push_back({wide_d, wide_m});
    }
    Vec nan_m = inputs[0].matrix;
    nan_m[300] = std::nanf("");
    inputs.push_back({inputs[0].d, nan_m});

    struct Restore {
        std::uint32_t mxcsr = mxcsr_get();
        ~Restore() { mxcsr_load(mxcsr); }
    } restore;
    for (const bool screen_off : {false, true}) {
        if (screen_off) {
            ASSERT_EQ(set_denormals_are_zero(1), PRIM_OK);
        }
        for (std::size_t i = 0; i < inputs.size(); ++i)
            for (const std::int32_t budget : {30, 1000})
                ASSERT_EQ(search_4pulse(inputs[i].d, inputs[i].matrix, budget, 40),
                          reference_search_4pulse(inputs[i].d, inputs[i].matrix, budget, 40))
                    << "input " << i << " budget " << budget << (screen_off ? " without the screen" : "");
    }
}

// The screen itself at near-ties: the best code scores as one of the
// placements, moved by a few units in the last extended place, so that the
// extended comparison is decided by its roundings. Whatever the screen
// rules out must lose that comparison.
TEST(FcbSearch4Pulse, ScreenNeverRulesOutAWinner)
{
    using ext = long double;
    std::mt19937 rng(77);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    // Terms spread over enough binades that their double sums round.
    std::uniform_int_distribution<int> binade(-8, 8), wide(-24, 24), pick8(0, 7), shift(-6, 6);
    int ruled_out = 0, winners = 0;
    for (int trial = 0; trial < 400; ++trial) {
        Vec a(40), matrix(616);
        for (float& v : a)
            v = std::fabs(std::ldexp(gauss(rng), binade(rng)));
        for (float& v : matrix)
            v = std::ldexp(gauss(rng), wide(rng));
        for (int i = 0; i < 40; ++i)
            matrix[i] = std::fabs(matrix[i]) + 8.0f;
        const int i0 = pick8(rng), i1 = pick8(rng), i2 = pick8(rng);
        const int q = std::uniform_int_distribution<int>(0, 15)(rng);
        const float* blocks = matrix.data() + 40;
        const auto cross = [&](int block, int row, int col) { return blocks[64 * block + 8 * row + col]; };
        const ext c3 = static_cast<ext>(a[5 * i0]) + a[5 * i1 + 1] + a[5 * i2 + 2];
        const ext e3 = static_cast<ext>(matrix[i0]) + matrix[8 + i1] + matrix[16 + i2] +
                       2.0L * (static_cast<ext>(cross(0, i0, i1)) + cross(1, i0, i2) + cross(4, i1, i2));
        const auto energy = [&](int k, int x) {
            return e3 + matrix[8 * (3 + x) + k] +
                   2.0L * (static_cast<ext>(cross(PULSE_SCREEN_BLOCKS[0][x], i0, k)) +
                           cross(PULSE_SCREEN_BLOCKS[1][x], i1, k) + cross(PULSE_SCREEN_BLOCKS[2][x], i2, k));
        };
        // Every other trial, q's diagonal term nearly cancels the rest of its
        // energy, whose double value then errs by far more than its own size.
        if (trial % 2) {
            float& diag = matrix[8 * (3 + q % 2) + q / 2];
            diag = 0.0f;
            diag = static_cast<float>(-energy(q / 2, q % 2)) + std::ldexp(gauss(rng), -12);
        }
        FourthPulseScreen screen;
        FLOAT_BODIES.pulse_screen_fill(a.data(), matrix.data(), &screen);
        FLOAT_BODIES.pulse_screen_pair(&screen, i0, i1);
        ext c[16], e[16];
        for (int k = 0; k < 8; ++k)
            for (int x = 0; x < 2; ++x) {
                c[2 * k + x] = c3 + a[5 * k + 3 + x];
                e[2 * k + x] = energy(k, x);
            }
        // The best code scores as placement q, through other numbers (its
        // correlation and energy scaled alike), so that double and extended
        // roundings of the two sides fall differently.
        const ext scale = 3 + 2 * (trial % 5);
        ext best_c2 = c[q] * c[q] * scale, best_e = e[q] * scale;
        for (int n = shift(rng); n != 0; n += n > 0 ? -1 : 1)
            best_e = std::nextafter(best_e, n > 0 ? 1e30L : -1e30L);
        const unsigned maybe =
            FLOAT_BODIES.pulse_screen_fourth(&screen, i2, static_cast<double>(best_e), static_cast<double>(best_c2));
        for (int j = 0; j < 16; ++j) {
            const bool wins = c[j] * c[j] * best_e > best_c2 * e[j];
            winners += wins;
            if (!(maybe >> j & 1)) {
                ++ruled_out;
                ASSERT_FALSE(wins) << "trial " << trial << " placement " << j;
            }
        }
    }
    // The test has teeth: the screen rules most placements out, and near-ties
    // are won and lost.
    EXPECT_GT(ruled_out, 2000);
    EXPECT_GT(winners, 100);
}

// The screen of the triples at the threshold: the threshold is one triple's
// own sum moved by a few units in the last extended place. A triple the
// screen passes is above it, one it neither passes nor leaves open is not.
TEST(FcbSearch4Pulse, ThresholdScreenAgreesWithTheExtendedTest)
{
    using ext = long double;
    std::mt19937 rng(78);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::uniform_int_distribution<int> wide(-30, 30), pick8(0, 7), shift(-6, 6);
    int decided = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        Vec a(40), matrix(616, 1.0f);
        for (float& v : a)
            v = std::fabs(std::ldexp(gauss(rng), wide(rng)));
        FourthPulseScreen screen;
        FLOAT_BODIES.pulse_screen_fill(a.data(), matrix.data(), &screen);
        const int i0 = pick8(rng), i1 = pick8(rng);
        const ext c01 = static_cast<ext>(a[5 * i0]) + a[5 * i1 + 1];
        ext threshold = c01 + a[5 * pick8(rng) + 2];
        for (int n = shift(rng); n != 0; n += n > 0 ? -1 : 1)
            threshold = std::nextafter(threshold, n > 0 ? 1e30L : -1e30L);
        double lo = 0.0, hi = 0.0;
        pulse_screen_threshold(static_cast<double>(threshold), &lo, &hi);
        unsigned unsure = 0;
        const unsigned pass = FLOAT_BODIES.pulse_screen_third(&screen, i0, i1, lo, hi, &unsure);
        for (int i2 = 0; i2 < 8; ++i2) {
            if (unsure >> i2 & 1)
                continue;
            ++decided;
            ASSERT_EQ(pass >> i2 & 1, c01 + a[5 * i2 + 2] > threshold) << "trial " << trial << " i2 " << i2;
        }
    }
    EXPECT_GT(decided, 10000);
}

TEST(FcbSearch4Pulse, NullPointers)
{
    Vec v(616);
    std::int32_t w[2], budget = 30;
    EXPECT_EQ(fcb_search_4pulse_f32(v.data(), v.data(), v.data(), w, nullptr, 0), PRIM_ERR_NULL);
    EXPECT_EQ(fcb_search_4pulse_f32(nullptr, v.data(), v.data(), w, &budget, 0), PRIM_ERR_NULL);
    EXPECT_EQ(fcb_search_4pulse_fast_f32(v.data(), v.data(), v.data(), nullptr), PRIM_ERR_NULL);
}

TEST(FcbPairSearch, RefusesTracksWithoutCrossTerms)
{
    Vec a(40, 1.0f), matrix(616, 0.5f);
    const std::int32_t same_track[2] = {2, 12}, bad[2] = {2, 13}, outside[2] = {2, 40};
    std::int32_t out[2];
    float c, e, best[2] = {-1, 1};
    EXPECT_EQ(fcb_pair_search_fast_f32(a.data(), matrix.data(), same_track, 3, out, &c, &e), PRIM_OK);
    EXPECT_EQ(fcb_pair_search_fast_f32(a.data(), matrix.data(), bad, 3, out, &c, &e), PRIM_ERR_RANGE);
    EXPECT_EQ(fcb_pair_search_fast_f32(a.data(), matrix.data(), outside, 3, out, &c, &e),
              PRIM_ERR_RANGE);
    EXPECT_EQ(fcb_pair_search_fast_f32(a.data(), matrix.data(), same_track, 2, out, &c, &e),
              PRIM_ERR_RANGE);
    const std::int32_t fixed[2] = {3, 4};  // tracks 3 and 4 share no block
    EXPECT_EQ(fcb_pair_search_8x8_f32(a.data(), matrix.data(), fixed, 0, 0, 0, 1, best, out),
              PRIM_ERR_RANGE);
    const std::int32_t ok[2] = {2, 3};
    EXPECT_EQ(fcb_pair_search_8x8_f32(a.data(), matrix.data(), ok, 0, 0, 0, 5, best, out),
              PRIM_ERR_RANGE);
    EXPECT_EQ(fcb_pair_search_8x8_f32(a.data(), matrix.data(), ok, 0, 0, 0, 1, best, out), PRIM_OK);
    EXPECT_EQ(out[0] % 5, 0);
    EXPECT_EQ(out[1] % 5, 1);
}

TEST(FcbSearch2Pulse, FindsTheCodeIncludingADoublePulse)
{
    const Vec h = short_response();
    const Vec codes[] = {
        code_with({{6, 1}, {6, 1}}),       // both pulses on one position
        code_with({{13, -1}, {20, 1}}),
        code_with({{38, 1}, {26, -1}}),
        code_with({{11, -1}, {11, -1}}),
    };
    for (const Vec& want : codes) {
        Vec d = target_of(want, h);
        const Vec d0 = d;
        Vec matrix(552), code(40), y(40);
        ASSERT_EQ(fcb_correlation_matrix_2pulse_f32(h.data(), matrix.data()), PRIM_OK);
        std::int32_t words[2];
        ASSERT_EQ(fcb_search_2pulse_f32(d.data(), matrix.data(), h.data(), code.data(), y.data(), words),
                  PRIM_OK);
        EXPECT_EQ(code, want);
        EXPECT_EQ(decode_2pulse(words[0], words[1]), want);
        const Vec fy = filtered(want, h);
        for (int n = 0; n < 40; ++n) {
            EXPECT_NEAR(y[n], fy[n], 1e-6) << n;
            EXPECT_EQ(d[n], std::fabs(d0[n]));
        }
    }
}

TEST(FcbSearch2Pulse, SilenceGivesTheFirstPositionsWithPositiveSigns)
{
    // No block wins on an all-zero target; the first entries of both books
    // stand, with the positive signs that zero targets get.
    const Vec h = short_response();
    Vec d(40, 0.0f), matrix(552), code(40, 9.0f), y(40, 9.0f);
    fcb_correlation_matrix_2pulse_f32(h.data(), matrix.data());
    std::int32_t words[2] = {-1, -1};
    ASSERT_EQ(fcb_search_2pulse_f32(d.data(), matrix.data(), h.data(), code.data(), y.data(), words),
              PRIM_OK);
    EXPECT_EQ(words[0], 0);
    EXPECT_EQ(words[1], 3);
    EXPECT_EQ(code, code_with({{1, 1}, {0, 1}}));
    EXPECT_EQ(y, filtered(code, h));
    EXPECT_EQ(fcb_search_2pulse_f32(d.data(), matrix.data(), nullptr, code.data(), y.data(), words),
              PRIM_ERR_NULL);
}

TEST(FcbSearchHighRate, FindsTheCodeATargetWasMadeFrom)
{
    const Vec h = short_response();
    // res steers the signs and the starting tracks; a 12-pulse code is only
    // reachable from the start whose two tracks hold three pulses, so res
    // lifts one pulse of each of them.
    struct Case {
        bool twelve;
        Vec code;
        std::vector<int> lifted;
    };
    const Case cases[] = {
        {false, code_with({{0, 1}, {15, -1}, {6, 1}, {11, 1}, {2, -1}, {37, -1}, {8, 1}, {13, 1},
                           {24, -1}, {39, 1}}),
         {}},
        {false, code_with({{20, 1}, {20, 1}, {1, -1}, {36, 1}, {12, 1}, {27, 1}, {3, -1}, {33, 1},
                           {4, 1}, {9, -1}}),
         {}},
        {true, code_with({{0, 1}, {15, -1}, {30, 1}, {6, 1}, {11, 1}, {26, -1}, {2, -1}, {37, -1},
                          {8, 1}, {13, 1}, {24, -1}, {39, 1}}),
         {0, 6}},
        {true, code_with({{7, -1}, {22, 1}, {32, 1}, {18, -1}, {3, -1}, {13, -1}, {4, 1}, {29, 1},
                          {0, 1}, {35, -1}, {1, 1}, {16, 1}}),
         {22, 18}},
    };
    for (const Case& c : cases) {
        Vec d = target_of(c.code, h);
        Vec res = c.code;
        for (int p : c.lifted)
            res[p] *= 3.0f;
        Vec code(40), y(40);
        std::int32_t words[5];
        ASSERT_EQ(fcb_search_high_rate_f32(c.twelve ? 1 : 0, d.data(), res.data(), h.data(),
                                           code.data(), y.data(), words),
                  PRIM_OK);
        EXPECT_EQ(code, c.code) << c.twelve;
        EXPECT_EQ(decode_high_rate(words, c.twelve), c.code) << c.twelve;
        const Vec fy = filtered(c.code, h);
        for (int n = 0; n < 40; ++n)
            EXPECT_NEAR(y[n], fy[n], 1e-5) << n;
        for (int t = 0; t < 5; ++t)
            EXPECT_LT(words[t], t == 0 && c.twelve ? 1 << 13 : c.twelve && t == 1 ? 1 << 10 : 1 << 7);
    }
}

TEST(FcbSearchHighRate, SilenceStartsOnTrackZero)
{
    // Zero d and res give positive signs everywhere and tied start scores:
    // the first start (track 0) is kept.
    const Vec h = short_response();
    Vec d(40, 0.0f), res(40, 0.0f), code(40), y(40);
    std::int32_t words[5];
    ASSERT_EQ(fcb_search_12pulse_f32(d.data(), res.data(), h.data(), code.data(), y.data(), words),
              PRIM_OK);
    EXPECT_EQ(words[0] >> 10, 0);
    EXPECT_EQ(decode_high_rate(words, true), code);
    Vec sign(40), neg(40), val(5);
    std::int16_t pos[5];
    ASSERT_EQ(fcb_signs_11k8_f32(res.data(), d.data(), sign.data(), neg.data(), pos, val.data()), PRIM_OK);
    EXPECT_EQ(sign, Vec(40, 1.0f));
    EXPECT_EQ(neg, Vec(40, -1.0f));
    for (int t = 0; t < 5; ++t)
        EXPECT_EQ(pos[t], t);
}

TEST(FcbSearchHighRate, NullOutputLeavesTheCodeAlone)
{
    const Vec h = short_response();
    Vec d(40, 1.0f), code(40, 9.0f);
    std::int32_t words[5];
    EXPECT_EQ(fcb_search_high_rate_f32(0, d.data(), d.data(), h.data(), code.data(), nullptr, words),
              PRIM_ERR_NULL);
    EXPECT_EQ(code, Vec(40, 9.0f));
    EXPECT_EQ(fcb_search_10pulse_f32(d.data(), nullptr, h.data(), code.data(), d.data(), words),
              PRIM_ERR_NULL);
    EXPECT_EQ(fcb_search_12pulse_f32(d.data(), d.data(), h.data(), code.data(), d.data(), nullptr),
              PRIM_ERR_NULL);
}

TEST(FcbTrackCodes, PairsAndTriplesDecodeToTheirPulses)
{
    // Two pulses of equal sign on one position: 3 << 4 | 3.
    const Vec h = short_response();
    Vec sign(40, 1.0f), code(40), y(40);
    std::int16_t codes[5];
    const std::int16_t same[2] = {15, 15};
    ASSERT_EQ(fcb_build_code_11k8_f32(same, sign.data(), 2, h.data(), code.data(), y.data(), codes),
              PRIM_OK);
    EXPECT_EQ(codes[0], 51);
    EXPECT_EQ(code[15], 2.0f);
    // Values 2, 9, 5: positions 2, 1, 5, only position 1 negative.
    EXPECT_EQ(fcb_pack_track3(2, 9, 5), 345);

    // Every pair and every triple of signed pulses on a track decodes back.
    std::mt19937 rng(11);
    for (int trial = 0; trial < 500; ++trial) {
        const int t = trial % 5;
        Vec s(40);
        for (float& v : s)
            v = rng() & 1 ? 1.0f : -1.0f;
        int k[3];
        for (int& v : k)
            v = static_cast<int>(rng() % 8);
        const std::int16_t p[3] = {static_cast<std::int16_t>(5 * k[0] + t),
                                   static_cast<std::int16_t>(5 * k[1] + t),
                                   static_cast<std::int16_t>(5 * k[2] + t)};
        ASSERT_EQ(fcb_build_code_11k8_f32(p, s.data(), 2, h.data(), code.data(), y.data(), codes),
                  PRIM_OK);
        Vec dec(40, 0.0f);
        decode_track(codes[t] & 127, t, 2, dec);
        ASSERT_EQ(dec, code) << trial;

        auto value = [&](int i) { return k[i] + (s[p[i]] < 0 ? 8 : 0); };
        const std::int32_t packed = fcb_pack_track3(value(0), value(1), value(2));
        ASSERT_LT(packed, 1 << 10);
        Vec want(40, 0.0f), got(40, 0.0f);
        for (int i = 0; i < 3; ++i)
            want[p[i]] += s[p[i]];
        decode_track(packed, t, 3, got);
        ASSERT_EQ(got, want) << trial;
    }
}

TEST(FcbTrackCodes, BuildChecksItsPositions)
{
    const Vec h = short_response();
    Vec sign(40, 1.0f), code(40, 9.0f), y(40);
    std::int16_t codes[5];
    const std::int16_t bad[2] = {3, 40}, neg[1] = {-1};
    EXPECT_EQ(fcb_build_code_11k8_f32(bad, sign.data(), 2, h.data(), code.data(), y.data(), codes),
              PRIM_ERR_RANGE);
    EXPECT_EQ(fcb_build_code_11k8_f32(neg, sign.data(), 1, h.data(), code.data(), y.data(), codes),
              PRIM_ERR_RANGE);
    EXPECT_EQ(fcb_build_code_11k8_f32(bad, sign.data(), 0, h.data(), code.data(), y.data(), codes),
              PRIM_ERR_SIZE);
    EXPECT_EQ(code, Vec(40, 9.0f));
    float c = 0, e = 0, terms[8] = {}, blocks[320] = {};
    std::int16_t out[2];
    EXPECT_EQ(fcb_pair_search_11k8_f32(5, &c, &e, out, sign.data(), terms, terms, blocks),
              PRIM_ERR_RANGE);
    EXPECT_EQ(fcb_pair_terms_11k8_f32(sign.data(), sign.data(), -1, sign.data(), sign.data(), terms,
                                      terms),
              PRIM_ERR_RANGE);
}

TEST(FcbPairSearch11k8, NonPositiveScoresKeepTheFirstPlacement)
{
    // Sums whose every candidate scores c^2 + e <= 0 never beat the start
    // (-1, 1); the first placement is still written, with its sums.
    const Vec d(40, 0.0f);
    const float terms_a[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    const float terms_b[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    const Vec blocks(320, 0.0f);
    float c = 0, e = 0;
    std::int16_t out[2] = {-1, -1};
    ASSERT_EQ(fcb_pair_search_11k8_f32(4, &c, &e, out, d.data(), terms_a, terms_b, blocks.data()),
              PRIM_OK);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(e, -2.0f);
}

// The terms come from double sums where their bound decides the rounded
// result: on every track, with sums that cancel, tiny terms that round to
// subnormals under flush-to-zero, signs other than +-1, a history before h
// that is not zero, and a NaN, they stay the extended sums.
TEST(FcbPairTerms11k8, EqualTheExtendedSums)
{
    std::mt19937 rng(9);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::uniform_int_distribution<int> binade(-30, 30);
    const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); };
    for (int trial = 0; trial < 24; ++trial) {
        set_flush_to_zero(trial % 2, nullptr);
        Vec hp(80, 0.0f), s(40), sign(40), energies(40);
        for (int n = 40; n < 80; ++n)
            hp[n] = std::ldexp(gauss(rng), trial % 6 == 2 ? -70 : binade(rng) / 4);
        if (trial % 6 == 3)
            for (int n = 0; n < 40; ++n)
                hp[n] = gauss(rng);
        for (int n = 0; n < 40; ++n) {
            s[n] = trial % 6 == 1 ? (n % 2 ? -1.0f : 1.0f) : std::ldexp(gauss(rng), binade(rng) / 4);
            sign[n] = trial % 6 == 4 ? gauss(rng) : (gauss(rng) < 0 ? -1.0f : 1.0f);
            energies[n] = trial % 6 == 1 ? 0.0f : std::ldexp(std::fabs(gauss(rng)), binade(rng) / 4);
        }
        if (trial % 6 == 5)
            s[17] = std::nanf("");
        for (int track = 0; track < 5; ++track) {
            float terms_a[8], terms_b[8];
            ASSERT_EQ(fcb_pair_terms_11k8_f32(hp.data(), s.data(), track, sign.data(), energies.data(), terms_a,
                                              terms_b),
                      PRIM_OK);
            for (int side = 0; side < 2; ++side) {
                const int t = (track + side) % 5;
                for (int k = 0; k < 8; ++k) {
                    const int q = 5 * k + t;
                    long double c = 0;
                    for (int n = 0; n < 40; ++n)
                        c += static_cast<long double>(s[n]) * hp[40 - q + n];
                    const float want = static_cast<float>(sign[q] * c + energies[t * 8 + k]);
                    ASSERT_TRUE(same(side ? terms_b[k] : terms_a[k], want))
                        << "trial " << trial << " track " << track << " position " << q;
                }
            }
        }
    }
    set_flush_to_zero(0, nullptr);
}

TEST(TrackCorrelation, SumsOverShrinkingOverlaps)
{
    const float x[6] = {1, 2, 3, 4, 5, 6};
    const float y[6] = {1, 1, 2, 2, 3, 3};
    float out[3] = {9, 9, 9};
    EXPECT_EQ(track_correlation_f32(x, y, 6, 2, out, 3), 3);
    EXPECT_EQ(out[0], 1 + 2 + 6 + 8 + 15 + 18);
    EXPECT_EQ(out[1], 1 * 2 + 2 * 2 + 3 * 3 + 4 * 3);
    EXPECT_EQ(out[2], 1 * 3 + 2 * 3);
    out[0] = 9;
    EXPECT_EQ(track_correlation_f32(x, y, 6, -1, out, 3), 0);
    EXPECT_EQ(track_correlation_f32(x, y, 6, 1, out, 0), 0);
    EXPECT_EQ(track_correlation_f32(nullptr, y, 6, 1, out, 3), 0);
    EXPECT_EQ(out[0], 9);
}

}  // namespace
