/*
 * Checks the vector primitives, from argument handling through element-wise results, overlapping
 * copies and reductions to the biased convolution. One loop over the closures from all_ops tests
 * the argument handling; they share a single Buffers object, so the same rules are applied to
 * operations with different signatures. The numeric tests compare exactly, without a tolerance,
 * and several use large terms that cancel: the small terms survive only if the sum is formed in
 * the right order and precision. Convolution results are held against a plain double loop in long
 * double.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "primitives/float/float_prims.h"

namespace {

// One vector operation bound to test buffers: the pointers it gets may be
// replaced by null, and its length is the argument.
struct VectorOp {
    std::string name;
    std::function<PrimStatus(bool null_input, bool null_output, std::int32_t n)> call;
};

// The outputs hold 77 as a marker, a value that is exact in each of their types. The output arrays
// start uninitialised, so poison() has to come before untouched().
struct Buffers {
    float fsrc[8] = {1, -2, 3, -4, 5, -6, 7, -8};
    float fsrc2[8] = {2, 2, 2, 2, 2, 2, 2, 2};
    std::int16_t isrc[8] = {1, -2, 3, -4, 5, -6, 7, -8};
    std::int32_t lsrc[8] = {1, -2, 3, -4, 5, -6, 7, -8};
    double dsrc[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    float fdst[8];
    double ddst[8];
    std::int16_t idst[8];
    std::int32_t ldst[8];
    float fout = 77.0f;
    double dout = 77.0;
    std::int32_t lout = 77;

    void poison()
    {
        for (float& v : fdst) v = 77.0f;
        for (double& v : ddst) v = 77.0;
        for (std::int16_t& v : idst) v = 77;
        for (std::int32_t& v : ldst) v = 77;
        fout = 77.0f;
        dout = 77.0;
        lout = 77;
    }
    bool untouched() const
    {
        for (float v : fdst) if (v != 77.0f) return false;
        for (double v : ddst) if (v != 77.0) return false;
        for (std::int16_t v : idst) if (v != 77) return false;
        for (std::int32_t v : ldst) if (v != 77) return false;
        return fout == 77.0f && dout == 77.0 && lout == 77;
    }
};

// The closures refer to b, which has to outlive the returned list. The helper in is captured by
// value, because it is a local that is gone once the function returns.
std::vector<VectorOp> all_ops(Buffers& b)
{
    auto in = [](bool null, auto* p) { return null ? nullptr : p; };
    using P = PrimStatus;
    // With two inputs, just one of them takes the null: the second for sub and dot_f32, the first
    // for mul, dot_f64 and convolve. In convolve, n is the length of the first input, while the
    // other lengths stay at 8.
    return {
        {"abs", [&, in](bool ni, bool no, std::int32_t n) -> P { return abs_f32(in(ni, b.fsrc), in(no, b.fdst), n); }},
        {"add_inplace", [&, in](bool ni, bool no, std::int32_t n) -> P { return add_inplace_f32(in(ni, b.fsrc), in(no, b.fdst), n); }},
        {"sub", [&, in](bool ni, bool no, std::int32_t n) -> P { return sub_f32(b.fsrc, in(ni, b.fsrc2), in(no, b.fdst), n); }},
        {"sub_inplace", [&, in](bool ni, bool no, std::int32_t n) -> P { return sub_inplace_f32(in(ni, b.fsrc), in(no, b.fdst), n); }},
        {"mul", [&, in](bool ni, bool no, std::int32_t n) -> P { return mul_f32(in(ni, b.fsrc), b.fsrc2, in(no, b.fdst), n); }},
        {"mul_inplace", [&, in](bool ni, bool no, std::int32_t n) -> P { return mul_inplace_f32(in(ni, b.fsrc), in(no, b.fdst), n); }},
        {"mul_const", [&, in](bool, bool no, std::int32_t n) -> P { return mul_const_inplace_f32(0.0f, in(no, b.fdst), n); }},
        {"convert_i16", [&, in](bool ni, bool no, std::int32_t n) -> P { return convert_i16_f32(in(ni, b.isrc), in(no, b.fdst), n); }},
        {"convert_f64", [&, in](bool ni, bool no, std::int32_t n) -> P { return convert_f32_f64(in(ni, b.fsrc), in(no, b.ddst), n); }},
        {"set_f32", [&, in](bool, bool no, std::int32_t n) -> P { return set_f32(1.0f, in(no, b.fdst), n); }},
        {"set_i32", [&, in](bool, bool no, std::int32_t n) -> P { return set_i32(1, in(no, b.ldst), n); }},
        {"zero_f32", [&, in](bool, bool no, std::int32_t n) -> P { return zero_f32(in(no, b.fdst), n); }},
        {"zero_i16", [&, in](bool, bool no, std::int32_t n) -> P { return zero_i16(in(no, b.idst), n); }},
        {"copy", [&, in](bool ni, bool no, std::int32_t n) -> P { return copy_f32(in(ni, b.fsrc), in(no, b.fdst), n); }},
        {"move", [&, in](bool ni, bool no, std::int32_t n) -> P { return move_f32(in(ni, b.fsrc), in(no, b.fdst), n); }},
        {"dot_f64", [&, in](bool ni, bool no, std::int32_t n) -> P { return dot_product_f32_f64(in(ni, b.fsrc), b.fsrc2, n, in(no, &b.dout)); }},
        {"dot_f32", [&, in](bool ni, bool no, std::int32_t n) -> P { return dot_product_f32(b.fsrc, in(ni, b.fsrc2), n, in(no, &b.fout)); }},
        {"sum_f64", [&, in](bool ni, bool no, std::int32_t n) -> P { return sum_f64(in(ni, b.dsrc), n, in(no, &b.dout)); }},
        {"min", [&, in](bool ni, bool no, std::int32_t n) -> P { return min_f32(in(ni, b.fsrc), n, in(no, &b.fout)); }},
        {"zc_f32", [&, in](bool ni, bool no, std::int32_t n) -> P { return zero_crossings_f32(in(ni, b.fsrc), n, in(no, &b.fout)); }},
        {"zc_i16", [&, in](bool ni, bool no, std::int32_t n) -> P { return zero_crossings_i16(in(ni, b.isrc), n, in(no, &b.lout)); }},
        {"sign_bits", [&, in](bool ni, bool no, std::int32_t n) -> P { return sign_bit_changes_i32(in(ni, b.lsrc), n, in(no, &b.lout)); }},
        {"scm_f32", [&, in](bool ni, bool no, std::int32_t n) -> P { return sign_change_measure_f32(in(ni, b.fsrc), n, in(no, &b.fout)); }},
        {"scm_i16", [&, in](bool ni, bool no, std::int32_t n) -> P { return sign_change_measure_i16(in(ni, b.isrc), n, in(no, &b.lout)); }},
        {"convolve", [&, in](bool ni, bool no, std::int32_t n) -> P { return convolve_biased_f32(in(ni, b.fsrc), n, b.fsrc2, 8, in(no, b.fdst), 8, 0); }},
    };
}

TEST(VectorArguments, NullBeforeLengthAndNothingWritten)
{
    Buffers b;
    for (const VectorOp& op : all_ops(b)) {
        SCOPED_TRACE(op.name);
        // Marks the outputs anew, since the successful call at the end of the previous round wrote
        // to them.
        b.poison();
        EXPECT_EQ(op.call(false, true, 8), PRIM_ERR_NULL);
        EXPECT_EQ(op.call(false, true, 0), PRIM_ERR_NULL);  // null wins over a bad length
        // rfind with position 0 is a starts-with test. The operations left out take no input
        // pointer, so the call would succeed and write, and both the status and the untouched
        // check would fail.
        if (op.name != "mul_const" && op.name.rfind("set", 0) != 0 &&
            op.name.rfind("zero_", 0) != 0) {
            EXPECT_EQ(op.call(true, false, 8), PRIM_ERR_NULL);
        }
        EXPECT_EQ(op.call(false, false, 0), PRIM_ERR_SIZE);
        EXPECT_EQ(op.call(false, false, -1), PRIM_ERR_SIZE);
        // Has to come after all the failing calls and before the successful one below, which shows
        // that the arguments were otherwise valid.
        EXPECT_TRUE(b.untouched());
        EXPECT_EQ(op.call(false, false, 8), PRIM_OK);
    }
}

TEST(VectorArithmetic, ElementWiseResults)
{
    const float a[4] = {1.5f, -2.0f, 0.25f, -0.0f};
    const float b[4] = {2.0f, 3.0f, -4.0f, 1.0f};
    float out[4];
    ASSERT_EQ(sub_f32(a, b, out, 4), PRIM_OK);  // second minus first
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{0.5f, 5.0f, -4.25f, 1.0f}));
    ASSERT_EQ(abs_f32(a, out, 4), PRIM_OK);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{1.5f, 2.0f, 0.25f, 0.0f}));
    // -0.0f == 0.0f holds, so the comparison above cannot tell whether the sign was cleared.
    EXPECT_FALSE(std::signbit(out[3]));
    std::copy(b, b + 4, out);
    ASSERT_EQ(mul_inplace_f32(a, out, 4), PRIM_OK);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{3.0f, -6.0f, -1.0f, -0.0f}));
    std::int32_t words[3];
    ASSERT_EQ(set_i32(-7, words, 3), PRIM_OK);
    EXPECT_EQ(words[2], -7);
    const std::int16_t pcm[3] = {-32768, 0, 32767};
    ASSERT_EQ(convert_i16_f32(pcm, out, 3), PRIM_OK);
    EXPECT_EQ(out[0], -32768.0f);
    EXPECT_EQ(out[2], 32767.0f);
    double wide[2];
    // -3e-39 lies below the smallest normal float, about 1.18e-38, so a conversion that flushes
    // denormals to zero would show.
    const float narrow[2] = {0.1f, -3e-39f};
    ASSERT_EQ(convert_f32_f64(narrow, wide, 2), PRIM_OK);
    EXPECT_EQ(wide[0], static_cast<double>(0.1f));
    EXPECT_EQ(wide[1], static_cast<double>(-3e-39f));
    std::int16_t shorts[3] = {5, -5, 7};
    // Only two of the three are cleared; the third shows a write past the length.
    ASSERT_EQ(zero_i16(shorts, 2), PRIM_OK);
    EXPECT_EQ(shorts[0], 0);
    EXPECT_EQ(shorts[1], 0);
    EXPECT_EQ(shorts[2], 7);
}

TEST(VectorArithmetic, MulConstSpecialFactors)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float x[3] = {inf, -2.0f, nan};
    ASSERT_EQ(mul_const_inplace_f32(1.0f, x, 3), PRIM_OK);
    EXPECT_TRUE(std::isnan(x[2]));
    // A NaN factor is expected to leave the data alone; a plain product would turn -2 into NaN.
    ASSERT_EQ(mul_const_inplace_f32(nan, x, 3), PRIM_OK);
    EXPECT_EQ(x[1], -2.0f);
    // A factor of minus zero has to store +0 everywhere. A plain product would give NaN for the
    // infinity and for the NaN.
    ASSERT_EQ(mul_const_inplace_f32(-0.0f, x, 3), PRIM_OK);
    for (float v : x) {
        EXPECT_EQ(v, 0.0f);
        EXPECT_FALSE(std::signbit(v));
    }
    float y[2] = {3.0f, -1.0f};
    ASSERT_EQ(mul_const_inplace_f32(0.5f, y, 2), PRIM_OK);
    EXPECT_EQ(y[0], 1.5f);
    EXPECT_EQ(y[1], -0.5f);
}

TEST(VectorCopies, MoveHandlesOverlapBothWays)
{
    float up[6] = {1, 2, 3, 4, 5, 6};
    // The destination lies above the source, so the move must not overwrite values it has yet to
    // read; a plain ascending loop would spread the first value and give six ones.
    ASSERT_EQ(move_f32(up, up + 1, 5), PRIM_OK);
    EXPECT_EQ(std::vector<float>(up, up + 6), (std::vector<float>{1, 1, 2, 3, 4, 5}));
    float down[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(move_f32(down + 1, down, 5), PRIM_OK);
    EXPECT_EQ(std::vector<float>(down, down + 6), (std::vector<float>{2, 3, 4, 5, 6, 6}));
    float same[2] = {1, 2};
    ASSERT_EQ(move_f32(same, same, 2), PRIM_OK);
    EXPECT_EQ(same[1], 2.0f);
    // copy_f32 is ascending: a destination below the source works.
    float c[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(copy_f32(c + 2, c, 3), PRIM_OK);
    EXPECT_EQ(std::vector<float>(c, c + 5), (std::vector<float>{3, 4, 5, 4, 5}));
}

TEST(VectorReductions, RoundedOnceInExtendedPrecision)
{
    // A float accumulator would lose the 1 against 1e8.
    const float x[3] = {1e8f, 1.0f, -1e8f};
    const float ones[3] = {1.0f, 1.0f, 1.0f};
    float f = 0;
    double d = 0;
    // Floats near 1e8 are 8 apart, so 1e8 + 1 would fall back to 1e8 and the sum would be 0; a
    // double holds 100000001 exactly.
    ASSERT_EQ(dot_product_f32(x, ones, 3, &f), PRIM_OK);
    ASSERT_EQ(dot_product_f32_f64(x, ones, 3, &d), PRIM_OK);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(d, 1.0);
}

// Side by side, each sum is the very one dot_product_f32_f64 forms. The
// first two terms cancel and the rest lie too far below them to count unless
// they come after both, so any other order of the terms would show.
TEST(VectorReductions, SideBySideDotProductsEqualSingleOnes)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    // Values of at most 2^-25 give products of at most 2^-50. Next to a product of 2^60, a 64-bit
    // mantissa has steps of 2^-3, so they vanish there and count only once the big terms have
    // cancelled.
    std::uniform_int_distribution<int> exponent(-45, -25);
    // 41 rather than 40, because one pointer below starts at index 1 and reads up to 40 values.
    std::vector<std::vector<float>> v(8, std::vector<float>(41));
    for (auto& row : v) {
        for (float& x : row)
            x = std::ldexp(mantissa(rng), exponent(rng));
        row[0] = 0x1p30f;
        // Row 5 gets its negative second value here, rows 4 and 6 further down; in each of these
        // pairs 2^60 - 2^60 leaves zero after two terms.
        row[1] = &row == &v[5] ? -0x1p30f : 0x1p30f;
    }
    // Rows 0 and 4, 2 and 6 cancel, 1 and 5 cancel, 0 and 7 + 1 do not.
    const float* x[4] = {v[0].data(), v[1].data(), v[2].data(), v[0].data()};
    const float* y[4] = {v[4].data(), v[5].data(), v[6].data(), v[7].data() + 1};
    v[4][1] = -0x1p30f;
    v[6][1] = -0x1p30f;
    for (std::int32_t m = 1; m <= 4; ++m) {
        // A length of 1 stops before the cancellation, 39 leaves a tail for an unrolled loop and
        // 40 fills blocks of 2, 4 or 8.
        for (std::int32_t n : {1, 39, 40}) {
            double out[4] = {};
            ASSERT_EQ(dot_products_f32_f64(x, y, m, n, out), PRIM_OK);
            for (std::int32_t k = 0; k < m; ++k) {
                double one = 0;
                ASSERT_EQ(dot_product_f32_f64(x[k], y[k], n, &one), PRIM_OK);
                EXPECT_EQ(out[k], one) << m << " " << n << " " << k;
                long double s = 0;
                for (std::int32_t i = 0; i < n; ++i)
                    s += static_cast<long double>(x[k][i]) * y[k][i];
                EXPECT_EQ(out[k], static_cast<double>(s)) << m << " " << n << " " << k;
            }
        }
    }
    // Counts of 0 and 5 are refused, which limits m to 1..4. A null inside the pointer array is
    // reported like a null output.
    double out[4] = {7, 7, 7, 7};
    const float* with_null[2] = {v[0].data(), nullptr};
    EXPECT_EQ(dot_products_f32_f64(x, y, 0, 40, out), PRIM_ERR_SIZE);
    EXPECT_EQ(dot_products_f32_f64(x, y, 5, 40, out), PRIM_ERR_SIZE);
    EXPECT_EQ(dot_products_f32_f64(x, y, 4, 0, out), PRIM_ERR_SIZE);
    EXPECT_EQ(dot_products_f32_f64(with_null, y, 2, 40, out), PRIM_ERR_NULL);
    EXPECT_EQ(dot_products_f32_f64(x, y, 4, 40, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(out[0], 7.0);
}

TEST(VectorReductions, SumF64UsesEvenAndOddPartialSums)
{
    // Even positions cancel exactly, the odd ones add up apart; a plain
    // ascending sum would lose the first 1 against 1e20 and give 1.
    const double x[5] = {1e20, 1.0, -1e20, 1.0, 0.0};
    double out = 0;
    ASSERT_EQ(sum_f64(x, 5, &out), PRIM_OK);
    EXPECT_EQ(out, 2.0);
    const double small[3] = {0.5, 0.25, 0.125};
    ASSERT_EQ(sum_f64(small, 3, &out), PRIM_OK);
    EXPECT_EQ(out, 0.875);
}

TEST(VectorReductions, MinimumAndSignMeasures)
{
    struct Case {
        std::vector<float> x;
        float min;
        float crossings;
        float measure;
    };
    // The measure is half the sum of the sign differences, with the sign of 0 taken as 0. {1, 0,
    // -1} gives (1 + 1) / 2 = 1 without a crossing, and {1, -1, 1, -1} gives (2 + 2 + 2) / 2 = 3.
    // A single sample has no neighbour, so both figures are 0.
    const Case cases[] = {
        {{1, 0, -1}, -1, 0, 1.0f},  // a zero product is no crossing
        {{1, -1, 1, -1}, -1, 3, 3.0f},
        {{2, 2, 2}, 2, 0, 0.0f},
        {{-3, 0, 0, 5}, -3, 0, 1.0f},
        {{4}, 4, 0, 0.0f},
    };
    for (const Case& c : cases) {
        const auto n = static_cast<std::int32_t>(c.x.size());
        float m = 0, zc = 0, scm = 0;
        ASSERT_EQ(min_f32(c.x.data(), n, &m), PRIM_OK);
        ASSERT_EQ(zero_crossings_f32(c.x.data(), n, &zc), PRIM_OK);
        ASSERT_EQ(sign_change_measure_f32(c.x.data(), n, &scm), PRIM_OK);
        EXPECT_EQ(m, c.min);
        EXPECT_EQ(zc, c.crossings);
        EXPECT_EQ(scm, c.measure);
    }
}

TEST(VectorReductions, IntegerSignMeasures)
{
    struct Case {
        std::vector<std::int16_t> x;
        std::int32_t crossings;
        std::int32_t bit_changes;
        std::int32_t measure;
    };
    // Zero counts as positive for the sign bit. {5, -5, 0, 5} has one negative product, two
    // changes of the sign bit, and a measure of (2 + 1 + 1) / 2 = 2.
    const Case cases[] = {
        {{1, 0, -1}, 0, 1, 1},
        {{1, 0}, 0, 0, 0},  // the half step is dropped
        {{-32768, 32767, -1}, 2, 2, 2},
        {{5, -5, 0, 5}, 1, 2, 2},
    };
    for (const Case& c : cases) {
        const auto n = static_cast<std::int32_t>(c.x.size());
        std::vector<std::int32_t> wide(c.x.begin(), c.x.end());
        // -1 is no possible result, so a call that writes nothing fails even where 0 is expected.
        std::int32_t zc = -1, bits = -1, scm = -1;
        ASSERT_EQ(zero_crossings_i16(c.x.data(), n, &zc), PRIM_OK);
        ASSERT_EQ(sign_bit_changes_i32(wide.data(), n, &bits), PRIM_OK);
        ASSERT_EQ(sign_change_measure_i16(c.x.data(), n, &scm), PRIM_OK);
        EXPECT_EQ(zc, c.crossings);
        EXPECT_EQ(bits, c.bit_changes);
        EXPECT_EQ(scm, c.measure);
    }
}

// Straightforward reading of the biased convolution, in long double.
std::vector<float> reference_convolve(const std::vector<float>& h, const std::vector<float>& s,
                                      int bias, int dst_len)
{
    std::vector<float> out(dst_len);
    const int len2 = static_cast<int>(s.size());
    for (int u = 0; u < dst_len; ++u) {
        long double acc = 0;
        for (int v = 0; v < static_cast<int>(h.size()); ++v) {
            // s begins bias samples before sample 0, so idx may run from -bias to len2 - bias - 1,
            // and samples outside count as zero. With len2 = 45 and bias = 4 that is -4 to 40,
            // stored at 0 to 44.
            const int idx = u - v;  // relative to sample 0
            if (idx >= -bias && idx <= len2 - bias - 1)
                acc += static_cast<long double>(h[v]) * s[idx + bias];
        }
        out[u] = static_cast<float>(acc);
    }
    return out;
}

TEST(Convolution, EveryShapeMatchesTheGeneralRule)
{
    struct Shape {
        int len1, len2, dst, bias;
    };
    // Each row is len1, len2, dst, bias. In {4, 3, 8, 0} outputs 6 and 7 reach no sample at all
    // and must come out as 0.
    const Shape shapes[] = {
        {40, 40, 40, 0}, {4, 45, 41, 4},  {11, 50, 40, 10}, {16, 56, 40, 16}, {60, 60, 60, 0},
        {31, 70, 40, 30}, {31, 110, 80, 30}, {5, 8, 12, 2},  {7, 3, 10, 0},   {3, 20, 10, 9},
        // The lengths with bodies of their own, with partial outputs at both ends.
        {4, 20, 30, 1}, {11, 30, 40, 3}, {16, 25, 40, 20}, {31, 40, 45, 0}, {4, 3, 8, 0},
    };
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (const Shape& sh : shapes) {
        // 99 marks the outputs, so one that is skipped shows.
        std::vector<float> h(sh.len1), s(sh.len2), out(sh.dst, 99.0f);
        for (float& v : h) v = dist(rng);
        for (float& v : s) v = dist(rng);
        // The signal pointer is sample 0, with bias samples before it, yet len2 counts the whole
        // buffer including them.
        ASSERT_EQ(convolve_biased_f32(h.data(), sh.len1, s.data() + sh.bias, sh.len2, out.data(),
                                      sh.dst, sh.bias),
                  PRIM_OK);
        EXPECT_EQ(out, reference_convolve(h, s, sh.bias, sh.dst))
            << sh.len1 << "/" << sh.len2 << "/" << sh.dst << "/" << sh.bias;
        // The first two taps cancel on a constant signal and the others lie
        // too far below them to count unless they come last: only the
        // ascending order leaves them.
        if (sh.len1 < 3)
            continue;
        // At 1024 a 64-bit mantissa has steps of 2^-53, while each of the other taps contributes
        // at most 2^-70 * 1024 = 2^-60.
        h[0] = 1.0f;
        h[1] = -1.0f;
        for (std::size_t v = 2; v < h.size(); ++v)
            h[v] = std::ldexp(dist(rng), -70);
        std::fill(s.begin(), s.end(), 1024.0f);
        ASSERT_EQ(convolve_biased_f32(h.data(), sh.len1, s.data() + sh.bias, sh.len2, out.data(),
                                      sh.dst, sh.bias),
                  PRIM_OK);
        EXPECT_EQ(out, reference_convolve(h, s, sh.bias, sh.dst))
            << "cancelling " << sh.len1 << "/" << sh.len2 << "/" << sh.dst << "/" << sh.bias;
    }
}

TEST(Convolution, NoHistoryWithoutBias)
{
    const float h[3] = {2, 3, 4};
    const float s[3] = {1, 10, 100};
    float out[3];
    ASSERT_EQ(convolve_biased_f32(h, 3, s, 3, out, 3, 0), PRIM_OK);
    // The sums are 2 * 1 = 2, then 2 * 10 + 3 * 1 = 23, then 2 * 100 + 3 * 10 + 4 * 1 = 234;
    // nothing before s[0] takes part.
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[1], 23.0f);
    EXPECT_EQ(out[2], 234.0f);
}

}  // namespace
