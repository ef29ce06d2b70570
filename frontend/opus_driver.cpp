#include "frontend/conversion.h"
#include "frontend/drivers.h"

#include <opus/opus.h>

#include <cstdio>

namespace {

// Room for the longest packet Opus allows: 120 ms at 48 kHz.
constexpr int kMaxFrameSamples = 5760;

bool accepted_rate(int rate)
{
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

}  // namespace

// Decodes one packet, or conceals 20 ms for a lost one (count 0) with the
// in-band redundancy of the next packet enabled. Returns the bytes to write.
std::size_t decode_opus_packet(OpusDecoder* decoder, Payload payload, opus_int16* output, int rate)
{
    int samples;
    if (payload.empty())
        samples = opus_decode(decoder, nullptr, 0, output, rate / 50, 1);
    else
        samples = opus_decode(decoder, payload.data(), static_cast<opus_int32>(payload.size()), output,
                              kMaxFrameSamples, 0);
    return samples > 0 ? 2 * static_cast<std::size_t>(samples) : 0;
}

int decode_opus_dump(const char* source, const char* destination, int rate)
{
    Conversion conv(source, destination);
    conv.open_both();
    if (!accepted_rate(rate)) {
        std::printf("sample rate has to be 8000 or 12000 or 16000 or 24000 or 48000%d\n", rate);
        return 1;
    }
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(rate, 1, &error);
    if (decoder == nullptr) {
        std::printf("Failed to create the Opus decoder: %s\n", opus_strerror(error));
        return 1;
    }
    if (!conv.both_open()) {
        opus_decoder_destroy(decoder);
        return conv.open_failure();
    }
    if (int status = conv.read_source()) {
        opus_decoder_destroy(decoder);
        return status;
    }

    opus_int16 output[kMaxFrameSamples];
    conv.walk_groups([&](Payload payload) {
        conv.write(output, decode_opus_packet(decoder, payload, output, rate));
    });

    const int status = conv.finish();
    opus_decoder_destroy(decoder);
    return status;
}
