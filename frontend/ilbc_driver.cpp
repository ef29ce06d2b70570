#include "codec/ilbc/ilbc.h"
#include "frontend/conversion.h"
#include "frontend/drivers.h"

#include <cmath>

namespace {

constexpr std::size_t kFrameBytes = 50;
constexpr std::size_t kFrameSamples = 240;

}  // namespace

// Truncation toward zero, limited to the 16-bit range; not-a-number gives the
// lowest value.
std::int16_t ilbc_sample_to_int16(float x)
{
    if (!(x > -32769.0f))
        return -32768;
    if (x >= 32768.0f)
        return 32767;
    return static_cast<std::int16_t>(x);
}

int decode_ilbc_dump(const char* source, const char* destination)
{
    IlbcDecoderState state;
    ilbc_decoder_init(&state, 30, 0);  // 30 ms frames, enhancer off

    Conversion conv(source, destination);
    conv.open_both();
    if (!conv.both_open())
        return conv.open_failure();
    if (int status = conv.read_source())
        return status;

    float decoded[kFrameSamples];
    std::int16_t output[kFrameSamples];
    // A last frame shorter than 50 bytes is skipped rather than read past the end.
    conv.walk_chunks(kFrameBytes, true, [&](Payload frame) {
        ilbc_decode_frame(decoded, frame.data(), &state, 1);
        for (std::size_t i = 0; i < kFrameSamples; ++i)
            output[i] = ilbc_sample_to_int16(decoded[i]);
        conv.write_samples(output, kFrameSamples);
    });
    return conv.finish();
}
