// Processor probes and floating-point control of the float library (x86-64).
// MXCSR and the x87 control word belong to the calling thread; a change lasts
// until it is changed again.
#pragma once

#include <cstdint>

#include "primitives/common/status.h"

// Filled by cpu_get_info: fourteen int32 words in this order.
struct ProcessorInfo {
    std::int32_t family;                 // leaf 1 EAX bits 8..11
    std::int32_t stepping;               // leaf 1 EAX bits 0..3
    std::int32_t model;                  // leaf 1 EAX bits 4..7
    std::int32_t type;                   // always 0
    std::int32_t feature_flags;          // leaf 1 EDX
    std::int32_t descriptors_low;        // leaf 2 EAX
    std::int32_t descriptors_high;       // leaf 2 EDX
    std::int32_t has_mmx;
    std::int32_t reserved;               // never written
    std::int32_t has_sse;
    std::int32_t has_sse2;
    std::int32_t has_several_logical;
    std::int32_t has_sse3;
    std::int32_t has_long_mode;
};
static_assert(sizeof(ProcessorInfo) == 56);

// Flush-to-zero (MXCSR bit 15). Enabling also masks underflow; `prev` (may be
// null) receives the previous underflow-mask bit as the register holds it,
// 0 or 0x800. Disabling with a saved word of 0 unmasks underflow again.
// PRIM_ERR_NO_SSE without CPUID or SSE.
PrimStatus set_flush_to_zero(int enable, std::int32_t* prev);
// Denormals-are-zero (MXCSR bit 6); PRIM_ERR_NO_SSE when unsupported.
PrimStatus set_denormals_are_zero(int enable);

int cpuid_available();
std::uint32_t cpu_max_leaf();
int cpu_has_tsc();
int cpu_has_mmx();
int cpu_has_sse();
int cpu_has_sse2();
int cpu_has_several_logical();
int cpu_has_sse3();
int cpu_has_long_mode();
void cpu_get_info(ProcessorInfo* info);
// 1 when the CPUID vendor identification is "GenuineIntel".
int cpu_is_vendor();
std::uint64_t read_tsc();
int cpu_has_daz();

std::uint32_t mxcsr_get();
std::uint32_t mxcsr_update(std::uint32_t value, std::uint32_t mask);
void mxcsr_load(std::uint32_t value);
std::uint32_t mxcsr_reset();
std::uint32_t mxcsr_set_rounding(std::uint32_t value);

std::uint16_t x87_control_get();
std::uint16_t x87_control_update(std::uint16_t value, std::uint16_t mask);
void x87_control_set_bits(std::uint16_t value, std::uint16_t mask);
void x87_control_load(std::uint16_t value);
std::uint16_t x87_status_get();
std::uint16_t x87_status_clear();

// The portable encodings map the x87 mask/flag bits to 0x10 invalid,
// 0x80000 denormal, 0x08 zero-divide, 0x04 overflow, 0x02 underflow,
// 0x01 precision; rounding to 0x000/0x100/0x200/0x300; precision to
// 0x20000 single, 0x10000 double, 0 extended; infinity control to 0x40000.
std::uint32_t fp_control_portable(std::uint32_t value, std::uint32_t mask);
std::uint32_t fp_status_portable();
std::uint32_t fp_status_clear_portable();

int f64_is_nan(double x);
int f64_is_finite(double x);
