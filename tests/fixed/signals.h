// Test signals shared by the fixed-point primitive tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace fixedtest {

// n values drawn uniformly from lo..hi.
inline std::vector<std::int16_t> uniform(std::mt19937& rng, std::size_t n, int lo, int hi)
{
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<std::int16_t> v(n);
    for (auto& e : v)
        e = static_cast<std::int16_t>(d(rng));
    return v;
}

// Noise of the given amplitude: uniform over -amplitude..amplitude - 1.
inline std::vector<std::int16_t> noise(std::mt19937& rng, std::size_t n, int amplitude)
{
    return uniform(rng, n, -amplitude, amplitude - 1);
}

// 60 samples of the impulse response of a resonant filter, h[0] = 1.0 in
// Q13: a cosine of `w` radians per sample decaying by `decay` per sample.
inline std::vector<std::int16_t> resonant_response(double decay, double w)
{
    std::vector<std::int16_t> h(60);
    for (std::size_t n = 0; n < 60; ++n)
        h[n] = static_cast<std::int16_t>(std::lround(8192 * std::pow(decay, static_cast<double>(n)) *
                                                     std::cos(w * static_cast<double>(n))));
    return h;
}

}  // namespace fixedtest
