// G.723.1 frame packer for the tests, the samples and the benchmark: writes
// chosen field values in the frame layout (least significant bit first), so
// that the decoder can be fed frames without an encoder.
#pragma once

#include <cstdint>
#include <vector>

namespace g723test {

class BitWriter {
public:
    void put(std::uint32_t value, int bits)
    {
        for (int i = 0; i < bits; ++i) {
            if (count_ % 8 == 0) {
                bytes_.push_back(0);
            }
            if ((value >> i) & 1u) {
                bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (1u << (count_ % 8)));
            }
            ++count_;
        }
    }
    std::vector<std::uint8_t> bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    int count_ = 0;
};

// Raw field values of an active frame, as they stand in the bits.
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

inline std::vector<std::uint8_t> pack_active(const ActiveFields& f)
{
    BitWriter w;
    w.put(static_cast<std::uint32_t>(f.rate), 2);
    w.put(f.lsp, 24);
    w.put(static_cast<std::uint32_t>(f.lag_code[0]), 7);
    w.put(static_cast<std::uint32_t>(f.offset[0]), 2);
    w.put(static_cast<std::uint32_t>(f.lag_code[1]), 7);
    w.put(static_cast<std::uint32_t>(f.offset[1]), 2);
    for (int g : f.gain) {
        w.put(static_cast<std::uint32_t>(g), 12);
    }
    for (int g : f.grid) {
        w.put(static_cast<std::uint32_t>(g), 1);
    }
    if (f.rate == 0) {
        w.put(0, 1);
        w.put(static_cast<std::uint32_t>(f.position_index), 13);
        const int pos_bits[4] = {16, 14, 16, 14};
        const int sign_bits[4] = {6, 5, 6, 5};
        for (int m = 0; m < 4; ++m) {
            w.put(static_cast<std::uint32_t>(f.position[m]), pos_bits[m]);
        }
        for (int m = 0; m < 4; ++m) {
            w.put(static_cast<std::uint32_t>(f.signs[m]), sign_bits[m]);
        }
    } else {
        for (int p : f.position) {
            w.put(static_cast<std::uint32_t>(p), 12);
        }
        for (int s : f.signs) {
            w.put(static_cast<std::uint32_t>(s), 4);
        }
    }
    return w.bytes();
}

inline std::vector<std::uint8_t> pack_sid(std::uint32_t lsp, int gain_index)
{
    BitWriter w;
    w.put(2, 2);
    w.put(lsp, 24);
    w.put(static_cast<std::uint32_t>(gain_index), 6);
    return w.bytes();
}

inline std::vector<std::uint8_t> pack_untransmitted() { return {3}; }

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
    // Every draw is its own statement: the order in which a compiler evaluates
    // the operands of one expression or a call's arguments is unspecified, and
    // the bundled sample must not depend on the compiler.
    const int lsp_high = next(256);
    const int lsp_mid = next(256);
    const int lsp_low = next(256);
    f.lsp = static_cast<std::uint32_t>(lsp_high << 16 | lsp_mid << 8 | lsp_low);
    f.lag_code[0] = 20 + next(60);
    f.lag_code[1] = 20 + next(60);
    f.offset[0] = next(4);
    f.offset[1] = next(4);
    for (int m = 0; m < 4; ++m) {
        const int fcb = 8 + next(12);
        const int acb = next(60) + 10;
        f.gain[m] = combined_gain(acb, fcb);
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

}  // namespace g723test
