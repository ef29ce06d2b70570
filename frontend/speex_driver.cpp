#include "frontend/conversion.h"
#include "frontend/drivers.h"
#include "frontend/library_bounds.h"

#include <speex/speex.h>

namespace {

constexpr std::size_t kFrameSamples = library_bounds::SPEEX_FRAME_SAMPLES;

struct SpeexSession {
    Owned<void, speex_decoder_destroy> state;
    SpeexBits bits{};
    bool bits_made = false;
    LastPacket last{.most = loss_frames_at_most(20)};
    // The library prints its notices itself; a probe's session drops them,
    // as the conversion's prints them again.
    bool quiet = false;

    ~SpeexSession()
    {
        if (bits_made)
            speex_bits_destroy(&bits);
    }
};

int create(SpeexSession& session, int)
{
    session.state.reset(speex_decoder_init(&speex_nb_mode));
    speex_bits_init(&session.bits);
    session.bits_made = true;
    return 0;
}

// Loading the whole source once grows the bit record's buffer to the file's
// size up front (the library notes this on standard error).
void load_source(SpeexSession& session, Payload source, Walk walk)
{
    session.quiet = walk == Walk::Probe;
    const StandardErrorDropped quiet(session.quiet);
    static const char empty = 0;
    speex_bits_read_from(&session.bits, source.empty() ? &empty : reinterpret_cast<const char*>(source.data()),
                         static_cast<int>(source.size()));
}

// Refused when its first frame fails: a payload that is no Speex frame, or
// only a terminator.
bool decode(SpeexSession& session, Payload payload, Pcm& out)
{
    const StandardErrorDropped quiet(session.quiet);
    speex_bits_read_from(&session.bits, reinterpret_cast<const char*>(payload.data()),
                         static_cast<int>(payload.size()));
    // A payload may carry several frames; the decoder says when it is spent,
    // at the latest on the call after the most frames the payload can hold.
    std::size_t frames = 0;
    for (; frames <= library_bounds::speex_max_frames(payload.size()); ++frames) {
        const std::size_t at = out.size();
        if (speex_decode_int(session.state.get(), &session.bits, append_zeros(out, kFrameSamples)) < 0) {
            out.resize(at);
            break;
        }
    }
    if (frames == 0)
        return false;
    session.last.received(frames);
    return true;
}

// As many concealed frames as the last packet held.
void conceal(SpeexSession& session, Pcm& out)
{
    const StandardErrorDropped quiet(session.quiet);
    for (std::size_t i = 0; i < session.last.frames; ++i)
        speex_decode_int(session.state.get(), nullptr, append_zeros(out, kFrameSamples));
}

constexpr Format<SpeexSession> kFormat{
    .keyword = "speex", .create = create, .start = load_source, .decode = decode, .lost = conceal};

}  // namespace

int decode_speex_dump(const char* source, const char* destination)
{
    return convert_payload_dump(source, destination, 0, kFormat);
}
