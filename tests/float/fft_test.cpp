// Real FFT, its engine and small kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "primitives/float/fft_engine.h"
#include "primitives/float/float_prims.h"

namespace {

using Vec = std::vector<float>;
using Cx = std::complex<long double>;
constexpr long double PI = 3.14159265358979323846264338327950288L;

// The fixed seed makes the values repeatable from run to run, so a failing order can be rerun with
// the same input. Values lie in [-1, 1), which the absolute tolerances below rely on.
Vec random_vector(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Vec v(n);
    for (float& x : v)
        x = u(rng);
    return v;
}

// Reference transform, summed directly from the definition in long double so that its own error is
// far below the float tolerances. Neither direction is scaled, so a forward and an inverse pass
// together multiply by n. The cost grows as n squared, which is fine for the 8 points or fewer
// used here.
std::vector<Cx> dft(const std::vector<Cx>& x, bool inverse)
{
    const std::size_t n = x.size();
    std::vector<Cx> X(n);
    // The product j * k is reduced modulo n before it becomes an angle, which keeps the angle
    // below one turn and the sine and cosine accurate. With n = 8, j = 3 and k = 5, 15 becomes 7,
    // so the forward angle is -2 pi 7/8.
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < n; ++j)
            X[k] += x[j] * std::polar(1.0L, (inverse ? 2 : -2) * PI * static_cast<long double>(j * k % n) / n);
    return X;
}

// Bin k of a pack-format spectrum.
Cx bin(const Vec& X, std::size_t k)
{
    // Pack format holds the real bin 0 first, then real and imaginary pairs, and for even n the
    // real bin n/2 last. With n = 8, bin 3 is read from slots 5 and 6 and bin 4 from slot 7. k
    // must not exceed n/2, as the upper bins are conjugates and are not stored.
    const std::size_t n = X.size();
    if (k == 0)
        return X[0];
    if (2 * k == n)
        return X[n - 1];
    return {X[2 * k - 1], X[2 * k]};
}

// Owns one record for the length of a scope, so that it is released even when a failed ASSERT
// returns early from the test.
struct Spec {
    RealFftSpec* p = nullptr;
    // EXPECT is used because ASSERT expands to a return that a constructor does not allow. After a
    // failed create the test goes on, and a p that is still null is skipped by the destructor.
    Spec(int order, int flag) { EXPECT_EQ(real_fft_create(&p, order, flag, 0), PRIM_OK) << order; }
    ~Spec()
    {
        if (p != nullptr)
            real_fft_release(p);
    }
    // A copy would hold the same pointer, and the second destructor would release the record
    // again.
    Spec(const Spec&) = delete;
    Spec& operator=(const Spec&) = delete;
};

