// 32-byte-aligned blocks shared by both primitive libraries and the drivers.
#pragma once

#include <cstddef>

// Returns a block of at least `size` bytes whose address is a multiple of 32,
// or null when `size` is not positive or the heap is exhausted. Release it only
// with aligned_free.
void* aligned_alloc32(std::ptrdiff_t size);

// Releases a block from aligned_alloc32; null is ignored.
void aligned_free(void* block);
