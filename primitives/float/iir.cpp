/*
 * Runs recursive filters in place over float samples, keeping coefficients and delay line in one
 * caller-supplied block behind a small header. A caller asks for the block size, initialises the
 * block, then filters through the pointer that initialisation returns, since that pointer may lie
 * past the start of the buffer. The header's tag selects either a direct form of any order or a
 * cascade of second-order sections, and its byte offsets locate both arrays. The delay line
 * carries over from call to call, so consecutive blocks of a signal must be filtered in order.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "primitives/float/float_prims.h"

using ext = long double;

namespace {

constexpr std::int32_t HEADER_BYTES = 48;

// Bytes for 2 * order + 1 floats, rounded up to a multiple of 16. Order 2 needs 20 bytes and gets
// (16 + 19) & ~15 = 32.
std::int32_t taps_region(std::int32_t order)
{
    return (8 * order + 19) & ~15;
}

// Bytes for order + 1 floats, rounded up to 16; the extra float is the zero that direct_pair reads
// past the delay line. Order 2 needs 12 bytes and gets 16.
std::int32_t delay_region(std::int32_t order)
{
    return (4 * order + 19) & ~15;
}

float* at_offset(IirState* state, std::int32_t offset)
{
    return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(state) + offset);
}

// Transposed direct form II, one sample; y stays extended while it feeds the
// delay line.
template <typename Order>
float direct_one(const float* t, float* d, Order order, float xf)
{
    const ext x = xf;
    const ext y = static_cast<ext>(t[0]) * x + d[0];
    // Ascending j matters: each step reads d[j + 1] before the next step overwrites it. The
    // feedback taps start at t[order + 1], because the leading divisor is normalised to 1 and not
    // stored.
    for (std::int32_t j = 0; j + 1 < order; ++j)
        d[j] = static_cast<float>(d[j + 1] + static_cast<ext>(t[j + 1]) * x -
                                  static_cast<ext>(t[order + j + 1]) * y);
    d[order - 1] = static_cast<float>(static_cast<ext>(t[order]) * x -
                                      static_cast<ext>(t[2 * order]) * y);
    return static_cast<float>(y);
}

// Two samples from one reading of the delay line (order >= 2). The first
// output is not rounded before it enters the second; d[order] is the stored
// zero that the last pair term reads.
template <typename Order>
void direct_pair(const float* t, float* d, Order order, float* io)
{
    const ext x0 = io[0];
    const ext x1 = io[1];
    const ext y0 = static_cast<ext>(t[0]) * x0 + d[0];
    // This is d[0] as the first sample would have left it, plus t[0] * x1, with the intermediate
    // value never rounded to float. Two calls of direct_one do round it, so the low bits can
    // differ between the two routes.
    const ext y1 = static_cast<ext>(t[0]) * x1 + d[1] + static_cast<ext>(t[1]) * x0 -
                   static_cast<ext>(t[order + 1]) * y0;
    for (std::int32_t j = 0; j + 1 < order; ++j)
        d[j] = static_cast<float>(d[j + 2] + static_cast<ext>(t[j + 2]) * x0 -
                                  static_cast<ext>(t[order + j + 2]) * y0 +
                                  static_cast<ext>(t[j + 1]) * x1 -
                                  static_cast<ext>(t[order + j + 1]) * y1);
    d[order - 1] = static_cast<float>(static_cast<ext>(t[order]) * x1 -
                                      static_cast<ext>(t[2 * order]) * y1);
    io[0] = static_cast<float>(y0);
    io[1] = static_cast<float>(y1);
}

}  // namespace

// The 64 bytes beyond the two arrays hold the 48-byte header and up to 15 bytes lost to alignment.
// Order 2 gives 16 + 32 + 64 = 112.
PrimStatus iir_state_size_f32(std::int32_t order, std::int32_t* size)
{
    if (size == nullptr)
        return PRIM_ERR_NULL;
    if (order < 0)
        return PRIM_ERR_ORDER;
    // Sizes past the 32-bit range cannot be laid out; such orders are refused.
    if (order > (INT32_MAX - 128) / 12)
        return PRIM_ERR_SIZE;
    *size = delay_region(order) + taps_region(order) + 64;
    return PRIM_OK;
}

// taps holds order + 1 feedforward values followed by order + 1 feedback values, the first of
// which, a0, divides all the others. A null delay starts the filter from silence.
PrimStatus iir_init_f32(IirState** out, const float* taps, std::int32_t order, const float* delay,
                        void* buffer)
{
    if (taps == nullptr || out == nullptr || buffer == nullptr)
        return PRIM_ERR_NULL;
    if (order < 0)
        return PRIM_ERR_ORDER;
    if (order > (INT32_MAX - 128) / 12)
        return PRIM_ERR_SIZE;

    const auto raw = reinterpret_cast<std::uintptr_t>(buffer);
    // Rounds up to the next 16-byte boundary, so an address ending in 4 moves forward by 12 bytes.
    auto* state = reinterpret_cast<IirState*>((raw + 15) & ~static_cast<std::uintptr_t>(15));
    *out = state;
    std::memset(state, 0, sizeof(IirState));
    state->tag = IIR_TAG_DIRECT;
    state->taps_offset = HEADER_BYTES;
    state->delay_offset = HEADER_BYTES + taps_region(order);
    state->order = order;

    float* d = at_offset(state, state->delay_offset);
    if (order > 0) {
        if (delay != nullptr)
            copy_f32(delay, d, order);
        else
            zero_f32(d, order);
    }
    d[order] = 0.0f;

    // The header and delay line are already laid out when a0 is refused.
    const float a0 = taps[order + 1];
    // A refusal here comes after *out has been set, so a non-null *out does not prove success; the
    // return code must be checked.
    if (a0 == 0.0f || std::isnan(a0))
        return PRIM_ERR_DIVISOR;
    const ext g = 1.0L / static_cast<ext>(a0);
    float* t = at_offset(state, state->taps_offset);
    t[0] = static_cast<float>(taps[0] * g);
    for (std::int32_t i = 1; i <= order; ++i) {
        t[i] = static_cast<float>(taps[i] * g);
        // Skips a0 itself: for order 2, taps[4] and taps[5] become t[3] and t[4].
        t[order + i] = static_cast<float>(taps[order + 1 + i] * g);
    }
    return PRIM_OK;
}

PrimStatus iir_filter_inplace_f32(float* samples, std::int32_t n, IirState* state)
{
    if (state == nullptr || samples == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    if (state->tag != IIR_TAG_DIRECT && state->tag != IIR_TAG_BIQUAD)
        return PRIM_ERR_CONTEXT;

    const float* t = at_offset(state, state->taps_offset);
    float* d = at_offset(state, state->delay_offset);
    const std::int32_t order = state->order;

    // In this layout order counts two per section, and each section owns five coefficients and two
    // delay values.
    if (state->tag == IIR_TAG_BIQUAD) {
        const std::int32_t sections = order > 0 ? order / 2 : 0;
        if (order <= 0) {
            for (std::int32_t i = 0; i < n; ++i)
                samples[i] = 0.0f;
            return PRIM_OK;
        }
        for (std::int32_t i = 0; i < n; ++i) {
            ext x = samples[i];
            for (std::int32_t s = 0; s < sections; ++s) {
                const float* c = t + 5 * s;
                float* m = d + 2 * s;
                const ext y = c[0] * x + m[0];
                m[0] = static_cast<float>(c[1] * x + m[1] - c[3] * y);
                m[1] = static_cast<float>(c[2] * x - c[4] * y);
                // Each section's output is rounded to float before it feeds the next one, while
                // the section's own delay update uses the unrounded y.
                x = static_cast<float>(y);
            }
            samples[i] = static_cast<float>(x);
        }
        return PRIM_OK;
    }

    if (order == 0) {
        for (std::int32_t i = 0; i < n; ++i)
            samples[i] = static_cast<float>(static_cast<ext>(t[0]) * samples[i]);
        return PRIM_OK;
    }
    std::int32_t i = 0;
    if (order == 2) {
        // The codec's second-order high-pass, with the order known to the compiler.
        constexpr std::integral_constant<std::int32_t, 2> two;
        for (; i + 1 < n; i += 2)
            direct_pair(t, d, two, samples + i);
        if (i < n)
            samples[i] = direct_one(t, d, two, samples[i]);
        return PRIM_OK;
    }
    // Pairs need d[1] to be a real delay value, so order 1 goes through the single-sample loop
    // below, which also takes the last sample of an odd n.
    if (order > 1) {
        for (; i + 1 < n; i += 2)
            direct_pair(t, d, order, samples + i);
    }
    for (; i < n; ++i)
        samples[i] = direct_one(t, d, order, samples[i]);
    return PRIM_OK;
}
