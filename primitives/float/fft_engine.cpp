/*
 * Runs in-place complex FFTs on interleaved float pairs that are already in bit-reversed order,
 * and builds and frees the tables they read. The twiddle, cross and split tables are all sampled
 * from one quarter-wave sine table, so that table has to be built first. Long transforms either
 * run cores of 1024 points followed by radix-2 passes, or split into rows and columns, as
 * fft_long_split decides. Table building and execution both ask that function, so the tables in a
 * RealFftSpec fit only the m they were built for. Butterflies are computed in extended precision
 * and rounded to float when stored.
 */
#include "primitives/float/fft_engine.h"

#include <climits>
#include <cmath>

#include "primitives/common/aligned.h"

using ext = long double;

namespace {

constexpr int CORE_LIMIT = 10;  // cores handle at most 2^10 points

// Four-step split b for m = 11..30 (0: blocked path).
constexpr int LONG_SPLIT[20] = {0, 0, 5, 6, 7, 8, 8, 8, 10, 10, 10, 10, 8, 8, 10, 10, 10, 10, 10, 10};

// cos and sin of 2 pi j / N from the quarter-wave sine table.
void sincos_at(const float* s, std::int64_t N, std::int64_t j, float* c, float* sn)
{
    // s holds Q + 1 sines, so s[Q - r] exists even for r = 0. With N = 16 and j = 5, Q = 4 and r =
    // 1 in the second quarter: sin = s[3] and cos = -s[1]. j must not be negative.
    const std::int64_t Q = N / 4;
    j %= N;
    const std::int64_t r = j % Q;
    switch (j / Q) {
    case 0: *sn = s[r]; *c = s[Q - r]; break;
    case 1: *sn = s[Q - r]; *c = -s[r]; break;
    case 2: *sn = -s[r]; *c = -s[Q - r]; break;
    default: *sn = -s[Q - r]; *c = s[r]; break;
    }
}

// Reverses the low `bits` bits and drops any above them: 1 in 3 bits becomes 4, 3 in 3 bits
// becomes 6. Zero bits give 0.
std::int64_t reverse_bits(std::int64_t v, int bits)
{
    std::int64_t r = 0;
    for (int i = 0; i < bits; ++i)
        r |= ((v >> i) & 1) << (bits - 1 - i);
    return r;
}

// n counts floats, not complex points. The result is null when fft_alloc refuses the size, so each
// table builder checks it before filling.
float* alloc_floats(std::int64_t n)
{
    return static_cast<float*>(fft_alloc(n * 4));
}

// Holds intermediate values in extended precision, so a butterfly rounds only when its results are
// stored.
struct Cplx {
    ext re, im;
};

inline Cplx load(const float* p)
{
    return {p[0], p[1]};
}

inline void store(float* p, Cplx v)
{
    p[0] = static_cast<float>(v.re);
    p[1] = static_cast<float>(v.im);
}

// w or its conjugate times x.
template <bool Inv>
inline Cplx twiddle(ext wr, ext wi, Cplx x)
{
    // The tables hold forward factors, cos - j sin. Conjugating here lets one set of tables serve
    // both directions.
    if (Inv)
        wi = -wi;
    return {wr * x.re - wi * x.im, wr * x.im + wi * x.re};
}

// In-place transform of 2^a points, a >= 2, from bit-reversed input to natural order, without
// scaling. tw must come from fft_core_twiddles for this same a, because the strides below are
// derived from n.
template <bool Inv>
void core(float* x, int a, const float* tw)
{
    const std::int64_t n = std::int64_t{1} << a;
    // Groups of four in bit-reversed order: samples 0, 2, 1, 3 of a 4-point
    // sub-transform.
    for (std::int64_t g = 0; g < n; g += 4) {
        float* p = x + 2 * g;
        const ext ar = static_cast<ext>(p[0]) + p[2], ai = static_cast<ext>(p[1]) + p[3];
        const ext br = static_cast<ext>(p[0]) - p[2], bi = static_cast<ext>(p[1]) - p[3];
        const ext cr = static_cast<ext>(p[4]) + p[6], ci = static_cast<ext>(p[5]) + p[7];
        const ext dr = static_cast<ext>(p[4]) - p[6], di = static_cast<ext>(p[5]) - p[7];
        store(p, {ar + cr, ai + ci});
        store(p + 4, {ar - cr, ai - ci});
        // The factor between the two differences is -j forward and +j inverse, which is a swap of
        // parts and a sign change, so this first pass needs no multiplication.
        if (!Inv) {
            store(p + 2, {br + di, bi - dr});
            store(p + 6, {br - di, bi + dr});
        } else {
            store(p + 2, {br - di, bi + dr});
            store(p + 6, {br + di, bi - dr});
        }
    }
    std::int64_t L = 4;
    // Growing by four from L = 4 reaches only even powers of two. An odd a needs one doubling
    // first: a = 5 goes 4, 8, 32, while a = 10 goes 4, 16, 64, 256, 1024.
    if (a & 1) {
        // Pairs of 4-point groups into 8 points; W8 from the table's entry
        // for t = pi/4.
        const ext c = tw[6 * (n / 8)], s = -tw[6 * (n / 8) + 1];
        for (std::int64_t g = 0; g < n; g += 8) {
            float* e = x + 2 * g;
            float* o = e + 8;
            for (int k = 0; k < 4; ++k) {
                const Cplx ov = load(o + 2 * k);
                Cplx t;
                switch (k) {
                case 0: t = ov; break;
                case 1: t = twiddle<Inv>(c, -s, ov); break;
                case 2: t = Inv ? Cplx{-ov.im, ov.re} : Cplx{ov.im, -ov.re}; break;
                default: t = twiddle<Inv>(-c, -s, ov); break;
                }
                const Cplx ev = load(e + 2 * k);
                store(e + 2 * k, {ev.re + t.re, ev.im + t.im});
                store(o + 2 * k, {ev.re - t.re, ev.im - t.im});
            }
        }
        L = 8;
    }
    // Four groups of L into one of 4L. In bit-reversed order the groups hold
    // the samples 0, 2, 1, 3 (mod 4) of the new group.
    for (; L < n; L *= 4) {
        const std::int64_t stride = n / (4 * L);
        for (std::int64_t base = 0; base < n; base += 4 * L) {
            for (std::int64_t k = 0; k < L; ++k) {
                // Entry i holds the first three powers of the angle 2 pi i / n, and this stage
                // needs the angle 2 pi k / (4L). With n = 1024 and L = 4 the stride is 64, so k =
                // 1 reads entry 64, a sixteenth of a turn.
                const float* w = tw + 6 * (k * stride);
                float* p0 = x + 2 * (base + k);
                float* p1 = p0 + 2 * L;
                float* p2 = p1 + 2 * L;
                float* p3 = p2 + 2 * L;
                const Cplx a0 = load(p0);
                // p1 and p2 cross over here: the second group in memory holds samples 2 mod 4 and
                // so takes the squared twiddle, while the third holds samples 1 mod 4. All four
                // points are loaded before the first store, which makes the in-place update
                // possible.
                const Cplx a1 = twiddle<Inv>(w[0], w[1], load(p2));
                const Cplx a2 = twiddle<Inv>(w[2], w[3], load(p1));
                const Cplx a3 = twiddle<Inv>(w[4], w[5], load(p3));
                const Cplx t0{a0.re + a2.re, a0.im + a2.im};
                const Cplx t1{a0.re - a2.re, a0.im - a2.im};
                const Cplx t2{a1.re + a3.re, a1.im + a3.im};
                const Cplx t3{a1.re - a3.re, a1.im - a3.im};
                store(p0, {t0.re + t2.re, t0.im + t2.im});
                store(p2, {t0.re - t2.re, t0.im - t2.im});
                if (!Inv) {
                    store(p1, {t1.re + t3.im, t1.im - t3.re});
                    store(p3, {t1.re - t3.im, t1.im + t3.re});
                } else {
                    store(p1, {t1.re - t3.im, t1.im + t3.re});
                    store(p3, {t1.re + t3.im, t1.im - t3.re});
                }
            }
        }
    }
}

template <bool Inv>
void run_core(float* x, int a, const float* tw)
{
    core<Inv>(x, a, tw);
}

// Blocked path: cores of 1024 points, then radix-2 passes over the whole.
template <bool Inv>
void blocked(const RealFftSpec* spec, float* data, int m, bool scaled)
{
    const std::int64_t n = std::int64_t{1} << m;
    const std::int64_t block = std::int64_t{1} << CORE_LIMIT;
    for (std::int64_t q = n / block - 1; q >= 0; --q) {
        float* b = data + 2 * q * block;
        // Each block is scaled right after its core, while the later passes add no scaling. The
        // transform is linear, so every point is scaled exactly once.
        core<Inv>(b, CORE_LIMIT, spec->core_twiddles);
        if (scaled)
            fft_scale(spec->scale, b, 2 * block);
    }
    const float* tw = spec->block_twiddles;
    const std::int64_t quarter = n / 4;
    for (std::int64_t L = block; L < n; L *= 2) {
        const std::int64_t stride = n / (2 * L);
        for (std::int64_t base = 0; base < n; base += 2 * L) {
            for (std::int64_t k = 0; k < L; ++k) {
                // The table covers a quarter turn; the second quarter is -j
                // times the first.
                const std::int64_t i = k * stride;
                // i runs up to n/2 but the table stops at n/4. At i = n/4 the first entry (1, 0)
                // turns into (0, -1), which is -j.
                ext wr, wi;
                if (i < quarter) {
                    wr = tw[2 * i];
                    wi = tw[2 * i + 1];
                } else {
                    wr = tw[2 * (i - quarter) + 1];
                    wi = -static_cast<ext>(tw[2 * (i - quarter)]);
                }
                float* pe = data + 2 * (base + k);
                float* po = pe + 2 * L;
                const Cplx t = twiddle<Inv>(wr, wi, load(po));
                const Cplx e = load(pe);
                store(pe, {e.re + t.re, e.im + t.im});
                store(po, {e.re - t.re, e.im - t.im});
            }
        }
    }
}

template <bool Inv>
void long_transform(const RealFftSpec* spec, float* data, int m, int level, float* work, bool scaled)
{
    // The split must be the one build_level used for this m, since it selects both the tables and
    // their layout.
    const int b = fft_long_split(m);
    if (b == 0) {
        blocked<Inv>(spec, data, m, scaled);
        return;
    }
    const int a = m - b;
    const std::int64_t A = std::int64_t{1} << a, B = std::int64_t{1} << b;
    // Rows: B contiguous transforms of A points.
    for (std::int64_t q = 0; q < B; ++q) {
        // Row q holds the sub-sequence rev(q) of the input, itself in bit-reversed order, so it
        // can be transformed where it lies.
        float* row = data + 2 * q * A;
        if (a <= CORE_LIMIT) {
            core<Inv>(row, a, spec->core_twiddles);
            if (scaled)
                fft_scale(spec->scale, row, 2 * A);
        } else {
            // The inner call may use the same work buffer, because the columns of this level are
            // gathered only after all rows are done. Scaling happens in the innermost rows alone;
            // the column passes must not repeat it.
            long_transform<Inv>(spec, row, a, level + 1, work, scaled);
        }
    }
    // Columns, four at a time: gather with the cross twiddles, transform B
    // points each, scatter back to the same places.
    const float* cross = spec->level_cross[level];
    const float* tw = spec->level_twiddles[level];
    for (std::int64_t g = 0; g < A / 4; ++g) {
        for (std::int64_t r = 0; r < B; ++r) {
            // Rows lie in bit-reversed order, so reading down a column already gives the order
            // core expects. The cross table is laid out in this loop's order, eight floats for
            // each r, and is read straight through.
            const float* w = cross + 8 * (g * B + r);
            const float* src = data + 2 * (r * A + 4 * g);
            for (int i = 0; i < 4; ++i)
                store(work + 2 * (i * B + r), twiddle<Inv>(w[2 * i], w[2 * i + 1], load(src + 2 * i)));
        }
        for (int i = 0; i < 4; ++i)
            core<Inv>(work + 2 * i * B, b, tw);
        for (std::int64_t r = 0; r < B; ++r) {
            float* dst = data + 2 * (r * A + 4 * g);
            for (int i = 0; i < 4; ++i) {
                dst[2 * i] = work[2 * (i * B + r)];
                dst[2 * i + 1] = work[2 * (i * B + r) + 1];
            }
        }
    }
}

// Builds the tables of one split level, inner levels first, and raises *need to the largest
// scratch size in bytes. On failure the tables built so far stay in the spec for
// fft_release_tables to free.
bool build_level(RealFftSpec* spec, const float* sine, int order, int m, int level, std::int64_t* need)
{
    const int b = fft_long_split(m);
    if (b == 0) {
        spec->block_twiddles = fft_block_twiddles(sine, order, m);
        spec->core_twiddles = fft_core_twiddles(sine, order, CORE_LIMIT);
        return spec->block_twiddles != nullptr && spec->core_twiddles != nullptr;
    }
    const int inner = m - b;
    // The recursion ends either here or in the blocked case, so core_twiddles is set once, for the
    // size of the innermost rows.
    if (inner <= CORE_LIMIT) {
        spec->core_twiddles = fft_core_twiddles(sine, order, inner);
        if (spec->core_twiddles == nullptr)
            return false;
    } else if (!build_level(spec, sine, order, inner, level + 1, need)) {
        return false;
    }
    spec->level_twiddles[level] = fft_core_twiddles(sine, order, b);
    spec->level_cross[level] = fft_cross_table(sine, order, m, b);
    // Four columns of 2^b complex values at 8 bytes each: b = 10 needs 32768 bytes.
    const std::int64_t columns = 32 * (std::int64_t{1} << b);
    if (columns > *need)
        *need = columns;
    return spec->level_twiddles[level] != nullptr && spec->level_cross[level] != nullptr;
}

}  // namespace

