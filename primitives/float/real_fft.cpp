// Real FFT of N = 2^order floats: unrolled kernels up to 8 points, above that
// a complex FFT of N/2 points with a split step.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "primitives/common/aligned.h"
#include "primitives/float/fft_engine.h"

using ext = long double;

namespace {

// Turns 2^order real samples into a packed half spectrum and back, treating neighbouring samples
// as the real and imaginary parts of N/2 complex points. Creation builds the tables and the scale
// once and enters the record in a registry, where the transforms, the size query and the release
// look it up first. For larger orders the forward path runs bit reversal, complex transform, split
// step and repacking, while the inverse unpacks and splits before its bit reversal. Complex sizes
// up to 2^10 need no work memory; longer ones use the caller's buffer or a block allocated for the
// call.
constexpr int CORE_LIMIT = 10;

// Records between their creation and their release. A record is looked up
// here before any of its fields is read, so a released (or never created)
// pointer is refused without touching memory that is no longer ours.
std::mutex& registry_lock()
{
    static std::mutex lock;
    return lock;
}

std::unordered_set<const RealFftSpec*>& registry()
{
    static std::unordered_set<const RealFftSpec*> live;
    return live;
}

// Running out of memory becomes a return value here, so the create call can free the record and
// report an error code.
bool enrol(const RealFftSpec* spec)
{
    try {
        const std::lock_guard<std::mutex> hold(registry_lock());
        registry().insert(spec);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool known(const RealFftSpec* spec)
{
    const std::lock_guard<std::mutex> hold(registry_lock());
    return registry().count(spec) != 0;
}

void withdraw(const RealFftSpec* spec)
{
    const std::lock_guard<std::mutex> hold(registry_lock());
    registry().erase(spec);
}

PrimStatus check_record(const RealFftSpec* spec)
{
    if (spec == nullptr)
        return PRIM_ERR_NULL;
    if (!known(spec) || spec->tag != REAL_FFT_TAG)
        return PRIM_ERR_CONTEXT;
    return PRIM_OK;
}

// Also serves half-built records: creation zeroes the record first, so tables not yet made are
// null pointers. The tables go before the record because it holds their pointers.
void discard(RealFftSpec* spec)
{
    fft_release_tables(spec);
    aligned_free(spec);
}

// Work memory of a transform: none, the caller's buffer aligned up to 16
// bytes, or an own block released by the destructor.
class WorkArea {
public:
    WorkArea(const RealFftSpec* spec, void* caller)
    {
        if (spec->work_size == 0)
            return;
        if (caller != nullptr) {
            // Rounds up to a multiple of 16, for example 0x1004 to 0x1010. The shift is at most 15
            // bytes, which the 16 spare bytes in work_size cover.
            const auto p = (reinterpret_cast<std::uintptr_t>(caller) + 15) & ~std::uintptr_t{15};
            area_ = reinterpret_cast<float*>(p);
        } else {
            own_ = fft_alloc(spec->work_size);
            area_ = static_cast<float*>(own_);
            failed_ = own_ == nullptr;
        }
    }
    ~WorkArea() { aligned_free(own_); }
    // A copy would make two destructors free the same block.
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;
    bool failed() const { return failed_; }
    float* get() const { return area_; }

private:
    void* own_ = nullptr;
    float* area_ = nullptr;
    bool failed_ = false;
};

// X[N/2] between the end (pack format) and position 1 (internal format).
void to_pack(float* x, std::int64_t n)
{
    // The value at position 1 is saved before the move overwrites it. For n = 4 the values a, b,
    // c, d become a, c, d, b.
    const float last = x[1];
    std::memmove(x + 1, x + 2, static_cast<std::size_t>(n - 2) * sizeof(float));
    x[n - 1] = last;
}

void to_internal(const float* src, float* dst, std::int64_t n)
{
    // With one or two values both layouts are the same, so a plain copy is enough.
    if (n < 4) {
        if (src != dst)
            std::memcpy(dst, src, static_cast<std::size_t>(n) * sizeof(float));
        return;
    }
    // Both end values are read before the move, because src and dst may be the same array.
    const float last = src[n - 1];
    const float first = src[0];
    std::memmove(dst + 2, src + 1, static_cast<std::size_t>(n - 2) * sizeof(float));
    dst[0] = first;
    dst[1] = last;
}

void split_forward(float* x, std::int64_t M, const float* t)
{
    const ext z0r = x[0], z0i = x[1];
    x[0] = static_cast<float>(z0r + z0i);
    x[1] = static_cast<float>(z0r - z0i);
    // Bins k and M - k depend on each other's input, so all four values are read before either bin
    // is written. One twiddle product, l and h, serves both.
    for (std::int64_t k = 1; k < M / 2; ++k) {
        float* a = x + 2 * k;
        float* b = x + 2 * (M - k);
        const ext ar = a[0], ai = a[1], br = b[0], bi = b[1];
        const ext c = t[2 * k], d = t[2 * k + 1];
        const ext u = ar - br, g = ai + bi;
        const ext l = u * d + g * c, h = g * d - u * c;
        a[0] = static_cast<float>(br + l);
        a[1] = static_cast<float>(h - bi);
        b[0] = static_cast<float>(ar - l);
        b[1] = static_cast<float>(h - ai);
    }
    // Bin M/2 is its own partner, and the split reduces to a change of sign of its imaginary part.
    x[M + 1] = -x[M + 1];
}

// Undoes the forward split up to a factor of 2: inputs 3 and 1 at bin 0 become 4 and 2 there, and
// 6 and 2 here. With the factor M of an unscaled complex round trip this makes N, which the scale
// options cancel.
void split_inverse(float* x, std::int64_t M, const float* t)
{
    const ext x0 = x[0], xh = x[1];
    x[0] = static_cast<float>(x0 + xh);
    x[1] = static_cast<float>(x0 - xh);
    for (std::int64_t k = 1; k < M / 2; ++k) {
        float* a = x + 2 * k;
        float* b = x + 2 * (M - k);
        const ext ar = a[0], ai = a[1], br = b[0], bi = b[1];
        const ext c = t[2 * k], s = t[2 * k + 1];
        const ext u = ar - br, g = ai + bi;
        const ext l = u * s - g * c, h = g * s + u * c;
        a[0] = static_cast<float>(ar + br + l);
        a[1] = static_cast<float>(ai - bi + h);
        b[0] = static_cast<float>(ar + br - l);
        b[1] = static_cast<float>(h - (ai - bi));
    }
    // The middle bin needs the same factor of 2 as the other bins, along with the change of sign.
    x[M] = static_cast<float>(2.0L * x[M]);
    x[M + 1] = static_cast<float>(-2.0L * x[M + 1]);
}

}  // namespace

PrimStatus real_fft_create(RealFftSpec** out, std::int32_t order, std::int32_t flag,
                           std::int32_t hint)
{
    if (out == nullptr)
        return PRIM_ERR_NULL;
    if (order < 0 || order > 30)
        return PRIM_ERR_FFT_ORDER;
    auto* spec = static_cast<RealFftSpec*>(fft_alloc(sizeof(RealFftSpec)));
    if (spec == nullptr)
        return PRIM_ERR_MEMORY;
    std::memset(static_cast<void*>(spec), 0, sizeof(RealFftSpec));
    spec->tag = REAL_FFT_TAG;
    spec->order = order;
    spec->hint = hint;
    const ext N = std::ldexp(1.0L, order);
    // The factor 1/N is applied once, in one direction, or as 1/sqrt(N) in both: for order 4 that
    // is 1/16 once or 1/4 twice. Without scaling both flags stay zero from the memset, and they
    // select the unscaled paths.
    switch (flag) {
    case REAL_FFT_FORWARD_BY_N:
        spec->forward_scaled = 1;
        spec->scale = static_cast<float>(1.0L / N);
        break;
    case REAL_FFT_INVERSE_BY_N:
        spec->inverse_scaled = 1;
        spec->scale = static_cast<float>(1.0L / N);
        break;
    case REAL_FFT_BY_SQRT_N:
        spec->forward_scaled = 1;
        spec->inverse_scaled = 1;
        spec->scale = static_cast<float>(1.0L / std::sqrt(N));
        break;
    case REAL_FFT_NO_SCALE:
        break;
    default:
        aligned_free(spec);
        return PRIM_ERR_FFT_FLAG;
    }

    // Lower orders go to the small kernels, which take no tables.
    if (order >= 4) {
        // Orders whose tables exceed the block limit fail here, before a
        // sine table of a gigabyte is computed only to be thrown away.
        if (fft_largest_table_bytes(order) > INT32_MAX - 36) {
            aligned_free(spec);
            return PRIM_ERR_MEMORY;
        }
        float* sine = fft_sine_table(order);
        const int m = order - 1;
        bool ok = sine != nullptr;
        if (ok) {
            spec->bitrev = fft_bitrev_table(m);
            ok = spec->bitrev != nullptr;
        }
        if (ok && m <= CORE_LIMIT) {
            spec->core_twiddles = fft_core_twiddles(sine, order, m);
            ok = spec->core_twiddles != nullptr;
        } else if (ok) {
            std::int64_t need = 0;
            ok = fft_build_long_tables(spec, sine, m, &need);
            // The extra 16 bytes leave room for aligning a caller's buffer. Records on the core
            // path keep work_size 0.
            spec->work_size = static_cast<std::int32_t>(need + 16);
        }
        if (ok) {
            spec->split_forward = fft_split_table(sine, order, false);
            spec->split_inverse = fft_split_table(sine, order, true);
            ok = spec->split_forward != nullptr && spec->split_inverse != nullptr;
        }
        // The sine table is just the source for the other tables, so it is freed on success and
        // failure alike, after the split tables are built.
        aligned_free(sine);
        if (!ok) {
            discard(spec);
            return PRIM_ERR_MEMORY;
        }
    }
    // Enrolment comes last, so the registry holds complete records and the output pointer is set
    // on success alone.
    if (!enrol(spec)) {
        discard(spec);
        return PRIM_ERR_MEMORY;
    }
    *out = spec;
    return PRIM_OK;
}

PrimStatus real_fft_release(RealFftSpec* spec)
{
    if (const PrimStatus st = check_record(spec); st != PRIM_OK)
        return st;
    // The pointer leaves the registry before its memory is freed, since a later creation may
    // receive and enrol the same address.
    withdraw(spec);
    spec->tag = 0;
    discard(spec);
    return PRIM_OK;
}

// A size of 0 means that the transforms use no buffer; otherwise a null buffer makes them allocate
// their own on each call.
PrimStatus real_fft_buffer_size(const RealFftSpec* spec, std::int32_t* size)
{
    if (spec == nullptr || size == nullptr)
        return PRIM_ERR_NULL;
    if (const PrimStatus st = check_record(spec); st != PRIM_OK)
        return st;
    *size = spec->work_size;
    return PRIM_OK;
}

PrimStatus real_fft_forward(const float* src, float* dst, const RealFftSpec* spec, void* work)
{
    if (const PrimStatus st = check_record(spec); st != PRIM_OK)
        return st;
    if (src == nullptr || dst == nullptr)
        return PRIM_ERR_NULL;
    const int order = spec->order;
    const std::int64_t N = std::int64_t{1} << order;
    if (order <= 3) {
        const FftKernel k = spec->forward_scaled ? FFT_SMALL_KERNELS.real_forward_scaled[order]
                                                 : FFT_SMALL_KERNELS.real_forward[order];
        k(src, dst, spec->scale);
        // For one or two points the kernel output already has the packed layout.
        if (N >= 4)
            to_pack(dst, N);
        return PRIM_OK;
    }
    const WorkArea area(spec, work);
    if (area.failed())
        return PRIM_ERR_MEMORY;
    const std::int64_t M = N / 2;
    const int m = order - 1;
    if (src == dst)
        fft_bitrev_inplace(dst, M, spec->bitrev);
    else
        fft_bitrev_copy(src, dst, M, spec->bitrev);
    if (m <= CORE_LIMIT) {
        fft_complex_core_fwd(dst, m, spec->core_twiddles);
        // Scaling N floats covers the M complex points. It may come before the split because that
        // step is linear.
        if (spec->forward_scaled)
            fft_scale(spec->scale, dst, N);
    } else {
        fft_long_forward(spec, dst, m, area.get(), spec->forward_scaled != 0);
    }
    split_forward(dst, M, spec->split_forward);
    to_pack(dst, N);
    return PRIM_OK;
}

PrimStatus real_fft_inverse(const float* src, float* dst, const RealFftSpec* spec, void* work)
{
    if (const PrimStatus st = check_record(spec); st != PRIM_OK)
        return st;
    if (src == nullptr || dst == nullptr)
        return PRIM_ERR_NULL;
    const int order = spec->order;
    const std::int64_t N = std::int64_t{1} << order;
    if (order <= 3) {
        to_internal(src, dst, N);
        const FftKernel k = spec->inverse_scaled ? FFT_SMALL_KERNELS.real_inverse_scaled[order]
                                                 : FFT_SMALL_KERNELS.real_inverse[order];
        k(dst, dst, spec->scale);
        return PRIM_OK;
    }
    // The work memory is secured before dst is written, so a failed allocation leaves dst
    // unchanged.
    const WorkArea area(spec, work);
    if (area.failed())
        return PRIM_ERR_MEMORY;
    to_internal(src, dst, N);
    const std::int64_t M = N / 2;
    const int m = order - 1;
    // From here on the work is done in dst, so a separate src keeps its spectrum.
    split_inverse(dst, M, spec->split_inverse);
    fft_bitrev_inplace(dst, M, spec->bitrev);
    if (m <= CORE_LIMIT) {
        fft_complex_core_inv(dst, m, spec->core_twiddles);
        if (spec->inverse_scaled)
            fft_scale(spec->scale, dst, N);
    } else {
        fft_long_inverse(spec, dst, m, area.get(), spec->inverse_scaled != 0);
    }
    return PRIM_OK;
}
