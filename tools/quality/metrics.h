// How close decoded speech is to what went into the encoder: SNR, segmental
// SNR and log-spectral distance, after the decoded signal has been brought in
// line with the reference in time and in phase.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quality {

using Samples = std::span<const std::int16_t>;

struct Aligned {
    long delay = 0;             // decoded[n + delay] matches reference[n]
    std::vector<float> signal;  // decoded brought in line, as long as the reference
};

// Finds the whole-sample delay (within a quarter of a second either way) at
// which `decoded` best matches `reference` and shifts it out; samples the
// decoded signal lacks count as silence. With `phase`, it then removes the
// phase of the two signals' cross-spectrum, averaged over the whole file, from
// the decoded signal and leaves its magnitudes as they are: most codecs
// high-pass their input, which turns the phase of the low band where much of a
// voice's energy lies, and a waveform SNR would otherwise call that an error.
Aligned align(Samples reference, Samples decoded, int rate, bool phase = true);

// The 20 ms frames of the reference that hold speech: those within 40 dB of
// its loudest frame.
std::vector<bool> active_frames(Samples reference, int rate);

// 10 log10 of signal over error energy, over the whole reference; infinite
// when the two are the same.
double snr(Samples reference, std::span<const float> aligned);
// The mean over active 20 ms frames of each frame's SNR clamped to -10..35 dB.
double segmental_snr(Samples reference, std::span<const float> aligned, int rate, const std::vector<bool>& active);
// The mean over active 20 ms frames of the RMS difference, in dB, of the two
// power spectra (Hann window) over all bins but DC, both floored 50 dB below
// the reference frame's loudest bin and at 16-bit quantisation noise, so that
// neither a band both leave empty nor a codec's inaudible noise floor counts.
double log_spectral_distance(Samples reference, std::span<const float> aligned, int rate,
                             const std::vector<bool>& active);

struct Scores {
    long delay = 0;
    double snr = 0;
    double segmental_snr = 0;
    double lsd = 0;
};

// All of the above for one decoded signal.
Scores measure(Samples reference, Samples decoded, int rate);

}  // namespace quality
