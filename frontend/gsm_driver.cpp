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

void decode(GsmSession& session, Payload payload, Pcm& out)
{
    // Whole frames only: a partial frame at the end of a group is skipped. A
    // frame the library rejects leaves its output alone, so it gives the
    // zeros it was handed, not the previous frame again.
    for (std::size_t at = 0; at + kFrameBytes <= payload.size(); at += kFrameBytes)
        gsm_decode(session.state.get(), const_cast<gsm_byte*>(payload.data() + at),
                   append_zeros(out, kFrameSamples));
    session.last.received(payload.size() / kFrameBytes);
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
                                     .decode = decode,
                                     .lost = silence};

}  // namespace

int decode_gsm_dump(const char* source, const char* destination)
{
    return convert_payload_dump(source, destination, 0, kFormat);
}
