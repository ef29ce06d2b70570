#include "primitives/common/aligned.h"

#include <cstdint>
#include <cstdlib>

// The heap block is over-allocated by 32 bytes plus one pointer; the original
// address is kept just below the aligned one so aligned_free can find it.
void* aligned_alloc32(std::ptrdiff_t size)
{
    if (size <= 0)
        return nullptr;
    const std::size_t extra = 32 + sizeof(void*);
    void* raw = std::malloc(static_cast<std::size_t>(size) + extra);
    if (raw == nullptr)
        return nullptr;
    auto base = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
    auto aligned = (base + 31) & ~static_cast<std::uintptr_t>(31);
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

void aligned_free(void* block)
{
    if (block == nullptr)
        return;
    std::free(static_cast<void**>(block)[-1]);
}
