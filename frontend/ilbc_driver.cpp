#include "frontend/drivers.h"
#include "frontend/formats.h"

namespace {

constexpr std::size_t kFrameBytes = 50;
constexpr std::size_t kFrameSamples = 240;

int create(IlbcSession& session, int)
{
    ilbc_decoder_init(&session.state, 30, 0);  // 30 ms frames, enhancer off
    return 0;
}

// The decoder conceals a frame that does not hold valid values, so no frame
// is refused.
bool decode(IlbcSession& session, Payload frame, Pcm& out)
{
    float decoded[kFrameSamples];
    ilbc_decode_frame(decoded, frame.data(), &session.state, 1);
    for (float sample : decoded)
        out.push_back(ilbc_sample_to_int16(sample));
    return true;
}

}  // namespace

// Truncation toward zero, limited to the 16-bit range; not-a-number gives the
// lowest value.
std::int16_t ilbc_sample_to_int16(float x)
{
    if (!(x > -32769.0f))
        return -32768;
    if (x >= 32768.0f)
        return 32767;
    return static_cast<std::int16_t>(x);
}

// A last frame shorter than 50 bytes is skipped rather than read past the end.
const Format<IlbcSession> ILBC_FORMAT{
    .keyword = "ilbc", .create = create, .chunk_bytes = kFrameBytes, .whole_chunks_only = true, .decode = decode};

int decode_ilbc_dump(const char* source, const char* destination)
{
    return convert_payload_dump(source, destination, 0, ILBC_FORMAT);
}
