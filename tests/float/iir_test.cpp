/*
 * Checks the in-place IIR filter through the life of its state: the caller asks for a size,
 * supplies a buffer of any alignment, and init places the record inside it and hands back a
 * pointer that each filter call then needs. The record finds its taps and delay line by byte
 * offsets from its own start, and the delay line carries the memory from one call to the next.
 * Output is compared with a double-precision recursion, with the same input cut into several
 * calls, and with a biquad record laid out by hand. Each test owns its buffers, so the tests share
 * no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "primitives/float/float_prims.h"
#include "tests/support/support.h"

namespace {

// The decoder's output high-pass filter: b0..b2, a0..a2.
const float HIGH_PASS[6] = {0.9398058f, -1.8795834f, 0.9398058f, 1.0f, -1.9330735f, 0.935892f};

// Caller-owned storage that must outlive the state pointer set into it. The array is 16-byte
// aligned, so odd() starts at offset 3 and the record lands at offset 16, 13 bytes further on.
struct IirBuffer {
    alignas(16) unsigned char bytes[512 + 16];
    // An odd start shows that the record moves up to a 16-byte boundary.
    void* odd() { return bytes + 3; }
};

// Sample values are converted without scaling, so the tolerances below are in PCM units.
std::vector<float> speech_float(double seconds)
{
    const auto pcm = testsupport::speech_at(8000, seconds);
    return std::vector<float>(pcm.begin(), pcm.end());
}

TEST(IirFilter, StateSizes)
{
    struct Case {
        std::int32_t order;
        PrimStatus status;
        std::int32_t size;
    };
    // The sizes fit a 48-byte head, 2 * order + 1 taps and order + 1 delay floats, both rounded up
    // to 16 bytes, plus 16 bytes for aligning. Order 2 gives 48 + 32 + 16 + 16 = 112 and order 10
    // gives 48 + 96 + 48 + 16 = 208. Orders 0 and 1 round to the same 96.
    const Case cases[] = {{0, PRIM_OK, 96}, {1, PRIM_OK, 96}, {2, PRIM_OK, 112},
                          {10, PRIM_OK, 208}, {-1, PRIM_ERR_ORDER, -5}};
    for (const Case& c : cases) {
        // The preset -5 is also the expected size of the refused order, which proves that the
        // output is not written on error.
        std::int32_t size = -5;
        EXPECT_EQ(iir_state_size_f32(c.order, &size), c.status) << c.order;
        EXPECT_EQ(size, c.size) << c.order;
    }
    EXPECT_EQ(iir_state_size_f32(2, nullptr), PRIM_ERR_NULL);
}

TEST(IirFilter, InitArgumentChecksWriteNothing)
{
    IirBuffer buf;
    std::memset(buf.bytes, 0xAB, sizeof buf.bytes);
    // A marker that is compared and never dereferenced: a refused init must leave the caller's
    // pointer as it was.
    IirState* state = reinterpret_cast<IirState*>(0x1);
    EXPECT_EQ(iir_init_f32(nullptr, HIGH_PASS, 2, nullptr, buf.odd()), PRIM_ERR_NULL);
    EXPECT_EQ(iir_init_f32(&state, nullptr, 2, nullptr, buf.odd()), PRIM_ERR_NULL);
    EXPECT_EQ(iir_init_f32(&state, HIGH_PASS, 2, nullptr, nullptr), PRIM_ERR_NULL);
    // Two faults at once: the null check wins over the order check.
    EXPECT_EQ(iir_init_f32(nullptr, HIGH_PASS, -1, nullptr, buf.odd()), PRIM_ERR_NULL);
    EXPECT_EQ(iir_init_f32(&state, HIGH_PASS, -1, nullptr, buf.odd()), PRIM_ERR_ORDER);
    EXPECT_EQ(state, reinterpret_cast<IirState*>(0x1));
    for (unsigned char b : buf.bytes)
        ASSERT_EQ(b, 0xAB);
}

TEST(IirFilter, LayoutFitsTheReportedSize)
{
    for (std::int32_t order : {0, 1, 2, 5, 10}) {
        std::int32_t size = 0;
        ASSERT_EQ(iir_state_size_f32(order, &size), PRIM_OK);
        // Each start offset within a 16-byte block is tried, since the padding in front of the
        // record depends on it.
        for (int shift = 0; shift < 16; ++shift) {
            // Aligning the start takes up to 15 bytes and the shift up to 15 more, so 32 extra
            // bytes leave at least 2 filled with 0xCD behind the reported size.
            std::vector<unsigned char> raw(static_cast<std::size_t>(size) + 32, 0xCD);
            auto base = reinterpret_cast<std::uintptr_t>(raw.data());
            // Rounds up to a 16-byte boundary before adding the shift: a remainder of 5 adds 11,
            // and the outer modulo turns 16 into 0 when the base is already aligned.
            unsigned char* buffer = raw.data() + ((16 - base % 16) % 16) + shift;
            // order + 1 numerator taps are followed by order + 1 denominator taps; 0.5 throughout
            // keeps a0 away from zero, which init would refuse.
            std::vector<float> taps(2 * order + 2, 0.5f);
            IirState* state = nullptr;
            ASSERT_EQ(iir_init_f32(&state, taps.data(), order, nullptr, buffer), PRIM_OK);
            const auto at = reinterpret_cast<unsigned char*>(state);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(state) % 16, 0u);
            EXPECT_GE(at, buffer);
            EXPECT_LT(at - buffer, 16);
            EXPECT_EQ(state->tag, IIR_TAG_DIRECT);
            EXPECT_EQ(state->order, order);
            // The delay line, its zero guard included, ends inside the size.
            EXPECT_LE(at + state->delay_offset + 4 * (order + 1), buffer + size);
            // Room is required for one tap fewer than the caller passes in, and the delay line may
            // not overlap it.
            EXPECT_GE(state->delay_offset, state->taps_offset + 4 * (2 * order + 1));
            // Nothing past the reported size was touched.
            for (std::size_t i = (buffer - raw.data()) + static_cast<std::size_t>(size);
                 i < raw.size(); ++i)
                ASSERT_EQ(raw[i], 0xCD);
        }
    }
}

TEST(IirFilter, OrderZeroScalesByB0OverA0)
{
    IirBuffer buf;
    // b0 / a0 is 0.5. All products are exact in binary, so the results can be compared for
    // equality, and 7 samples give a length that is no multiple of 4.
    const float taps[2] = {2.0f, 4.0f};
    IirState* state = nullptr;
    ASSERT_EQ(iir_init_f32(&state, taps, 0, nullptr, buf.odd()), PRIM_OK);
    float x[7] = {1, -2, 3, 4, 5, 6, 0.5f};
    ASSERT_EQ(iir_filter_inplace_f32(x, 7, state), PRIM_OK);
    EXPECT_EQ(std::vector<float>(x, x + 7), (std::vector<float>{0.5f, -1, 1.5f, 2, 2.5f, 3, 0.25f}));
}

TEST(IirFilter, ZeroA0IsRefusedAfterTheLayout)
{
    IirBuffer buf;
    // Order 1, so the entries are b0, b1, a0, a1 and the zero is the divisor.
    const float taps[4] = {1.0f, 0.5f, 0.0f, 0.25f};
    const float delay[1] = {3.0f};
    IirState* state = nullptr;
    // Unlike the null and order errors, this one comes after the record is written: the pointer is
    // set, the tag is in place and the delay line is copied with its zero guard. A non-null state
    // therefore does not mean that init succeeded.
    EXPECT_EQ(iir_init_f32(&state, taps, 1, delay, buf.odd()), PRIM_ERR_DIVISOR);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->tag, IIR_TAG_DIRECT);
    const float* d = reinterpret_cast<const float*>(reinterpret_cast<unsigned char*>(state) +
                                                    state->delay_offset);
    EXPECT_EQ(d[0], 3.0f);
    EXPECT_EQ(d[1], 0.0f);
    // NaN compares unequal to zero, so a plain test for zero would let it through.
    const float nan_taps[4] = {1.0f, 0.5f, std::numeric_limits<float>::quiet_NaN(), 0.25f};
    EXPECT_EQ(iir_init_f32(&state, nan_taps, 1, nullptr, buf.odd()), PRIM_ERR_DIVISOR);
}

TEST(IirFilter, FilterChecksAndForeignTag)
{
    IirBuffer buf;
    IirState* state = nullptr;
    ASSERT_EQ(iir_init_f32(&state, HIGH_PASS, 2, nullptr, buf.odd()), PRIM_OK);
    float x[4] = {1, 2, 3, 4};
    EXPECT_EQ(iir_filter_inplace_f32(nullptr, 4, state), PRIM_ERR_NULL);
    EXPECT_EQ(iir_filter_inplace_f32(x, 4, nullptr), PRIM_ERR_NULL);
    // An empty block is an error and not a silent no-op.
    EXPECT_EQ(iir_filter_inplace_f32(x, 0, state), PRIM_ERR_SIZE);
    // Replaces the tag that init wrote; the filter must refuse the record and leave the samples
    // unchanged.
    state->tag = 0x49493033;
    EXPECT_EQ(iir_filter_inplace_f32(x, 4, state), PRIM_ERR_CONTEXT);
    EXPECT_EQ(std::vector<float>(x, x + 4), (std::vector<float>{1, 2, 3, 4}));
}

// Direct-form recursion in double: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
std::vector<double> reference_high_pass(const std::vector<float>& x)
{
    std::vector<double> y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The feedback signs are those of HIGH_PASS reversed, as a1 and a2 are subtracted:
        // -1.9330735 becomes + 1.9330735. No division is needed because a0 is 1.
        const double v = (0.9398058 * x[i] - 1.8795834 * x1 + 0.9398058 * x2 + 1.9330735 * y1 -
                          0.935892 * y2);
        // The older value has to move first; the other order would copy the new sample into both
        // places.
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = v;
        y[i] = v;
    }
    return y;
}

TEST(IirFilter, HighPassOnSpeechMatchesTheRecursion)
{
    IirBuffer buf;
    IirState* state = nullptr;
    ASSERT_EQ(iir_init_f32(&state, HIGH_PASS, 2, nullptr, buf.odd()), PRIM_OK);
    std::vector<float> x = speech_float(1.0);
    const std::vector<double> expected = reference_high_pass(x);
    // Frames of 80 as the decoder runs it, plus odd lengths for the tail path.
    std::size_t pos = 0;
    // The lengths add up to 320 samples through one state, so an error in the memory kept between
    // calls would show in the following block.
    for (std::int32_t n : {80, 80, 1, 79, 3, 77}) {
        ASSERT_EQ(iir_filter_inplace_f32(x.data() + pos, n, state), PRIM_OK);
        pos += static_cast<std::size_t>(n);
    }
    for (std::size_t i = 0; i < pos; ++i)
        ASSERT_NEAR(x[i], expected[i], 2e-3 + 1e-5 * std::fabs(expected[i])) << i;
}

TEST(IirFilter, SplitCallsKeepTheMemory)
{
    const std::vector<float> input = speech_float(0.02);
    IirBuffer one, two;
    const float delay[2] = {0.25f, -0.5f};
    IirState* a = nullptr;
    IirState* b = nullptr;
    ASSERT_EQ(iir_init_f32(&a, HIGH_PASS, 2, delay, one.odd()), PRIM_OK);
    ASSERT_EQ(iir_init_f32(&b, HIGH_PASS, 2, delay, two.odd()), PRIM_OK);
    // 81 samples are one full block of 80 plus a single one, the same split that the second state
    // is given below.
    std::vector<float> x(input.begin(), input.begin() + 81);
    std::vector<float> y = x;
    ASSERT_EQ(iir_filter_inplace_f32(x.data(), 81, a), PRIM_OK);
    ASSERT_EQ(iir_filter_inplace_f32(y.data(), 80, b), PRIM_OK);
    ASSERT_EQ(iir_filter_inplace_f32(y.data() + 80, 1, b), PRIM_OK);
    // Equality is exact, so where a block is cut may not change even the rounding.
    EXPECT_EQ(x, y);
    const auto delay_of = [](IirState* s) {
        return reinterpret_cast<const float*>(reinterpret_cast<unsigned char*>(s) + s->delay_offset);
    };
    // Compares the two delay values and the zero guard bit for bit, which would also tell 0.0 from
    // -0.0.
    EXPECT_EQ(std::memcmp(delay_of(a), delay_of(b), 3 * sizeof(float)), 0);
}

TEST(IirFilter, FirstOutputWithoutInitialDelay)
{
    IirBuffer buf;
    // a0 is 2, so the test fails if the taps are not divided by it: 3 / 2 * 4 = 6. The other taps
    // meet only zero memory on the first sample.
    const float taps[6] = {3.0f, 1.0f, 1.0f, 2.0f, 0.5f, 0.5f};
    IirState* state = nullptr;
    ASSERT_EQ(iir_init_f32(&state, taps, 2, nullptr, buf.odd()), PRIM_OK);
    float x[1] = {4.0f};
    ASSERT_EQ(iir_filter_inplace_f32(x, 1, state), PRIM_OK);
    EXPECT_EQ(x[0], 6.0f);  // b0/a0 * x
}

TEST(IirFilter, BiquadCascadeMatchesTheDirectForm)
{
    // One normalised section laid out by hand in the "II02" form.
    IirBuffer direct_buf;
    IirState* direct = nullptr;
    ASSERT_EQ(iir_init_f32(&direct, HIGH_PASS, 2, nullptr, direct_buf.odd()), PRIM_OK);

    // 48 bytes of head, 32 for five taps (20 bytes rounded up to 16-byte units) and 16 for the
    // delay line. The zero fill starts the filter from silence, as init does with no delay given.
    alignas(16) unsigned char raw[48 + 32 + 16] = {};
    auto* biquad = reinterpret_cast<IirState*>(raw);
    biquad->tag = IIR_TAG_BIQUAD;
    biquad->taps_offset = 48;
    biquad->delay_offset = 48 + 32;
    biquad->order = 2;
    float* t = reinterpret_cast<float*>(raw + 48);
    // A section holds b0, b1, b2, a1, a2 and omits a0, so its taps must already be divided by a0.
    // HIGH_PASS has a0 = 1, so its values can be used as they are.
    const float sec[5] = {0.9398058f, -1.8795834f, 0.9398058f, -1.9330735f, 0.935892f};
    std::memcpy(t, sec, sizeof sec);

    std::vector<float> x = speech_float(0.05);
    std::vector<float> y = x;
    const auto n = static_cast<std::int32_t>(x.size());
    ASSERT_EQ(iir_filter_inplace_f32(x.data(), n, direct), PRIM_OK);
    ASSERT_EQ(iir_filter_inplace_f32(y.data(), n, biquad), PRIM_OK);
    // The two forms may round differently, hence a tolerance here and not equality.
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(x[i], y[i], 1e-3 + 1e-5 * std::fabs(x[i])) << i;

    biquad->order = 0;  // no sections: silence
    ASSERT_EQ(iir_filter_inplace_f32(y.data(), 4, biquad), PRIM_OK);
    EXPECT_EQ(std::vector<float>(y.begin(), y.begin() + 4), std::vector<float>(4, 0.0f));
}

}  // namespace
