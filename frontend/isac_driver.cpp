#include "codec/isac/isac.h"
#include "frontend/conversion.h"
#include "frontend/drivers.h"

#include <cstdio>

namespace {

// Two 30 ms frames at 32 kHz.
constexpr std::size_t kOutputSamples = 1920;

}  // namespace

// Decodes one packet, or writes the silence of one lost frame; returns the
// samples to write, 0 for a packet that failed to decode.
std::size_t decode_isac_packet(IsacInstance* instance, Payload payload, std::int16_t* output)
{
    std::int16_t result;
    if (payload.empty()) {
        result = isac_conceal(instance, output, 1);
    } else {
        std::int16_t speech_type = 0;
        result = isac_decode(instance, payload.data(), static_cast<std::int16_t>(payload.size()), output,
                             &speech_type);
    }
    return result < 0 ? 0 : static_cast<std::size_t>(result);
}

int decode_isac_dump(const char* source, const char* destination, int rate)
{
    Conversion conv(source, destination);
    conv.open_both();
    if (rate != 16000 && rate != 32000) {
        std::printf("sample rate has to be 16000 or 32000%d\n", rate);
        return 1;
    }
    IsacInstance* instance = nullptr;
    if (isac_create(&instance) < 0)
        return 1;
    isac_set_decoder_rate(instance, rate / 1000);
    int status = 0;
    if (isac_decoder_init(instance) < 0)
        status = 1;
    else if (!conv.both_open())
        status = conv.open_failure();
    else
        status = conv.read_source();
    if (status == 0) {
        std::int16_t output[kOutputSamples];
        conv.walk_groups([&](Payload payload) {
            conv.write_samples(output, decode_isac_packet(instance, payload, output));
        });
        status = conv.finish();
    }
    isac_free(instance);
    return status;
}
