// Fills the table of vector bodies (see bodies.h).
#include "codec/isac/bodies.h"

namespace {

// Every member must be listed by isac_for_each_body, or the body test would
// miss it.
constexpr int listed_bodies() {
    int n = 0;
    isac_for_each_body(IsacBodies{}, IsacBodies{}, [&n](const char*, auto, auto) { ++n; });
    return n;
}
static_assert(listed_bodies() * sizeof(void (*)()) == sizeof(IsacBodies));

constexpr IsacBodies SCALAR = {
    isac_fft_pass_scalar,
    isac_to_pcm_scalar,
    isac_lattice_pair_scalar,
    isac_pitch_comb_scalar,
    isac_lattice_coefficients_scalar,
    isac_klt_inverse_scalar,
    isac_spectrum_unfold_scalar,
    isac_rotate_scalar,
};

#if defined(__SSE2__)
constexpr IsacBodies CHOSEN = {
    isac_fft_pass_sse2,
    isac_to_pcm_sse2,
    isac_lattice_pair_sse2,
    isac_pitch_comb_sse2,
    isac_lattice_coefficients_sse2,
    isac_klt_inverse_sse2,
    isac_spectrum_unfold_sse2,
    isac_rotate_sse2,
};
#else
constexpr IsacBodies CHOSEN = SCALAR;
#endif

}  // namespace

const IsacBodies ISAC_SCALAR_BODIES = SCALAR;
const IsacBodies ISAC_BODIES = CHOSEN;
