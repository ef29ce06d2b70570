// Bodies behind the energy and lag-search entries, exposed so tests can run
// the scalar and the SSE2 body on the same data.
#pragma once

#include <cstdint>

// Sum of a[i]*b[i], i < n, modulo 2^32 (the wrapping accumulator of the lag
// searches).
std::uint32_t corr_sum_scalar(const std::int16_t* a, const std::int16_t* b, std::int32_t n);
std::uint32_t corr_sum_sse2(const std::int16_t* a, const std::int16_t* b, std::int32_t n);

// Exact sum of (x[i] >> s)^2, i < n, for 0 <= s <= 15.
std::int64_t energy_sum_scalar(const std::int16_t* x, std::int32_t n, int s);
std::int64_t energy_sum_sse2(const std::int16_t* x, std::int32_t n, int s);
