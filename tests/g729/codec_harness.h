// An encoder and a decoder instance in plain memory, for the encoder tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "codec/g729/internal.h"

namespace g729harness {

using Pcm = std::vector<std::int16_t>;
using Bytes = std::vector<std::uint8_t>;

// Bytes of a frame of each type (untransmitted, SID, 6.4, 8, 11.8 kbit/s).
inline int frame_bytes(G729FrameType type)
{
    // Indexed by the frame type itself. Any type outside 0 to 4, such as the -9 of a fresh Frame,
    // gives length 0, so no bytes are copied for it.
    static constexpr int kBytes[5] = {0, 2, 8, 10, 15};
    return type >= 0 && type <= 4 ? kBytes[type] : 0;
}

// One coded frame as it passes from Encoder to Decoder. The starting type of -9 is no frame type,
// so a type that was not filled in shows up.
struct Frame {
    G729FrameType type = -9;
    Bytes bytes;
};

// The state lies in zeroed 32-bit words, which keeps it aligned to 4 bytes, and is viewed through
// a cast. It carries over from one encode call to the next, so a fresh signal needs a fresh
// Encoder.
class Encoder {
public:
    explicit Encoder(std::int32_t vad = 0, G729Variant variant = G729_VARIANT_PLAIN)
        : memory_(G729_ENCODER_SIZE / 4, 0)
    {
        EXPECT_EQ(g729_encoder_init(memory_.data(), variant, vad), CODEC_OK);
    }
    G729EncoderState* operator->() { return state(); }
    G729EncoderState* state() { return reinterpret_cast<G729EncoderState*>(memory_.data()); }
    void* raw() { return memory_.data(); }
    const std::vector<std::uint32_t>& memory() const { return memory_; }

    Frame encode(const std::int16_t* pcm, std::int32_t mode)
    {
        // The buffer has room for the largest frame, because the encoder reports the type and with
        // it the length only afterwards.
        std::uint8_t out[G729_MAX_FRAME_BYTES];
        Frame f;
        EXPECT_EQ(g729_encode_frame(memory_.data(), pcm, out, mode, &f.type), CODEC_OK);
        f.bytes.assign(out, out + frame_bytes(f.type));
        return f;
    }
    // Every frame of the signal in one mode (or a mode per frame from `modes`).
    std::vector<Frame> encode_all(const Pcm& pcm, std::int32_t mode)
    {
        std::vector<Frame> frames;
        // A tail shorter than one frame is dropped: with 80-sample frames, 200 samples give two
        // frames and the last 40 are not coded.
        for (std::size_t at = 0; at + G729_FRAME_SAMPLES <= pcm.size(); at += G729_FRAME_SAMPLES)
            frames.push_back(encode(pcm.data() + at, mode));
        return frames;
    }

private:
    std::vector<std::uint32_t> memory_;
};

class Decoder {
public:
    Decoder() : memory_(G729_DECODER_SIZE / 4, 0)
    {
        EXPECT_EQ(g729_decoder_init(memory_.data(), G729_VARIANT_PLAIN), CODEC_OK);
    }
    G729DecoderState* operator->() { return reinterpret_cast<G729DecoderState*>(memory_.data()); }

    Pcm decode(const Frame& f)
    {
        // Short or empty frames are padded with zeros to full size, so the decoder gets a whole
        // buffer for every type.
        std::uint8_t bits[G729_MAX_FRAME_BYTES] = {};
        std::copy(f.bytes.begin(), f.bytes.end(), bits);
        Pcm pcm(G729_FRAME_SAMPLES);
        EXPECT_EQ(g729_decode_frame(memory_.data(), bits, f.type, pcm.data()), CODEC_OK);
        return pcm;
    }
    Pcm decode_all(const std::vector<Frame>& frames)
    {
        Pcm out;
        for (const Frame& f : frames) {
            const Pcm pcm = decode(f);
            out.insert(out.end(), pcm.begin(), pcm.end());
        }
        return out;
    }

private:
    std::vector<std::uint32_t> memory_;
};

inline double rms(const std::int16_t* x, std::size_t n)
{
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<double>(x[i]) * x[i];
    // An empty range gives 0 instead of a division by zero.
    return n ? std::sqrt(s / static_cast<double>(n)) : 0.0;
}

// Every float of the encoder state is a number: nothing undefined reached
// the quantisers or the memories.
inline bool state_finite(const std::vector<std::uint32_t>& memory)
{
    // Expects the words returned by Encoder::memory(), and views them as the state in the same way
    // as Encoder::state().
    const auto* s = reinterpret_cast<const G729EncoderState*>(memory.data());
    const float* floats[] = {s->speech, s->weighted_speech, s->excitation, s->target_memory,
                             s->weighting_memory, s->lsp_previous, s->lsp_previous_quantised,
                             s->taming_errors, s->energy_history, s->lsf_predictor_memory,
                             s->synthesis_memory, s->error_history, s->backward_speech,
                             s->backward_interp_filter, s->last_backward_filter, s->pitch_gain_history};
    // Each size belongs to the array at the same place in the list above. A new array needs an
    // entry in both lists and a higher loop bound, and a changed array length in the state must be
    // repeated here.
    const int sizes[] = {240, 223, 234, 30, 30, 10, 10, 4, 4, 40, 30, 70, 145, 31, 31, 5};
    for (int k = 0; k < 16; ++k)
        for (int i = 0; i < sizes[k]; ++i)
            if (!std::isfinite(floats[k][i]))
                return false;
    return std::isfinite(s->sharpening_gain) && std::isfinite(s->blend_factor);
}

}  // namespace g729harness
