#include "codec/g7221/g7221.h"
#include "frontend/conversion.h"
#include "frontend/drivers.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr int kBitRate = 32000;
constexpr std::size_t kFrameBytes = kBitRate / 400;
}  // namespace

int decode_siren_dump(const char* source, const char* destination, int rate)
{
    if (rate != 16000 && rate != 32000) {
        std::printf("Error. Sample rate must be 16000 or 32000 and is %d\n", rate);
        return 1;
    }
    Conversion conv(source, destination);
    if (!conv.open_source("rb"))
        return conv.read_open_failure();
    if (!conv.open_destination("ab"))
        return conv.write_open_failure();
    SirenDecoderState state;
    if (siren_decoder_init(&state, kBitRate, rate) == nullptr) {
        std::puts("Failed to initialise the decoder.");
        return 2;
    }
    if (int status = conv.read_source())
        return status;

    // Frames are decoded in pairs; a pair may join the last frame of one group
    // with the first of a later one, and a frame left over at the end is
    // decoded alone.
    std::uint8_t pair[2 * kFrameBytes];
    bool pending = false;
    std::int16_t output[1280];
    conv.walk_groups([&](Payload payload) {
        for (std::size_t at = 0; at + kFrameBytes <= payload.size(); at += kFrameBytes) {
            if (!pending) {
                std::memcpy(pair, payload.data() + at, kFrameBytes);
                pending = true;
                continue;
            }
            std::memcpy(pair + kFrameBytes, payload.data() + at, kFrameBytes);
            pending = false;
            const int samples = siren_decode(&state, output, pair, static_cast<int>(sizeof pair));
            if (samples > 0)
                conv.write_samples(output, static_cast<std::size_t>(samples));
        }
    });
    if (pending) {
        const int samples = siren_decode(&state, output, pair, static_cast<int>(kFrameBytes));
        if (samples > 0)
            conv.write_samples(output, static_cast<std::size_t>(samples));
    }
    return conv.finish();
}