TEST(FftSmallKernels, EveryEntryMatchesTheTransformItStandsFor)
{
    const FftSmallKernels& k = FFT_SMALL_KERNELS;
    const float scale = 0.3f;
    // Collects the address of each table entry visited, so the final count shows how many entries
    // share a kernel.
    std::set<const void*> distinct;
    for (int order = 0; order < 4; ++order) {
        const int n = 1 << order;
        const Vec re = random_vector(n, 10 + order), im = random_vector(n, 20 + order);
        std::vector<Cx> x(n);
        for (int i = 0; i < n; ++i)
            x[i] = {re[i], im[i]};
        for (bool inverse : {false, true}) {
            const auto X = dft(x, inverse);
            for (bool scaled : {false, true}) {
                // The scale argument is passed to the unscaled kernels too. Expecting a gain of 1
                // there checks that they ignore it.
                const long double g = scaled ? scale : 1.0L;
                FftKernel c = inverse ? (scaled ? k.complex_inverse_scaled : k.complex_inverse)[order]
                                      : (scaled ? k.complex_forward_scaled : k.complex_forward)[order];
                FftSplitKernel s = inverse ? (scaled ? k.split_inverse_scaled : k.split_inverse)[order]
                                           : (scaled ? k.split_forward_scaled : k.split_forward)[order];
                distinct.insert(reinterpret_cast<const void*>(c));
                distinct.insert(reinterpret_cast<const void*>(s));
                // Fresh copies are made for each kernel pair because both calls below overwrite
                // their input.
                Vec inter(2 * n), sr = re, si = im;
                for (int i = 0; i < n; ++i) {
                    inter[2 * i] = re[i];
                    inter[2 * i + 1] = im[i];
                }
                c(inter.data(), inter.data(), scale);  // in place
                s(sr.data(), si.data(), sr.data(), si.data(), scale);
                for (int i = 0; i < n; ++i) {
                    EXPECT_NEAR(inter[2 * i], static_cast<double>(X[i].real() * g), 1e-6);
                    EXPECT_NEAR(inter[2 * i + 1], static_cast<double>(X[i].imag() * g), 1e-6);
                    EXPECT_NEAR(sr[i], static_cast<double>(X[i].real() * g), 1e-6);
                    EXPECT_NEAR(si[i], static_cast<double>(X[i].imag() * g), 1e-6);
                }
            }
        }
        // Real kernels: forward into the internal format, and back.
        std::vector<Cx> xr(n);
        for (int i = 0; i < n; ++i)
            xr[i] = re[i];
        const auto X = dft(xr, false);
        // The internal format differs from pack format in where the real bin n/2 goes: here it
        // sits in slot 1. For n = 8 the order is X0, X4, then the pairs of X1, X2 and X3. For n =
        // 1 there is no slot 1, hence the guard, and for n = 2 the pair loop does not run.
        Vec internal(n);
        internal[0] = static_cast<float>(X[0].real());
        if (n > 1)
            internal[1] = static_cast<float>(X[n / 2].real());
        for (int i = 1; i < n / 2; ++i) {
            internal[2 * i] = static_cast<float>(X[i].real());
            internal[2 * i + 1] = static_cast<float>(X[i].imag());
        }
        for (bool scaled : {false, true}) {
            const long double g = scaled ? scale : 1.0L;
            FftKernel f = (scaled ? k.real_forward_scaled : k.real_forward)[order];
            FftKernel b = (scaled ? k.real_inverse_scaled : k.real_inverse)[order];
            distinct.insert(reinterpret_cast<const void*>(f));
            distinct.insert(reinterpret_cast<const void*>(b));
            Vec out(n), back(n);
            f(re.data(), out.data(), scale);
            b(internal.data(), back.data(), scale);
            for (int i = 0; i < n; ++i) {
                EXPECT_NEAR(out[i], internal[i] * g, 1e-6) << order << " " << i;
                // The inverse kernel does not divide by n, so the signal comes back n times
                // larger: for n = 8 and scale 0.3 the gain is 2.4. The tolerance is wider than for
                // the forward kernel to match.
                EXPECT_NEAR(back[i], re[i] * n * g, 1e-5) << order << " " << i;
            }
        }
    }
    // One and two points are their own inverses: 48 entries, 36 kernels.
    EXPECT_EQ(k.complex_forward[0], k.complex_inverse[0]);
    EXPECT_EQ(k.split_forward_scaled[1], k.split_inverse_scaled[1]);
    EXPECT_EQ(k.real_forward[1], k.real_inverse[1]);
    // Each order has 12 entries: four complex, four split and four real. Orders 0 and 1 share
    // forward and inverse, leaving 6 each, while orders 2 and 3 keep all 12, so 6 + 6 + 12 + 12 =
    // 36.
    EXPECT_EQ(distinct.size(), 36u);
}

