// Fills the table of vector bodies (see bodies.h).
#include "codec/ilbc/bodies.h"

namespace {

// Every member must be listed by for_each_body, or the body test would miss it.
constexpr int listed_bodies()
{
    int n = 0;
    for_each_body(IlbcBodies{}, IlbcBodies{}, [&n](const char*, auto, auto) { ++n; });
    return n;
}
static_assert(listed_bodies() * sizeof(void (*)()) == sizeof(IlbcBodies));

constexpr IlbcBodies SCALAR = {
    ilbc_lag_correlations_scalar,
    ilbc_fir_scalar,
    ilbc_codebook_filter_scalar,
};

#if defined(__SSE2__)
constexpr IlbcBodies CHOSEN = {
    ilbc_lag_correlations_sse2,
    ilbc_fir_sse2,
    ilbc_codebook_filter_sse2,
};
#else
constexpr IlbcBodies CHOSEN = SCALAR;
#endif

}  // namespace

const IlbcBodies ILBC_SCALAR_BODIES = SCALAR;
const IlbcBodies ILBC_BODIES = CHOSEN;
