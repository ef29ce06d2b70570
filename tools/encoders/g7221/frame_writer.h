// G.722.1 frame builder for the tests, the samples and the benchmark: writes
// the envelope, the categorisation control, the vector codes with their signs
// and the fill bits with the codec's own trees and categorisation, so the
// decoder can be fed realistic and deliberately broken frames.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "codec/g7221/internal.h"

namespace sirentest {

struct FrameLayout {
    int bit_rate = 32000;
    int sample_rate = 16000;
    int regions() const { return sample_rate == 16000 ? 14 : 28; }
    int bits() const { return bit_rate / 50; }
    int bytes() const { return bit_rate / 400; }
    int control_bits() const { return regions() == 14 ? 4 : 5; }
    int possibilities() const { return regions() == 14 ? 16 : 32; }
};

// What goes into one frame. Vector digits are given per coefficient (0 to the
// category's max bin) with a sign; the builder turns them into vector indices,
// replacing digits whose index has no code by smaller ones.
struct FrameContent {
    std::array<int16_t, 28> power_index{};  // region 0: -7..24, steps -12..+11
    int control = 0;
    std::array<int16_t, 640> magnitude{};  // quantiser bin per coefficient
    std::array<int8_t, 640> negative{};    // 1 where the coefficient is negative
    bool fill_ones = true;                 // fill bits all 1 (a sound frame)
};

struct BuiltFrame {
    std::vector<uint8_t> bytes;
    int bits_used = 0;                     // before the fill
    bool fits = true;                      // every region's vectors fitted
    std::array<int16_t, 28> category{};
};

BuiltFrame build_frame(const FrameLayout& layout, const FrameContent& content);

// Minimal encoder over the forward MLT: envelope from the region energies,
// nearest centroids, and the finest categorisation that fits the frame.
class ToyEncoder {
public:
    explicit ToyEncoder(FrameLayout layout);
    std::vector<uint8_t> encode(const int16_t* samples);

private:
    FrameLayout layout_;
    std::array<int16_t, 640> old_{};
};

}  // namespace sirentest
