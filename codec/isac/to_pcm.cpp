// Decoded samples to 16-bit PCM: rounded and clamped; a NaN (only from a
// wildly corrupt frame) gives 0.
#include <cmath>

#include "codec/isac/bodies.h"
#include "codec/isac/internal.h"

void isac_to_pcm_scalar(const float* in, std::int16_t* out, int n) {
    for (int i = 0; i < n; ++i) {
        const double x = in[i];
        if (std::isnan(x))
            out[i] = 0;
        else if (x > 32767.0)
            out[i] = 32767;
        else if (x < -32768.0)
            out[i] = -32768;
        else
            out[i] = static_cast<std::int16_t>(isac_round_to_int(x));
    }
}
