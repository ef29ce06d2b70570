#include "frontend/drivers.h"
#include "frontend/formats.h"

#include <cstdio>

namespace {

constexpr char kKeyword[] = "silk";
constexpr std::size_t kMaxFramesPerPacket = 5;
// 20 ms at 24 kHz: the decoder wants room for a whole frame wherever the next
// one starts.
constexpr std::size_t kMaxFrameSamples = 480;

int check_rate(int rate)
{
    if (rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000)
        return 0;
    std::printf("sample rate has to be 8000 or 12000 or 16000 or 24000, not %d\n", rate);
    return 1;
}

int create(SilkSession& session, int rate)
{
    std::int32_t bytes = 0;
    silk_decoder_size(&bytes);
    session.state.reset(static_cast<SilkDecoderState*>(std::malloc(static_cast<std::size_t>(bytes))));
    if (session.state == nullptr) {
        std::fprintf(stderr, "Cannot allocate %d bytes for the SILK decoder.\n", bytes);
        return 1;
    }
    session.control = {};
    session.control.api_rate = rate;
    session.control.packet_frames = 1;
    silk_decoder_init(session.state.get());
    return 0;
}

// Decodes the next frame of the packet, or conceals one frame; returns the
// decoder's result.
std::int32_t next_frame(SilkSession& session, std::int32_t lost, Payload payload, Pcm& out)
{
    std::int32_t result = 0;
    append_decoded(out, kMaxFrameSamples, kKeyword, [&](std::int16_t* room) {
        std::int16_t count = 0;
        result = silk_decode_next_frame(session.state.get(), &session.control, lost, payload.data(),
                                        static_cast<std::int32_t>(payload.size()), room, &count);
        return static_cast<int>(count);
    });
    return result;
}

// Decodes every frame of one packet, at most five. A packet whose first frame
// the decoder cannot read (too long, or not a SILK stream) is refused. The
// decoder has then concealed that frame already, just as for a lost one; it
// is held back as the first frame of the loss.
bool decode_silk_packet(SilkSession& session, Payload payload, Pcm& out)
{
    const std::size_t at = out.size();
    if (next_frame(session, 0, payload, out) < 0) {
        session.concealed.assign(out.begin() + static_cast<std::ptrdiff_t>(at), out.end());
        out.resize(at);
        return false;
    }
    std::size_t frames = 1;
    while (session.control.more_frames != 0 && frames < kMaxFramesPerPacket) {
        next_frame(session, 0, payload, out);
        ++frames;
    }
    session.last.received(frames);
    return true;
}

// A lost packet, and a packet left out by discontinued transmission, which a
// dump cannot tell apart: as many concealed frames as the last packet held.
// The decoder cannot walk a packet it never saw: it reports no frames left
// after each concealed frame.
void conceal(SilkSession& session, Pcm& out)
{
    std::size_t frames = 0;
    if (!session.concealed.empty()) {
        out.insert(out.end(), session.concealed.begin(), session.concealed.end());
        session.concealed.clear();
        ++frames;
    }
    for (; frames < session.last.frames; ++frames)
        next_frame(session, 1, {}, out);
}

}  // namespace

const Format<SilkSession> SILK_FORMAT{
    .keyword = kKeyword, .check_rate = check_rate, .create = create, .decode = decode_silk_packet, .lost = conceal};

int decode_silk_dump(const char* source, const char* destination, int rate)
{
    return convert_payload_dump(source, destination, rate, SILK_FORMAT);
}
