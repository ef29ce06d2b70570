// The formats decoded by our own codecs, as the conversion frame runs them:
// each driver's session record and its `Format`.
#pragma once

#include "codec/g723/g723.h"
#include "codec/g7221/g7221.h"
#include "codec/g729/g729.h"
#include "codec/ilbc/ilbc.h"
#include "codec/isac/isac.h"
#include "codec/silk/silk.h"
#include "frontend/conversion.h"
#include "primitives/common/aligned.h"

#include <cstdlib>

// Everything the G.729 driver takes from the aligned allocator, released together.
struct G729Blocks {
    MemBank* banks = nullptr;
    std::int32_t bank_count = 0;
    std::int16_t* pcm = nullptr;

    G729Blocks() = default;
    G729Blocks(const G729Blocks&) = delete;
    G729Blocks& operator=(const G729Blocks&) = delete;
    ~G729Blocks();
};

struct G729Session {
    G729Blocks blocks;
    const CodecFunctions* codec = nullptr;
    CodecHandle handle = nullptr;
    // An erased frame reads no bits, but the decoder wants a buffer all the
    // same; `bits` points here for one.
    std::uint8_t no_frame[G729_MAX_FRAME_BYTES] = {};
    Bitstream bits{};
    PcmStream pcm{};
    std::size_t pcm_samples = 0;
    LastPacket last{.most = loss_frames_at_most(10)};
    // From a silence descriptor to the next speech frame: the sender sends
    // nothing, so a lost packet is comfort noise going on, not lost speech.
    bool pause = false;
};
extern const Format<G729Session> G729_FORMAT;

struct G723Session {
    Owned<G723DecoderState, aligned_free> state;
    LastPacket last{.most = loss_frames_at_most(30)};
};
extern const Format<G723Session> G723_FORMAT;

struct SirenSession {
    static constexpr int BIT_RATE = 32000;
    static constexpr std::size_t FRAME_BYTES = BIT_RATE / 400;
    SirenDecoderState state;
    // Frames are decoded in pairs; the first of a pair waits here.
    std::uint8_t pair[2 * FRAME_BYTES];
    bool pending = false;
    LastPacket last{.most = loss_frames_at_most(20)};
};
extern const Format<SirenSession> SIREN_FORMAT;

struct IlbcSession {
    IlbcDecoderState state;
};
extern const Format<IlbcSession> ILBC_FORMAT;

inline void free_silk_state(SilkDecoderState* state)
{
    std::free(state);
}

struct SilkSession {
    Owned<SilkDecoderState, free_silk_state> state;
    SilkDecoderControl control;
    LastPacket last{.most = loss_frames_at_most(20)};
    // The frame the decoder concealed in place of a packet it refused, until
    // the loss that packet becomes gives it out.
    Pcm concealed;
};
extern const Format<SilkSession> SILK_FORMAT;

struct IsacSession {
    Owned<IsacInstance, isac_free> instance;
    std::size_t frame_samples = 0;  // one 30 ms frame at the output rate
    LastPacket last;  // a packet holds two frames at most: no bound needed
};
extern const Format<IsacSession> ISAC_FORMAT;