// Returns null for a size that is zero, negative or too large. Memory from here is released with
// aligned_free.
void* fft_alloc(std::int64_t bytes)
{
    if (bytes <= 0 || bytes > INT32_MAX - 36)
        return nullptr;
    return aligned_alloc32(static_cast<std::ptrdiff_t>(bytes));
}

// Returns log2 of the column length, or 0 for the blocked path. m = 30 gives 10 and leaves rows of
// 2^20, which split again into 10 and 10; m = 21 leaves rows of 2^11, which run blocked.
int fft_long_split(int m)
{
    return m >= 11 && m <= 30 ? LONG_SPLIT[m - 11] : 0;
}

std::int64_t fft_largest_table_bytes(int order)
{
    if (order < 4)
        return 0;
    const std::int64_t N = std::int64_t{1} << order;
    // The split tables (2 floats per k < N/4) and, on the four-step path,
    // the outermost cross table (one complex value per point of N/2).
    std::int64_t largest = 2 * N;
    // A real transform of N points runs N/2 complex ones, hence order - 1. For order 14, m = 13 is
    // split, so the result is 4 * 16384 = 65536 bytes.
    const int m = order - 1;
    if (fft_long_split(m) > 0)
        largest = 4 * N;
    return largest;
}

float* fft_sine_table(int order)
{
    const std::int64_t N = std::int64_t{1} << order;
    // Both ends of the quarter are stored, 0 and 1, because sincos_at reads s[N/4].
    float* s = alloc_floats(N / 4 + 1);
    if (s == nullptr)
        return nullptr;
    const double step = 2.0 * 3.14159265358979323846 / static_cast<double>(N);
    // The lower half of the quarter from the sine, the upper half from the
    // cosine, each where it is most accurate.
    for (std::int64_t i = 0; i <= N / 4; ++i)
        s[i] = static_cast<float>(i <= N / 8 ? std::sin(static_cast<double>(i) * step)
                                             : std::cos(static_cast<double>(N / 4 - i) * step));
    return s;
}

