#include "codec/silk/silk.h"
#include "frontend/conversion.h"
#include "frontend/drivers.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::int32_t kMaxFramesPerPacket = 5;
// Five 20 ms frames at 24 kHz, and the decoder wants room for a 480-sample
// frame wherever the next one starts.
constexpr std::size_t kOutputSamples = 2400 + 480;

struct SilkSession {
    SilkDecoderState* decoder = nullptr;
    SilkDecoderControl control{};
};

}  // namespace

// Decodes every frame of one packet (or conceals as many frames as the last
// packet had when it is lost) into `output`; returns the samples written.
std::size_t decode_silk_packet(SilkSession& session, Payload payload, std::int16_t* output)
{
    const std::int32_t lost = payload.empty() ? 1 : 0;
    std::int32_t allowed = lost ? session.control.packet_frames : kMaxFramesPerPacket;
    if (allowed < 1 || allowed > kMaxFramesPerPacket)
        allowed = 1;
    std::size_t total = 0;
    do {
        std::int16_t count = 0;
        silk_decode_next_frame(session.decoder, &session.control, lost, payload.data(),
                               static_cast<std::int32_t>(payload.size()), output + total, &count);
        if (count > 0)
            total += static_cast<std::size_t>(count);
        --allowed;
    } while (session.control.more_frames != 0 && allowed > 0);
    return total;
}

int decode_silk_dump(const char* source, const char* destination, int rate)
{
    Conversion conv(source, destination);
    conv.open_both();
    if (rate != 8000 && rate != 12000 && rate != 16000 && rate != 24000) {
        std::printf("sample rate has to be 8000 or 12000 or 16000 or 24000%d\n", rate);
        return 1;
    }
    std::int32_t bytes = 0;
    silk_decoder_size(&bytes);
    SilkSession session;
    session.decoder = static_cast<SilkDecoderState*>(std::malloc(static_cast<std::size_t>(bytes)));
    if (session.decoder == nullptr) {
        std::fprintf(stderr, "Cannot allocate %d bytes for the SILK decoder.\n", bytes);
        return 1;
    }
    session.control.api_rate = rate;
    session.control.packet_frames = 1;
    silk_decoder_init(session.decoder);

    int status = 0;
    if (!conv.both_open())
        status = conv.open_failure();
    else
        status = conv.read_source();
    if (status == 0) {
        std::int16_t output[kOutputSamples];
        conv.walk_groups([&](Payload payload) {
            conv.write_samples(output, decode_silk_packet(session, payload, output));
        });
        status = conv.finish();
    }
    std::free(session.decoder);
    return status;
}
