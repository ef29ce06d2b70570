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

#include "primitives/float/pulse_screen.h"
#include "primitives/float/pulse_screen_sse2.h"

struct FloatBodies {
    // The screen of the 4-pulse search (pulse_screen.h).
    PulseScreenFill pulse_screen_fill;
    PulseScreenPair pulse_screen_pair;
    PulseScreenThird pulse_screen_third;
    PulseScreenFourth pulse_screen_fourth;
};

// The scalar bodies, the reference every other body is tested against.
inline constexpr FloatBodies FLOAT_SCALAR_BODIES = {
    pulse_screen_fill_scalar,
    pulse_screen_pair_scalar,
    pulse_screen_third_scalar,
    pulse_screen_fourth_scalar,
};

// The bodies the operations call.
#if defined(__SSE2__)
inline constexpr FloatBodies FLOAT_BODIES = {
    pulse_screen_fill_sse2,
    pulse_screen_pair_sse2,
    pulse_screen_third_sse2,
    pulse_screen_fourth_sse2,
};
#else
inline constexpr FloatBodies FLOAT_BODIES = FLOAT_SCALAR_BODIES;
#endif

// Calls f(name, a.entry, b.entry) for every entry, so a test can run the
// bodies of two tables on the same data.
template <class F>
constexpr void for_each_float_body(const FloatBodies& a, const FloatBodies& b, F&& f)
{
    f("pulse_screen_fill", a.pulse_screen_fill, b.pulse_screen_fill);
    f("pulse_screen_pair", a.pulse_screen_pair, b.pulse_screen_pair);
    f("pulse_screen_third", a.pulse_screen_third, b.pulse_screen_third);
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