std::int32_t* fft_bitrev_table(int m)
{
    // Only the middle m - 2 bits are tabulated; the top and bottom bits are handled by the
    // readers. m must be at least 2.
    const std::int64_t K = (std::int64_t{1} << m) / 4;
    auto* t = static_cast<std::int32_t*>(fft_alloc((K + 1) * 4));
    if (t == nullptr)
        return nullptr;
    // Pairs (4k, 4r) from the front, self-reversed entries 4k from the back,
    // a 0 after the pairs and a 0 as the last word.
    std::int64_t front = 0, back = K - 1;
    // k = 0 is left out, which keeps 0 free as the end mark. For m = 5 the table reads 4, 16, 12,
    // 24, 0, 28, 20, 8, 0.
    for (std::int64_t k = 1; k < K; ++k) {
        const std::int64_t r = reverse_bits(k, m - 2);
        if (k < r) {
            t[front++] = static_cast<std::int32_t>(4 * k);
            t[front++] = static_cast<std::int32_t>(4 * r);
        } else if (k == r) {
            t[back--] = static_cast<std::int32_t>(4 * k);
        }
    }
    // The K - 1 indices fill all but one of the first K words, so this mark lands exactly between
    // the pairs and the self-reversed entries.
    t[front] = 0;
    t[K] = 0;
    return t;
}

