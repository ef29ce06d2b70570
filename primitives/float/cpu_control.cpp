/*
 * Reads CPUID feature bits, and reads and changes the two floating-point control registers of
 * x86-64, MXCSR for SSE and the x87 control word. Changes are read-modify-write: the current
 * register is read, selected bits are merged in, and the result is loaded. Most updaters return
 * the value from before, so a caller can restore it later through the matching load function. The
 * portable x87 functions translate the register layout to a separate encoding and back around the
 * same read and load. Two helpers at the end classify doubles by their bits.
 */
#include "primitives/float/cpu_control.h"

#include <cpuid.h>
#include <x86intrin.h>
#include <xmmintrin.h>

#include <cstring>

namespace {

struct CpuidRegs {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// __cpuid does not load ECX, so this suits leaves whose result does not depend on a subleaf.
CpuidRegs cpuid(std::uint32_t leaf)
{
    CpuidRegs r;
    __cpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

int bit(std::uint32_t word, int n)
{
    return static_cast<int>((word >> n) & 1u);
}

constexpr std::uint32_t MXCSR_FTZ = 0x8000;
constexpr std::uint32_t MXCSR_DAZ = 0x40;
constexpr std::uint32_t MXCSR_MASKS = 0x1F80;
constexpr std::uint32_t MXCSR_UNDERFLOW_MASK = 0x800;
constexpr std::uint32_t MXCSR_ROUNDING = 0x6000;

// x87 exception bits 0..5 and their portable values, in bit order.
constexpr std::uint32_t PORTABLE_FLAG[6] = {0x10, 0x80000, 0x08, 0x04, 0x02, 0x01};

// Serves both control and status words, since exception masks and flags share bits 0..5 in the
// same order. Higher bits are ignored: 0x037F gives 0x8001F.
std::uint32_t portable_flags(std::uint16_t word)
{
    std::uint32_t p = 0;
    for (int b = 0; b < 6; ++b)
        if (word & (1u << b))
            p |= PORTABLE_FLAG[b];
    return p;
}

std::uint32_t control_to_portable(std::uint16_t cw)
{
    std::uint32_t p = portable_flags(cw);
    p |= static_cast<std::uint32_t>(cw & 0xC00) >> 2;  // rounding 0x400.. -> 0x100..
    switch (cw & 0x300) {
    case 0x000: p |= 0x20000; break;
    case 0x200: p |= 0x10000; break;
    default: break;  // extended, and the reserved 0x100, map to 0
    }
    if (cw & 0x1000)
        p |= 0x40000;
    return p;
}

// Bits the portable encoding does not carry (the reserved ones) are kept from
// the current word.
std::uint16_t portable_to_control(std::uint32_t p, std::uint16_t current)
{
    // 0x1F3F covers the fields rebuilt below: exception masks, precision, rounding and infinity
    // control.
    std::uint32_t cw = current & ~0x1F3Fu;
    for (int b = 0; b < 6; ++b)
        if (p & PORTABLE_FLAG[b])
            cw |= 1u << b;
    cw |= (p & 0x300) << 2;
    switch (p & 0x30000) {
    case 0x10000: cw |= 0x200; break;
    case 0x00000: cw |= 0x300; break;
    default: break;  // single, and 0x30000, give precision bits 0
    }
    if (p & 0x40000)
        cw |= 0x1000;
    return static_cast<std::uint16_t>(cw);
}

}  // namespace

int cpuid_available()
{
    // CPUID exists when the ID flag (bit 21) of EFLAGS can be toggled. Always
    // true on x86-64; kept so the SSE controls follow one rule everywhere.
    // The stack pointer is moved past the red zone before pushing.
    std::uint64_t before = 0, after = 0;
    // Both operands are registers because rsp moves inside the block, which would misplace a
    // stack-relative operand. The last push and popfq put the original flags back.
    asm volatile("add $-128, %%rsp\n\t"
                 "pushfq\n\t"
                 "pop %0\n\t"
                 "mov %0, %1\n\t"
                 "xor $0x200000, %1\n\t"
                 "push %1\n\t"
                 "popfq\n\t"
                 "pushfq\n\t"
                 "pop %1\n\t"
                 "push %0\n\t"
                 "popfq\n\t"
                 "sub $-128, %%rsp"
                 : "=&r"(before), "=&r"(after)
                 :
                 : "cc", "memory");
    return ((before ^ after) & 0x200000u) != 0 ? 1 : 0;
}

std::uint32_t cpu_max_leaf()
{
    return cpuid(0).eax;
}

int cpu_has_tsc()
{
    return bit(cpuid(1).edx, 4);
}

int cpu_has_mmx()
{
    return bit(cpuid(1).edx, 23);
}

int cpu_has_sse()
{
    return bit(cpuid(1).edx, 25);
}

int cpu_has_sse2()
{
    return bit(cpuid(1).edx, 26);
}

int cpu_has_several_logical()
{
    const CpuidRegs r = cpuid(1);
    return (bit(r.edx, 28) && ((r.ebx >> 16) & 0xFF) > 1) ? 1 : 0;
}

int cpu_has_sse3()
{
    return bit(cpuid(1).ecx, 0);
}

int cpu_has_long_mode()
{
    // The highest extended leaf is asked for first, because a leaf beyond the maximum returns
    // unrelated data.
    if (cpuid(0x80000000u).eax < 0x80000001u)
        return 0;
    return bit(cpuid(0x80000001u).edx, 29);
}

void cpu_get_info(ProcessorInfo* info)
{
    if (info == nullptr)
        return;
    const CpuidRegs l1 = cpuid(1);
    const CpuidRegs l2 = cpuid(2);
    // These are the base fields, without the extended family and model: EAX 0x000906EA gives
    // family 6, model 14, stepping 10.
    info->family = static_cast<std::int32_t>((l1.eax >> 8) & 0xF);
    info->stepping = static_cast<std::int32_t>(l1.eax & 0xF);
    info->model = static_cast<std::int32_t>((l1.eax >> 4) & 0xF);
    info->type = 0;
    info->feature_flags = static_cast<std::int32_t>(l1.edx);
    info->descriptors_low = static_cast<std::int32_t>(l2.eax);
    info->descriptors_high = static_cast<std::int32_t>(l2.edx);
    info->has_mmx = bit(l1.edx, 23);
    info->has_sse = bit(l1.edx, 25);
    info->has_sse2 = bit(l1.edx, 26);
    info->has_several_logical = (bit(l1.edx, 28) && ((l1.ebx >> 16) & 0xFF) > 1) ? 1 : 0;
    info->has_sse3 = bit(l1.ecx, 0);
    info->has_long_mode = cpu_has_long_mode();
}

int cpu_is_vendor()
{
    const CpuidRegs r = cpuid(0);
    char id[12];
    // The vendor string is spread over the registers in the order EBX, EDX, ECX.
    std::memcpy(id, &r.ebx, 4);
    std::memcpy(id + 4, &r.edx, 4);
    std::memcpy(id + 8, &r.ecx, 4);
    return std::memcmp(id, "GenuineIntel", 12) == 0 ? 1 : 0;
}

// RDTSC does not serialize, so neighbouring instructions may execute across the reading.
std::uint64_t read_tsc()
{
    return __rdtsc();
}

int cpu_has_daz()
{
    // MXCSR_MASK sits at byte 28 of the FXSAVE image; zero there means the
    // processor predates the field (and has no DAZ).
    alignas(16) unsigned char image[512];
    std::memset(image, 0, sizeof image);
    // FXSAVE needs a 512-byte operand aligned to 16 and leaves the floating-point state unchanged.
    asm volatile("fxsave %0" : "=m"(image));
    std::uint32_t mask = 0;
    std::memcpy(&mask, image + 28, 4);
    return (mask != 0 && (mask & MXCSR_DAZ) != 0) ? 1 : 0;
}

std::uint32_t mxcsr_get()
{
    return _mm_getcsr();
}

// Bits set in mask come from value, the rest stay: 0x1F80 updated with value 0x2000 and mask
// 0x6000 becomes 0x3F80.
std::uint32_t mxcsr_update(std::uint32_t value, std::uint32_t mask)
{
    const std::uint32_t old = _mm_getcsr();
    _mm_setcsr((value & mask) | (old & ~mask));
    return old;
}

// Setting a reserved MXCSR bit raises a general-protection fault.
void mxcsr_load(std::uint32_t value)
{
    _mm_setcsr(value);
}

std::uint32_t mxcsr_reset()
{
    const std::uint32_t old = _mm_getcsr();
    // All exceptions masked, round to nearest, flush-to-zero and denormals-are-zero off, sticky
    // flags cleared.
    _mm_setcsr(0x1F80);
    return old;
}

// value must already be in place in bits 13..14; it is merged without being masked.
std::uint32_t mxcsr_set_rounding(std::uint32_t value)
{
    const std::uint32_t old = _mm_getcsr();
    if ((old & MXCSR_ROUNDING) != value)
        _mm_setcsr((old & ~MXCSR_ROUNDING) | value);
    return old;
}

PrimStatus set_flush_to_zero(int enable, std::int32_t* prev)
{
    // Neither test can fail on x86-64; the path stays for the rule's sake.
    if (cpuid_available() == 0 || cpu_has_sse() == 0)
        return PRIM_ERR_NO_SSE;
    const std::uint32_t old = _mm_getcsr();
    // prev is an output here and an input when disabling. From 0x1780, enabling loads 0x9F80 and
    // stores 0; disabling with that 0 returns to 0x1780.
    if (enable != 0) {
        std::uint32_t csr = old | MXCSR_FTZ;
        csr = (csr & ~MXCSR_MASKS) | ((old & MXCSR_MASKS) | MXCSR_UNDERFLOW_MASK);
        _mm_setcsr(csr);
        if (prev != nullptr)
            *prev = static_cast<std::int32_t>(old & MXCSR_UNDERFLOW_MASK);
    } else {
        std::uint32_t csr = old & ~MXCSR_FTZ;
        // 0x1780 is the mask field without underflow. A null prev or a nonzero word leaves the
        // underflow mask as it stands.
        if (prev != nullptr && *prev == 0)
            csr = (csr & ~MXCSR_MASKS) | (csr & 0x1780);
        _mm_setcsr(csr);
    }
    return PRIM_OK;
}

PrimStatus set_denormals_are_zero(int enable)
{
    // The order matters: cpu_has_daz executes FXSAVE, so it runs after the feature tests. Without
    // DAZ support, bit 6 is reserved and setting it would fault.
    if (cpuid_available() == 0 || cpu_has_sse() == 0 || cpu_has_daz() == 0)
        return PRIM_ERR_NO_SSE;
    const std::uint32_t old = _mm_getcsr();
    _mm_setcsr(enable != 0 ? (old | MXCSR_DAZ) : (old & ~MXCSR_DAZ));
    return PRIM_OK;
}

std::uint16_t x87_control_get()
{
    std::uint16_t cw = 0;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

void x87_control_load(std::uint16_t value)
{
    // Unmasking an exception whose status flag is already set makes a later waiting x87
    // instruction raise it; x87_status_clear drops such flags.
    asm volatile("fldcw %0" : : "m"(value));
}

std::uint16_t x87_control_update(std::uint16_t value, std::uint16_t mask)
{
    const std::uint16_t old = x87_control_get();
    x87_control_load(static_cast<std::uint16_t>((value & mask) | (old & ~mask)));
    return old;
}

// value must lie within mask, as it is merged unmasked. The load is skipped when the field already
// matches.
void x87_control_set_bits(std::uint16_t value, std::uint16_t mask)
{
    const std::uint16_t cw = x87_control_get();
    if ((cw & mask) != value)
        x87_control_load(static_cast<std::uint16_t>((cw & ~mask) | value));
}

std::uint16_t x87_status_get()
{
    std::uint16_t sw = 0;
    asm volatile("fnstsw %0" : "=m"(sw));
    return sw;
}

std::uint16_t x87_status_clear()
{
    // Read before FNCLEX, which erases the exception flags.
    const std::uint16_t sw = x87_status_get();
    asm volatile("fnclex" : : : "memory");
    return sw;
}

std::uint32_t fp_control_portable(std::uint32_t value, std::uint32_t mask)
{
    const std::uint16_t cw = x87_control_get();
    // With control word 0x037F, value 0x10000 and mask 0x30000, next is 0x9001F and 0x027F is
    // loaded. The result is this merged value, not a fresh reading of the register.
    const std::uint32_t next = (value & mask) | (control_to_portable(cw) & ~mask);
    x87_control_load(portable_to_control(next, cw));
    return next;
}

std::uint32_t fp_status_portable()
{
    std::uint16_t sw = 0;
    // FSTSW, unlike FNSTSW, first lets pending unmasked exceptions be raised.
    asm volatile("fstsw %0" : "=m"(sw));
    return portable_flags(sw);
}

std::uint32_t fp_status_clear_portable()
{
    const std::uint32_t p = portable_flags(x87_status_get());
    asm volatile("fnclex" : : : "memory");
    return p;
}

int f64_is_nan(double x)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    // Keeps the eleven exponent bits and the top fraction bit, dropping the sign. 0x7FF8 is thus a
    // quiet NaN.
    const std::uint32_t top = static_cast<std::uint32_t>(bits >> 48) & 0x7FF8u;
    if (top == 0x7FF8u)
        return 1;
    // With the quiet bit clear, a nonzero remaining fraction means a signalling NaN and a zero one
    // means infinity.
    if (top == 0x7FF0u && (bits & 0x0007FFFFFFFFFFFFull) != 0)
        return 1;
    return 0;
}

int f64_is_finite(double x)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    // An exponent of all ones marks infinity or NaN; zeros and subnormals count as finite.
    return ((bits >> 52) & 0x7FF) == 0x7FF ? 0 : 1;
}