TEST(RealFft, SmallOrders)
{
    {
        Spec s(0, REAL_FFT_BY_SQRT_N);
        // With one point the transform is the identity and 1/sqrt(1) is 1, so exact comparison is
        // right in both directions.
        float x = 3.0f, y = 0;
        ASSERT_EQ(real_fft_forward(&x, &y, s.p, nullptr), PRIM_OK);
        EXPECT_EQ(y, 3.0f);
        ASSERT_EQ(real_fft_inverse(&y, &x, s.p, nullptr), PRIM_OK);
        EXPECT_EQ(x, 3.0f);
    }
    {
        Spec s(0, REAL_FFT_FORWARD_BY_N);
        float x = 3.0f;
        ASSERT_EQ(real_fft_forward(&x, &x, s.p, nullptr), PRIM_OK);
        EXPECT_EQ(x, 3.0f);
    }
    {
        Spec s(1, REAL_FFT_NO_SCALE);
        // Two points give the sum and the difference, 5 + 2 = 7 and 5 - 2 = 3. The unscaled
        // inverse does the same again, 7 + 3 = 10 and 7 - 3 = 4, which is twice the input. Small
        // integers are exact in float, so no tolerance is needed.
        float x[2] = {5.0f, 2.0f}, X[2], y[2];
        ASSERT_EQ(real_fft_forward(x, X, s.p, nullptr), PRIM_OK);
        EXPECT_EQ(X[0], 7.0f);
        EXPECT_EQ(X[1], 3.0f);
        ASSERT_EQ(real_fft_inverse(X, y, s.p, nullptr), PRIM_OK);
        EXPECT_EQ(y[0], 10.0f);
        EXPECT_EQ(y[1], 4.0f);
    }
    for (int flag : {REAL_FFT_INVERSE_BY_N, REAL_FFT_NO_SCALE}) {
        Spec s(4, flag);
        const Vec x = random_vector(16, 4);
        Vec X(16), y(16);
        ASSERT_EQ(real_fft_forward(x.data(), X.data(), s.p, nullptr), PRIM_OK);
        ASSERT_EQ(real_fft_inverse(X.data(), y.data(), s.p, nullptr), PRIM_OK);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(y[i], (flag == REAL_FFT_NO_SCALE ? 16 : 1) * x[i], 2e-6) << i;
    }
}

TEST(RealFft, ImpulseGivesUnitTwiddlesAtEveryOrder)
{
    // An impulse at n0 has X[k] = e^(-j 2 pi k n0 / N): every bin, and so
    // every twiddle and permutation of each path (cores, blocked, four-step),
    // is checked. n0 = 0 gives ones in the real slots and zeros elsewhere.
    for (int order = 0; order <= 20; ++order) {
        const std::size_t N = std::size_t{1} << order;
        Spec s(order, REAL_FFT_NO_SCALE);
        // 12345 is odd, so for N above 1 the shift shares no factor with N and each bin k gets a
        // different angle; two swapped bins therefore cannot go unnoticed. For N = 16 the shift is
        // 9, and bins 0 to 3 have phases 0, 9, 2 and 11 sixteenths of a turn. For N = 1 both
        // shifts are 0.
        for (std::size_t n0 : {std::size_t{0}, 12345 % N}) {
            Vec x(N, 0.0f), X(N);
            x[n0] = 1.0f;
            ASSERT_EQ(real_fft_forward(x.data(), X.data(), s.p, nullptr), PRIM_OK);
            double worst = 0;
            for (std::size_t k = 0; k <= N / 2; ++k) {
                const long double a = -2 * PI * static_cast<long double>(k * n0 % N) / N;
                // Bins 0 and N/2 of a real signal are real and have no imaginary slot, so the
                // rounding residue of the sine is left out of the expected value.
                const Cx want = 2 * k == N || k == 0 ? Cx(std::cos(a), 0) : std::polar(1.0L, a);
                worst = std::max(worst, static_cast<double>(std::abs(bin(X, k) - want)));
            }
            EXPECT_LT(worst, 5e-7) << order << " " << n0;
        }
    }
}

