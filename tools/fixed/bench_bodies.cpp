// Times the scalar and SSE2 bodies of the fixed-point primitives that have
// both. Build and run from the top of the tree:
//   g++ -std=c++20 -O2 -I. -o /tmp/bench_bodies tools/fixed/bench_bodies.cpp
//       primitives/fixed/*.cpp primitives/common/aligned.cpp
//   /tmp/bench_bodies
#include "primitives/fixed/bodies.h"
#include "tools/usage.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

// Averages the wall time of `reps` calls and prints one line. `fn` gets the call number so that
// main's lambdas can shift their input from call to call; the cost of calling through
// std::function is part of every figure, for both bodies alike.
void time_it(const char* name, int n, const std::function<std::int64_t(int)>& fn)
{
    // Each size works through about 20 million samples: 333333 calls at n=60, 19531 at n=1024. An
    // n above 20000000 would leave no calls to divide by.
    const int reps = 20000000 / n;
    std::int64_t sink = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) {
        sink += fn(r);
        // The compiler must assume memory changed here, so it cannot reuse one result for later
        // calls; printing a bit of `sink` keeps the sums in use.
        asm volatile("" ::: "memory");
    }
    const auto t1 = std::chrono::steady_clock::now();
    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / reps;
    std::printf("%-14s n=%4d %8.1f ns/call (%lld)\n", name, n, ns, static_cast<long long>(sink & 1));
}

const char kUsage[] =
    "usage: bench_bodies\n"
    "\n"
    "Times the scalar and SSE2 bodies of the fixed-point dot product, correlation\n"
    "and energy sums on random samples, in nanoseconds per call.\n";

}  // namespace

int main(int argc, char** argv)
{
    if (const auto status = tools::check_no_arguments(argc, argv, kUsage))
        return *status;
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> d(-32768, 32767);
    // Longer than the largest n because starts are shifted by up to 7: 7 + 1024 = 1031.
    std::vector<std::int16_t> a(1100), b(1100);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<std::int16_t>(d(rng));
        b[i] = static_cast<std::int16_t>(d(rng));
    }
    for (int n : {60, 120, 240, 1024}) {
        time_it("dot scalar", n, [&](int r) { return dot_product_sum_scalar(a.data() + (r & 1), b.data(), n); });
        time_it("dot sse2", n, [&](int r) { return dot_product_sum_sse2(a.data() + (r & 1), b.data(), n); });
        time_it("corr scalar", n, [&](int r) { return corr_sum_scalar(a.data() + (r & 7), a.data(), n); });
        time_it("corr sse2", n, [&](int r) { return corr_sum_sse2(a.data() + (r & 7), a.data(), n); });
        time_it("energy scalar", n, [&](int r) { return energy_sum_scalar(a.data() + (r & 1), n, r & 3); });
        time_it("energy sse2", n, [&](int r) { return energy_sum_sse2(a.data() + (r & 1), n, r & 3); });
    }
}
