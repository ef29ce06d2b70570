#include "frontend/conversion.h"
#include "frontend/drivers.h"
#include "frontend/library_bounds.h"

extern "C" {
#include <gsm.h>
}

namespace {

constexpr std::size_t kFrameBytes = 33;
constexpr std::size_t kFrameSamples = library_bounds::GSM_FRAME_SAMPLES;

using GsmSession = Owned<gsm_state, gsm_destroy>;

int create(GsmSession& session, int)
{
    session.reset(gsm_create());
    return 0;
}

void decode(GsmSession& session, Payload payload, Pcm& out)
{
    // Whole frames only: a partial frame at the end of a group is skipped. A
    // frame the library rejects leaves its output alone, so it gives the
    // zeros it was handed, not the previous frame again.
    for (std::size_t at = 0; at + kFrameBytes <= payload.size(); at += kFrameBytes)
        gsm_decode(session.get(), const_cast<gsm_byte*>(payload.data() + at), append_zeros(out, kFrameSamples));
}

void silence(GsmSession&, Pcm& out)
{
    append_zeros(out, kFrameSamples);
}

constexpr Format<GsmSession> kFormat{.create = create, .decode = decode, .lost = silence};

}  // namespace

int decode_gsm_dump(const char* source, const char* destination)
{
    return convert_payload_dump(source, destination, 0, kFormat);
}
