// Bodies behind the vector-library entries, exposed so tests can run the
// scalar and the SSE2 body on the same data.
#pragma once

#include <cstdint>

// Exact sum of a[i]*b[i], i < n.
std::int64_t dot_product_sum_scalar(const std::int16_t* a, const std::int16_t* b, std::int32_t n);
std::int64_t dot_product_sum_sse2(const std::int16_t* a, const std::int16_t* b, std::int32_t n);
