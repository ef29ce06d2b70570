// Times the scalar and SSE2 bodies of the exact dot product.
// Build from the top of the tree:
//   g++ -std=c++20 -O2 -I. tools/fixed/bench_dot.cpp primitives/fixed/vector.cpp \
//       primitives/fixed/vector_sse2.cpp primitives/common/aligned.cpp -o /tmp/bench_dot && /tmp/bench_dot
#include "primitives/fixed/vector_bodies.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

int main()
{
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<std::int16_t> a(1024), b(1024);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<std::int16_t>(d(rng));
        b[i] = static_cast<std::int16_t>(d(rng));
    }
    for (int n : {60, 120, 240, 1024}) {
        for (int body = 0; body < 2; ++body) {
            auto fn = body == 0 ? dot_product_sum_scalar : dot_product_sum_sse2;
            const int reps = 20000000 / n;
            std::int64_t sink = 0;
            const auto t0 = std::chrono::steady_clock::now();
            for (int r = 0; r < reps; ++r) {
                sink += fn(a.data() + (r & 1), b.data(), n);
                asm volatile("" ::: "memory");
            }
            const auto t1 = std::chrono::steady_clock::now();
            const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / reps;
            std::printf("n=%4d %-6s %8.1f ns/call (%lld)\n", n, body == 0 ? "scalar" : "sse2", ns,
                        static_cast<long long>(sink & 1));
        }
    }
}
