#include "codec/g723/g723.h"
#include "frontend/conversion.h"
#include "frontend/drivers.h"
#include "primitives/common/aligned.h"

#include <cstdio>

int decode_g723_dump(const char* source, const char* destination)
{
    Conversion conv(source, destination);
    conv.open_both();
    if (!conv.both_open())
        return conv.open_failure();
    if (int status = conv.read_source())
        return status;

    std::int32_t bytes = 0;
    g723_decoder_size(&bytes);
    auto* state = static_cast<G723DecoderState*>(aligned_alloc32(bytes));
    if (state == nullptr) {
        std::fprintf(stderr, "Cannot allocate %d bytes for the G.723.1 decoder.\n", bytes);
        return 1;
    }
    g723_decoder_init(state, 0);  // post-filter off

    std::int16_t output[G723_FRAME_SAMPLES];
    conv.walk_groups([&](Payload payload) {
        if (payload.empty()) {
            conv.write_silence(G723_FRAME_SAMPLES);
            return;
        }
        // Frames lie back to back; each one's first byte gives its length. A
        // frame that would end past the group is not decoded and ends it.
        for (std::size_t at = 0; at < payload.size();) {
            const std::size_t length = static_cast<std::size_t>(G723_FRAME_BYTES[payload[at] & 3]);
            if (at + length > payload.size())
                break;
            if (g723_decode_frame(state, payload.data() + at, 0, output) != CODEC_OK)
                std::fill(std::begin(output), std::end(output), 0);
            conv.write_samples(output, G723_FRAME_SAMPLES);
            at += length;
        }
    });

    aligned_free(state);
    return conv.finish();
}
