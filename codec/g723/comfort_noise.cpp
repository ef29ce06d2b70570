// Comfort noise: SID gain coding (shared with the encoder), the random
// excitation that keeps the excitation history running through silence, and
// the decoder's handling of SID, untransmitted and lost-in-silence frames.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/g723/internal.h"
#include "primitives/fixed/fixed_prims.h"

void g723_sid_gain_decode(std::int32_t index, std::int16_t* gain)
{
    int segment = index >> 4;
    if (segment == 3) {
        segment = 2;
    }
    const std::int32_t value = ((index - 16 * segment) << (segment + 1)) + G723_SID_BASE[static_cast<std::size_t>(segment)];
    *gain = static_cast<std::int16_t>(value << 5);
}

std::int32_t g723_sid_gain_index(std::int32_t x)
{
    if (x > 231232) {
        return 63;
    }
    // Three segments of a piecewise-linear gain scale; the energy compares
    // with 2 t^2 for the gain step t.
    struct Segment {
        int shift, base, start, step, rounds;
    };
    static constexpr Segment kSegments[3] = {{1, 0, 8, 4, 3}, {2, 32, 8, 4, 3}, {3, 96, 16, 8, 4}};
    const int seg = x <= 2047 ? 0 : (x <= 18431 ? 1 : 2);
    const Segment& s = kSegments[seg];
    const auto energy_of = [&](std::int64_t i) {
        const std::int64_t t = (i << s.shift) + s.base;
        return 2 * t * t;
    };
    std::int64_t i = s.start;
    std::int64_t d = s.step;
    for (int r = 0; r < s.rounds; ++r) {
        i += x >= energy_of(i) ? d : -d;
        d >>= 1;
    }
    const std::int64_t delta = energy_of(i) - x;
    if (delta <= 0) {
        if (delta <= x - energy_of(i + 1)) {
            ++i;
        }
    } else if (delta >= x - energy_of(i - 1)) {
        --i;
    }
    return static_cast<std::int32_t>(i + 16 * seg);
}

void g723_sid_gain_quantize(const std::int16_t* energies, const std::int16_t* shifts, int count,
                            std::int32_t* index)
{
    std::int64_t x = 0;
    if (count == 0) {
        const std::int32_t left = 16 - 2 * shifts[0];
        std::int64_t v;
        if (left >= 0) {
            v = std::min<std::int64_t>(static_cast<std::int64_t>(energies[0]) * (std::int64_t{1} << std::min(left, 40)),
                                       INT32_MAX);
            v = std::max<std::int64_t>(v, INT32_MIN);
        } else {
            v = energies[0] >> std::min(-left, 31);
        }
        // v * 273 / 32768 from the two halves of v, as the 16-bit machine does it.
        x = (((v & 0xFFFF) * 273) >> 15) + (v >> 16) * 546;
        if (x > INT32_MAX) {
            *index = 63;
            return;
        }
    } else {
        std::int16_t m = shifts[0];
        for (int k = 1; k < count; ++k) {
            m = std::min(m, shifts[k]);
        }
        for (int k = 0; k < count; ++k) {
            const std::int32_t scaled = energies[k] >> std::min(shifts[k] - m, 31);
            x += static_cast<std::int16_t>((scaled * G723_SID_FACTOR[static_cast<std::size_t>(count)] + 0x4000) >> 15);
        }
        if (m <= 15) {
            x = x * (std::int64_t{1} << std::min(15 - m, 40));
        } else {
            x >>= std::min(m - 15, 63);
        }
    }
    *index = x > 231232 ? 63 : g723_sid_gain_index(static_cast<std::int32_t>(x));
}

namespace {

struct Random {
    std::uint16_t seed;
    std::int32_t draw(std::int32_t range)
    {
        seed = static_cast<std::uint16_t>(521u * seed + 259u);
        return ((seed & 0x7FFF) * range) >> 15;
    }
};

// Largest even r with r^2 <= v, bit by bit from bit 14 down to bit 1.
std::int32_t even_sqrt(std::int64_t v)
{
    std::int32_t r = 0;
    for (int bit = 14; bit >= 1; --bit) {
        const std::int64_t t = r | (1 << bit);
        if (t * t <= v) {
            r = static_cast<std::int32_t>(t);
        }
    }
    return r;
}

}  // namespace

