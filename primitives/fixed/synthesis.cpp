// LPC filter family: all-pole synthesis 1/A(z), FIR residual A(z), the
// 40-sample pole-zero filter, the synthesis impulse response and the
// second-order recursive section.
#include "primitives/fixed/fixed_prims.h"

namespace {

// Runs 16-bit linear-prediction filters and a second-order recursive section in integer
// arithmetic. The filter entries share two loops: synthesize feeds its own past outputs back,
// residual looks only at inputs, and the pole-zero form runs residual first and synthesize on its
// result. Sums are gathered in unsigned 32 bits, so overflow wraps with a defined result, and are
// read as signed just before the shift. Overflow selects whether a shifted sum is cut to its low
// 16 bits or clamped. The recursive section keeps its history in an Iir2State, which iir2_init_i16
// must fill before iir2_filter_i16 runs.
enum class Overflow { wrap, saturate };

// Scalar body shared by every synthesis form. y may equal x (each input is
// read before its output replaces it). Past outputs before y[0] come from
// mem (order words, oldest first) or are zero. vector_coefs reproduces the
// vector bodies, which negate c1..cp with saturation so that -32768 acts as
// -32767. Returns true when an output saturated.
bool synthesize(const std::int16_t* c, int order, const std::int16_t* x, std::int16_t* y, std::int32_t n,
                int sf, const std::int16_t* mem, Overflow overflow, bool vector_coefs)
{
    const int p = order;
    bool saturated = false;
    // Half of 2^sf, for rounding; sf must be at least 1 here, and the callers pass 12 or 13.
    const std::uint32_t half = std::uint32_t{1} << (sf - 1);
    for (std::int32_t i = 0; i < n; ++i) {
        std::uint32_t acc = static_cast<std::uint32_t>(std::int32_t{c[0]} * x[i]) + half;
        for (int j = 1; j <= p; ++j) {
            // For i = 3, j = 5, p = 10 the wanted output is y[-2], found at mem[8]; mem[9] is the
            // newest word. When y equals x, y[i - j] already holds the output, not the input.
            std::int32_t past;
            if (i - j >= 0)
                past = y[i - j];
            else
                past = mem != nullptr ? mem[p - (j - i)] : 0;
            std::int32_t cj = c[j];
            if (vector_coefs && cj == -32768)
                cj = -32767;
            acc -= static_cast<std::uint32_t>(cj * past);
        }
        // The signed shift rounds down after the half was added, so ties go up: at sf 12 a sum of
        // 6144 (1.5) gives 2 and -6144 gives -1.
        const std::int32_t v = static_cast<std::int32_t>(acc) >> sf;
        if (overflow == Overflow::saturate) {
            // The clamped value is what later samples read back as history, so saturating and
            // wrapping runs can differ from here on. The flag reports clamping at 16 bits only.
            const std::int16_t s = sat16(v);
            saturated |= s != v;
            y[i] = s;
        } else {
            y[i] = static_cast<std::int16_t>(v);
        }
    }
    return saturated;
}

// Order-10 forms: scalar body up to `scalar_max` samples, vector body above.
PrimStatus synthesis10(const std::int16_t* c, const std::int16_t* x, std::int16_t* y, std::int32_t n,
                       std::int32_t sf, const std::int16_t* mem, bool may_saturate, std::int32_t scalar_max)
{
    if (c == nullptr || x == nullptr || y == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    if (sf != 12 && sf != 13)
        return PRIM_ERR_SCALE;
    // Clamping needs a history as well as the request: with a null mem the outputs wrap and the
    // overflow warning is never returned.
    const bool sat = may_saturate && mem != nullptr;
    // The length changes how a coefficient of -32768 acts: with scalar_max 11, a block of 11
    // samples uses it as is, a block of 12 uses -32767.
    const bool s = synthesize(c, 10, x, y, n, sf, mem, sat ? Overflow::saturate : Overflow::wrap, n > scalar_max);
    return s ? PRIM_WARN_OVERFLOW : PRIM_OK;
}

// Fixes the scale at 12 and always saturates, since mem is known to be non-null past the first
// check.
PrimStatus synthesis_order(const std::int16_t* c, std::int16_t order, const std::int16_t* x, std::int16_t* y,
                           std::int32_t n, const std::int16_t* mem)
{
    // A null memory is rejected for every order: the other orders have no
    // zero-history body, and one rule for all orders is the safer contract.
    if (c == nullptr || x == nullptr || y == nullptr || mem == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    if (order <= 0)
        return PRIM_ERR_SIZE;
    // Order 10 has to go through synthesis10 to get its length-dependent treatment of -32768; the
    // other orders take their coefficients exactly at any length.
    if (order == 10)
        return synthesis10(c, x, y, n, 12, mem, true, 11);
    const bool s = synthesize(c, order, x, y, n, 12, mem, Overflow::saturate, false);
    return s ? PRIM_WARN_OVERFLOW : PRIM_OK;
}

// Reads back to x[-order], so the caller must keep order valid samples in front of x. y must not
// overwrite samples that later sums still need, which rules out y equal to x. Results wrap to 16
// bits.
void residual(const std::int16_t* c, int order, const std::int16_t* x, std::int16_t* y, std::int32_t n)
{
    for (std::int32_t j = 0; j < n; ++j) {
        std::uint32_t acc = 2048;
        for (int k = 0; k <= order; ++k)
            acc += static_cast<std::uint32_t>(std::int32_t{c[k]} * x[j - k]);
        y[j] = static_cast<std::int16_t>(static_cast<std::int32_t>(acc) >> 12);
    }
}

// coefs holds 22 words: 0 to 10 for the residual, 11 to 21 for the synthesis. x holds ten history
// samples followed by the 40 to filter. Clamping is not reported; the status stays PRIM_OK.
PrimStatus pole_zero_40(const std::int16_t* coefs, const std::int16_t* x, std::int16_t* y, std::int16_t* mem,
                        Overflow overflow)
{
    if (coefs == nullptr || x == nullptr || y == nullptr || mem == nullptr)
        return PRIM_ERR_NULL;
    // The residual is completed in a local array before y is written, so y may overlap x.
    std::int16_t r[40];
    residual(coefs, 10, x + 10, r, 40);
    synthesize(coefs + 11, 10, r, y, 40, 12, mem, overflow, true);
    // Oldest first, as synthesize expects: y[39] lands in mem[9] and becomes the newest past
    // output of the next block.
    for (int i = 0; i < 10; ++i)
        mem[i] = y[30 + i];
    return PRIM_OK;
}

}  // namespace

PrimStatus synthesis_filter_i16(const std::int16_t* c, std::int16_t* x, std::int32_t n, std::int32_t sf,
                                const std::int16_t* mem)
{
    return synthesis10(c, x, x, n, sf, mem, true, 11);
}

PrimStatus synthesis_filter_xy_i16(const std::int16_t* c, const std::int16_t* x, std::int16_t* y,
                                   std::int32_t n, std::int32_t sf, const std::int16_t* mem)
{
    return synthesis10(c, x, y, n, sf, mem, true, 11);
}

PrimStatus synthesis_filter_nosat_i16(const std::int16_t* c, std::int16_t* x, std::int32_t n,
                                      std::int32_t sf, const std::int16_t* mem)
{
    // The limit is 9 here, so a block of 10 samples already treats -32768 as -32767.
    return synthesis10(c, x, x, n, sf, mem, false, 9);
}

PrimStatus synthesis_filter_q12_i16(const std::int16_t* c, std::int16_t order, std::int16_t* x,
                                    std::int32_t n, const std::int16_t* mem)
{
    return synthesis_order(c, order, x, x, n, mem);
}

PrimStatus synthesis_filter_q12_xy_i16(const std::int16_t* c, std::int16_t order, const std::int16_t* x,
                                       std::int16_t* y, std::int32_t n, const std::int16_t* mem)
{
    return synthesis_order(c, order, x, y, n, mem);
}

PrimStatus synthesis_impulse_response_i16(const std::int16_t* c, std::int16_t* h, std::int32_t n,
                                          std::int32_t sf)
{
    if (c == nullptr || h == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    if (sf != 12 && sf != 13)
        return PRIM_ERR_SCALE;
    // The impulse 2^sf through the filter without memory; h[0] comes out as c0.
    for (std::int32_t i = 0; i < n; ++i)
        h[i] = 0;
    // 2^13 = 8192 still fits a 16-bit sample. The filter then runs in place, reading each input
    // before replacing it.
    h[0] = static_cast<std::int16_t>(1 << sf);
    synthesize(c, 10, h, h, n, sf, nullptr, Overflow::wrap, n > 11);
    return PRIM_OK;
}

PrimStatus residual_filter_i16(const std::int16_t* c, std::int16_t order, const std::int16_t* x,
                               std::int16_t* y, std::int32_t n)
{
    if (c == nullptr || x == nullptr || y == nullptr)
        return PRIM_ERR_NULL;
    // A block shorter than the order is rejected, although the order samples before x are needed
    // in either case.
    if (order <= 0 || n <= 0 || n < order)
        return PRIM_ERR_SIZE;
    residual(c, order, x, y, n);
    return PRIM_OK;
}

PrimStatus residual_filter_40_i16(const std::int16_t* x, const std::int16_t* c, std::int16_t* y)
{
    if (x == nullptr || c == nullptr || y == nullptr)
        return PRIM_ERR_NULL;
    // Ten samples before x are read as history.
    residual(c, 10, x, y, 40);
    return PRIM_OK;
}

PrimStatus pole_zero_filter_40_i16(const std::int16_t* coefs, const std::int16_t* x, std::int16_t* y,
                                   std::int16_t* mem)
{
    return pole_zero_40(coefs, x, y, mem, Overflow::wrap);
}

PrimStatus pole_zero_filter_40_sat_i16(const std::int16_t* coefs, const std::int16_t* x, std::int16_t* y,
                                       std::int16_t* mem)
{
    return pole_zero_40(coefs, x, y, mem, Overflow::saturate);
}

PrimStatus iir2_state_size_i16(std::int32_t* size)
{
    if (size == nullptr)
        return PRIM_ERR_NULL;
    *size = static_cast<std::int32_t>(sizeof(Iir2State));
    return PRIM_OK;
}

// Calling this again drops the filter's history. The six words of coefs are a0, a1, a2, b0, b1, b2
// in that order.
PrimStatus iir2_init_i16(const std::int16_t* coefs, Iir2State* state)
{
    if (coefs == nullptr || state == nullptr)
        return PRIM_ERR_NULL;
    state->Y1 = 0;
    state->Y2 = 0;
    state->x1 = 0;
    state->x2 = 0;
    state->a0 = coefs[0];
    state->a1 = coefs[1];
    state->a2 = coefs[2];
    state->b0 = coefs[3];
    state->b1 = coefs[4];
    state->b2 = coefs[5];
    return PRIM_OK;
}

// Filters x in place. The a terms are added, so feedback coefficients must come with their sign
// already applied. State is carried sample by sample, so splitting a signal over several calls
// gives the same output.
PrimStatus iir2_filter_i16(std::int16_t* x, std::int32_t n, std::int32_t sf, Iir2State* state)
{
    if (x == nullptr || state == nullptr)
        return PRIM_ERR_NULL;
    if (n <= 0)
        return PRIM_ERR_SIZE;
    if (sf != 12 && sf != 13)
        return PRIM_ERR_SCALE;
    const std::int32_t a1 = state->a1, a2 = state->a2;
    const std::int32_t b0 = state->b0, b1 = state->b1, b2 = state->b2;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t Y1 = state->Y1, Y2 = state->Y2;
        // The high halves carry the recursion; the low halves, taken at half
        // weight, extend it to the full 32-bit history.
        std::uint32_t S = static_cast<std::uint32_t>(a1 * (Y1 >> 16));
        S += static_cast<std::uint32_t>(a2 * (Y2 >> 16));
        S += static_cast<std::uint32_t>(b0 * x[i]);
        S += static_cast<std::uint32_t>(b1 * state->x1);
        S += static_cast<std::uint32_t>(b2 * state->x2);
        // Shifting by 15 instead of 16 makes up for the halving: a low half of 32768 with a1 =
        // 4096 adds (16384 * 4096) >> 15 = 2048.
        S += static_cast<std::uint32_t>((((Y1 & 0xFFFF) >> 1) * a1) >> 15);
        S += static_cast<std::uint32_t>((((Y2 & 0xFFFF) >> 1) * a2) >> 15);
        const auto s = static_cast<std::int32_t>(S);
        const std::int16_t out = sat16(static_cast<std::int32_t>(S + 2048u) >> 12);
        // sf sets only the scale of the stored history: its high half is s >> 12 or s >> 13, while
        // the output is shifted by 12 in both cases. The limits, near 2^27 and 2^28, keep the
        // multiplication within 32 bits.
        std::int32_t Y;
        if (sf == 12)
            Y = s >= 134217727 ? INT32_MAX : (s <= -134217728 ? INT32_MIN : s * 16);
        else
            Y = s >= 268435455 ? INT32_MAX : (s <= -268435456 ? INT32_MIN : s * 8);
        // The order matters: x1 moves to x2 before it is replaced, and x[i] is saved before the
        // output overwrites it.
        state->x2 = state->x1;
        state->x1 = x[i];
        state->Y2 = Y1;
        state->Y1 = Y;
        x[i] = out;
    }
    return PRIM_OK;
}
