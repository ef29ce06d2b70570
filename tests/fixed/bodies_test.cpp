// Every entry of the table of vector bodies against its scalar body, on the
// same full-scale random data, at lengths around every block size and at
// every start alignment.
#include "primitives/fixed/bodies.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;

// The lengths sit just below, at and just above 4, 8, 16, 32, 64 and 128, so that full blocks,
// remainders and their combinations all run. Length 0 checks that nothing is read into the result
// or written.
constexpr int LENGTHS[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 20, 31, 32, 33, 40, 59, 60, 61,
                           63, 64, 65, 80, 120, 127, 128, 129, 180, 240, 255, 502, 1000};
// Spare words on both sides of the data. The largest start offset used is 8, so 1000 samples end
// at word 1024 of 1032 and leave at least 8 words behind them.
constexpr int MARGIN = 16;

// Full-scale samples with many -32768s: the value pair that a 32-bit lane of
// pairwise products cannot hold.
V full_scale(std::mt19937& rng, std::size_t n)
{
    // One sample in six is forced to -32768. Two neighbouring products of that value with itself
    // sum to 2^31, one more than a signed 32-bit lane can hold, and plain uniform data would
    // hardly ever produce this.
    std::uniform_int_distribution<int> v(-32768, 32767), pick(0, 5);
    V x(n);
    for (auto& e : x)
        e = pick(rng) == 0 ? std::int16_t{-32768} : static_cast<std::int16_t>(v(rng));
    return x;
}

// One overload per body signature; a new signature fails to compile here
// until it is given data.
struct CompareBodies {
    // A reference, so the const operators can still advance the generator, and each body gets new
    // data although a new object is made for every entry.
    std::mt19937& rng;

    // The result type is deduced, so one overload serves sums of any width with this argument
    // list.
    template <class R>
    void operator()(const char* name, R (*scalar)(const std::int16_t*, const std::int16_t*, std::int32_t),
                    R (*chosen)(const std::int16_t*, const std::int16_t*, std::int32_t)) const
    {
        for (int trial = 0; trial < 4; ++trial) {
            const V a = full_scale(rng, 1000 + 2 * MARGIN), b = full_scale(rng, 1000 + 2 * MARGIN);
            for (const int n : LENGTHS)
                for (int oa = 0; oa < 8; ++oa)
                    for (int ob : {0, 1, 3, 8}) {
                        const std::int16_t* pa = a.data() + MARGIN + oa;
                        const std::int16_t* pb = b.data() + MARGIN + ob;
                        // A failed assertion returns from this operator only. It ends the
                        // comparison of the current body, and the remaining entries of the table
                        // still run.
                        ASSERT_EQ(chosen(pa, pb, n), scalar(pa, pb, n)) << name << " n=" << n << " offsets " << oa
                                                                        << "," << ob;
                    }
        }
    }

    void operator()(const char* name, std::int64_t (*scalar)(const std::int16_t*, std::int32_t, int),
                    std::int64_t (*chosen)(const std::int16_t*, std::int32_t, int)) const
    {
        const V x = full_scale(rng, 1000 + 2 * MARGIN);
        for (const int n : LENGTHS)
            for (int off = 0; off < 8; ++off)
                for (int s = 0; s <= 15; ++s) {
                    // Every shift from 0 to 15 is tried at every start, because a vector body may
                    // apply the shift at a different step than the scalar one and must still drop
                    // the same bits.
                    const std::int16_t* p = x.data() + MARGIN + off;
                    ASSERT_EQ(chosen(p, n, s), scalar(p, n, s)) << name << " n=" << n << " offset " << off << " s=" << s;
                }
    }

    void operator()(const char* name,
                    void (*scalar)(const std::int16_t*, const std::int16_t*, std::int16_t*, std::int32_t),
                    void (*chosen)(const std::int16_t*, const std::int16_t*, std::int16_t*, std::int32_t)) const
    {
        const V a = full_scale(rng, 1000 + 2 * MARGIN), b = full_scale(rng, 1000 + 2 * MARGIN);
        for (const int n : LENGTHS)
            for (int off = 0; off < 8; ++off) {
                // Both buffers start out filled with 7 and are compared whole, not just over n
                // words, so a block stored past the end or before the start shows as a changed 7.
                V want(1000 + 2 * MARGIN, 7), got = want;
                const std::int16_t* pa = a.data() + MARGIN + off;
                const std::int16_t* pb = b.data() + MARGIN + 1;
                // The output start follows the low two bits of off, so inputs and output do not
                // always share an alignment: off = 5 reads from word 21 and writes from word 17.
                scalar(pa, pb, want.data() + MARGIN + (off & 3), n);
                chosen(pa, pb, got.data() + MARGIN + (off & 3), n);
                ASSERT_EQ(got, want) << name << " n=" << n << " offset " << off;
            }
    }

