// Unrolled transforms of 1, 2, 4 and 8 points. Every kernel loads all its
// inputs into extended-precision locals before it stores anything, so it
// works in place, and rounds each output once (after the scale when scaled).
#include <array>

#include "primitives/float/fft_engine.h"

using ext = long double;

namespace {

// sqrt(1/2) and sqrt(2) as the floats nearest to them.
constexpr ext HALF_ROOT2 = 0.70710677f;
// Exactly twice HALF_ROOT2 as a float too, so real_inverse can fold the pair factor 2 into the
// constant without changing the value it multiplies by.
constexpr ext ROOT2 = 1.4142135f;

// One complex value in extended precision. Sums and products of a kernel stay in this form, and
// the narrowing to float happens in the out methods.
struct C {
    ext re, im;
};

// Complex data, interleaved or as two arrays.
struct Interleaved {
    // s may equal d: complex_kernel has finished its in calls before its first out call. The index
    // i counts complex points, so point i occupies floats 2i and 2i + 1.
    const float* s;
    float* d;
    C in(int i) const { return {s[2 * i], s[2 * i + 1]}; }
    void out(int i, C v, ext g) const
    {
        d[2 * i] = static_cast<float>(v.re * g);
        d[2 * i + 1] = static_cast<float>(v.im * g);
    }
};

// Same interface as Interleaved, so complex_kernel serves both layouts. Any source array may also
// be a destination, even the real one for the imaginary one, since loading ends before storing
// starts.
struct Split {
    const float* sr;
    const float* si;
    float* dr;
    float* di;
    C in(int i) const { return {sr[i], si[i]}; }
    void out(int i, C v, ext g) const
    {
        dr[i] = static_cast<float>(v.re * g);
        di[i] = static_cast<float>(v.im * g);
    }
};

inline C add(C a, C b) { return {a.re + b.re, a.im + b.im}; }
inline C sub(C a, C b) { return {a.re - b.re, a.im - b.im}; }
// -j v (forward) or +j v (inverse).
template <bool Inv>
inline C rot(C v)
{
    // Multiplying by j only swaps the parts and flips one sign, so it adds no rounding: (3, 4)
    // becomes (4, -3) forward and (-4, 3) inverse.
    return Inv ? C{-v.im, v.re} : C{v.im, -v.re};
}

// 4-point transform of x0..x3 by two radix-2 stages.
template <bool Inv>
void dft4(const C* x, C* X)
{
    // a and b form the 2-point transform of the even inputs, c and d that of the odd ones. A
    // forward unit pulse at x[1] has a = b = 0, c = d = 1 and gives 1, -j, -1, j, in natural
    // order.
    const C a = add(x[0], x[2]), b = sub(x[0], x[2]);
    const C c = add(x[1], x[3]), d = sub(x[1], x[3]);
    X[0] = add(a, c);
    X[2] = sub(a, c);
    X[1] = add(b, rot<Inv>(d));
    X[3] = sub(b, rot<Inv>(d));
}

// Direct transform of N = 1, 2, 4 or 8 points through an accessor IO, natural order in and out. g
// multiplies each part just before it is rounded.
template <int N, bool Inv, class IO>
void complex_kernel(IO io, ext g)
{
    C x[8];
    // This loop must finish before the output loop begins. Merging the two would read points
    // already overwritten when the transform runs in place.
    for (int i = 0; i < N; ++i)
        x[i] = io.in(i);
    C X[8];
    if constexpr (N == 1) {
        X[0] = x[0];
    } else if constexpr (N == 2) {
        X[0] = add(x[0], x[1]);
        X[1] = sub(x[0], x[1]);
    } else if constexpr (N == 4) {
        dft4<Inv>(x, X);
    } else {
        // Decimation in time: the even and odd inputs go through separate 4-point transforms,
        // which the twiddles W8^k then join.
        const C ev[4] = {x[0], x[2], x[4], x[6]}, od[4] = {x[1], x[3], x[5], x[7]};
        C E[4], O[4];
        dft4<Inv>(ev, E);
        dft4<Inv>(od, O);
        // W8^1 O and W8^3 O with the one constant, W8^2 O as a rotation.
        const C o1 = O[1], o3 = O[3];
        const C w1 = Inv ? C{HALF_ROOT2 * (o1.re - o1.im), HALF_ROOT2 * (o1.re + o1.im)}
                         : C{HALF_ROOT2 * (o1.re + o1.im), HALF_ROOT2 * (o1.im - o1.re)};
        // W8^3 is HALF_ROOT2 (-1 - j) forward and HALF_ROOT2 (-1 + j) inverse. Summing the parts
        // before multiplying takes two products instead of four.
        const C w3 = Inv ? C{-HALF_ROOT2 * (o3.re + o3.im), HALF_ROOT2 * (o3.re - o3.im)}
                         : C{HALF_ROOT2 * (o3.im - o3.re), -HALF_ROOT2 * (o3.re + o3.im)};
        const C w[4] = {O[0], w1, rot<Inv>(O[2]), w3};
        // W8^(k+4) = -W8^k, and E and O repeat with period 4, so each product w[k] serves outputs
        // k and k + 4.
        for (int k = 0; k < 4; ++k) {
            X[k] = add(E[k], w[k]);
            X[k + 4] = sub(E[k], w[k]);
        }
    }
    for (int i = 0; i < N; ++i)
        io.out(i, X[i], g);
}

// Real forward, internal format out: X[0], X[N/2], Re X[1], Im X[1], ...
template <int N>
void real_forward(const float* s, float* d, ext g)
{
    if constexpr (N == 1) {
        d[0] = static_cast<float>(s[0] * g);
    } else if constexpr (N == 2) {
        const ext a = s[0], b = s[1];
        d[0] = static_cast<float>((a + b) * g);
        d[1] = static_cast<float>((a - b) * g);
    } else if constexpr (N == 4) {
        // For 0, 1, 0, 0 with g = 1 the output is 1, -1, 0, -1: X[0] = 1, X[2] = -1 and X[1] = -j.
        // The upper half of the spectrum is not stored, being the conjugate of the lower.
        const ext x0 = s[0], x1 = s[1], x2 = s[2], x3 = s[3];
        d[0] = static_cast<float>(((x0 + x2) + (x1 + x3)) * g);
        d[1] = static_cast<float>(((x0 + x2) - (x1 + x3)) * g);
        d[2] = static_cast<float>((x0 - x2) * g);
        d[3] = static_cast<float>((x3 - x1) * g);
    } else {
        ext x[8];
        for (int i = 0; i < 8; ++i)
            x[i] = s[i];
        // Even and odd halves as 4-point transforms.
        const ext e04 = x[0] + x[4], e26 = x[2] + x[6];
        const ext o15 = x[1] + x[5], o37 = x[3] + x[7];
        // For real input, bin 3 of each 4-point half is the conjugate of bin 1, so only bins 0, 1
        // and 2 are formed.
        const ext E0 = e04 + e26, E2 = e04 - e26, E1r = x[0] - x[4], E1i = x[6] - x[2];
        const ext O0 = o15 + o37, O2 = o15 - o37, O1r = x[1] - x[5], O1i = x[7] - x[3];
        // p + jq is W8^1 O1.
        const ext p = HALF_ROOT2 * (O1r + O1i), q = HALF_ROOT2 * (O1i - O1r);
        // X[1] is E1 + (p + jq). X[3] is the conjugate of X[5] = E1 - (p + jq), hence E1r - p and
        // q - E1i. X[2] = E2 - j O2 gives the pair E2, -O2.
        const ext out[8] = {E0 + O0, E0 - O0, E1r + p, E1i + q, E2, -O2, E1r - p, q - E1i};
        for (int i = 0; i < 8; ++i)
            d[i] = static_cast<float>(out[i] * g);
    }
}

// Real inverse from the internal format; each term standing for a conjugate
// pair counts twice.
template <int N>
void real_inverse(const float* s, float* d, ext g)
{
    // For two points the sum and difference undo themselves up to the factor N: a + b and a - b
    // give 2a and 2b.
    if constexpr (N <= 2) {
        real_forward<N>(s, d, g);
    } else if constexpr (N == 4) {
        // The input order is X[0], X[2], Re X[1], Im X[1]. Feeding back 1, -1, 0, -1 with g = 1
        // gives 0, 4, 0, 0, the pulse 0, 1, 0, 0 times N = 4.
        const ext R0 = s[0], R2 = s[1], re = s[2], im = s[3];
        d[0] = static_cast<float>((R0 + R2 + 2 * re) * g);
        d[1] = static_cast<float>((R0 - R2 - 2 * im) * g);
        d[2] = static_cast<float>((R0 + R2 - 2 * re) * g);
        d[3] = static_cast<float>((R0 - R2 + 2 * im) * g);
    } else {
        // s[1] holds X[4], not Re X[1]: the pack format of the public transforms has to be
        // reordered before it fits here.
        const ext X0 = s[0], X4 = s[1], R1 = s[2], I1 = s[3], R2 = s[4], I2 = s[5], R3 = s[6],
                  I3 = s[7];
        const ext F0 = X0 + X4, G0 = X0 - X4;
        // F terms build the even output samples and G terms the odd ones. F2 and G2 already
        // contain the factor 2 for the pair X[2], X[6], while F1r and F1i get it in the output
        // expressions.
        const ext F1r = R1 + R3, F1i = I1 - I3, F2 = 2 * R2, G2 = -2 * I2;
        // At odd samples X[1] and X[3] meet factors of +-sqrt(1/2) in both parts; doubled for the
        // conjugate pair, that becomes ROOT2.
        const ext u = ROOT2 * ((R1 - R3) - (I1 + I3)), v = ROOT2 * ((R1 - R3) + (I1 + I3));
        // Samples n and n + 4 differ only in the sign of the odd-bin terms, so entries 0 to 3
        // return in 4 to 7 with those signs flipped.
        const ext out[8] = {F0 + F2 + 2 * F1r, G0 + G2 + u, F0 - F2 - 2 * F1i, G0 - G2 - v,
                            F0 + F2 - 2 * F1r, G0 + G2 - u, F0 - F2 + 2 * F1i, G0 - G2 + v};
        for (int i = 0; i < 8; ++i)
            d[i] = static_cast<float>(out[i] * g);
    }
}

template <int N, bool Inv, bool Scaled>
void complex_entry(const float* src, float* dst, float scale)
{
    // Scaled is a template argument so that each table entry has the plain FftKernel signature.
    // The unscaled factor 1 is exact and leaves results unchanged.
    complex_kernel<N, Inv>(Interleaved{src, dst}, Scaled ? static_cast<ext>(scale) : 1.0L);
}

template <int N, bool Inv, bool Scaled>
void split_entry(const float* sr, const float* si, float* dr, float* di, float scale)
{
    complex_kernel<N, Inv>(Split{sr, si, dr, di}, Scaled ? static_cast<ext>(scale) : 1.0L);
}

template <int N, bool Scaled>
void real_forward_entry(const float* src, float* dst, float scale)
{
    real_forward<N>(src, dst, Scaled ? static_cast<ext>(scale) : 1.0L);
}

template <int N, bool Scaled>
void real_inverse_entry(const float* src, float* dst, float scale)
{
    real_inverse<N>(src, dst, Scaled ? static_cast<ext>(scale) : 1.0L);
}

// The 1- and 2-point transforms are their own inverses (up to scaling), so
// both directions name one kernel for them.
template <bool Inv, bool Scaled>
constexpr std::array<FftKernel, 4> complex_table()
{
    // The position is the order, log2 of the point count, so the sizes must stay in the sequence
    // 1, 2, 4, 8.
    return {complex_entry<1, false, Scaled>, complex_entry<2, false, Scaled>,
            complex_entry<4, Inv, Scaled>, complex_entry<8, Inv, Scaled>};
}

template <bool Inv, bool Scaled>
constexpr std::array<FftSplitKernel, 4> split_table()
{
    return {split_entry<1, false, Scaled>, split_entry<2, false, Scaled>, split_entry<4, Inv, Scaled>,
            split_entry<8, Inv, Scaled>};
}

template <bool Inv, bool Scaled>
constexpr std::array<FftKernel, 4> real_table()
{
    if constexpr (Inv)
        return {real_forward_entry<1, Scaled>, real_forward_entry<2, Scaled>,
                real_inverse_entry<4, Scaled>, real_inverse_entry<8, Scaled>};
    else
        return {real_forward_entry<1, Scaled>, real_forward_entry<2, Scaled>,
                real_forward_entry<4, Scaled>, real_forward_entry<8, Scaled>};
}

// Built-in arrays cannot be returned or assigned from std::array, so the pointers are copied one
// by one; the reference parameter fixes the length at 4.
template <class K>
constexpr void fill(K (&dst)[4], const std::array<K, 4>& src)
{
    for (int i = 0; i < 4; ++i)
        dst[i] = src[i];
}

constexpr FftSmallKernels make_kernels()
{
    FftSmallKernels k{};
    fill(k.complex_forward, complex_table<false, false>());
    fill(k.complex_forward_scaled, complex_table<false, true>());
    fill(k.complex_inverse, complex_table<true, false>());
    fill(k.complex_inverse_scaled, complex_table<true, true>());
    fill(k.split_forward, split_table<false, false>());
    fill(k.split_forward_scaled, split_table<false, true>());
    fill(k.split_inverse, split_table<true, false>());
    fill(k.split_inverse_scaled, split_table<true, true>());
    fill(k.real_forward, real_table<false, false>());
    fill(k.real_forward_scaled, real_table<false, true>());
    fill(k.real_inverse, real_table<true, false>());
    fill(k.real_inverse_scaled, real_table<true, true>());
    return k;
}

}  // namespace

// constinit forces the table to be built at compile time, so code running during static
// initialisation of other files can already use it. The extern declaration in the header gives
// this const object external linkage.
constinit const FftSmallKernels FFT_SMALL_KERNELS = make_kernels();