void g723_comfort_noise_excitation(std::int16_t gain, std::int16_t* history, std::int16_t* out, std::int16_t* seed,
                                   std::int16_t* olp_lag, std::int16_t* lag_offset, std::int16_t* acb_gain_index,
                                   std::int32_t rate)
{
    Random rng{static_cast<std::uint16_t>(*seed)};
    olp_lag[0] = static_cast<std::int16_t>(rng.draw(21) + 123);
    olp_lag[1] = static_cast<std::int16_t>(rng.draw(21) + 123);
    for (int m = 0; m < G723_SUBFRAMES; ++m) {
        acb_gain_index[m] = static_cast<std::int16_t>(rng.draw(50) + 1);
    }

    // Each 120-sample block gets 11 pulses of random sign: 6 in its first
    // subframe, 5 in its second, on one of the two grids of each.
    int offset[4];
    std::int16_t sign[2][11];
    for (int b = 0; b < 2; ++b) {
        const std::int32_t r = rng.draw(8192);
        offset[2 * b] = r & 1;
        offset[2 * b + 1] = 60 + ((r >> 1) & 1);
        for (int k = 0; k < 11; ++k) {
            sign[b][k] = ((r >> (k + 2)) & 1) ? 16384 : -16384;
        }
    }
    int position[2][11];
    for (int m = 0; m < G723_SUBFRAMES; ++m) {
        int list[30];
        for (int j = 0; j < 30; ++j) {
            list[j] = 2 * j;
        }
        int n = 30;
        const int first = (m & 1) ? 6 : 0;
        for (int k = 0; k < G723_PULSE_COUNT[static_cast<std::size_t>(m)]; ++k) {
            const std::int32_t j = rng.draw(n);
            position[m >> 1][first + k] = list[j] + offset[m];
            --n;
            list[j] = list[n];
        }
    }
    lag_offset[0] = 1;
    lag_offset[1] = 0;
    lag_offset[2] = 1;
    lag_offset[3] = 3;

    // Target energy of a block's pulses from the gain.
    const auto q = static_cast<std::int16_t>((60 * gain) >> 5);
    const auto target = static_cast<std::int32_t>(static_cast<std::uint32_t>(2 * static_cast<std::int64_t>(gain) * q));
    const std::int32_t rate_code = g723_rate_code(rate);

    // History followed by the frame, like the decoder's excitation buffer:
    // moving the history on by one block is moving the window by 120.
    std::int16_t buffer[G723_EXCITATION];
    std::memcpy(buffer, history, G723_HISTORY * sizeof(std::int16_t));
    for (int b = 0; b < 2; ++b) {
        std::int16_t* window = buffer + 120 * b;
        std::int16_t* e = window + G723_HISTORY;
        adaptive_codebook_vector_i16(olp_lag[b], lag_offset[2 * b], acb_gain_index[2 * b], window, e, rate_code);
        adaptive_codebook_vector_i16(olp_lag[b], lag_offset[2 * b + 1], acb_gain_index[2 * b + 1], window + 60, e + 60,
                                     rate_code);

        std::int32_t peak = 0;
        for (int i = 0; i < 120; ++i) {
            peak = std::max(peak, std::abs(static_cast<std::int32_t>(e[i])));
        }
        int sh = 0;
        if (peak != 0) {
            int doublings = 0;
            while ((peak << doublings) <= 16383) {
                ++doublings;
            }
            sh = std::max(4 - doublings, -2);
        }
        std::int16_t scaled[120];
        for (int i = 0; i < 120; ++i) {
            scaled[i] = static_cast<std::int16_t>(sh >= 0 ? e[i] >> sh : e[i] * (1 << -sh));
        }
        const int exponent = sh + 1;
        const int k = 2 * sh + 4;

        std::int64_t pulse_sum = 0;
        for (int i = 0; i < 11; ++i) {
            pulse_sum += static_cast<std::int64_t>(scaled[position[b][i]]) * sign[b][i];
        }
        const auto b0 = static_cast<std::int16_t>(static_cast<std::uint64_t>(pulse_sum >> 14));
        const std::int32_t beta = (2979 * b0 + 0x4000) >> 15;

        std::int64_t energy = 0;
        for (int i = 0; i < 120; ++i) {
            energy += scaled[i] * scaled[i];
        }
        const std::int64_t c = std::min<std::int64_t>(2 * energy, INT32_MAX) - (target >> k);
        // c * 2979 / 32768 from the halves of c.
        const std::int64_t w = std::min<std::int64_t>((((c & 0xFFFF) * 2979) >> 15) + (c >> 16) * 5958, INT32_MAX);

        // Pulse amplitude x solving x^2 + 2 beta x = w / 2 (in the block's
        // scale), taking the root of smaller magnitude.
        const std::int64_t delta = 2 * static_cast<std::int64_t>(beta) * beta - w;
        std::int32_t x;
        if (delta <= 0) {
            x = -beta;
        } else {
            const std::int32_t r = even_sqrt(delta >> 1);
            x = std::abs(r - beta) <= std::abs(r + beta) ? r - beta : -(r + beta);
        }
        // The scaling back is a 16-bit shift: a loud block's amplitude can
        // wrap before it is limited.
        x = exponent == -1 ? x >> 1
                           : static_cast<std::int16_t>(static_cast<std::uint32_t>(x) << exponent);
        x = std::clamp(x, -10000, 10000);

        for (int i = 0; i < 11; ++i) {
            std::int16_t& s = e[position[b][i]];
            s = static_cast<std::int16_t>(std::clamp(s + ((x * sign[b][i]) >> 15), -32768, 32767));
        }
    }
    std::memcpy(out, buffer + G723_HISTORY, G723_FRAME_SAMPLES * sizeof(std::int16_t));
    std::memcpy(history, buffer + G723_FRAME_SAMPLES, G723_HISTORY * sizeof(std::int16_t));
    *seed = static_cast<std::int16_t>(rng.seed);
}

