/*
 * Turns speech into compressed packets by cutting it into whole frames, passing them in order
 * through one codec state made for the call, and keeping just the bytes each frame produced. The
 * codecs carry history from frame to frame, so the order of the frames matters and a state is not
 * reused between signals. Samples that do not fill a frame at the end are dropped by the framing
 * loops; iLBC instead hands the whole signal to its encoder. The G.729 decoder walks the other way
 * and has to infer each frame's type from its length.
 */
#include "tools/encoders/codec_payloads.h"

#include "tools/encoders/g7221/frame_writer.h"
#include "tools/encoders/ilbc/mini_encoder.h"

#include "codec/g723/g723.h"
#include "codec/g729/g729.h"
#include "codec/isac/isac.h"
#include "codec/silk/silk.h"
#include "primitives/float/float_prims.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

namespace codec_payloads {

// The state's size is known only at run time and counted in bytes; it is held as 32-bit words to
// get their alignment, which relies on the size being a multiple of four.
std::vector<Bytes> g729_packets(const std::vector<std::int16_t>& pcm8k, int mode, bool vad)
{
    std::int32_t size = 0;
    g729_encoder_size(G729_VARIANT_PLAIN, &size);
    std::vector<std::uint32_t> state(static_cast<std::size_t>(size) / 4);
    g729_encoder_init(state.data(), G729_VARIANT_PLAIN, vad ? 1 : 0);
    std::vector<Bytes> frames;
    for (std::size_t at = 0; at + G729_FRAME_SAMPLES <= pcm8k.size(); at += G729_FRAME_SAMPLES) {
        std::uint8_t bits[G729_MAX_FRAME_BYTES];
        G729FrameType type = G729_FRAME_UNTRANSMITTED;
        g729_encode_frame(state.data(), pcm8k.data() + at, bits, mode, &type);
        // Indexed by the type the encoder reports, so the order must follow the values of
        // G729FrameType. Entry 0 turns an untransmitted frame into an empty vector, which keeps
        // its place in time.
        static constexpr int kBytes[5] = {0, 2, 8, 10, 15};
        frames.emplace_back(bits, bits + kBytes[type]);
    }
    return frames;
}

// Every entry yields one full frame of samples, even an empty one, so the output keeps the length
// of the encoded speech.
std::vector<std::int16_t> g729_decode(const std::vector<Bytes>& frames)
{
    set_flush_to_zero(1, nullptr);  // as the converter runs
    std::int32_t size = 0;
    g729_decoder_size(G729_VARIANT_PLAIN, &size);
    std::vector<std::uint32_t> state(static_cast<std::size_t>(size) / 4);
    g729_decoder_init(state.data(), G729_VARIANT_PLAIN);
    std::vector<std::int16_t> pcm;
    for (const Bytes& frame : frames) {
        G729FrameType type = G729_FRAME_UNTRANSMITTED;
        // A length not listed here, zero included, leaves the type at untransmitted.
        switch (frame.size()) {
        case 2: type = G729_FRAME_SID; break;
        case 8: type = G729_FRAME_6K4; break;
        case 10: type = G729_FRAME_8K; break;
        case 15: type = G729_FRAME_11K8; break;
        default: break;
        }
        // Zeroed and filled by a bounded copy, so the decoder gets a full-size buffer whatever the
        // frame's length; bytes beyond the buffer are ignored.
        std::uint8_t bits[G729_MAX_FRAME_BYTES] = {};
        std::copy(frame.begin(), frame.begin() + std::min<std::size_t>(frame.size(), sizeof bits), bits);
        std::int16_t out[G729_FRAME_SAMPLES];
        g729_decode_frame(state.data(), bits, type, out);
        pcm.insert(pcm.end(), out, out + G729_FRAME_SAMPLES);
    }
    return pcm;
}

std::vector<Bytes> g723_frames(const std::vector<std::int16_t>& pcm8k, int rate, int mode, int switch_every)
{
    G723EncoderState state;
    g723_encoder_init(&state, mode);
    std::vector<Bytes> frames;
    std::uint8_t frame[24];
    for (std::size_t at = 0, i = 0; at + G723_FRAME_SAMPLES <= pcm8k.size(); at += G723_FRAME_SAMPLES, ++i) {
        // With rate 0 and switch_every 3, frames 0 to 2 use rate 0, frames 3 to 5 rate 1, and
        // frames 6 to 8 rate 0 again. A starting rate of 1 gives the opposite pattern.
        const int r = switch_every > 0 ? (rate + static_cast<int>(i) / switch_every) % 2 : rate;
        if (g723_encode_frame(&state, pcm8k.data() + at, static_cast<std::int16_t>(r), frame) != CODEC_OK)
            throw std::runtime_error("the G.723.1 encoder failed");
        // The low two bits of the first byte tell the kind of frame and so its length. Without
        // this lookup a short frame would carry stale bytes of an earlier one.
        frames.emplace_back(frame, frame + G723_FRAME_BYTES[frame[0] & 3]);
    }
    return frames;
}

Bytes ilbc_stream(const std::vector<std::int16_t>& pcm8k)
{
    // The samples become floats without scaling, so they keep their 16-bit range.
    const std::vector<float> speech(pcm8k.begin(), pcm8k.end());
    return mini_encode_signal(speech, 30);
}

std::vector<Bytes> silk_packets(const std::vector<std::int16_t>& pcm, const SilkSettings& settings)
{
    std::int32_t size = 0;
    silk_encoder_size(&size);
    // Owned through std::free to match std::malloc, which also releases the state when a failed
    // encode throws.
    const std::unique_ptr<SilkEncoderState, void (*)(void*)> state(
        static_cast<SilkEncoderState*>(std::malloc(static_cast<std::size_t>(size))), std::free);
    SilkEncoderControl control;
    silk_encoder_init(state.get(), &control);
    // Filled after the initialisation, which is handed the same struct, so these settings are the
    // ones in force. The third field is the packet length in samples: 16000 * 20 / 1000 = 320.
    control = {settings.api_rate, settings.max_internal_rate, settings.api_rate * settings.packet_ms / 1000,
               settings.bitrate, settings.loss_percent, settings.complexity, settings.fec, settings.dtx};
    const auto step = static_cast<std::size_t>(control.packet_samples);
    std::vector<Bytes> packets;
    std::uint8_t buffer[2 * 1024];
    for (std::size_t at = 0; at + step <= pcm.size(); at += step) {
        // Passes the buffer's capacity in and brings the packet's length back, so it must be set
        // anew for each packet; otherwise the previous length would become the limit.
        std::int16_t bytes = sizeof(buffer);
        const std::int32_t r = silk_encode(state.get(), &control, pcm.data() + at, static_cast<std::int32_t>(step),
                                           buffer, &bytes);
        if (r != 0)
            throw std::runtime_error("silk_encode failed: " + std::to_string(r));
        packets.emplace_back(buffer, buffer + bytes);
    }
    return packets;
}

std::vector<Bytes> isac_packets(const std::vector<std::int16_t>& pcm, int rate, int bits_per_second, bool adaptive)
{
    IsacInstance* inst = nullptr;
    isac_create(&inst);
    isac_set_encoder_rate(inst, rate / 1000);
    // The flag is 1 just for a fixed rate. The adaptive mode and the default (no bit rate) both
    // start with 0, and the default then skips both configuration calls below.
    isac_encoder_init(inst, bits_per_second > 0 && !adaptive ? 1 : 0);
    if (bits_per_second > 0 && adaptive)
        isac_configure_adaptive(inst, bits_per_second, 30, 0);
    else if (bits_per_second > 0)
        isac_set_rate_and_frame(inst, bits_per_second, 30);
    // The encoder is fed 10 ms at a time: 160 samples at 16 kHz, 320 at 32 kHz.
    const auto step = static_cast<std::size_t>(rate / 100);
    std::vector<Bytes> packets;
    std::uint8_t out[ISAC_ENCODE_BUFFER_BYTES];
    for (std::size_t at = 0; at + step <= pcm.size(); at += step) {
        // Zero means that the block was only buffered and no packet is due: with 30 ms frames, two
        // calls in three add nothing. It must not be mistaken for a lost packet.
        const int n = isac_encode(inst, pcm.data() + at, out);
        if (n > 0)
            packets.emplace_back(out, out + n);
        else if (n < 0)
            packets.emplace_back();  // written as a lost packet
    }
    isac_free(inst);
    return packets;
}

std::vector<Bytes> siren_frames(const std::vector<std::int16_t>& pcm, int rate)
{
    sirentest::FrameLayout layout;
    layout.sample_rate = rate;
    // One encoder serves the whole signal because its transform overlaps neighbouring frames. The
    // step of 320 or 640 samples must match what encode() reads per call.
    sirentest::ToyEncoder encoder(layout);
    const auto step = static_cast<std::size_t>(rate / 50);
    std::vector<Bytes> frames;
    for (std::size_t at = 0; at + step <= pcm.size(); at += step)
        frames.push_back(encoder.encode(pcm.data() + at));
    return frames;
}

}  // namespace codec_payloads
