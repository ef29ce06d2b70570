// The one place where the G.722.1 decoder chooses its vector bodies.
//
// Each entry is a kernel of the inverse MLT with a scalar body (imlt.cpp) and,
// on x86-64, an SSE2 body (imlt_sse2.cpp) that gives the same 16-bit words
// for every argument. SIREN_BODIES is filled once, at compile time: SSE2
// where the compiler targets it (always on x86-64), the scalar bodies
// elsewhere. Sources and destinations never overlap.
#pragma once

#include <cstdint>

struct SirenBodies {
    // One split stage of the inverse DCT-IV over n words in sets of `span`:
    // pair p of a set goes to its front as the saturating sum and to place
    // span - 1 - p as the saturating difference.
    void (*split)(const int16_t* src, int16_t* dst, int n, int span);
    // The first split stage (one set of n): the dither added with saturation
    // to the first of each pair, then the sum and difference halved.
    void (*split_dither)(const int16_t* src, int16_t* dst, int n, const int16_t* dither);
    // The 10-point DCT-IV of each block of 10 words, with the decoder's core.
    void (*core)(const int16_t* src, int16_t* dst, int n);
    // One rotation stage over sets of `span`, every output doubled with
    // saturation before rounding; rot holds span / 2 (cosine, minus sine) pairs.
    void (*rotate)(const int16_t* src, int16_t* dst, int n, int span, const int16_t (*rot)[2]);
    // x[i] shifted right by mag_shift (left for a negative one, saturating).
    void (*scale)(int16_t* x, int n, int16_t mag_shift);
    // The windowed overlap-add of n outputs from the new block x and the
    // previous block's second half `old`.
    void (*overlap_add)(const int16_t* x, const int16_t* old, const int16_t* window, int16_t* out, int n);
};

// The scalar bodies, the reference every other body is tested against.
extern const SirenBodies SIREN_SCALAR_BODIES;
// The bodies the decoder calls.
extern const SirenBodies SIREN_BODIES;

// Calls f(name, a.entry, b.entry) for every entry, so a test can run the
// bodies of two tables on the same data.
template <class F>
constexpr void for_each_body(const SirenBodies& a, const SirenBodies& b, F&& f) {
    f("split", a.split, b.split);
    f("split_dither", a.split_dither, b.split_dither);
    f("core", a.core, b.core);
    f("rotate", a.rotate, b.rotate);
    f("scale", a.scale, b.scale);
    f("overlap_add", a.overlap_add, b.overlap_add);
}

void siren_split_scalar(const int16_t* src, int16_t* dst, int n, int span);
void siren_split_dither_scalar(const int16_t* src, int16_t* dst, int n, const int16_t* dither);
void siren_core_scalar(const int16_t* src, int16_t* dst, int n);
void siren_rotate_scalar(const int16_t* src, int16_t* dst, int n, int span, const int16_t (*rot)[2]);
void siren_scale_scalar(int16_t* x, int n, int16_t mag_shift);
void siren_overlap_add_scalar(const int16_t* x, const int16_t* old, const int16_t* window, int16_t* out, int n);

#if defined(__SSE2__)
void siren_split_sse2(const int16_t* src, int16_t* dst, int n, int span);
void siren_split_dither_sse2(const int16_t* src, int16_t* dst, int n, const int16_t* dither);
void siren_core_sse2(const int16_t* src, int16_t* dst, int n);
void siren_rotate_sse2(const int16_t* src, int16_t* dst, int n, int span, const int16_t (*rot)[2]);
void siren_scale_sse2(int16_t* x, int n, int16_t mag_shift);
void siren_overlap_add_sse2(const int16_t* x, const int16_t* old, const int16_t* window, int16_t* out, int n);
#endif
