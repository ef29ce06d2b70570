// Frames built by hand for the decoder tests: raw field values as they stand
// in the bits (lag codes, 12-bit combined gains, the 13-bit position index),
// written by the codec's own packer.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/g723/internal.h"

namespace g723frames {

using Frame = std::vector<std::uint8_t>;

struct ActiveFields {
    int rate = 0;                       // 0 = 6.3 kbit/s, 1 = 5.3 kbit/s
    std::uint32_t lsp = 0;              // 24 bits
    int lag_code[2] = {40, 40};         // 7 bits each; lag = code + 18
    int offset[2] = {1, 1};             // lag offsets of subframes 1 and 3
    int gain[4] = {0, 0, 0, 0};         // 12-bit combined gains
    int grid[4] = {0, 0, 0, 0};
    int position_index = 0;             // 13 bits, 6.3 kbit/s only
    int position[4] = {0, 0, 0, 0};     // 16/14/16/14 bits at 6.3, 12 bits at 5.3
    int signs[4] = {0, 0, 0, 0};        // 6/5/6/5 bits at 6.3, 4 bits at 5.3
};

// Combined gain field: train flag on top for the 85-row table.
inline int combined_gain(int acb, int fcb, int train = 0) { return (train << 11) | (acb * 24 + fcb); }

inline Frame pack(const G723FrameParams& p)
{
    std::uint8_t bytes[24] = {};
    const int n = g723_pack_frame(p, bytes);
    return Frame(bytes, bytes + n);
}

// The parameters whose packing gives exactly these field values, valid or not.
inline Frame pack_active(const ActiveFields& f)
{
    G723FrameParams p{};
    p.frame_type = G723_FRAME_ACTIVE;
    p.rate = f.rate;
    p.lsp_index = static_cast<std::int32_t>(f.lsp);
    p.olp_lag[0] = static_cast<std::int16_t>(f.lag_code[0] + 18);
    p.olp_lag[1] = static_cast<std::int16_t>(f.lag_code[1] + 18);
    p.lag_offset[1] = static_cast<std::int16_t>(f.offset[0]);
    p.lag_offset[3] = static_cast<std::int16_t>(f.offset[1]);
    const int m = f.position_index;
    const int high[4] = {m / 810, (m % 810) / 90, (m % 90) / 9, m % 9};
    for (int k = 0; k < 4; ++k) {
        p.train[k] = static_cast<std::int16_t>(f.gain[k] >> 11);
        p.acb_gain_index[k] = static_cast<std::int16_t>((f.gain[k] & 0x7FF) / 24);
        p.fcb_gain_index[k] = static_cast<std::int16_t>((f.gain[k] & 0x7FF) % 24);
        p.grid[k] = static_cast<std::int16_t>(f.grid[k]);
        p.pulse_signs[k] = static_cast<std::int16_t>(f.signs[k]);
        p.pulse_positions[k] = f.rate == 0 ? high[k] * ((k & 1) != 0 ? 16384 : 65536) + f.position[k] : f.position[k];
    }
    return pack(p);
}

inline Frame pack_sid(std::uint32_t lsp, int gain_index)
{
    G723FrameParams p{};
    p.frame_type = G723_FRAME_SID;
    p.lsp_index = static_cast<std::int32_t>(lsp);
    p.fcb_gain_index[0] = static_cast<std::int16_t>(gain_index);
    return pack(p);
}

inline Frame pack_untransmitted() { return {3}; }

// A plausible voiced frame: mid-range gains and varied pulses, drawn from a
// small deterministic generator.
inline ActiveFields voiced_fields(int rate, std::uint32_t seed)
{
    auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<std::uint32_t>(range));
    };
    ActiveFields f;
    f.rate = rate;
    // Each draw is its own statement: the order of draws inside one expression
    // would be the compiler's choice.
    const int lsp_high = next(256);
    const int lsp_mid = next(256);
    f.lsp = static_cast<std::uint32_t>(lsp_high << 16 | lsp_mid << 8 | next(256));
    f.lag_code[0] = 20 + next(60);
    f.lag_code[1] = 20 + next(60);
    f.offset[0] = next(4);
    f.offset[1] = next(4);
    for (int m = 0; m < 4; ++m) {
        const int fixed_gain = 8 + next(12);
        f.gain[m] = combined_gain(next(60) + 10, fixed_gain);
        f.grid[m] = next(2);
        f.signs[m] = next(rate == 0 ? 32 : 16);
    }
    if (rate == 0) {
        f.position_index = next(8100);
        f.position[0] = next(65536);
        f.position[1] = next(16384);
        f.position[2] = next(65536);
        f.position[3] = next(16384);
    } else {
        for (int& p : f.position) {
            p = next(4096);
        }
    }
    return f;
}

}  // namespace g723frames
