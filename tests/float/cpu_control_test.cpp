/*
 * Checks the routines that probe the CPU, read and change the SSE and x87 control state, classify
 * doubles and hand out 32-byte aligned blocks. The processor tests share one fixture, which saves
 * both control words before a test and puts them back after it, because that state belongs to the
 * thread and would carry over into later tests. They load a known word first, then compare exact
 * register values, and in places do real arithmetic to see the effect. The remaining tests need no
 * fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "primitives/float/float_prims.h"

namespace {

// Every test here changes processor state; the fixture puts it back.
class ProcessorControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_mxcsr_ = mxcsr_get();
        saved_cw_ = x87_control_get();
    }
    void TearDown() override
    {
        // This runs even when an ASSERT ends a test early. The x87 status flags are sticky and
        // were not saved, so they are cleared rather than restored.
        mxcsr_load(saved_mxcsr_);
        x87_control_load(saved_cw_);
        x87_status_clear();
    }
    std::uint32_t saved_mxcsr_ = 0;
    std::uint16_t saved_cw_ = 0;
};

float tiny_product()
{
    // Volatile operands keep the product from being folded at compile time, so it is rounded under
    // the MXCSR in force at the call.
    volatile float a = 1e-20f;
    volatile float b = 1e-20f;
    return a * b;  // 1e-40 is subnormal
}

TEST_F(ProcessorControl, ProbesReportWhatEveryX86_64Has)
{
    // No CPUID or no SSE cannot occur on this architecture.
    EXPECT_EQ(cpuid_available(), 1);
    EXPECT_EQ(cpu_has_sse(), 1);
    EXPECT_EQ(cpu_has_sse2(), 1);
    EXPECT_EQ(cpu_has_mmx(), 1);
    EXPECT_EQ(cpu_has_long_mode(), 1);
    EXPECT_GE(cpu_max_leaf(), 1u);

    ProcessorInfo info;
    // The fill pattern makes a word that the call does not write recognisable.
    std::memset(&info, 0x5A, sizeof info);
    cpu_get_info(&info);
    EXPECT_EQ(info.type, 0);
    EXPECT_EQ(info.has_sse, cpu_has_sse());
    EXPECT_EQ(info.has_sse2, cpu_has_sse2());
    EXPECT_EQ(info.has_sse3, cpu_has_sse3());
    // Bit 23 of the CPUID feature flags in EDX is MMX.
    EXPECT_EQ(info.has_mmx, (info.feature_flags >> 23) & 1);
    EXPECT_EQ(info.has_several_logical, cpu_has_several_logical());
    EXPECT_EQ(info.has_long_mode, 1);
    EXPECT_EQ(info.reserved, 0x5A5A5A5A);  // the one word it leaves alone

    const std::uint64_t t0 = read_tsc();
    const std::uint64_t t1 = read_tsc();
    EXPECT_GE(t1, t0);
}

TEST_F(ProcessorControl, FlushToZeroSavesAndRestoresTheUnderflowMask)
{
    // 0x1F80 masks all six exceptions; without 0x800 it is 0x1780. Flushing needs underflow
    // masked, as an unmasked underflow traps instead of giving zero.
    mxcsr_load(0x1F80 & ~0x800u);  // underflow unmasked
    std::int32_t saved = -1;
    ASSERT_EQ(set_flush_to_zero(1, &saved), PRIM_OK);
    EXPECT_EQ(saved, 0);
    // 0x8000 is flush-to-zero and 0x800 the underflow mask; both must be on before the product
    // below.
    EXPECT_EQ(mxcsr_get() & 0x8800u, 0x8800u);
    EXPECT_EQ(tiny_product(), 0.0f);

    ASSERT_EQ(set_flush_to_zero(0, &saved), PRIM_OK);
    EXPECT_EQ(mxcsr_get() & 0x8000u, 0u);
    // No product is tried from here on, since a subnormal result would now trap.
    EXPECT_EQ(mxcsr_get() & 0x800u, 0u);  // unmasked again
    EXPECT_EQ(mxcsr_get() & 0x1780u, 0x1780u);
}

TEST_F(ProcessorControl, FlushToZeroKeepsAMaskThatWasAlreadySet)
{
    mxcsr_load(0x1F80);
    std::int32_t saved = -1;
    ASSERT_EQ(set_flush_to_zero(1, &saved), PRIM_OK);
    // The saved word holds just the mask bit, 0x800 or 0, and turning the mode off puts that bit
    // back.
    EXPECT_EQ(saved, 0x800);
    ASSERT_EQ(set_flush_to_zero(0, &saved), PRIM_OK);
    EXPECT_EQ(mxcsr_get() & 0x8000u, 0u);
    EXPECT_EQ(mxcsr_get() & 0x800u, 0x800u);
    EXPECT_NE(tiny_product(), 0.0f);
}

TEST_F(ProcessorControl, FlushToZeroWithoutSavedWord)
{
    mxcsr_load(0x1F80 & ~0x800u);
    ASSERT_EQ(set_flush_to_zero(1, nullptr), PRIM_OK);
    EXPECT_EQ(mxcsr_get(), 0x9F80u);
    ASSERT_EQ(set_flush_to_zero(0, nullptr), PRIM_OK);
    EXPECT_EQ(mxcsr_get(), 0x1F80u);  // without a saved word the mask stays
}

TEST_F(ProcessorControl, MxcsrRoutines)
{
    mxcsr_load(0x1F80 | 0x8000);
    EXPECT_EQ(mxcsr_reset(), 0x9F80u);
    EXPECT_EQ(mxcsr_get(), 0x1F80u);

    // The arguments are value, then mask, and the old word is returned: 0x1F80 with 0x6000 put in
    // gives 0x7F80.
    EXPECT_EQ(mxcsr_update(0x6040, 0x6000), 0x1F80u);
    EXPECT_EQ(mxcsr_get(), 0x7F80u);  // bit 6 was outside the mask

    // The rounding field is replaced, not ORed: 0x6000 gives way to 0x2000, so 0x7F80 becomes
    // 0x3F80.
    EXPECT_EQ(mxcsr_set_rounding(0x2000), 0x7F80u);
    EXPECT_EQ(mxcsr_get(), 0x3F80u);

    // Setting the denormals-are-zero bit on a CPU without it faults, so there the call must
    // refuse.
    if (cpu_has_daz() != 0) {
        ASSERT_EQ(set_denormals_are_zero(1), PRIM_OK);
        EXPECT_EQ(mxcsr_get() & 0x40u, 0x40u);
        ASSERT_EQ(set_denormals_are_zero(0), PRIM_OK);
        EXPECT_EQ(mxcsr_get() & 0x40u, 0u);
    } else {
        EXPECT_EQ(set_denormals_are_zero(1), PRIM_ERR_NO_SSE);
    }
}

TEST_F(ProcessorControl, X87ControlWordRoutines)
{
    x87_control_load(0x037F);  // extended precision, nearest, all masked
    EXPECT_EQ(x87_control_get(), 0x037F);
    EXPECT_EQ(x87_control_update(0x0C00, 0x0C00), 0x037F);
    EXPECT_EQ(x87_control_get(), 0x0F7F);
    x87_control_set_bits(0x0000, 0x0C00);
    EXPECT_EQ(x87_control_get(), 0x037F);

    // 0x037F: every mask (0x8001F), nearest (0), extended precision (0).
    EXPECT_EQ(fp_control_portable(0, 0), 0x8001Fu);
    // Rounding down, double precision, zero-divide unmasked.
    EXPECT_EQ(fp_control_portable(0x10100, 0x30308), 0x90117u);
    // From 0x037F: rounding down sets 0x0400, double precision turns 0x0300 into 0x0200, and
    // unmasking zero-divide drops 0x04.
    EXPECT_EQ(x87_control_get(), 0x067B);
    // Portable precision 0x30000 means single.
    fp_control_portable(0x30000, 0x30000);
    EXPECT_EQ(x87_control_get() & 0x300, 0);
}

TEST_F(ProcessorControl, X87StatusFlagsAndPortableStatus)
{
    x87_status_clear();
    volatile long double one = 1.0L;
    volatile long double zero = 0.0L;
    // Long double puts the division on the x87 unit, whose status word is read next. Zero-divide
    // is 0x04 there but 0x08 in the portable layout.
    volatile long double q = one / zero;  // raises zero-divide (masked)
    (void)q;
    EXPECT_NE(x87_status_get() & 0x04, 0);
    EXPECT_NE(fp_status_portable() & 0x08u, 0u);
    // The clearing call returns the flags as they were before it cleared them.
    EXPECT_NE(fp_status_clear_portable() & 0x08u, 0u);
    EXPECT_EQ(x87_status_get() & 0x3F, 0);
}

TEST(DoubleClassification, NanAndFinite)
{
    struct Case {
        double x;
        int nan;
        int finite;
    };
    // Infinities answer 0 to both questions, so neither result can be derived from the other.
    const Case cases[] = {
        {0.0, 0, 1},
        {-1.5, 0, 1},
        {std::numeric_limits<double>::denorm_min(), 0, 1},
        {std::numeric_limits<double>::max(), 0, 1},
        {std::numeric_limits<double>::infinity(), 0, 0},
        {-std::numeric_limits<double>::infinity(), 0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 1, 0},
        {-std::numeric_limits<double>::quiet_NaN(), 1, 0},
        {std::numeric_limits<double>::signaling_NaN(), 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f64_is_nan(c.x), c.nan) << c.x;
        EXPECT_EQ(f64_is_finite(c.x), c.finite) << c.x;
    }
}

TEST(AlignedBlocks, ByteBlocksKeepTheHeapAddressBelowThem)
{
    EXPECT_EQ(aligned_alloc32(0), nullptr);
    EXPECT_EQ(aligned_alloc32(-1), nullptr);
    for (std::ptrdiff_t size : {1, 31, 32, 33, 4096}) {
        auto* p = static_cast<unsigned char*>(aligned_alloc32(size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 32, 0u);
        void* raw = nullptr;
        std::memcpy(&raw, p - sizeof(void*), sizeof raw);
        const auto gap = reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(raw);
        // The gap must hold the stored pointer yet waste less than one alignment step. With 8-byte
        // pointers it lies in 8..39: a heap address 16 past a multiple of 32 gives 16, one on a
        // multiple gives 32.
        EXPECT_GE(gap, sizeof(void*));
        EXPECT_LT(gap, 32 + sizeof(void*));
        std::memset(p, 0xEE, static_cast<std::size_t>(size));
        aligned_free(p);
    }
}

TEST(AlignedFloatBlocks, AlignedAndRefusedForBadCounts)
{
    EXPECT_EQ(aligned_alloc_f32(0), nullptr);
    EXPECT_EQ(aligned_alloc_f32(-1), nullptr);
    // This count is positive, but its size in bytes, 4 * (2^31 - 1), does not fit in 32 bits.
    EXPECT_EQ(aligned_alloc_f32(INT32_MAX), nullptr);
    for (std::int32_t n : {1, 7, 80, 1000}) {
        float* p = aligned_alloc_f32(n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 32, 0u);
        for (std::int32_t i = 0; i < n; ++i)
            p[i] = static_cast<float>(i);  // the whole block is usable
        aligned_free(p);
    }
    // There is no result to compare; the call has only to return.
    aligned_free(nullptr);
}

}  // namespace
