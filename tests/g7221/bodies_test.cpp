// Every entry of the inverse MLT's table of vector bodies against its scalar
// body on the same random data, with the decoder's own tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "codec/g7221/bodies.h"
#include "codec/g7221/tables.h"

namespace {

using V = std::vector<int16_t>;

// Blocks of ten words, each block at one of several levels: small, around the
// bounds under which the core may sum without saturating (a peak of 3640, a
// sum of magnitudes near 36500), or full scale with many -32768s and 32767s.
V random_words(std::mt19937& rng, size_t n) {
    // Both ranges include their ends: level_of picks one of the six levels, pick gives 0 to 4.
    std::uniform_int_distribution<int> level_of(0, 5), pick(0, 4);
    V x(n);
    int level = 32767;
    for (size_t i = 0; i < n; ++i) {
        if (i % 10 == 0) {
            constexpr int LEVELS[] = {100, 3640, 3641, 7300, 20000, 32767};
            level = LEVELS[level_of(rng)];
        }
        // The range is symmetric, so even at full scale it cannot give -32768; that word comes
        // only from the branch below.
        std::uniform_int_distribution<int> v(-level, level);
        const int extreme = pick(rng);
        // About one full-scale word in five becomes -32768. At the lower levels an extreme of 0
        // falls through to the ordinary draw.
        if (level == 32767 && extreme == 0) {
            x[i] = -32768;
        } else if (extreme == 1) {
            // Another fifth of the words sit exactly on the level, negative two times in five.
            x[i] = static_cast<int16_t>(pick(rng) < 2 ? -level : level);
        } else {
            x[i] = static_cast<int16_t>(v(rng));
        }
    }
    return x;
}

// Windows and rotations as the bodies require them: no -32768.
V random_coefficients(std::mt19937& rng, size_t n) {
    std::uniform_int_distribution<int> v(-32767, 32767);
    V x(n);
    for (auto& e : x) e = static_cast<int16_t>(v(rng));
    return x;
}

constexpr int MARGIN = 8;
constexpr int16_t FILL = 0x5a5a;

// A buffer with a filled margin on both sides, so a write outside shows.
struct Guarded {
    V words;
    // The margins are part of the words compared later, so a stray write by one body shows as a
    // mismatch. A word inside the range that one body fails to write keeps the fill and shows in
    // the same way.
    explicit Guarded(int n) : words(static_cast<size_t>(n + 2 * MARGIN), FILL) {}
    int16_t* data() { return words.data() + MARGIN; }
};

// The tables are indexed by how often 20 has been doubled: span 20 gives entry 0, 40 gives 1 and
// 640 gives 5, since 640 / 20 = 32 has five trailing zero bits. The span must be 20 times a power
// of two; one below 20 would pass zero to the builtin, whose result is then undefined.
const int16_t (*rotation_table(int span))[2] { return SIREN_ROTATIONS[__builtin_ctz(static_cast<unsigned>(span / 20))]; }

// One overload per body signature.
struct CompareBodies {
    // Held by reference, so the sequence runs on from one entry to the next, and the const call
    // operators can still draw from it.
    std::mt19937& rng;

    // split
    void operator()(const char*, void (*scalar)(const int16_t*, int16_t*, int, int),
                    void (*chosen)(const int16_t*, int16_t*, int, int)) const {
        for (int trial = 0; trial < 20; ++trial)
            for (int n : {320, 640})
                for (int span = 20; span < n; span *= 2) {
                    const V src = random_words(rng, static_cast<size_t>(n));
                    Guarded want(n), got(n);
                    scalar(src.data(), want.data(), n, span);
                    chosen(src.data(), got.data(), n, span);
                    ASSERT_EQ(got.words, want.words) << "n=" << n << " span=" << span;
                }
    }

    // split_dither
    void operator()(const char*, void (*scalar)(const int16_t*, int16_t*, int, const int16_t*),
                    void (*chosen)(const int16_t*, int16_t*, int, const int16_t*)) const {
        for (int trial = 0; trial < 40; ++trial)
            for (int n : {20, 320, 640}) {
                const V src = random_words(rng, static_cast<size_t>(n));
                const V noise = random_words(rng, static_cast<size_t>(n));
                // Odd trials use random dither, even ones the decoder's tables. A length of 20
                // reads just the first 20 words of the 320 table.
                const int16_t* dither = trial % 2 ? noise.data() : n == 640 ? SIREN_DITHER_640 : SIREN_DITHER_320;
                Guarded want(n), got(n);
                scalar(src.data(), want.data(), n, dither);
                chosen(src.data(), got.data(), n, dither);
                ASSERT_EQ(got.words, want.words) << "n=" << n << " trial " << trial;
            }
    }

    // core
    void operator()(const char*, void (*scalar)(const int16_t*, int16_t*, int),
                    void (*chosen)(const int16_t*, int16_t*, int)) const {
        for (int trial = 0; trial < 40; ++trial)
            for (int n : {10, 320, 640}) {
                const V src = random_words(rng, static_cast<size_t>(n));
                Guarded want(n), got(n);
                scalar(src.data(), want.data(), n);
                chosen(src.data(), got.data(), n);
                ASSERT_EQ(got.words, want.words) << "n=" << n << " trial " << trial;
            }
    }

