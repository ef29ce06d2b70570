// The one place where the SILK decoder chooses the vector bodies of its
// fixed-point filters (the encoder's quantiser shares them), and of the
// encoder's plain quantiser, which runs the same synthesis.
//
// Each entry has a scalar body (synthesis.cpp) and, on x86, an SSE2 body
// (synthesis_sse2.cpp) that gives the same words for every argument: the sums
// wrap modulo 2^32 in both, so the order of their terms does not matter, and
// every product is formed exactly.  SILK_FIXED_BODIES is filled once, at
// compile time: SSE2 on x86-64, where it is always present, the scalar bodies
// elsewhere.
#pragma once

#include <cstdint>

// One subframe of the plain noise-shaping quantiser (noise_shaping_quantiser.cpp):
// its taps and parameters, and the memories it reads and extends.
struct SilkNsqSubframe {
    const std::int32_t* x_sc;     // the subframe's input, scaled by its inverse gain
    const std::int16_t* a_q12;    // order prediction taps
    const std::int16_t* b_q14;    // five LTP taps, read when voiced
    const std::int16_t* ar_q13;   // shaping_order (even) shaping taps
    std::int32_t length;          // at most 120
    std::int32_t order;           // at most 16
    std::int32_t shaping_order;   // even, at most 16
    std::int32_t voiced;
    std::int32_t lag;             // harmonic shaping when above 0; LTP lag when voiced
    std::int32_t harm_packed;     // harmonic shaping gain, halves as silk_nsq_harmonic_packed makes them
    std::int32_t tilt_q14;
    std::int32_t lf_q14;          // AR part in the upper 16 bits, MA part in the lower
    std::int32_t gain_q16;
    std::int32_t offset_q10;
    std::int32_t lambda_q10;
    std::int32_t seed;            // in and out
    std::int32_t lf_state_q12;    // in and out
    std::int32_t* lpc_q14;        // [-31, 0] past outputs, newest last; [1 + i] receives output i
    std::int32_t* ar_state_q14;   // the shaping memory, newest first, [0, shaping_order) moved along
    std::int32_t* shaping_q10;    // shaping history: [-lag - 1, 0) read, [i] receives sample i
    std::int32_t* ltp_q16;        // LTP memory: [-lag - 2, 0) read when voiced, [i] receives sample i
    std::int8_t* pulses;
    std::int16_t* out;
};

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
    void (*nsq_subframe)(SilkNsqSubframe* s);
};

void silk_short_term_scalar(std::int32_t* memory, const std::int16_t* a_q12, const std::int32_t* residual,
                            std::int32_t* sig_q10, std::int32_t length, std::int32_t order);
void silk_ma_filter_scalar(const std::int16_t* in, const std::int16_t* coef_q12, std::int32_t* state,
                           std::int16_t* out, std::int32_t length, std::int32_t order);
void silk_nsq_subframe_scalar(SilkNsqSubframe* s);
#if defined(__SSE2__)
void silk_short_term_sse2(std::int32_t* memory, const std::int16_t* a_q12, const std::int32_t* residual,
                          std::int32_t* sig_q10, std::int32_t length, std::int32_t order);
void silk_ma_filter_sse2(const std::int16_t* in, const std::int16_t* coef_q12, std::int32_t* state,
                         std::int16_t* out, std::int32_t length, std::int32_t order);
void silk_nsq_subframe_sse2(SilkNsqSubframe* s);
#endif

// Calls f(name, a.entry, b.entry) for every entry, so a test can run the
// bodies of two tables on the same data.
template <class F>
constexpr void for_each_silk_fixed_body(const SilkFixedBodies& a, const SilkFixedBodies& b, F&& f) {
    f("short_term", a.short_term, b.short_term);
    f("ma_filter", a.ma_filter, b.ma_filter);
    f("nsq_subframe", a.nsq_subframe, b.nsq_subframe);
}

// The scalar bodies, the reference the others are tested against.
extern const SilkFixedBodies SILK_FIXED_SCALAR_BODIES;
// The bodies the codec calls.
extern const SilkFixedBodies SILK_FIXED_BODIES;