void g723_decode_comfort_noise(G723DecoderState* state, G723FrameParams* params, std::int16_t* out, G723Lpc* lpc)
{
    if (params->frame_type == G723_FRAME_SID) {
        g723_sid_gain_decode(params->fcb_gain_index[0], &state->sid_gain);
        const std::int16_t bands[3] = {static_cast<std::int16_t>((params->lsp_index >> 16) & 0xFF),
                                       static_cast<std::int16_t>((params->lsp_index >> 8) & 0xFF),
                                       static_cast<std::int16_t>(params->lsp_index & 0xFF)};
        if (lsp_decode_i16(bands, state->previous_lsp, 0, state->sid_lsp) != PRIM_OK) {
            std::memcpy(state->sid_lsp, state->previous_lsp, sizeof(state->sid_lsp));
        }
    } else if (state->previous_type == G723_FRAME_ACTIVE) {
        // First silent frame after speech: the noise level comes from the
        // energy of the last speech excitation.
        std::int32_t index = 0;
        g723_sid_gain_quantize(&state->sid_gain, &state->cng_gain, 0, &index);
        g723_sid_gain_decode(index, &state->sid_gain);
    }
    if (state->previous_type == G723_FRAME_ACTIVE) {
        state->cng_gain = state->sid_gain;
    } else {
        state->cng_gain = static_cast<std::int16_t>((7 * state->cng_gain + state->sid_gain) >> 3);
    }
    g723_comfort_noise_excitation(state->cng_gain, state->excitation_history, out, &state->cng_seed,
                                  params->olp_lag, params->lag_offset, params->acb_gain_index, params->rate);
    g723_lsp_interpolate(state->sid_lsp, state->previous_lsp, lpc);
    std::memcpy(state->previous_lsp, state->sid_lsp, sizeof(state->previous_lsp));
}
