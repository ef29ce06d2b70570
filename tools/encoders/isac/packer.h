// iSAC packet builder for the tests, the samples and the benchmark: runs the
// codec's encoding halves (filter banks, lattice analysis, forward transform,
// field coders) over real speech to make packets the decoder must accept. It
// is not the codec's encoder: it codes fixed pitch parameters and a flat LPC
// with a level-setting gain.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct IsacPackerState;

struct IsacPackerOptions {
    int frames = 1;             // 30 ms frames in the lower band (1 or 2)
    int upper_khz = 0;          // 0: no upper-band layer; 12 or 16
    bool voiced = false;        // code nonzero pitch gains
    bool fill_run = false;      // pad the upper-band payload with a fill run
    int bw_index = 5;
    double level = 1.0;         // rms of the whitened signal: more is finer and longer
};

class IsacTestPacker {
public:
    IsacTestPacker();
    ~IsacTestPacker();
    // `pcm` holds frames x 480 samples at 16 kHz, or 960 samples at 32 kHz
    // when an upper band is coded.
    std::vector<std::uint8_t> encode(const std::int16_t* pcm, const IsacPackerOptions& options);

private:
    std::unique_ptr<IsacPackerState> state_;
};
