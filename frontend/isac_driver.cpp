#include "frontend/drivers.h"
#include "frontend/formats.h"

#include <cstdio>

namespace {

constexpr char kKeyword[] = "isac";
// Two 30 ms frames at 32 kHz.
constexpr std::size_t kMaxPacketSamples = 1920;

int check_rate(int rate)
{
    if (rate == 16000 || rate == 32000)
        return 0;
    std::printf("sample rate has to be 16000 or 32000, not %d\n", rate);
    return 1;
}

// Failures here end the run without a message.
int create(IsacSession& session, int rate)
{
    IsacInstance* instance = nullptr;
    if (isac_create(&instance) < 0)
        return 1;
    session.instance.reset(instance);
    session.frame_samples = static_cast<std::size_t>(rate / 1000 * 30);
    isac_set_decoder_rate(instance, rate / 1000);
    return isac_decoder_init(instance) < 0 ? 1 : 0;
}

// Decodes one packet; refused when the codec fails it.
bool decode_isac_packet(IsacSession& session, Payload payload, Pcm& out)
{
    const int result = append_decoded(out, kMaxPacketSamples, kKeyword, [&](std::int16_t* room) {
        std::int16_t speech_type = 0;
        return isac_decode(session.instance.get(), payload.data(), static_cast<std::int16_t>(payload.size()), room,
                           &speech_type);
    });
    if (result < 0)
        return false;
    if (result > 0)
        session.last.received(static_cast<std::size_t>(result) / session.frame_samples);
    return true;
}

// Silence for a lost packet as long as the last packet: one 30 ms frame, or
// two after a 60 ms packet.
void conceal(IsacSession& session, Pcm& out)
{
    append_decoded(out, kMaxPacketSamples, kKeyword, [&](std::int16_t* room) {
        return isac_conceal(session.instance.get(), room, static_cast<std::int16_t>(session.last.frames));
    });
}

}  // namespace

const Format<IsacSession> ISAC_FORMAT{
    .keyword = kKeyword, .check_rate = check_rate, .create = create, .decode = decode_isac_packet, .lost = conceal};

int decode_isac_dump(const char* source, const char* destination, int rate)
{
    return convert_payload_dump(source, destination, rate, ISAC_FORMAT);
}
