// Silence: the autocorrelations of the last frames kept for the noise
// spectrum, the choice between an SID frame and an untransmitted one, and the
// same comfort-noise excitation the decoder will build, so that both keep one
// excitation history.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/g723/internal.h"
#include "primitives/fixed/fixed_prims.h"

namespace {

// v shifted left by s (right when s is negative) in 32 bits.
std::int32_t shifted(std::int32_t v, int s)
{
    return s >= 0 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << std::min(s, 31)) : v >> std::min(-s, 31);
}

// Sums `count` autocorrelation sets aligned on their exponents and
// normalises the sum to 16 bits; returns the sum's exponent.
std::int16_t sum_sets(const std::int16_t (*sets)[11], const std::int16_t* exponents, int count, std::int16_t* out)
{
    const std::int16_t smallest = *std::min_element(exponents, exponents + count);
    const int e = smallest + 14;
    std::int32_t s[11] = {};
    for (int w = 0; w < count; ++w) {
        for (int j = 0; j < 11; ++j) {
            s[j] += shifted(sets[w][j], e - exponents[w]);
        }
    }
    const int sh = s[0] == 0 || s[0] > 0x3FFFFFFF ? 16 : std::max(16 - g723_doublings(s[0]), 0);
    for (int j = 0; j < 11; ++j) {
        out[j] = static_cast<std::int16_t>(s[j] >> sh);
    }
    return static_cast<std::int16_t>(e - sh);
}

// v times 2^s saturated to 32 bits, or v >> -s for a negative s.
std::int32_t scaled(std::int32_t v, int s)
{
    return s >= 0 ? sat32_shl(v, std::min(s, 62)) : v >> std::min(-s, 31);
}

}  // namespace

void g723_cng_accumulate_acf(G723EncoderState* state, const std::int16_t (*acf)[11], const std::int16_t* exponent)
{
    std::memmove(state->acf_history[1], state->acf_history[0], 3 * sizeof(state->acf_history[0]));
    std::memmove(state->acf_shift + 1, state->acf_shift, 3 * sizeof(state->acf_shift[0]));
    state->acf_shift[0] = sum_sets(acf, exponent, 4, state->acf_history[0]);
}

void g723_cng_filter_acf(const std::int16_t* a, std::int16_t* out, std::int16_t* shift)
{
    std::int64_t energy = 0;
    for (int i = 0; i < 10; ++i) {
        energy += std::int32_t{a[i]} * a[i];
    }
    // 1 + sum a^2 in Q26.
    const std::int32_t l0 = (sat32(2 * energy) >> 1) + 0x4000000;
    const int sh = g723_doublings(l0) - 2;
    *shift = static_cast<std::int16_t>(sh);
    out[0] = round16(scaled(l0, sh));
    for (int i = 1; i <= 10; ++i) {
        std::int32_t acc = sat32(-8192 * std::int64_t{a[i - 1]});
        for (int j = 0; j <= 9 - i; ++j) {
            acc = sat32(std::int64_t{acc} + std::int32_t{a[j]} * a[j + i]);
        }
        out[i] = round16(scaled(acc, sh + 1));
    }
}

bool g723_sid_filter_fits(const G723EncoderState& state)
{
    // The residual energy of this frame through the SID filter against the
    // frame's own LPC residual energy plus about 21 %.
    std::int64_t through_sid = 0;
    for (int i = 0; i <= 10; ++i) {
        through_sid += std::int32_t{state.filter_acf[i]} * (state.acf_history[0][i] >> 2);
    }
    const std::int64_t e0 = state.cng_energy[0];
    const std::int64_t own = (((e0 * 7000 + 0x4000) >> 15) + e0) * (std::int64_t{1} << (state.filter_acf_shift + 8));
    return through_sid < own;
}

bool g723_encode_comfort_noise(G723EncoderState* state, G723FrameParams* params, std::int16_t* e, G723Lpc* lpc)
{
    state->cng_energy[2] = state->cng_energy[1];
    state->cng_energy[1] = state->cng_energy[0];
    std::uint16_t unused_history = 0;
    std::int16_t current[10];
    if (g723_failed(levinson_durbin_i16(state->acf_history[0], &unused_history, &state->cng_energy[0], current))) {
        return false;
    }

    const bool after_speech = state->previous_type == G723_FRAME_ACTIVE;
    std::int32_t q = 0;
    if (after_speech) {
        // Silence always begins with an SID frame.
        params->frame_type = G723_FRAME_SID;
        state->cng_energy_count = 1;
        g723_sid_gain_quantize(state->cng_energy, state->acf_shift, 1, &q);
    } else {
        state->cng_energy_count = static_cast<std::int16_t>(std::min(state->cng_energy_count + 1, 3));
        g723_sid_gain_quantize(state->cng_energy, state->acf_shift, state->cng_energy_count, &q);
        const bool moved = !g723_sid_filter_fits(*state) || std::abs(q - state->cng_ref_index) > 3;
        params->frame_type = moved ? G723_FRAME_SID : G723_FRAME_UNTRANSMITTED;
    }

    if (params->frame_type == G723_FRAME_SID) {
        // The spectrum of the three frames before this one, unless it does
        // not fit this frame, whose own spectrum is sent instead.
        std::int16_t past[11];
        std::int16_t past_energy = 0;
        sum_sets(state->acf_history + 1, state->acf_shift + 1, 3, past);
        if (g723_failed(levinson_durbin_i16(past, &unused_history, &past_energy, state->sid_lpc))) {
            return false;
        }
        if (state->vad_adaptation == 0) {
            for (int k = 0; k < 10; ++k) {
                state->vad_filter[k + 1] = static_cast<std::int16_t>(-state->sid_lpc[k]);
            }
        }
        g723_cng_filter_acf(state->sid_lpc, state->filter_acf, &state->filter_acf_shift);
        if (!g723_sid_filter_fits(*state)) {
            std::memcpy(state->sid_lpc, current, sizeof(current));
            g723_cng_filter_acf(state->sid_lpc, state->filter_acf, &state->filter_acf_shift);
        }
        std::int16_t lsp[10];
        if (g723_failed(lpc_to_lsp_i16(state->sid_lpc, state->previous_lsp, lsp)) ||
            g723_failed(lsp_quantize_i16(lsp, state->previous_lsp, &params->lsp_index))) {
            return false;
        }
        const std::int16_t bands[3] = {static_cast<std::int16_t>((params->lsp_index >> 16) & 0xFF),
                                       static_cast<std::int16_t>((params->lsp_index >> 8) & 0xFF),
                                       static_cast<std::int16_t>(params->lsp_index & 0xFF)};
        if (lsp_decode_i16(bands, state->previous_lsp, 0, state->sid_lsp) != PRIM_OK) {
            std::memcpy(state->sid_lsp, state->previous_lsp, sizeof(state->sid_lsp));
        }
        params->fcb_gain_index[0] = static_cast<std::int16_t>(q);
        state->cng_ref_index = static_cast<std::int16_t>(q);
        g723_sid_gain_decode(q, &state->sid_gain);
    }

    state->cng_gain = after_speech ? state->sid_gain
                                   : static_cast<std::int16_t>((7 * state->cng_gain + state->sid_gain) >> 3);
    g723_comfort_noise_excitation(state->cng_gain, state->excitation_history, e, &state->cng_seed, params->olp_lag,
                                  params->lag_offset, params->acb_gain_index, params->rate);
    g723_lsp_interpolate(state->sid_lsp, state->previous_lsp, lpc);
    std::memcpy(state->previous_lsp, state->sid_lsp, sizeof(state->previous_lsp));
    state->previous_type = params->frame_type;
    return true;
}