    void operator()(const char* name,
                    void (*scalar)(const std::int16_t*, std::int32_t, const std::int16_t*, std::int32_t*),
                    void (*chosen)(const std::int16_t*, std::int32_t, const std::int16_t*, std::int32_t*)) const
    {
        // Rows of exactly 20 words each, the last row at the end of its buffer.
        for (const int count : {0, 1, 2, 3, 85, 170}) {
            // There is no margin here, so a load that runs past the last row leaves the allocation
            // instead of reading spare words.
            const V rows = full_scale(rng, static_cast<std::size_t>(20 * count));
            const V x = full_scale(rng, 20);
            // The extra word stays 7 in both buffers unless a body writes more than count results.
            // With count 0 it is the only word compared.
            std::vector<std::int32_t> want(static_cast<std::size_t>(count) + 1, 7), got = want;
            scalar(rows.data(), count, x.data(), want.data());
            chosen(rows.data(), count, x.data(), got.data());
            ASSERT_EQ(got, want) << name << " count=" << count;
        }
    }

    void operator()(const char* name, void (*scalar)(std::int16_t*, std::int16_t*, std::int32_t),
                    void (*chosen)(std::int16_t*, std::int16_t*, std::int32_t)) const
    {
        std::uniform_int_distribution<int> v(-32768, 32767);
        for (const int n : LENGTHS) {
            const auto start = static_cast<std::int16_t>(v(rng));
            // Each body gets its own copy of the start seed, since it is both input and output.
            std::int16_t seed_want = start, seed_got = start;
            V want(static_cast<std::size_t>(n) + 1, 7), got = want;
            scalar(&seed_want, want.data(), n);
            chosen(&seed_got, got.data(), n);
            ASSERT_EQ(got, want) << name << " n=" << n;
            // The final seed matters as much as the samples, because the next call continues from
            // it. A block body could produce the right words and still leave the state of the
            // wrong step.
            ASSERT_EQ(seed_got, seed_want) << name << " n=" << n;
        }
    }

    void operator()(const char* name,
                    std::int32_t (*scalar)(const std::int16_t*, std::int32_t, const std::int16_t*, const std::int16_t*),
                    std::int32_t (*chosen)(const std::int16_t*, std::int32_t, const std::int16_t*,
                                           const std::int16_t*)) const
    {
        std::uniform_int_distribution<int> pool(0, 5), weight(0, 32767);
        for (int trial = 0; trial < 60; ++trial)
            for (const std::int32_t columns : {3, 4}) {
                // Codebooks of exactly 256 rows (a read past them shows under
                // the sanitizers); every other trial draws its rows from a
                // pool of six, so equal scores in different lanes are common.
                V book = full_scale(rng, static_cast<std::size_t>(256 * columns));
                // With 256 rows drawn from six, at least one row appears 43 times or more. Both
                // bodies must then settle a tie on the same row, so the order in which lanes are
                // compared becomes visible.
                if (trial % 2 == 1) {
                    const V rows = full_scale(rng, static_cast<std::size_t>(6 * columns));
                    for (std::size_t j = 0; j < 256; ++j) {
                        const auto r = static_cast<std::size_t>(pool(rng));
                        for (std::size_t k = 0; k < static_cast<std::size_t>(columns); ++k)
                            book[j * static_cast<std::size_t>(columns) + k] = rows[r * static_cast<std::size_t>(columns) + k];
                    }
                }
                // The target and the weights have four words even when the codebook has three
                // columns.
                const V e = full_scale(rng, 4);
                V w(4);
                // Weights are drawn from 0 to 32767, so unlike the other data they are never
                // negative.
                for (auto& v : w)
                    v = static_cast<std::int16_t>(weight(rng));
                ASSERT_EQ(chosen(book.data(), columns, e.data(), w.data()),
                          scalar(book.data(), columns, e.data(), w.data()))
                    << name << " trial " << trial << " columns " << columns;
            }
    }

