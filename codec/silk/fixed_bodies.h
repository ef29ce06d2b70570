// The one place where the SILK decoder chooses the vector bodies of its
// fixed-point filters (the encoder's quantiser shares them).
//
// Each entry has a scalar body (synthesis.cpp) and, on x86, an SSE2 body
// (synthesis_sse2.cpp) that gives the same words for every argument: the sums
// wrap modulo 2^32 in both, so the order of their terms does not matter, and
// every product is formed exactly.  SILK_FIXED_BODIES is filled once, at
// compile time: SSE2 on x86-64, where it is always present, the scalar bodies
// elsewhere.
#pragma once

#include <cstdint>

struct SilkFixedBodies {
    // Short-term synthesis of `length` samples (at most 120) of order 10 or
    // 16: memory[0, 16) holds the last 16 outputs (Q14, oldest first) and
    // memory[16 + i] receives output i; sig_q10[i] = residual[i] + the sum of
    // the order products of the outputs before it with a (Q12), each taken
    // as (memory x a) >> 16, and memory[16 + i] = sig_q10[i] << 4.
    void (*short_term)(std::int32_t* memory, const std::int16_t* a_q12, const std::int32_t* residual,
                       std::int32_t* sig_q10, std::int32_t length, std::int32_t order);
    // Moving-average (prediction error) filter of an even order up to 16:
    // out[n] = the 16-bit saturation of (in[n] x 4096 - the sum of
    // in[n - 1 - d] x coef[d]) >> 12 with rounding, where inputs before the
    // first come from `state` (the transposed form's memory), which is left
    // as the filter leaves it.
    void (*ma_filter)(const std::int16_t* in, const std::int16_t* coef_q12, std::int32_t* state, std::int16_t* out,
                      std::int32_t length, std::int32_t order);
};

void silk_short_term_scalar(std::int32_t* memory, const std::int16_t* a_q12, const std::int32_t* residual,
                            std::int32_t* sig_q10, std::int32_t length, std::int32_t order);
void silk_ma_filter_scalar(const std::int16_t* in, const std::int16_t* coef_q12, std::int32_t* state,
                           std::int16_t* out, std::int32_t length, std::int32_t order);
#if defined(__SSE2__)
void silk_short_term_sse2(std::int32_t* memory, const std::int16_t* a_q12, const std::int32_t* residual,
                          std::int32_t* sig_q10, std::int32_t length, std::int32_t order);
void silk_ma_filter_sse2(const std::int16_t* in, const std::int16_t* coef_q12, std::int32_t* state,
                         std::int16_t* out, std::int32_t length, std::int32_t order);
#endif

// Calls f(name, a.entry, b.entry) for every entry, so a test can run the
// bodies of two tables on the same data.
template <class F>
constexpr void for_each_silk_fixed_body(const SilkFixedBodies& a, const SilkFixedBodies& b, F&& f) {
    f("short_term", a.short_term, b.short_term);
    f("ma_filter", a.ma_filter, b.ma_filter);
}

// The scalar bodies, the reference the others are tested against.
extern const SilkFixedBodies SILK_FIXED_SCALAR_BODIES;
// The bodies the codec calls.
extern const SilkFixedBodies SILK_FIXED_BODIES;
