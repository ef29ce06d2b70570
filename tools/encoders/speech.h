// Real recorded speech for tests, samples and the benchmark.
#pragma once

#include <cstdint>
#include <vector>

namespace speech {

// `seconds` of 16-bit mono speech at 16 kHz from the pocketsphinx test data
// (the recordings are joined and repeated as needed).
std::vector<std::int16_t> at16k(double seconds);
// The same speech brought to another rate by windowed-sinc interpolation.
std::vector<std::int16_t> at_rate(int rate, double seconds);

}  // namespace speech
