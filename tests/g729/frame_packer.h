// G.729 frame packer of the decoder tests: writes chosen field values MSB
// first in the frame layouts, so a test can build the frame it needs without
// going through the encoder.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace g729test {

// Appends fields to a growing byte vector, most significant bit first; each pack function sends
// the fields of one frame through a fresh packer in layout order and returns its bytes. Bits left
// over in the last byte stay zero, so the results are whole bytes: 10, 8, 15 and 2 for the four
// layouts.
class BitPacker {
public:
    void put(std::uint32_t value, int width)
    {
        for (int b = width - 1; b >= 0; --b) {
            if (bits_ % 8 == 0)
                bytes_.push_back(0);
            // Bits of value above width are dropped silently. A width over 32 yields leading
            // zeros, because shifting a 32-bit value by 32 or more is undefined. For example,
            // put(5, 3) on an empty packer leaves the byte 0xA0.
            if (b < 32 && ((value >> b) & 1u))
                bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (bits_ % 8));
            ++bits_;
        }
    }
    void put(std::initializer_list<std::pair<std::uint32_t, int>> fields)
    {
        for (const auto& [v, w] : fields)
            put(v, w);
    }
    int bits() const { return bits_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    int bits_ = 0;
};

// P0 that makes the parity check over bits lo..7 of P1 pass: the flag
// (1 + sum + P0) & 1 must be 0.
inline std::uint32_t parity_bit(std::uint32_t p1, int lo)
{
    // With p1 = 100 and lo = 2, bits 2, 5 and 6 are set, so sum is 3 and P0 is 0; the check then
    // gives (1 + 3 + 0) & 1 = 0.
    std::uint32_t sum = 0;
    for (int b = lo; b <= 7; ++b)
        sum += (p1 >> b) & 1u;
    return (sum + 1u) & 1u;
}

struct Frame8k {
    std::uint32_t lsp1 = 0, lsp2 = 0, p1 = 0, c1 = 0, s1 = 0, g1 = 0, p2 = 0, c2 = 0, s2 = 0, g2 = 0;
    bool damage_parity = false;
};

inline std::vector<std::uint8_t> pack_8k(const Frame8k& f)
{
    BitPacker p;
    // damage_parity inverts P0 alone, so the check fails while every other bit of the frame stays
    // the same.
    const std::uint32_t p0 = parity_bit(f.p1, 2) ^ (f.damage_parity ? 1u : 0u);
    p.put({{f.lsp1, 8}, {f.lsp2, 10}, {f.p1, 8}, {p0, 1}, {f.c1, 13}, {f.s1, 4}, {f.g1, 7},
           {f.p2, 5}, {f.c2, 13}, {f.s2, 4}, {f.g2, 7}});
    return p.bytes();
}

struct Frame6k4 {
    std::uint32_t lsp1 = 0, lsp2 = 0, p1 = 0, c1 = 0, s1 = 0, g1 = 0, p2 = 0, c2 = 0, s2 = 0, g2 = 0;
};

inline std::vector<std::uint8_t> pack_6k4(const Frame6k4& f)
{
    BitPacker p;
    p.put({{f.lsp1, 8}, {f.lsp2, 10}, {f.p1, 8}, {f.c1, 9}, {f.s1, 2}, {f.g1, 6}, {f.p2, 4},
           {f.c2, 9}, {f.s2, 2}, {f.g2, 6}});
    return p.bytes();
}

struct Frame11k8 {
    std::uint32_t header = 0;  // 0 forward, else backward
    std::uint32_t lsp1 = 0, lsp2 = 0, p1 = 0, p2 = 0, g1 = 0, g2 = 0;
    std::uint32_t code1[5] = {}, code2[5] = {};
};

inline std::vector<std::uint8_t> pack_11k8(const Frame11k8& f)
{
    BitPacker p;
    p.put(f.header, 2);
    // A backward frame carries no LSP fields. Its 18 bits go to the wider first two codes of both
    // subframes, 2 * (6 + 3), so either layout is 118 bits.
    const bool backward = f.header != 0;
    if (!backward)
        p.put({{f.lsp1, 8}, {f.lsp2, 10}});
    static constexpr int kForward[5] = {7, 7, 7, 7, 7};
    static constexpr int kBackward[5] = {13, 10, 7, 7, 7};
    const int* w = backward ? kBackward : kForward;
    p.put({{f.p1, 8}, {parity_bit(f.p1, 1), 1}});
    for (int k = 0; k < 5; ++k)
        p.put(f.code1[k], w[k]);
    p.put({{f.g1, 7}, {f.p2, 5}});
    for (int k = 0; k < 5; ++k)
        p.put(f.code2[k], w[k]);
    p.put(f.g2, 7);
    return p.bytes();
}

inline std::vector<std::uint8_t> pack_sid(std::uint32_t sw, std::uint32_t first, std::uint32_t second,
                                          std::uint32_t energy)
{
    BitPacker p;
    p.put({{sw, 1}, {first, 5}, {second, 4}, {energy, 5}});
    return p.bytes();
}

}  // namespace g729test
