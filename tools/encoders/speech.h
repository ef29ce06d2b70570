// Real recorded speech for tests, samples and the benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace speech {

// `seconds` of 16-bit mono speech at 16 kHz from the pocketsphinx test data
// (the recordings are joined and repeated as needed).
std::vector<std::int16_t> at16k(double seconds);
// The same speech brought to another rate by windowed-sinc interpolation.
std::vector<std::int16_t> at_rate(int rate, double seconds);

// The following bring whole corpora to `rate` with sox (no dither, so a rerun
// gives the same samples) and throw std::runtime_error when sox or the
// recordings are missing.

// Every sentence of the pocketsphinx test data (16 kHz, about 45 s), joined.
std::vector<std::int16_t> sentences(int rate);
// The spoken words of ktuberling-data in six languages (en, de, da, uk, gl, el;
// 44.1 kHz full band, many speakers, about eleven minutes), mixed to mono and joined.
std::vector<std::int16_t> words(int rate);
// A recording of one's own: anything sox reads (WAV, FLAC, Ogg...), or, when
// `raw_rate` is given, headerless 16-bit little-endian mono at that rate.
std::vector<std::int16_t> recording(const std::string& path, int rate, int raw_rate = 0);
// The sample rate a recording was made at (`raw_rate` for a raw file).
int recording_rate(const std::string& path, int raw_rate = 0);

}  // namespace speech
