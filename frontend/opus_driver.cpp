#include "frontend/conversion.h"
#include "frontend/drivers.h"
#include "frontend/library_bounds.h"

#include <opus/opus.h>

#include <cstdio>

namespace {

constexpr char kKeyword[] = "opus";

struct OpusSession {
    Owned<OpusDecoder, opus_decoder_destroy> state;
    int rate = 0;
};

int check_rate(int rate)
{
    if (rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000)
        return 0;
    std::printf("sample rate has to be 8000 or 12000 or 16000 or 24000 or 48000, not %d\n", rate);
    return 1;
}

int create(OpusSession& session, int rate)
{
    int error = 0;
    session.state.reset(opus_decoder_create(rate, 1, &error));
    if (session.state == nullptr) {
        std::printf("Failed to create the Opus decoder: %s\n", opus_strerror(error));
        return 1;
    }
    session.rate = rate;
    return 0;
}

// Refused when the library rejects the packet. It finds out by parsing the
// packet before it decodes anything, so its state stays as it was, and so
// does the duration that a loss takes from the last packet.
bool decode_opus_packet(OpusSession& session, Payload payload, Pcm& out)
{
    const std::size_t room = library_bounds::opus_max_samples(session.rate);
    return append_decoded(out, room, kKeyword, [&](std::int16_t* samples) {
               return opus_decode(session.state.get(), payload.data(), static_cast<opus_int32>(payload.size()),
                                  samples, static_cast<int>(room), 0);
           }) >= 0;
}

// Concealed for the duration of the last packet, as the library keeps it
// (20 ms before any packet), with the in-band redundancy of the next packet
// enabled.
void conceal(OpusSession& session, Pcm& out)
{
    opus_int32 samples = 0;
    if (opus_decoder_ctl(session.state.get(), OPUS_GET_LAST_PACKET_DURATION(&samples)) != OPUS_OK || samples <= 0 ||
        static_cast<std::size_t>(samples) > library_bounds::opus_max_samples(session.rate))
        samples = session.rate / 50;
    append_decoded(out, static_cast<std::size_t>(samples), kKeyword, [&](std::int16_t* room) {
        return opus_decode(session.state.get(), nullptr, 0, room, samples, 1);
    });
}

constexpr Format<OpusSession> kFormat{
    .keyword = kKeyword, .check_rate = check_rate, .create = create, .decode = decode_opus_packet, .lost = conceal};

}  // namespace

int decode_opus_dump(const char* source, const char* destination, int rate)
{
    return convert_payload_dump(source, destination, rate, kFormat);
}
