// LSF of recorded speech as an encoder would see them, shared by the float
// tests of the quantiser tables and searches.
#pragma once

#include <cmath>
#include <vector>

#include "primitives/float/float_prims.h"
#include "tests/float/lsf_roots.h"
#include "tests/support/support.h"

namespace floattest {

// Order-10 LSF of 10 ms frames of recorded speech (240-sample Hamming window,
// 60 Hz lag window), as an encoder would see them.
inline std::vector<std::vector<float>> speech_lsf_track()
{
    const auto pcm = testsupport::speech_at(8000, 2.0);
    std::vector<std::vector<float>> track;
    for (std::size_t start = 0; start + 240 <= pcm.size(); start += 80) {
        float r[11];
        for (int k = 0; k <= 10; ++k) {
            double s = 0;
            for (int n = k; n < 240; ++n) {
                const double w0 = 0.54 - 0.46 * std::cos(2 * PI * n / 239);
                const double w1 = 0.54 - 0.46 * std::cos(2 * PI * (n - k) / 239);
                s += pcm[start + n] * w0 * pcm[start + n - k] * w1;
            }
            r[k] = static_cast<float>(s * std::exp(-0.5 * std::pow(2 * PI * 60 * k / 8000, 2)));
        }
        if (r[0] < 240 * 100.0f)
            continue;  // near silence
        r[0] *= 1.0001f;
        float a[11], k[10], err = 0;
        if (levinson_durbin_f32(r, 10, a, k, &err) != PRIM_OK)
            continue;
        std::vector<float> lsf = lpc_to_lsf(a);
        if (lsf.size() == 10)
            track.push_back(lsf);
    }
    return track;
}

}  // namespace floattest
