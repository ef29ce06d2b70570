// Fills the table of vector bodies (see bodies.h).
#include "primitives/fixed/bodies.h"

namespace {

// Every member must be listed by for_each_body, or the body test would miss it.
constexpr int listed_bodies()
{
    int n = 0;
    for_each_body(FixedBodies{}, FixedBodies{}, [&n](const char*, auto, auto) { ++n; });
    return n;
}
// An entry is one function pointer, so pointer size times entries visited must equal the struct
// size: 17 visits for the 17 members now. A member added without its for_each_body line stops the
// build here.
static_assert(listed_bodies() * sizeof(void (*)()) == sizeof(FixedBodies));

// Initialisers are matched by position, so their order must follow the members of FixedBodies;
// lane2 and lane4 share a signature, and swapping them would still compile.
constexpr FixedBodies SCALAR = {
    dot_product_sum_scalar,
    corr_sum_scalar,
    energy_sum_scalar,
    lane2_dot_sat_scalar,
    lane4_dot_sat_scalar,
    dot_rows20_scalar,
    even_dot_sum_scalar,
    average_scalar,
    gaussian_scalar,
    lsp_band_search_scalar,
    acb_interp3_scalar,
    target_update_scalar,
    narrow_trunc_scalar,
    lag_update_scalar,
    candidate_scan_scalar,
    signs_abs_scalar,
    shift_right_i32_scalar,
};

#if defined(__SSE2__)
constexpr FixedBodies CHOSEN = {
    dot_product_sum_sse2,
    corr_sum_sse2,
    energy_sum_sse2,
    lane2_dot_sat_sse2,
    lane4_dot_sat_sse2,
    dot_rows20_sse2,
    even_dot_sum_sse2,
    average_sse2,
    gaussian_sse2,
    lsp_band_search_sse2,
    acb_interp3_sse2,
    target_update_sse2,
    narrow_trunc_sse2,
    lag_update_sse2,
    candidate_scan_sse2,
    signs_abs_sse2,
    shift_right_i32_sse2,
};
#else
// Both tables then hold the same pointers.
constexpr FixedBodies CHOSEN = SCALAR;
#endif

}  // namespace

// The extern declarations in bodies.h give these const objects external linkage.
const FixedBodies FIXED_SCALAR_BODIES = SCALAR;
const FixedBodies FIXED_BODIES = CHOSEN;
