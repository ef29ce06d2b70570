#include "frontend/conversion.h"
#include "frontend/drivers.h"
#include "frontend/library_bounds.h"

extern "C" {
#include <gsm.h>
}

namespace {

constexpr std::size_t kFrameBytes = 33;
constexpr std::size_t kFrameSamples = library_bounds::GSM_FRAME_SAMPLES;

struct GsmSession {
    Owned<gsm_state, gsm_destroy> state;
    LastPacket last{.most = loss_frames_at_most(20)};
};

int create(GsmSession& session, int)
{
    session.state.reset(gsm_create());
    return 0;
}

bool takes(Payload payload)
{
    return payload.size() >= kFrameBytes;
}

std::size_t bytes_after_frames(Payload payload)
{
    return payload.size() % kFrameBytes;
}

// Whole frames only: a partial frame at the end of a group is skipped. A
// frame the library rejects (it lacks the 0xD signature) leaves its output
// alone, so it gives the zeros it was handed, not the previous frame again;
// a packet of such frames alone is refused.
bool decode(GsmSession& session, Payload payload, Pcm& out)
{
    const std::size_t at = out.size();
    bool decoded = false;
    for (std::size_t frame = 0; frame + kFrameBytes <= payload.size(); frame += kFrameBytes)
        decoded |= gsm_decode(session.state.get(), const_cast<gsm_byte*>(payload.data() + frame),
                              append_zeros(out, kFrameSamples)) == 0;
    if (!decoded && out.size() > at) {
        out.resize(at);
        return false;
    }
    session.last.received(payload.size() / kFrameBytes);
    return true;
}

// Silence for as many frames as the last packet held.
void silence(GsmSession& session, Pcm& out)
{
    append_zeros(out, session.last.frames * kFrameSamples);
}

constexpr Format<GsmSession> kFormat{.keyword = "gsm",
                                     .create = create,
                                     .takes = takes,
                                     .takes_what = "whole 33-byte frames",
                                     .bytes_after_frames = bytes_after_frames,
                                     .decode = decode,
                                     .lost = silence};

}  // namespace

int decode_gsm_dump(const char* source, const char* destination)
{
    return convert_payload_dump(source, destination, 0, kFormat);
}
