/*
 * Checks the fixed-point operators in two ways. Tables pin hand-picked results at the limits of
 * the 16-bit and 32-bit ranges, then a random run compares 32-bit add, subtract and left shift
 * with simple reference models. The last test covers the vector helpers, where the dot product
 * wraps where the operators would saturate.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>

#include "codec/g7221/basic_ops.h"

using namespace siren;

namespace {

// The operator has already run when a row is built, so the loop over the table only compares; what
// names the failing row.
struct Case16 {
    const char* what;
    int16_t got;
    int16_t want;
};

TEST(SirenBasicOps, SixteenBitOperatorsSaturateAsDefined) {
    // mult drops 15 bits of the product, rounding down: 16384 * 16384 = 2^28 gives 8192, and -1 *
    // 1 gives -1. A negative shift count shifts the other way, so shr(100, -2) is 400. norm_s
    // counts the left shifts that normalise a value: 1 needs 14 to reach 16384, while 0 is defined
    // as 0. round_fx adds 32768 and keeps the upper half: 32767 becomes 65535 and yields 0, 32768
    // becomes 65536 and yields 1.
    const Case16 cases[] = {
        {"add overflow", add(32767, 1), 32767},
        {"add underflow", add(-32768, -1), -32768},
        {"sub underflow", sub(-32768, 1), -32768},
        {"sub overflow", sub(32767, -1), 32767},
        {"negate min", negate(-32768), 32767},
        {"negate", negate(5), -5},
        {"abs_s min", abs_s(-32768), 32767},
        {"abs_s", abs_s(-7), 7},
        {"mult min*min", mult(-32768, -32768), 32767},
        {"mult truncates down", mult(-1, 1), -1},
        {"mult half", mult(16384, 16384), 8192},
        {"shl 1,15", shl(1, 15), 32767},
        {"shl -1,15", shl(-1, 15), -32768},
        {"shl 0,40", shl(0, 40), 0},
        {"shl 5,-3", shl(5, -3), 0},
        {"shl -5,-100 as shr 16", shl(-5, -100), -1},
        {"shl 3,16", shl(3, 16), 32767},
        {"shl -3,16", shl(-3, 16), -32768},
        {"shl 16383,1", shl(16383, 1), 32766},
        {"shl 16384,1", shl(16384, 1), 32767},
        {"shl -16384,1", shl(-16384, 1), -32768},
        {"shr -1,1", shr(-1, 1), -1},
        {"shr min,20", shr(-32768, 20), -1},
        {"shr 100,-2", shr(100, -2), 400},
        {"shr 20000,-1", shr(20000, -1), 32767},
        {"shr 7,15", shr(7, 15), 0},
        {"shr -7,14", shr(-7, 14), -1},
        {"norm_s 0", norm_s(0), 0},
        {"norm_s -1", norm_s(-1), 15},
        {"norm_s 16384", norm_s(16384), 0},
        {"norm_s 1", norm_s(1), 14},
        {"norm_s min", norm_s(-32768), 0},
        {"norm_s -16384", norm_s(-16384), 1},
        {"round_fx 32767", round_fx(32767), 0},
        {"round_fx 32768", round_fx(32768), 1},
        {"round_fx -32769", round_fx(-32769), -1},
        {"round_fx max", round_fx(INT32_MAX), 32767},
    };
    for (const Case16& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

struct Case32 {
    const char* what;
    int32_t got;
    int32_t want;
};

TEST(SirenBasicOps, ThirtyTwoBitOperatorsSaturateAsDefined) {
    // L_mult doubles the product, so -32768 * 32767 gives -2147418112 and min * min, at 2^31, has
    // to clamp; L_mult0 does not double and returns 2^30 exactly. Shifting -2^30 left by one lands
    // on INT32_MIN without clamping, one less clamps to the same value. Right shifts round down,
    // so -5 by 1 is -3.
    const Case32 cases[] = {
        {"L_add overflow", L_add(INT32_MAX, 1), INT32_MAX},
        {"L_add underflow", L_add(INT32_MIN, -1), INT32_MIN},
        {"L_add mixed signs", L_add(INT32_MAX, INT32_MIN), -1},
        {"L_sub underflow", L_sub(INT32_MIN, 1), INT32_MIN},
        {"L_sub overflow", L_sub(INT32_MAX, -1), INT32_MAX},
        {"L_sub 0 - min", L_sub(0, INT32_MIN), INT32_MAX},
        {"L_mult min*min", L_mult(-32768, -32768), INT32_MAX},
        {"L_mult min*max", L_mult(-32768, 32767), -2147418112},
        {"L_mult0", L_mult0(-32768, -32768), 1073741824},
        {"L_mac saturates", L_mac(INT32_MAX, 1, 1), INT32_MAX},
        {"L_shl 2^30,1", L_shl(1073741824, 1), INT32_MAX},
        {"L_shl -2^30,1", L_shl(-1073741824, 1), INT32_MIN},
        {"L_shl -2^30-1,1", L_shl(-1073741825, 1), INT32_MIN},
        {"L_shl 3,4", L_shl(3, 4), 48},
        {"L_shl 1,31", L_shl(1, 31), INT32_MAX},
        {"L_shl 0,1000", L_shl(0, 1000), 0},
        {"L_shl 5,-40", L_shl(5, -40), 0},
        {"L_shl -5,-40", L_shl(-5, -40), -1},
        {"L_shr -5,1", L_shr(-5, 1), -3},
        {"L_shr x,31", L_shr(123456, 31), 0},
        {"L_shr -x,31", L_shr(-123456, 31), -1},
        {"L_shr 1,-30", L_shr(1, -30), 1073741824},
        {"L_shr 1,-31", L_shr(1, -31), INT32_MAX},
    };
    for (const Case32& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// The 32-bit operators against their definitions: exact 64-bit arithmetic
// clamped, and shifting one place at a time with a range check before each.
TEST(SirenBasicOps, ThirtyTwoBitOperatorsMatchTheirDefinitionsOnRandomValues) {
    // The fixed seed makes a failing round repeat on the next run.
    std::mt19937 rng(99);
    const int32_t edges[] = {0, 1, -1, INT32_MAX, INT32_MIN, 0x3fffffff, -0x40000000, 0x40000000, -0x40000001};
    auto clamp64 = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    // The bounds are asymmetric because -0x40000000 doubles to exactly INT32_MIN, while 0x40000000
    // doubles past INT32_MAX. For example, 3 shifted by 30 reaches 0x60000000 after 29 steps and
    // clamps on the last.
    auto shl_steps = [](int32_t x, int n) {
        for (; n > 0; --n) {
            if (x > 0x3fffffff) return INT32_MAX;
            if (x < -0x40000000) return INT32_MIN;
            // The shift goes through uint32_t because left-shifting a negative signed value is
            // undefined before C++20.
            x = static_cast<int32_t>(static_cast<uint32_t>(x) << 1);
        }
        return x;
    };
    for (int i = 0; i < 200000; ++i) {
        // The first 81 rounds pair each of the nine edge values with each other one and itself, i
        // % 9 picking x and i / 9 picking y. Later rounds shift the random word right by 0 to 31
        // places, so small magnitudes turn up as well as large ones.
        const int32_t x = i < 81 ? edges[i % 9] : static_cast<int32_t>(rng()) >> (rng() % 32);
        const int32_t y = i < 81 ? edges[i / 9] : static_cast<int32_t>(rng()) >> (rng() % 32);
        // Widening x first makes the sum exact; a 32-bit addition could overflow before the clamp
        // saw it.
        ASSERT_EQ(L_add(x, y), clamp64(int64_t{x} + y)) << x << " " << y;
        ASSERT_EQ(L_sub(x, y), clamp64(int64_t{x} - y)) << x << " " << y;
        // Counts run from 0 to 39, past the word width, where a plain C++ shift would be
        // undefined.
        const int n = static_cast<int>(rng() % 40);
        ASSERT_EQ(L_shl(x, static_cast<int16_t>(n)), shl_steps(x, n)) << x << " << " << n;
    }
}

// The wrapped sum is 3221094402, which as a signed 32-bit value is -1073872894; the expected value
// is summed unsigned because signed overflow is undefined.
TEST(SirenBasicOps, VectorUtilitiesCopyAndWrap) {
    const int16_t a[3] = {32767, 32767, -32768};
    const int16_t b[3] = {32767, 32767, -32768};
    int16_t dst[3] = {};
    EXPECT_EQ(siren_copy_i16(dst, a, 3), 3);
    EXPECT_EQ(dst[2], -32768);
    // 2 * 1073676289 + 1073741824 wraps past the 32-bit range without saturating.
    EXPECT_EQ(siren_dot_i16(a, b, 3), static_cast<int32_t>(2u * 1073676289u + 1073741824u));
}

}  // namespace
