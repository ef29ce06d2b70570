// Line spectral frequencies of an order-10 filter found independently of the
// library, for checks in the float tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace floattest {

inline constexpr double PI = 3.14159265358979323846;

// LSF of an order-10 filter by a fine sign search of its sum and difference
// polynomials on the unit circle (double precision). Turned by e^{j 5.5 w}
// they are 2 sum a[k] cos((5.5 - k) w) and 2j sum a[k] sin((5.5 - k) w); the
// trivial roots at 0 and pi are left out of the scan.
inline std::vector<float> lpc_to_lsf(const float* a)
{
    auto eval = [&](double w, bool sum) {
        double s = 0;
        for (int k = 0; k <= 10; ++k)
            s += a[k] * (sum ? std::cos((5.5 - k) * w) : std::sin((5.5 - k) * w));
        return s;
    };
    std::vector<float> out;
    const int steps = 20000;
    for (bool sum : {true, false}) {
        double prev = eval(PI / steps, sum);
        for (int i = 2; i < steps; ++i) {
            const double w = PI * i / steps;
            const double v = eval(w, sum);
            if ((prev < 0) != (v < 0)) {
                double lo = PI * (i - 1) / steps, hi = w;
                for (int it = 0; it < 50; ++it) {
                    const double mid = 0.5 * (lo + hi);
                    if ((eval(mid, sum) < 0) == (eval(lo, sum) < 0))
                        lo = mid;
                    else
                        hi = mid;
                }
                out.push_back(static_cast<float>(0.5 * (lo + hi)));
            }
            prev = v;
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace floattest
