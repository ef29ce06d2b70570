// The first stage of the encoder's road: input conditioning, the LPC analysis
// of four windows per frame and the detection of sinusoidal input.
#include <algorithm>
#include <bit>
#include <cstring>

#include "codec/g723/internal.h"
#include "primitives/fixed/fixed_prims.h"

int g723_doublings(std::int32_t v)
{
    return v > 0 ? norm_shift_i32(v) : 0;
}

bool g723_condition_input(G723EncoderState* state, const std::int16_t* input, std::int16_t* x)
{
    if ((state->mode & G723_MODE_HIGHPASS) != 0) {
        return !g723_failed(highpass_filter_i16(input, x, state->highpass_memory));
    }
    // The high-pass filter halves the signal; without it the halving is a
    // plain shift, so -32768 enters as -16384.
    for (int i = 0; i < G723_FRAME_SAMPLES; ++i) {
        x[i] = static_cast<std::int16_t>(input[i] >> 1);
    }
    return true;
}

bool g723_lpc_analysis(G723EncoderState* state, const std::int16_t* x, G723Analysis* analysis)
{
    // The previous frame's last 120 samples, then this frame: window w covers
    // samples 60 w to 60 w + 179, centred on subframe w of the delayed frame.
    std::int16_t buffer[120 + G723_FRAME_SAMPLES];
    std::memcpy(buffer, state->input_history, sizeof(state->input_history));
    std::memcpy(buffer + 120, x, G723_FRAME_SAMPLES * sizeof(std::int16_t));
    for (int w = 0; w < G723_SUBFRAMES; ++w) {
        std::int16_t error = 0;
        if (g723_failed(windowed_autocorrelation_i16(buffer + 60 * w, &analysis->exponent[w], analysis->acf[w])) ||
            g723_failed(levinson_durbin_i16(analysis->acf[w], &state->sine_history, &error, analysis->lpc[w]))) {
            return false;
        }
    }
    return true;
}

void g723_sine_detect(std::uint16_t* history, std::int16_t* flag)
{
    *history &= 0x7FFF;
    *flag = std::popcount(static_cast<unsigned>(*history)) >= 14 ? -1 : 1;
}