    // The adaptive-codebook record: exactly 194 words, every base and phase,
    // full-scale samples so that the saturation of the sum is reached too.
    void operator()(const char* name, void (*scalar)(std::int16_t*, std::int32_t, std::int32_t),
                    void (*chosen)(std::int16_t*, std::int32_t, std::int32_t)) const
    {
        for (int trial = 0; trial < 4; ++trial) {
            // The first trial holds -32768 throughout, which pushes the sums to one extreme; the
            // others mix signs.
            const V record = trial == 0 ? V(194, -32768) : full_scale(rng, 194);
            for (std::int32_t base = 9; base <= 143; ++base)
                for (std::int32_t phase = 0; phase < 3; ++phase) {
                    // The body works in place, so each base and phase starts from a fresh copy.
                    // Otherwise a case would read words written by the one before, and one
                    // difference would spread to all later cases.
                    V want = record, got = record;
                    scalar(want.data(), base, phase);
                    chosen(got.data(), base, phase);
                    ASSERT_EQ(got, want) << name << " base " << base << " phase " << phase;
                }
        }
    }

    void operator()(const char* name,
                    void (*scalar)(std::int16_t, const std::int16_t*, const std::int16_t*, std::int16_t*, std::int32_t),
                    void (*chosen)(std::int16_t, const std::int16_t*, const std::int16_t*, std::int16_t*,
                                   std::int32_t)) const
    {
        const V y = full_scale(rng, 1000 + 2 * MARGIN), x = full_scale(rng, 1000 + 2 * MARGIN);
        for (const int n : LENGTHS)
            for (int off = 0; off < 8; ++off) {
                // The multiplier comes from the same generator as the samples, so it too is often
                // -32768, and the product of two such values is reached.
                const auto g = full_scale(rng, 1)[0];
                V want(1000 + 2 * MARGIN, 7), got = want;
                scalar(g, y.data() + MARGIN + off, x.data() + MARGIN + 1, want.data() + MARGIN + (off & 3), n);
                chosen(g, y.data() + MARGIN + off, x.data() + MARGIN + 1, got.data() + MARGIN + (off & 3), n);
                ASSERT_EQ(got, want) << name << " n=" << n << " offset " << off;
            }
    }

    void operator()(const char* name, void (*scalar)(const std::int32_t*, std::int16_t*, std::int32_t, int),
                    void (*chosen)(const std::int32_t*, std::int16_t*, std::int32_t, int)) const
    {
        std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
        std::vector<std::int32_t> src(1000 + 2 * MARGIN);
        for (auto& v : src)
            v = any(rng);
        for (const int n : LENGTHS)
            for (int s = 0; s <= 31; ++s) {
                // The start offset is tied to the shift instead of looping over both. The 32
                // shifts still visit each of the 8 offsets four times: offset 3 comes with shifts
                // 3, 11, 19 and 27.
                const int off = s & 7;
                V want(1000 + 2 * MARGIN, 7), got = want;
                scalar(src.data() + MARGIN + off, want.data() + MARGIN + (off & 3), n, s);
                chosen(src.data() + MARGIN + off, got.data() + MARGIN + (off & 3), n, s);
                ASSERT_EQ(got, want) << name << " n=" << n << " s=" << s;
            }
    }

    void operator()(const char* name, void (*scalar)(const std::int16_t*, std::int16_t, std::int16_t*, std::int32_t, int),
                    void (*chosen)(const std::int16_t*, std::int16_t, std::int16_t*, std::int32_t, int)) const
    {
        const V h = full_scale(rng, 1000 + 2 * MARGIN);
        for (const int L : LENGTHS)
            for (int u = 0; u <= 16; ++u) {
                // The output is also an input here, so the buffer is filled with random samples
                // and not with a constant, and each body updates its own copy.
                const V y = full_scale(rng, 1000 + 2 * MARGIN);
                const auto e = full_scale(rng, 1)[0];
                V want = y, got = y;
                // The shift picks the start of h and the length picks the start of y, which varies
                // their relative alignment without two more loops.
                scalar(h.data() + MARGIN + (u & 7), e, want.data() + MARGIN + (L & 7), L, u);
                chosen(h.data() + MARGIN + (u & 7), e, got.data() + MARGIN + (L & 7), L, u);
                ASSERT_EQ(got, want) << name << " L=" << L << " u=" << u;
            }
    }