// Six floats per i: the factors for i, 2i and 3i steps of 2 pi / 2^a, each as cos and -sin. a must
// not exceed order, or the step into the sine table becomes 0.
float* fft_core_twiddles(const float* sine, int order, int a)
{
    const std::int64_t N = std::int64_t{1} << order;
    const std::int64_t n = std::int64_t{1} << a;
    float* t = alloc_floats(6 * (n / 4 + 1));
    if (t == nullptr)
        return nullptr;
    const std::int64_t step = N / n;
    for (std::int64_t i = 0; i <= n / 4; ++i) {
        for (int k = 1; k <= 3; ++k) {
            float c, s;
            sincos_at(sine, N, k * i * step, &c, &s);
            t[6 * i + 2 * (k - 1)] = c;
            t[6 * i + 2 * (k - 1) + 1] = -s;
        }
    }
    return t;
}

// Covers a quarter turn of 2^a points; blocked derives the second quarter from it.
float* fft_block_twiddles(const float* sine, int order, int a)
{
    const std::int64_t N = std::int64_t{1} << order;
    const std::int64_t n = std::int64_t{1} << a;
    float* t = alloc_floats(2 * (n / 4));
    if (t == nullptr)
        return nullptr;
    for (std::int64_t i = 0; i < n / 4; ++i) {
        float c, s;
        sincos_at(sine, N, i * (N / n), &c, &s);
        t[2 * i] = c;
        t[2 * i + 1] = -s;
    }
    return t;
}

