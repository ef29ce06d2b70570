// Every entry of the iLBC table of vector bodies against its scalar body on
// the same random data, compared bit for bit (signed zeros included).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec/ilbc/bodies.h"

namespace {

using V = std::vector<float>;

// Values over a wide range of levels, tiny ones whose products vanish, and
// zeros of both signs; every other buffer is mostly zeros, so that whole sums
// of zero products show which zero they end on.
V random_floats(std::mt19937& rng, std::size_t n)
{
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> kind(0, 9);
    const float levels[] = {1e-30f, 1e-3f, 1.0f, 300.0f, 3e4f, 1e15f};
    const bool sparse = kind(rng) < 5;
    V x(n);
    for (float& v : x) {
        const int k = kind(rng);
        if (k < 2 || (sparse && k < 9))
            v = k % 2 == 0 ? 0.0f : -0.0f;
        else
            v = unit(rng) * levels[static_cast<std::size_t>(k) % 6];
    }
    return x;
}

bool same_bits(const V& a, const V& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

constexpr float FILL = 12345.0f;

// One overload per body signature.
struct CompareBodies {
    std::mt19937& rng;

    // lag_correlations: x has `first + count` values of history before it.
    void operator()(const char*, void (*scalar)(const float*, int, int, int, float*, float*),
                    void (*chosen)(const float*, int, int, int, float*, float*)) const
    {
        for (const int n : {1, 3, 4, 7, 40, 80})
            for (const int first : {1, 10, 20})
                for (const int count : {1, 3, 7, 8, 9, 15, 16, 50, 100}) {
                    const V x = random_floats(rng, static_cast<std::size_t>(first + count + n));
                    const float* start = x.data() + first + count;
                    V c_want(static_cast<std::size_t>(count) + 1, FILL), e_want = c_want;
                    V c_got = c_want, e_got = c_want;
                    scalar(start, n, first, count, c_want.data(), e_want.data());
                    chosen(start, n, first, count, c_got.data(), e_got.data());
                    ASSERT_TRUE(same_bits(c_got, c_want)) << "n=" << n << " first=" << first << " count=" << count;
                    ASSERT_TRUE(same_bits(e_got, e_want)) << "n=" << n << " first=" << first << " count=" << count;
                }
    }

    // fir: `in` has `order` values of history before it.
    void operator()(const char*, void (*scalar)(const float*, const float*, int, int, float*),
                    void (*chosen)(const float*, const float*, int, int, float*)) const
    {
        for (const int n : {0, 1, 3, 4, 5, 40, 116})
            for (const int order : {0, 1, 2, 10}) {
                const V in = random_floats(rng, static_cast<std::size_t>(order + n));
                const V coef = random_floats(rng, static_cast<std::size_t>(order) + 1);
                V want(static_cast<std::size_t>(n) + 1, FILL), got = want;
                scalar(in.data() + order, coef.data(), n, order, want.data());
                chosen(in.data() + order, coef.data(), n, order, got.data());
                ASSERT_TRUE(same_bits(got, want)) << "n=" << n << " order=" << order;
            }
    }

    // codebook_filter
    void operator()(const char*, void (*scalar)(const float*, int, int, float*),
                    void (*chosen)(const float*, int, int, float*)) const
    {
        for (const int m : {1, 2, 5, 8, 40, 85, 146, 147})
            for (const int from : {0, 1, 3, m / 2, m - 4, m - 1, m}) {
                if (from < 0 || from > m)
                    continue;
                const V mem = random_floats(rng, static_cast<std::size_t>(m));
                V want(static_cast<std::size_t>(m) + 1, FILL), got = want;
                scalar(mem.data(), m, from, want.data());
                chosen(mem.data(), m, from, got.data());
                ASSERT_TRUE(same_bits(got, want)) << "m=" << m << " from=" << from;
            }
    }
};

TEST(IlbcBodies, EveryEntryMatchesItsScalarBody)
{
    std::mt19937 rng(2004);
    for (int trial = 0; trial < 10; ++trial)
        for_each_body(ILBC_SCALAR_BODIES, ILBC_BODIES, [&](const char* name, auto scalar, auto chosen) {
            SCOPED_TRACE(name);
            ASSERT_NE(chosen, nullptr);
            CompareBodies{rng}(name, scalar, chosen);
        });
}

}  // namespace
