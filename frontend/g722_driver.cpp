#include "frontend/conversion.h"
#include "frontend/drivers.h"

#include <spandsp.h>

#include <cstdio>

namespace {
constexpr std::size_t kChunkBytes = 320;
constexpr char kBadRate[] = "Invalid bit rate selected. Only 48000, 56000 and 64000 are valid.\n";
}  // namespace

int decode_g722_dump(const char* source, const char* destination, int rate)
{
    Conversion conv(source, destination);
    conv.open_both();
    if (rate != 48000 && rate != 56000 && rate != 64000)
        std::fwrite(kBadRate, 1, sizeof kBadRate - 1, stderr);
    // The library maps 48000 and 56000 to 6- and 7-bit codes and anything else
    // to 64 kbit/s, so decoding goes on after the warning.
    g722_decode_state_t* decoder = g722_decode_init(nullptr, rate, G722_PACKED);
    if (!conv.both_open()) {
        if (decoder != nullptr)
            g722_decode_free(decoder);
        return conv.open_failure();
    }
    if (decoder == nullptr) {
        std::fprintf(stderr, "Cannot set up the G.722 decoder.\n");
        return 1;
    }
    if (int status = conv.read_source()) {
        g722_decode_free(decoder);
        return status;
    }

    // 320 code bytes give at most 640 samples, even at 6 bits per code word.
    int16_t output[4092];
    conv.walk_chunks(kChunkBytes, false, [&](Payload chunk) {
        const int samples = g722_decode(decoder, output, chunk.data(), static_cast<int>(chunk.size()));
        if (samples > 0)
            conv.write_samples(output, static_cast<std::size_t>(samples));
    });

    const int status = conv.finish();
    g722_decode_free(decoder);
    return status;
}
