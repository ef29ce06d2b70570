// Fills the table of vector bodies (see bodies.h).
#include "codec/g7221/bodies.h"

namespace {

// Every member must be listed by for_each_body, or the body test would miss it.
constexpr int listed_bodies() {
    int n = 0;
    for_each_body(SirenBodies{}, SirenBodies{}, [&n](const char*, auto, auto) { ++n; });
    return n;
}
static_assert(listed_bodies() * sizeof(void (*)()) == sizeof(SirenBodies));

constexpr SirenBodies SCALAR = {
    siren_split_scalar,  siren_split_dither_scalar, siren_core_scalar,
    siren_rotate_scalar, siren_scale_scalar,        siren_overlap_add_scalar,
};

#if defined(__SSE2__)
constexpr SirenBodies CHOSEN = {
    siren_split_sse2,  siren_split_dither_sse2, siren_core_sse2,
    siren_rotate_sse2, siren_scale_sse2,        siren_overlap_add_sse2,
};
#else
constexpr SirenBodies CHOSEN = SCALAR;
#endif

}  // namespace

const SirenBodies SIREN_SCALAR_BODIES = SCALAR;
const SirenBodies SIREN_BODIES = CHOSEN;
