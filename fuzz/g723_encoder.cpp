// The G.723.1 encoder fed arbitrary PCM, every frame it writes decoded.
// Settings (9 bytes):
//   byte 0: bit 0 VAD and comfort noise; bit 1 the input high-pass filter
//           (else the input is halved); bit 2 the decoder's post-filter;
//           bit 3 the rate switched frame by frame (bytes 1-8), else bit 4
//           is the rate of every frame (1 = 5.3 kbit/s)
//   bytes 1-8: the rate of each frame, one bit a frame
// A frame fails unless the encoder accepts it, writes exactly the bytes its
// kind says (a speech frame at the rate asked for; with VAD on also SID and
// untransmitted frames), the decoder reads it as that kind with no field out
// of range, and decodes it. The encoder codes by synthesis, comfort noise
// included: its excitation history and LSP vector must then be the
// decoder's, sample for sample.
#include "codec/g723/g723.h"
#include "codec/g723/internal.h"
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <iterator>
#include <memory>

namespace {

constexpr std::size_t kSettingsBytes = 9;
constexpr std::size_t kRateBytes = 1;

// Frame kinds by the low two bits of the first byte.
constexpr int kSid = 2;
constexpr int kUntransmitted = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::PcmReader input(data, size, kSettingsBytes, G723_FRAME_SAMPLES);
    const std::uint8_t settings = input.setting(0);
    const bool vad = (settings & 1) != 0;
    const std::int32_t mode = (vad ? G723_MODE_VAD : 0) | (settings & 2 ? G723_MODE_HIGHPASS : 0);

    auto encoder = std::make_unique<G723EncoderState>();
    FUZZ_CHECK(g723_encoder_init(encoder.get(), mode) == CODEC_OK);
    auto decoder = std::make_unique<G723DecoderState>();
    FUZZ_CHECK(g723_decoder_init(decoder.get(), settings >> 2 & 1) == CODEC_OK);

    fuzz::GuardedOutput<std::uint8_t> frame(G723_FRAME_BYTES[0]);
    fuzz::GuardedOutput<std::int16_t> samples(G723_FRAME_SAMPLES);
    std::span<const std::int16_t> pcm;
    for (std::size_t i = 0; input.next(pcm); ++i) {
        const bool low_rate = settings & 8 ? input.pattern_bit(kRateBytes, 8, i) : (settings & 16) != 0;
        const std::int16_t rate = low_rate ? G723_RATE_53 : G723_RATE_63;
        FUZZ_CHECK(g723_encode_frame(encoder.get(), pcm.data(), rate, frame.data()) == CODEC_OK);

        const int kind = frame.data()[0] & 3;
        FUZZ_CHECK(kind == rate || (vad && (kind == kSid || kind == kUntransmitted)));
        const auto length = static_cast<std::size_t>(G723_FRAME_BYTES[kind]);
        const fuzz::ExactBytes payload(fuzz::Bytes(frame.data(), length));
        frame.check(static_cast<long>(length));

        G723FrameParams params{};
        g723_unpack_frame(payload.data(), &params);
        FUZZ_CHECK(params.bad_frame == 0);
        FUZZ_CHECK(params.frame_type == (kind == kSid ? G723_FRAME_SID
                                         : kind == kUntransmitted ? G723_FRAME_UNTRANSMITTED
                                                                  : G723_FRAME_ACTIVE));
        FUZZ_CHECK(g723_decode_frame(decoder.get(), payload.data(), 0, samples.data()) == CODEC_OK);
        samples.check(G723_FRAME_SAMPLES);
        FUZZ_CHECK(std::equal(std::begin(encoder->excitation_history), std::end(encoder->excitation_history),
                              std::begin(decoder->excitation_history)));
        FUZZ_CHECK(std::equal(std::begin(encoder->previous_lsp), std::end(encoder->previous_lsp),
                              std::begin(decoder->previous_lsp)));
    }
    return 0;
}
