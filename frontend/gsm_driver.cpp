#include "frontend/conversion.h"
#include "frontend/drivers.h"

extern "C" {
#include <gsm.h>
}

#include <algorithm>

namespace {
constexpr std::size_t kFrameBytes = 33;
constexpr std::size_t kFrameSamples = 160;
}  // namespace

int decode_gsm_dump(const char* source, const char* destination)
{
    gsm decoder = gsm_create();
    Conversion conv(source, destination);
    conv.open_both();
    if (!conv.both_open()) {
        gsm_destroy(decoder);
        return conv.open_failure();
    }
    if (int status = conv.read_source()) {
        gsm_destroy(decoder);
        return status;
    }

    gsm_signal output[kFrameSamples];
    conv.walk_groups([&](Payload payload) {
        if (payload.empty()) {
            conv.write_silence(kFrameSamples);
            return;
        }
        // Whole frames only: a partial frame at the end of a group is skipped.
        for (std::size_t at = 0; at + kFrameBytes <= payload.size(); at += kFrameBytes) {
            // A frame the library rejects leaves the buffer alone: clear it so
            // such a frame gives silence, not the previous frame again.
            std::fill(std::begin(output), std::end(output), 0);
            gsm_decode(decoder, const_cast<gsm_byte*>(payload.data() + at), output);
            conv.write_samples(output, kFrameSamples);
        }
    });

    const int status = conv.finish();
    gsm_destroy(decoder);
    return status;
}