TEST(RealFft, ScalingFlagsRoundTripsAndWorkBuffers)
{
    // Orders on each path: core (4, 11), blocked (12, 13), four-step (14,
    // 17). A caller buffer at an odd address gives the result of an own one;
    // in place gives the result of out of place; src is left alone.
    for (int order : {4, 11, 12, 13, 14, 17}) {
        const std::size_t N = std::size_t{1} << order;
        const Vec x = random_vector(N, 100 + order);
        for (int flag : {REAL_FFT_FORWARD_BY_N, REAL_FFT_INVERSE_BY_N, REAL_FFT_BY_SQRT_N}) {
            Spec s(order, flag);
            std::int32_t size = -1;
            ASSERT_EQ(real_fft_buffer_size(s.p, &size), PRIM_OK);
            // The 8 spare bytes leave room for the offsets 3 and 1 used below. They also keep the
            // vector non-empty when the size is 0, so the calls still receive a non-null buffer at
            // orders 4 and 11.
            std::vector<unsigned char> work(size + 8);
            Vec X(N), Xw(N), y = x;
            const Vec x0 = x;
            ASSERT_EQ(real_fft_forward(x.data(), X.data(), s.p, nullptr), PRIM_OK);
            ASSERT_EQ(real_fft_forward(x.data(), Xw.data(), s.p, work.data() + 3), PRIM_OK);
            ASSERT_EQ(real_fft_forward(y.data(), y.data(), s.p, nullptr), PRIM_OK);
            // Equality is exact, not within a tolerance: the buffer's alignment and in-place use
            // must not change the arithmetic or its order.
            EXPECT_EQ(X, Xw);
            EXPECT_EQ(X, y);
            EXPECT_EQ(x, x0);
            // The forward scale shows in bin 0, the sum of the signal.
            long double sum = 0;
            for (float v : x)
                sum += v;
            const long double fs = flag == REAL_FFT_FORWARD_BY_N ? 1.0L / N
                                   : flag == REAL_FFT_BY_SQRT_N  ? 1.0L / std::sqrt(static_cast<long double>(N))
                                                                 : 1.0L;
            // The sum of N random values grows about as sqrt(N), so the tolerance does too, times
            // the forward scale. For N = 16384 scaled by 1/N it is 1e-4 * 128 / 16384, about
            // 7.8e-7.
            EXPECT_NEAR(X[0], static_cast<double>(sum * fs), 1e-4 * std::sqrt(N) * static_cast<double>(fs));
            // y still holds the spectrum from the in-place forward call. Under each of these three
            // flags the two scales multiply to 1/N, so the round trip must return x itself.
            ASSERT_EQ(real_fft_inverse(y.data(), y.data(), s.p, work.data() + 1), PRIM_OK);
            double worst = 0;
            for (std::size_t i = 0; i < N; ++i)
                worst = std::max(worst, static_cast<double>(std::fabs(y[i] - x[i])));
            EXPECT_LT(worst, 2e-6) << order << " " << flag;
        }
    }
}

TEST(RealFft, BufferSizesByOrder)
{
    // Indexed by order, in bytes. The size does not grow at every step: it is 0 up to order 11 and
    // stays at 8208 from 17 to 19, so a change to how the transform is split up will show here.
    const std::int32_t want[21] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 16, 1040, 2064, 4112,
                                   8208, 8208, 8208, 16 + 32 * 1024};
    for (int order = 0; order <= 20; ++order) {
        Spec s(order, REAL_FFT_NO_SCALE);
        // Starting from -1 tells a size of 0 that was written from one that was never set.
        std::int32_t size = -1;
        ASSERT_EQ(real_fft_buffer_size(s.p, &size), PRIM_OK);
        EXPECT_EQ(size, want[order]) << order;
    }
}

TEST(RealFft, CreateChecks)
{
    RealFftSpec* p = nullptr;
    EXPECT_EQ(real_fft_create(nullptr, 4, 1, 0), PRIM_ERR_NULL);
    EXPECT_EQ(real_fft_create(&p, -1, 1, 0), PRIM_ERR_FFT_ORDER);
    EXPECT_EQ(real_fft_create(&p, 31, 1, 0), PRIM_ERR_FFT_ORDER);
    EXPECT_EQ(real_fft_create(&p, 5, 3, 0), PRIM_ERR_FFT_FLAG);
    EXPECT_EQ(real_fft_create(&p, 5, 0, 0), PRIM_ERR_FFT_FLAG);
    // Their tables pass the 32-bit block limit: refused without building any.
    EXPECT_EQ(real_fft_create(&p, 29, 1, 0), PRIM_ERR_MEMORY);
    // Orders 29 and 30 get a memory error, not the order error that 31 gets.
    EXPECT_EQ(real_fft_create(&p, 30, 8, 0), PRIM_ERR_MEMORY);
    // None of the refused calls may store anything through the output pointer.
    EXPECT_EQ(p, nullptr);
    // Flag 4 scales both directions by 1/sqrt(N), here 1/sqrt(32), about 0.177. The last argument,
    // 77, must come back unchanged in hint.
    ASSERT_EQ(real_fft_create(&p, 5, 4, 77), PRIM_OK);
    EXPECT_EQ(p->tag, 6);
    EXPECT_EQ(p->hint, 77);
    EXPECT_EQ(p->forward_scaled, 1);
    EXPECT_EQ(p->inverse_scaled, 1);
    EXPECT_FLOAT_EQ(p->scale, 1.0f / std::sqrt(32.0f));
    EXPECT_EQ(p->block_twiddles2, nullptr);
    EXPECT_EQ(real_fft_release(p), PRIM_OK);
}

