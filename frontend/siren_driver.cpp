#include "frontend/drivers.h"
#include "frontend/formats.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kKeyword[] = "siren";
// Two frames at 32 kHz.
constexpr std::size_t kMaxPairSamples = 1280;

int check_rate(int rate)
{
    if (rate == 16000 || rate == 32000)
        return 0;
    std::printf("Error. Sample rate must be 16000 or 32000 and is %d\n", rate);
    return 1;
}

int create(SirenSession& session, int rate)
{
    if (siren_decoder_init(&session.state, SirenSession::BIT_RATE, rate) == nullptr) {
        std::puts("Failed to initialise the decoder.");
        return 2;
    }
    return 0;
}

void decode_frames(SirenSession& session, std::size_t bytes, Pcm& out)
{
    append_decoded(out, kMaxPairSamples, kKeyword, [&](std::int16_t* room) {
        return siren_decode(&session.state, room, session.pair, static_cast<int>(bytes));
    });
}

bool takes(Payload payload)
{
    return payload.size() >= SirenSession::FRAME_BYTES;
}

std::size_t bytes_after_frames(Payload payload)
{
    return payload.size() % SirenSession::FRAME_BYTES;
}

// A pair may join the last frame of one group with the first of a later one;
// bytes after the last whole frame of a group are skipped. The decoder
// conceals a frame it cannot read itself, so no packet is refused.
bool decode(SirenSession& session, Payload payload, Pcm& out)
{
    constexpr std::size_t frame = SirenSession::FRAME_BYTES;
    for (std::size_t at = 0; at + frame <= payload.size(); at += frame) {
        if (!session.pending) {
            std::memcpy(session.pair, payload.data() + at, frame);
            session.pending = true;
            continue;
        }
        std::memcpy(session.pair + frame, payload.data() + at, frame);
        session.pending = false;
        decode_frames(session, 2 * frame, out);
    }
    session.last.received(payload.size() / frame);
    return true;
}

// A frame left over at the end is decoded alone.
void flush(SirenSession& session, Pcm& out)
{
    if (session.pending) {
        decode_frames(session, SirenSession::FRAME_BYTES, out);
        session.pending = false;
    }
}

// A lost packet gives as many frames as the last packet held, from the
// decoder's own concealment: the last good frame once, then silence (it reads
// no bits, but wants a frame's worth of them all the same). A frame still
// waiting for its pair comes first, so the output keeps its order.
void conceal(SirenSession& session, Pcm& out)
{
    flush(session, out);
    const auto frame_size = static_cast<std::size_t>(session.state.frame_size);
    for (std::size_t i = 0; i < session.last.frames; ++i)
        append_decoded(out, frame_size, kKeyword, [&](std::int16_t* room) {
            return siren_fill_in(&session.state, room, session.pair, static_cast<int>(SirenSession::FRAME_BYTES));
        });
}

}  // namespace

const Format<SirenSession> SIREN_FORMAT{.keyword = kKeyword,
                                        .opening = Opening::MessagePerFile,
                                        .check_rate = check_rate,
                                        .rate_checked_first = true,
                                        .create = create,
                                        .takes = takes,
                                        .takes_what = "whole 80-byte frames",
                                        .bytes_after_frames = bytes_after_frames,
                                        .decode = decode,
                                        .lost = conceal,
                                        .flush = flush};

int decode_siren_dump(const char* source, const char* destination, int rate)
{
    return convert_payload_dump(source, destination, rate, SIREN_FORMAT);
}
