// The filters of one subframe: the impulse response the searches work with,
// the ringing of the coder's filters that the target loses, and the tracking
// of the coder's own output once the excitation is chosen. Synthesis runs at
// half level (4096 for a unit input, as in the decoder) and the weighting
// doubles the impulse response back, so that h[0] is 8192 for a unit gain.
#include <cstring>

#include "codec/g723/internal.h"
#include "primitives/fixed/fixed_prims.h"

bool g723_impulse_response(const G723EncoderState& state, const G723Lpc& q, const G723Weights& w,
                           G723HarmonicNoise shaping, std::int16_t* h)
{
    std::int32_t acc[G723_SUBFRAME_SAMPLES];
    std::int16_t synthesis_memory[10] = {};
    std::int16_t weighting_memory[20] = {};
    // Zeros before the weighted response stand for the harmonic filter's past.
    std::int16_t weighted[G723_HISTORY + G723_SUBFRAME_SAMPLES] = {};
    return !g723_failed(synthesis_filter_60_i16(q.data(), state.unit_impulse, acc, synthesis_memory)) &&
           !g723_failed(pole_zero_filter_i16(w.data(), acc, 1, weighted + G723_HISTORY, weighting_memory)) &&
           !g723_failed(harmonic_filter_i16(static_cast<std::int16_t>(-shaping.gain), shaping.lag,
                                            weighted + G723_HISTORY, h, G723_SUBFRAME_SAMPLES));
}

bool g723_subtract_ringing(G723EncoderState* state, const G723Lpc& q, const G723Weights& w,
                           G723HarmonicNoise shaping, std::int16_t* t)
{
    // The zero-input response from copies of the memories: the state's stay
    // as they are until the excitation is known.
    std::int32_t acc[G723_SUBFRAME_SAMPLES];
    std::int16_t synthesis_memory[10];
    std::int16_t weighting_memory[20];
    std::memcpy(synthesis_memory, state->synthesis_memory, sizeof(synthesis_memory));
    std::memcpy(weighting_memory, state->synthesis_memory, sizeof(synthesis_memory));
    std::memcpy(weighting_memory + 10, state->ring_memory + 10, 10 * sizeof(std::int16_t));
    std::int16_t* ringing = state->error_history + G723_HISTORY;
    if (g723_failed(synthesis_filter_60_i16(q.data(), state->zero_input, acc, synthesis_memory)) ||
        g723_failed(pole_zero_filter_i16(w.data(), acc, 0, ringing, weighting_memory)) ||
        g723_failed(harmonic_noise_subtract_i16(static_cast<std::int16_t>(-shaping.gain), shaping.lag, ringing, t))) {
        return false;
    }
    std::memmove(state->error_history, state->error_history + G723_SUBFRAME_SAMPLES,
                 G723_HISTORY * sizeof(std::int16_t));
    return true;
}

bool g723_track_output(G723EncoderState* state, const G723Lpc& q, const G723Weights& w, const std::int16_t* e)
{
    std::int32_t acc[G723_SUBFRAME_SAMPLES];
    std::memcpy(state->ring_memory, state->synthesis_memory, sizeof(state->synthesis_memory));
    return !g723_failed(synthesis_filter_60_i16(q.data(), e, acc, state->synthesis_memory)) &&
           !g723_failed(pole_zero_filter_i16(w.data(), acc, 0, state->error_history + G723_HISTORY - 60,
                                             state->ring_memory));
}