TEST(RealFft, RecordChecksComeFirst)
{
    float x[16] = {}, y[16] = {};
    std::int32_t size = 0;
    // A record that the library never made, even with the right tag.
    RealFftSpec fake{};
    // The refusal must be the same for both tags, so the tag alone cannot make a record valid. The
    // forward call also passes null signals: getting the context error shows that the record is
    // checked before the other pointers.
    for (std::int32_t tag : {5, 6}) {
        fake.tag = tag;
        fake.order = 4;
        EXPECT_EQ(real_fft_forward(nullptr, nullptr, &fake, nullptr), PRIM_ERR_CONTEXT);
        EXPECT_EQ(real_fft_inverse(x, y, &fake, nullptr), PRIM_ERR_CONTEXT);
        EXPECT_EQ(real_fft_buffer_size(&fake, &size), PRIM_ERR_CONTEXT);
        EXPECT_EQ(real_fft_release(&fake), PRIM_ERR_CONTEXT);
    }
    // A null record is told apart from an unknown one and has its own error code.
    EXPECT_EQ(real_fft_forward(x, y, nullptr, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(real_fft_buffer_size(nullptr, &size), PRIM_ERR_NULL);
    EXPECT_EQ(real_fft_release(nullptr), PRIM_ERR_NULL);

    Spec s(4, REAL_FFT_NO_SCALE);
    EXPECT_EQ(real_fft_forward(nullptr, y, s.p, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(real_fft_inverse(x, nullptr, s.p, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(real_fft_buffer_size(s.p, nullptr), PRIM_ERR_NULL);
    // A live record whose tag was overwritten.
    s.p->tag = 7;
    EXPECT_EQ(real_fft_forward(x, y, s.p, nullptr), PRIM_ERR_CONTEXT);
    // The tag is put back before s goes out of scope. Its destructor ignores the result of the
    // release, so a refusal there would leak the record silently.
    s.p->tag = REAL_FFT_TAG;
}

TEST(RealFft, ReleasedRecordIsRefusedWithoutBeingRead)
{
    // The record's memory is gone after the release: using the stale pointer,
    // or releasing it twice, is refused before any field is read (the address
    // sanitizer would report a read of freed memory).
    RealFftSpec* p = nullptr;
    // The record is passed to release by value, so p keeps the old address. No other record is
    // created before the checks below, so that address cannot belong to a live one again.
    ASSERT_EQ(real_fft_create(&p, 6, REAL_FFT_NO_SCALE, 0), PRIM_OK);
    ASSERT_EQ(real_fft_release(p), PRIM_OK);
    float x[64] = {}, y[64] = {};
    std::int32_t size = 0;
    EXPECT_EQ(real_fft_forward(x, y, p, nullptr), PRIM_ERR_CONTEXT);
    EXPECT_EQ(real_fft_inverse(x, y, p, nullptr), PRIM_ERR_CONTEXT);
    EXPECT_EQ(real_fft_buffer_size(p, &size), PRIM_ERR_CONTEXT);
    EXPECT_EQ(real_fft_release(p), PRIM_ERR_CONTEXT);
}

TEST(FftEngine, BitReversalTables)
{
    // The words are 4 times an index of m - 2 bits. For m = 5 the 3-bit index 1 (001) reverses to
    // 4 (100), giving the pair 4, 16, and 3 with 6 gives 12, 24. Indices 2, 5 and 7 reverse to
    // themselves and fill 8, 20 and 28 from the back. For m = 3 there is one bit, so no pairs, and
    // the list starts with the zero that ends them.
    struct Case {
        int m;
        std::vector<std::int32_t> words;
    };
    // Pairs from the front, self-reversed entries from the back, zeros after
    // the pairs and at the end.
    const Case cases[] = {{3, {0, 4, 0}}, {5, {4, 16, 12, 24, 0, 28, 20, 8, 0}}};
    for (const Case& c : cases) {
        std::int32_t* t = fft_bitrev_table(c.m);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(std::vector<std::int32_t>(t, t + c.words.size()), c.words);
        aligned_free(t);
    }
    // Both permutations put every point of 2^m at its reversed index.
    for (int m = 2; m <= 9; ++m) {
        // M complex points take 2 * M floats. Each float holds its own position, at most 1023, so
        // a misplaced value is exactly detectable.
        const std::int64_t M = std::int64_t{1} << m;
        std::int32_t* t = fft_bitrev_table(m);
        Vec src(2 * M), inplace(2 * M), copy(2 * M);
        for (std::int64_t i = 0; i < 2 * M; ++i)
            src[i] = inplace[i] = static_cast<float>(i);
        fft_bitrev_inplace(inplace.data(), M, t);
        fft_bitrev_copy(src.data(), copy.data(), M, t);
        for (std::int64_t i = 0; i < M; ++i) {
            // Builds the m-bit reversal of i independently of the table: for m = 3, i = 6 (110)
            // gives r = 3 (011).
            std::int64_t r = 0;
            for (int b = 0; b < m; ++b)
                r |= ((i >> b) & 1) << (m - 1 - b);
            EXPECT_EQ(inplace[2 * r], src[2 * i]) << m << " " << i;
            EXPECT_EQ(copy[2 * r + 1], src[2 * i + 1]) << m << " " << i;
        }
        aligned_free(t);
    }
}

TEST(MulPackConj, ConjugateProductInPackFormat)
{
    // The sizes cover each layout: bin 0 alone, bin 0 with a real last bin, an odd length without
    // a real last bin, and an even length with pairs.
    for (int n : {1, 2, 7, 8}) {
        const Vec a = random_vector(n, n), b0 = random_vector(n, 50 + n);
        // The product overwrites the second operand, so b0 keeps the original values for the
        // expected result.
        Vec b = b0;
        ASSERT_EQ(mul_pack_conj_f32(a.data(), b.data(), n), PRIM_OK);
        EXPECT_FLOAT_EQ(b[0], a[0] * b0[0]);
        if (n % 2 == 0) {
            EXPECT_FLOAT_EQ(b[n - 1], a[n - 1] * b0[n - 1]);
        }
        // For n = 7 and n = 8 alike k runs from 1 to 3, covering slots 1 to 6. Slot 7 of the even
        // length is the real bin tested above.
        for (int k = 1; 2 * k < n; ++k) {
            const std::complex<double> want = std::complex<double>(a[2 * k - 1], a[2 * k]) *
                                              std::conj(std::complex<double>(b0[2 * k - 1], b0[2 * k]));
            EXPECT_NEAR(b[2 * k - 1], want.real(), 1e-6);
            EXPECT_NEAR(b[2 * k], want.imag(), 1e-6);
        }
        // With itself: the power spectrum, real and non-negative.
        Vec p = a;
        // Both operands are the same array, so each pair must be read in full before it is
        // written. The imaginary part is the difference of two equal products and must be exactly
        // 0; a fused multiply-add that rounds just one of them could leave a small residue.
        ASSERT_EQ(mul_pack_conj_f32(p.data(), p.data(), n), PRIM_OK);
        for (int k = 1; 2 * k < n; ++k) {
            EXPECT_GE(p[2 * k - 1], 0.0f);
            EXPECT_EQ(p[2 * k], 0.0f);
        }
    }
    float v = 1;
    EXPECT_EQ(mul_pack_conj_f32(nullptr, &v, 1), PRIM_ERR_NULL);
    EXPECT_EQ(mul_pack_conj_f32(&v, &v, 0), PRIM_ERR_SIZE);
    // v was the output operand of both refused calls and must be unchanged.
    EXPECT_EQ(v, 1.0f);
}

}  // namespace