    // Full-scale candidates, and candidates drawn from a few small values so
    // that ties and long runs of replacements are common.
    void operator()(const char* name,
                    std::int32_t (*scalar)(const std::int16_t*, const std::int16_t*, std::int32_t, std::int16_t*,
                                           std::int16_t*),
                    std::int32_t (*chosen)(const std::int16_t*, const std::int16_t*, std::int32_t, std::int16_t*,
                                           std::int16_t*)) const
    {
        std::uniform_int_distribution<int> small(-3, 12);
        for (int trial = 0; trial < 40; ++trial)
            for (const int n : LENGTHS) {
                // One word more than n keeps the arrays from being empty at length 0.
                V C2 = full_scale(rng, static_cast<std::size_t>(n) + 1), E = full_scale(rng, static_cast<std::size_t>(n) + 1);
                if (trial % 2 == 1)
                    for (int i = 0; i < n; ++i) {
                        // The factor i + 1 makes later candidates tend to be larger, so the best
                        // one is replaced again and again. The range is -3000 to 12000 at most,
                        // inside 16 bits. The second array gets 1 to 16, so it stays positive.
                        C2[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(small(rng) * (i + 1));
                        E[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(small(rng) + 4);
                    }
                // A quarter of the trials begin from the pair 1 and -1 with small candidates; the
                // others begin from arbitrary values, as when a search carries on from an earlier
                // best.
                const V start = trial % 4 == 1 ? V{1, -1} : full_scale(rng, 2);
                std::int16_t wE = start[0], wC = start[1], gE = start[0], gC = start[1];
                const std::int32_t want = scalar(C2.data(), E.data(), n, &wE, &wC);
                const std::int32_t got = chosen(C2.data(), E.data(), n, &gE, &gC);
                ASSERT_EQ(got, want) << name << " n=" << n << " trial " << trial;
                // The best pair is updated through the pointers, so it must agree as well as the
                // returned value. A body could return the right result and leave a stale pair
                // behind.
                ASSERT_EQ(gE, wE);
                ASSERT_EQ(gC, wC);
            }
    }

    void operator()(const char* name, void (*scalar)(const std::int16_t*, std::int16_t*, std::int16_t*, std::int32_t),
                    void (*chosen)(const std::int16_t*, std::int16_t*, std::int16_t*, std::int32_t)) const
    {
        const V d = full_scale(rng, 1000 + 2 * MARGIN);
        for (const int n : LENGTHS)
            for (int off = 0; off < 8; ++off) {
                // Two outputs come from one input, and each has its own guard words. The first
                // starts at word 0 to 3 and the second at word 1, so the two stores differ in
                // alignment for most offsets.
                V want_s(1000 + 2 * MARGIN, 7), want_m(1000 + 2 * MARGIN, 7), got_s = want_s, got_m = want_m;
                scalar(d.data() + MARGIN + off, want_s.data() + (off & 3), want_m.data() + 1, n);
                chosen(d.data() + MARGIN + off, got_s.data() + (off & 3), got_m.data() + 1, n);
                ASSERT_EQ(got_s, want_s) << name << " n=" << n;
                ASSERT_EQ(got_m, want_m) << name << " n=" << n;
            }
    }

    void operator()(const char* name, void (*scalar)(std::int32_t*, std::int32_t, int),
                    void (*chosen)(std::int32_t*, std::int32_t, int)) const
    {
        std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
        std::vector<std::int32_t> x(1000 + 2 * MARGIN);
        for (auto& v : x)
            v = any(rng);
        // All shifts a 32-bit word allows are covered. Four start offsets are enough to reach
        // every place of a 4-byte word within 16 bytes.
        for (const int n : LENGTHS)
            for (int s = 0; s <= 31; ++s) {
                // The shift is done in place, so both bodies start from copies, and x stays
                // unchanged for the next length and shift.
                auto want = x, got = x;
                scalar(want.data() + MARGIN + (s & 3), n, s);
                chosen(got.data() + MARGIN + (s & 3), n, s);
                ASSERT_EQ(got, want) << name << " n=" << n << " s=" << s;
            }
    }
};

TEST(VectorBodies, EveryEntryMatchesItsScalarBody)
{
    // The fixed seed makes a failure repeatable. All entries share this generator, so adding or
    // moving a table entry changes the data that later entries receive.
    std::mt19937 rng(2024);
    // The two tables are walked side by side. The generic lambda keeps the exact pointer type of
    // each entry, and that type selects the overload of CompareBodies.
    for_each_body(FIXED_SCALAR_BODIES, FIXED_BODIES, [&](const char* name, auto scalar, auto chosen) {
        SCOPED_TRACE(name);
        // Returns from the lambda before an empty entry could be called; the walk then goes on
        // with the next one.
        ASSERT_NE(chosen, nullptr);
        CompareBodies{rng}(name, scalar, chosen);
    });
}

}  // namespace