    // rotate: the decoder's tables, and random ones (no -32768)
    void operator()(const char*, void (*scalar)(const int16_t*, int16_t*, int, int, const int16_t (*)[2]),
                    void (*chosen)(const int16_t*, int16_t*, int, int, const int16_t (*)[2])) const {
        for (int trial = 0; trial < 20; ++trial)
            for (int n : {320, 640})
                for (int span = 20; span <= n; span *= 2) {
                    const V src = random_words(rng, static_cast<size_t>(n));
                    // One span needs span / 2 coefficient pairs, which is span words; the cast
                    // below views the flat vector as those pairs.
                    const V coefficients = random_coefficients(rng, static_cast<size_t>(span));
                    const auto* rot = trial % 2 ? reinterpret_cast<const int16_t (*)[2]>(coefficients.data())
                                                : rotation_table(span);
                    Guarded want(n), got(n);
                    scalar(src.data(), want.data(), n, span, rot);
                    chosen(src.data(), got.data(), n, span, rot);
                    ASSERT_EQ(got.words, want.words) << "n=" << n << " span=" << span << " trial " << trial;
                }
    }

    // scale
    void operator()(const char*, void (*scalar)(int16_t*, int, int16_t), void (*chosen)(int16_t*, int, int16_t)) const {
        // 3 and 13 are not multiples of eight, so a body that works on eight words at a time must
        // also get its remainder right. With 0 the whole buffer has to keep its fill.
        for (int n : {0, 3, 8, 13, 320, 640})
            for (int shift : {-32768, -40, -17, -16, -15, -9, -2, -1, 0, 1, 2, 9, 14, 15, 16, 17, 40, 32767}) {
                const V x = random_words(rng, static_cast<size_t>(n));
                Guarded want(n), got(n);
                // This body works in place, so each side needs its own copy of the input.
                std::copy(x.begin(), x.end(), want.data());
                std::copy(x.begin(), x.end(), got.data());
                scalar(want.data(), n, static_cast<int16_t>(shift));
                chosen(got.data(), n, static_cast<int16_t>(shift));
                ASSERT_EQ(got.words, want.words) << "n=" << n << " shift=" << shift;
            }
    }

    // overlap_add: the decoder's windows, and random ones (no -32768)
    void operator()(const char*, void (*scalar)(const int16_t*, const int16_t*, const int16_t*, int16_t*, int),
                    void (*chosen)(const int16_t*, const int16_t*, const int16_t*, int16_t*, int)) const {
        for (int trial = 0; trial < 20; ++trial)
            for (int n : {20, 36, 320, 640}) {
                const V x = random_words(rng, static_cast<size_t>(n));
                // The part kept from the frame before is half a frame long, while the window has a
                // coefficient for each of the n words.
                const V old = random_words(rng, static_cast<size_t>(n / 2));
                const V coefficients = random_coefficients(rng, static_cast<size_t>(n));
                const int16_t* window = coefficients.data();
                // The decoder's windows exist for two lengths only; 20 and 36 use random
                // coefficients in every trial.
                if (trial % 2 == 0 && n == 320) window = SIREN_WINDOW_320;
                if (trial % 2 == 0 && n == 640) window = SIREN_WINDOW_640;
                Guarded want(n), got(n);
                scalar(x.data(), old.data(), window, want.data(), n);
                chosen(x.data(), old.data(), window, got.data(), n);
                ASSERT_EQ(got.words, want.words) << "n=" << n << " trial " << trial;
            }
    }
};

TEST(SirenBodies, EveryEntryMatchesItsScalarBody) {
    std::mt19937 rng(7221);
    // The lambda is generic, so each pair keeps its own function pointer type and overload
    // resolution picks the matching comparison. An entry whose signature has no overload would not
    // compile.
    for_each_body(SIREN_SCALAR_BODIES, SIREN_BODIES, [&](const char* name, auto scalar, auto chosen) {
        SCOPED_TRACE(name);
        ASSERT_NE(chosen, nullptr);
        // A fatal assertion leaves only the operator it is in, so a mismatch in one entry does not
        // keep the later ones from being compared.
        CompareBodies{rng}(name, scalar, chosen);
    });
}

// The vector bodies take a saturating product as the exact one, which holds
// only while no coefficient they multiply by is -32768.
TEST(SirenBodies, CoefficientTablesHoldNoMinimumWord) {
    // Takes a flat run of words; the two-dimensional tables are passed by the address of their
    // first word.
    const auto has_minimum = [](const int16_t* t, int n) { return std::find(t, t + n, -32768) != t + n; };
    EXPECT_FALSE(has_minimum(&SIREN_DCT_CORE[0][0], 100));
    EXPECT_FALSE(has_minimum(SIREN_WINDOW_320, 320));
    EXPECT_FALSE(has_minimum(SIREN_WINDOW_640, 640));
    // A rotation table of span / 2 pairs is searched as span single words.
    for (int span = 20; span <= 640; span *= 2) EXPECT_FALSE(has_minimum(rotation_table(span)[0], span)) << span;
}

}  // namespace
