#include "frontend/conversion.h"
#include "frontend/drivers.h"

#include <speex/speex.h>

int decode_speex_dump(const char* source, const char* destination)
{
    void* decoder = speex_decoder_init(&speex_nb_mode);
    SpeexBits bits;
    speex_bits_init(&bits);
    int frame_size = 0;
    speex_decoder_ctl(decoder, SPEEX_GET_FRAME_SIZE, &frame_size);
    auto release = [&] {
        speex_bits_destroy(&bits);
        speex_decoder_destroy(decoder);
    };

    Conversion conv(source, destination);
    conv.open_both();
    if (!conv.both_open()) {
        release();
        return conv.open_failure();
    }
    if (int status = conv.read_source()) {
        release();
        return status;
    }

    // Loading the whole source once grows the bit record's buffer to the file's
    // size up front (the library notes this on standard error).
    static const char empty = 0;
    const Payload all = conv.data();
    speex_bits_read_from(&bits, all.empty() ? &empty : reinterpret_cast<const char*>(all.data()),
                         static_cast<int>(all.size()));

    spx_int16_t output[1024];
    conv.walk_groups([&](Payload payload) {
        if (payload.empty()) {
            speex_decode_int(decoder, nullptr, output);
            conv.write_samples(output, static_cast<std::size_t>(frame_size));
            return;
        }
        speex_bits_read_from(&bits, reinterpret_cast<const char*>(payload.data()),
                             static_cast<int>(payload.size()));
        // A payload may carry several frames; the decoder says when it is
        // spent. Every frame takes at least five bits, which bounds the loop.
        for (std::size_t frames = 0; frames <= payload.size() * 8 / 5; ++frames) {
            if (speex_decode_int(decoder, &bits, output) < 0)
                break;
            conv.write_samples(output, static_cast<std::size_t>(frame_size));
        }
    });

    const int status = conv.finish();
    release();
    return status;
}