float* fft_cross_table(const float* sine, int order, int m, int b)
{
    const std::int64_t N = std::int64_t{1} << order;
    const std::int64_t A = std::int64_t{1} << (m - b), B = std::int64_t{1} << b;
    float* t = alloc_floats(2 * A * B);
    if (t == nullptr)
        return nullptr;
    const std::int64_t step = N >> m;
    // Row q of the gathered columns is sub-sequence rev(q): e^(-j 2 pi rev(q) c / 2^m).
    for (std::int64_t g = 0; g < A / 4; ++g)
        for (std::int64_t q = 0; q < B; ++q) {
            // The product below stays under A * B, so the angle is less than one full turn. Row 0
            // and column 0 get the factor 1.
            const std::int64_t r = reverse_bits(q, b);
            for (int i = 0; i < 4; ++i) {
                float c, s;
                sincos_at(sine, N, r * (4 * g + i) * step, &c, &s);
                float* w = t + 8 * (g * B + q) + 2 * i;
                w[0] = c;
                w[1] = -s;
            }
        }
    return t;
}

// The two directions store different values: the inverse keeps cos and -sin, the forward keeps cos
// / 2 and (1 - sin) / 2, halved in extended precision and rounded once. At k = 0 the forward entry
// is 0.5, 0.5.
float* fft_split_table(const float* sine, int order, bool inverse)
{
    const std::int64_t N = std::int64_t{1} << order;
    float* t = alloc_floats(2 * (N / 4));
    if (t == nullptr)
        return nullptr;
    for (std::int64_t k = 0; k < N / 4; ++k) {
        float c, s;
        sincos_at(sine, N, k, &c, &s);
        if (inverse) {
            t[2 * k] = c;
            t[2 * k + 1] = -s;
        } else {
            t[2 * k] = static_cast<float>(0.5L * c);
            t[2 * k + 1] = static_cast<float>(0.5L * (1.0L - s));
        }
    }
    return t;
}

// *need receives the bytes of scratch that the long transforms want as `work`; it stays 0 on the
// blocked path, which uses none.
bool fft_build_long_tables(RealFftSpec* spec, const float* sine, int m, std::int64_t* need)
{
    *need = 0;
    return build_level(spec, sine, spec->order, m, 0, need);
}

// The pointers are not cleared, so the spec must not be used or released again until its tables
// are rebuilt.
void fft_release_tables(RealFftSpec* spec)
{
    aligned_free(spec->bitrev);
    aligned_free(spec->core_twiddles);
    aligned_free(spec->block_twiddles);
    aligned_free(spec->block_twiddles2);
    aligned_free(spec->split_forward);
    aligned_free(spec->split_inverse);
    for (int l = 0; l < 3; ++l) {
        aligned_free(spec->level_twiddles[l]);
        aligned_free(spec->level_cross[l]);
    }
}

