// The one place where the float library chooses its vector bodies.
//
// Each entry of FloatBodies has a scalar body (in the header of the operation
// that owns it) and, on x86, an SSE2 body (in the sibling *_sse2.h header)
// that gives the same result for every argument: both run the same double
// operations in the same order. FLOAT_BODIES is fixed at compile time: SSE2
// on x86-64, where SSE2 is always present, the scalar bodies elsewhere. The
// bodies are inline and the tables constants the compiler sees, so a call
// through the table costs nothing in the loops that make it.
#pragma once

#include "primitives/float/acb_screen.h"
#include "primitives/float/acb_screen_sse2.h"
#include "primitives/float/cpu_control.h"
#include "primitives/float/dot_screen.h"
#include "primitives/float/dot_screen_sse2.h"
#include "primitives/float/lag_screen.h"
#include "primitives/float/lag_screen_sse2.h"
#include "primitives/float/lsp_screen.h"
#include "primitives/float/lsp_screen_sse2.h"
#include "primitives/float/phase_screen.h"
#include "primitives/float/phase_screen_sse2.h"
#include "primitives/float/pulse_screen.h"
#include "primitives/float/pulse_screen_sse2.h"

struct FloatBodies {
    // The double sums of the adaptive-codebook screen (acb_screen.h).
    AcbScreenSums acb_screen_sums;
    // The double sums and their rounding in the screen of rounded sums of
    // products (dot_screen.h).
    DotScreenSlide dot_screen_slide;
    DotScreenRound dot_screen_round;
    // The screen of the lag searches (lag_screen.h).
    LagScreen lag_screen;
    // The screen of the first-stage LSP search (lsp_screen.h).
    LspStage1Screen lsp_stage1_screen;
    // The screen of searches over interpolation phases (phase_screen.h).
    PhaseScreen phase_screen;
    // The screen of the 4-pulse search (pulse_screen.h).
    PulseScreenFill pulse_screen_fill;
    PulseScreenThird pulse_screen_third;
    PulseScreenPair pulse_screen_pair;
    PulseScreenFourth pulse_screen_fourth;
};

// The scalar bodies, the reference every other body is tested against.
inline constexpr FloatBodies FLOAT_SCALAR_BODIES = {
    acb_screen_sums_scalar,
    dot_screen_slide_scalar,
    dot_screen_round_scalar,
    lag_screen_scalar,
    lsp_stage1_screen_scalar,
    phase_screen_scalar,
    pulse_screen_fill_scalar,
    pulse_screen_third_scalar,
    pulse_screen_pair_scalar,
    pulse_screen_fourth_scalar,
};

// The bodies the operations call.
#if defined(__SSE2__)
inline constexpr FloatBodies FLOAT_BODIES = {
    acb_screen_sums_sse2,
    dot_screen_slide_sse2,
    dot_screen_round_sse2,
    lag_screen_sse2,
    lsp_stage1_screen_sse2,
    phase_screen_sse2,
    pulse_screen_fill_sse2,
    pulse_screen_third_sse2,
    pulse_screen_pair_sse2,
    pulse_screen_fourth_sse2,
};
#else
inline constexpr FloatBodies FLOAT_BODIES = FLOAT_SCALAR_BODIES;
#endif

// 1 when the floating-point settings are those the screens' bounds assume: MXCSR
// rounding to nearest (bits 13, 14 clear) without denormals-are-zero (bit
// 6), the x87 at extended precision (bits 8, 9 set) rounding to nearest.
inline int float_screens_available()
{
    return (mxcsr_get() & 0x6040u) == 0 && (x87_control_get() & 0x0F00u) == 0x0300u;
}

// Calls f(name, a.entry, b.entry) for every entry, so a test can run the
// bodies of two tables on the same data.
template <class F>
constexpr void for_each_float_body(const FloatBodies& a, const FloatBodies& b, F&& f)
{
    f("acb_screen_sums", a.acb_screen_sums, b.acb_screen_sums);
    f("dot_screen_slide", a.dot_screen_slide, b.dot_screen_slide);
    f("dot_screen_round", a.dot_screen_round, b.dot_screen_round);
    f("lag_screen", a.lag_screen, b.lag_screen);
    f("lsp_stage1_screen", a.lsp_stage1_screen, b.lsp_stage1_screen);
    f("phase_screen", a.phase_screen, b.phase_screen);
    f("pulse_screen_fill", a.pulse_screen_fill, b.pulse_screen_fill);
    f("pulse_screen_third", a.pulse_screen_third, b.pulse_screen_third);
    f("pulse_screen_pair", a.pulse_screen_pair, b.pulse_screen_pair);
    f("pulse_screen_fourth", a.pulse_screen_fourth, b.pulse_screen_fourth);
}

// Every member is listed by for_each_float_body, or the body test would miss it.
namespace float_bodies_detail {
constexpr int listed()
{
    int n = 0;
    for_each_float_body(FloatBodies{}, FloatBodies{}, [&n](const char*, auto, auto) { ++n; });
    return n;
}
static_assert(listed() * sizeof(void (*)()) == sizeof(FloatBodies));
}  // namespace float_bodies_detail
