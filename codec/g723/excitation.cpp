// LSP stage and the excitation of good active frames: fixed codebook (multipulse
// at 6.3 kbit/s, four interleaved pulses at 5.3 kbit/s) plus the five-tap
// adaptive codebook.
#include <algorithm>
#include <cstring>

#include "codec/g723/internal.h"
#include "primitives/fixed/fixed_prims.h"

// Builds one LPC set per subframe. The first three blend the new LSP vector with the previous
// frame's in steps of a quarter (subframe 0 takes 4096/16384 of the new one and 12288/16384 of the
// old), and the last uses the new vector unchanged.
void g723_lsp_interpolate(const std::int16_t* lsp, const std::int16_t* previous, G723Lpc* lpc)
{
    static constexpr std::int16_t kWeights[3] = {4096, 8192, 12288};  // Q14
    for (int s = 0; s < G723_SUBFRAMES; ++s) {
        std::int16_t* a = lpc[s].data() + 1;
        if (s < 3) {
            weighted_sum_i16(lsp, kWeights[s], previous, static_cast<std::int16_t>(16384 - kWeights[s]), a, 10, 14);
        } else {
            std::memcpy(a, lsp, 10 * sizeof(std::int16_t));
        }
        // Converts in place: a starts at element 1 of the set, leaving element 0 for the leading
        // coefficient, 4096.
        lsp_to_lpc_i16(a, a);
        lpc[s][0] = 4096;
    }
}

// Turns the frame's LSP index into four LPC sets and puts the past excitation at the front of the
// buffer, where g723_active_excitation expects it.
void g723_lsp_stage(G723DecoderState* state, const G723FrameParams& params, std::int16_t* lsp, G723Lpc* lpc,
                    std::int16_t* excitation)
{
    // Three 8-bit band indices, highest byte first: 0x010203 gives 1, 2, 3.
    const std::int16_t bands[3] = {static_cast<std::int16_t>((params.lsp_index >> 16) & 0xFF),
                                   static_cast<std::int16_t>((params.lsp_index >> 8) & 0xFF),
                                   static_cast<std::int16_t>(params.lsp_index & 0xFF)};
    // If decoding fails, the previous vector stands in, so all four subframes get the same filter.
    if (lsp_decode_i16(bands, state->previous_lsp, params.bad_frame, lsp) != PRIM_OK) {
        std::memcpy(lsp, state->previous_lsp, sizeof(state->previous_lsp));
    }
    g723_lsp_interpolate(lsp, state->previous_lsp, lpc);
    // Must follow the interpolation, which still needs the old vector.
    std::memcpy(state->previous_lsp, lsp, sizeof(state->previous_lsp));
    std::memcpy(excitation, state->excitation_history, sizeof(state->excitation_history));
}

// Writes the sharpening outputs only at 5.3 kbit/s, so the caller has to preset them. The sign
// bits have opposite senses: a set bit means a negative pulse at 6.3 kbit/s and a positive one at
// 5.3.
void g723_fixed_codebook_vector(std::int32_t positions, std::int16_t signs, std::int16_t fcb_gain_index,
                                std::int16_t grid, std::int16_t acb_gain_index, int subframe, std::int32_t rate,
                                std::int16_t* out, std::int32_t* sharpen_offset, std::int16_t* sharpen_gain)
{
    std::fill(out, out + G723_SUBFRAME_SAMPLES, std::int16_t{0});
    const std::int16_t g = G723_FCB_GAINS[static_cast<std::size_t>(fcb_gain_index)];
    if (rate == 0) {
        // A position code beyond the subframe's limit leaves the vector all zero.
        if (positions >= G723_POSITION_LIMIT[static_cast<std::size_t>(subframe)]) {
            return;
        }
        // The position code enumerates the combinations of pulse positions:
        // skipping a position subtracts the combinations that would have put
        // the next pulse there.
        std::int32_t p = positions;
        // Starting at 6 minus the pulse count makes i reach 6 once the last pulse is placed, and
        // gives that pulse sign bit 0.
        int i = 6 - G723_PULSE_COUNT[static_cast<std::size_t>(subframe)];
        for (int j = 0; j < 30 && i < 6; ++j) {
            const std::int32_t c = G723_COMBINATORIAL[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
            if (p - c >= 0) {
                p -= c;
                continue;
            }
            ++i;
            out[grid + 2 * j] = ((signs >> (6 - i)) & 1) ? static_cast<std::int16_t>(-g) : g;
        }
        return;
    }
    for (int k = 0; k < 4; ++k) {
        // Pulse k has a 3-bit field selecting steps of 8: k = 1, field 3, grid 0 gives 2 + 24 =
        // 26. Field 7 puts pulses 2 and 3 at 60 or later, where the bounds test drops them.
        const int pos = grid + 2 * k + 8 * ((positions >> (3 * k)) & 7);
        if (pos < G723_SUBFRAME_SAMPLES) {
            out[pos] = ((signs >> k) & 1) ? g : static_cast<std::int16_t>(-g);
        }
    }
    const G723SharpenRow& row = G723_SHARPEN[static_cast<std::size_t>(acb_gain_index)];
    *sharpen_offset = row.offset;
    *sharpen_gain = row.gain;
}

// Subframes must run in order, since each finished one becomes history for the next.
void g723_active_excitation(const G723FrameParams& params, std::int16_t* excitation)
{
    const std::int32_t rate_code = g723_rate_code(params.rate);
    for (int m = 0; m < G723_SUBFRAMES; ++m) {
        const std::int16_t lag = params.olp_lag[m >> 1];
        std::int16_t* v = excitation + G723_HISTORY + G723_SUBFRAME_SAMPLES * m;
        std::int32_t sharpen_offset = 60;
        std::int16_t sharpen_gain = 0;
        g723_fixed_codebook_vector(params.pulse_positions[m], params.pulse_signs[m], params.fcb_gain_index[m],
                                   params.grid[m], params.acb_gain_index[m], m, params.rate, v, &sharpen_offset,
                                   &sharpen_gain);
        if (params.rate == 1) {
            // The same period and limit of 57 as in acelp_search, so both ends sharpen alike. Lag
            // 40, lag offset 2 and row offset 0 give 41.
            const std::int32_t period = lag + params.lag_offset[m] - 1 + sharpen_offset;
            if (period <= 57) {
                pitch_sharpen_i16(sharpen_gain, period, v + period, G723_SUBFRAME_SAMPLES - period);
            }
        } else if (params.train[m] != 0) {
            // Pulse train: every pulse repeats at each multiple of the lag.
            std::int16_t pulses[G723_SUBFRAME_SAMPLES];
            // The copy keeps repeats from being repeated again: with lag 20, a pulse at 5 is added
            // once at 25 and once at 45.
            std::memcpy(pulses, v, sizeof(pulses));
            for (int k = lag; k < G723_SUBFRAME_SAMPLES; k += lag) {
                add_inplace_i16(pulses, v + k, G723_SUBFRAME_SAMPLES - k);
            }
        }
        std::int16_t adaptive[G723_SUBFRAME_SAMPLES];
        // The source window is the G723_HISTORY samples just before v.
        adaptive_codebook_vector_i16(lag, params.lag_offset[m], params.acb_gain_index[m],
                                     excitation + G723_SUBFRAME_SAMPLES * m, adaptive, rate_code);
        // The fixed vector is coded at half level; the doubling saturates
        // before the adaptive part is added.
        mul_const_inplace_i16(2, v, G723_SUBFRAME_SAMPLES);
        add_inplace_i16(adaptive, v, G723_SUBFRAME_SAMPLES);
    }
}