// M is a power of two and the table must be built for log2 M. Below 8 points the table is not
// read.
void fft_bitrev_inplace(float* data, std::int64_t M, const std::int32_t* table)
{
    auto swap = [data](std::int64_t i, std::int64_t j) {
        float* a = data + 2 * i;
        float* b = data + 2 * j;
        const float r = a[0], im = a[1];
        a[0] = b[0];
        a[1] = b[1];
        b[0] = r;
        b[1] = im;
    };
    if (M < 8) {
        if (M == 4)
            swap(1, 2);
        return;
    }
    // A point 2j + l + h M/2 goes to 2 rev(j) + h + l M/2: each table entry
    // stands for the swaps of its four classes; j = 0 is implied.
    const std::int64_t half = M / 2;
    swap(1, half);
    std::int64_t idx = 0;
    for (; table[idx] != 0; idx += 2) {
        // With M = 32 the entry 4, 16 gives j = 1 and r = 4, and swaps 2 with 8, 3 with 24, 18
        // with 9 and 19 with 25.
        const std::int64_t j = table[idx] / 4, r = table[idx + 1] / 4;
        swap(2 * j, 2 * r);
        swap(2 * j + 1, 2 * r + half);
        swap(2 * j + half, 2 * r + 1);
        swap(2 * j + 1 + half, 2 * r + 1 + half);
    }
    for (++idx; table[idx] != 0; ++idx) {
        // When j is its own reverse, the classes with equal top and bottom bits stay put and only
        // the mixed two trade places.
        const std::int64_t j = table[idx] / 4;
        swap(2 * j + 1, 2 * j + half);
    }
}

// src and dst must not overlap, since points are written before all sources have been read.
void fft_bitrev_copy(const float* src, float* dst, std::int64_t M, const std::int32_t* table)
{
    auto move = [src, dst](std::int64_t to, std::int64_t from) {
        dst[2 * to] = src[2 * from];
        dst[2 * to + 1] = src[2 * from + 1];
    };
    if (M < 8) {
        for (std::int64_t i = 0; i < M; ++i)
            move(i, M == 4 && (i == 1 || i == 2) ? 3 - i : i);
        return;
    }
    const std::int64_t half = M / 2;
    auto classes = [&](std::int64_t j, std::int64_t r) {
        move(2 * j, 2 * r);
        move(2 * j + 1, 2 * r + half);
        move(2 * j + half, 2 * r + 1);
        move(2 * j + 1 + half, 2 * r + 1 + half);
    };
    classes(0, 0);
    std::int64_t idx = 0;
    for (; table[idx] != 0; idx += 2) {
        const std::int64_t j = table[idx] / 4, r = table[idx + 1] / 4;
        // A swap settles both ends at once, but a copy has to write each destination, so a pair is
        // applied in both directions.
        classes(j, r);
        classes(r, j);
    }
    for (++idx; table[idx] != 0; ++idx) {
        const std::int64_t j = table[idx] / 4;
        classes(j, j);
    }
}

void fft_complex_core_fwd(float* data, int a, const float* twiddles)
{
    run_core<false>(data, a, twiddles);
}

// Unscaled, so a forward and an inverse core of 2^a points return the input times 2^a. It takes
// the same twiddles as the forward core.
void fft_complex_core_inv(float* data, int a, const float* twiddles)
{
    run_core<true>(data, a, twiddles);
}

// count is in floats, twice the number of complex points.
void fft_scale(float scale, float* data, std::int64_t count)
{
    for (std::int64_t i = 0; i < count; ++i)
        data[i] = static_cast<float>(static_cast<ext>(data[i]) * scale);
}

// data must be in bit-reversed order, and work must hold the bytes reported by
// fft_build_long_tables for this m.
void fft_long_forward(const RealFftSpec* spec, float* data, int m, float* work, bool scaled)
{
    long_transform<false>(spec, data, m, 0, work, scaled);
}

void fft_long_inverse(const RealFftSpec* spec, float* data, int m, float* work, bool scaled)
{
    long_transform<true>(spec, data, m, 0, work, scaled);
}
