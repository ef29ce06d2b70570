// The codec's quantisers driven by a plain analysis (autocorrelation LPC,
// open-loop pitch by normalised correlation, gains from the LPC residual, a
// prefilter that matches the quantisers' noise feedback), framed the way the
// encoder's pipeline frames them.  The tests check what the quantisers hand
// the decoder through it, and the stand-in speech encoder is built on it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/silk/internal.h"

namespace silktest {

struct QuantiserSettings {
    std::int32_t nsq_states = 1;        // 1: plain quantiser unless warped
    std::int32_t warping = 0;           // Q16 per kHz, as the encoder's presets give it (983)
    std::int32_t interpolate = 1;       // let the LPC analysis interpolate NLSFs
    std::int32_t survivors = 4;
    std::int32_t frames_per_packet = 1;  // 0: one, two and three frames in turn
    std::int32_t voicing = 1;           // 0: every frame unvoiced
    std::int32_t zero_delay = 0;        // 1: coded frames line up with the input (the first 5 ms are coded as silence)
    std::int32_t lbrr = 0;              // also quantise each packet's redundant copy
    float snr_db = 20.0f;               // drives the gains: higher is finer
    std::int32_t shaping = 1;           // 0: no noise shaping (white coding noise)
};

// One quantised frame: what the stream carries and what the quantiser heard.
struct QuantisedFrame {
    std::int32_t khz = 0;
    SilkFrameIndices ix{};
    std::vector<std::int8_t> pulses;
    std::vector<std::int16_t> output;       // the quantiser's output history of the frame
    std::vector<std::int16_t> lbrr_output;  // the same for the redundant copy
    bool finite = true;                     // every float parameter handed to the quantisers was finite
};

struct QuantisedStream {
    std::vector<QuantisedFrame> frames;
    std::vector<std::vector<std::uint8_t>> packets;       // one per packet
    std::vector<std::vector<std::uint8_t>> lbrr_packets;  // each packet's redundant copy
    std::vector<std::int32_t> first_frame;                // first frame index of each packet
};

class QuantiserRoad {
public:
    explicit QuantiserRoad(const QuantiserSettings& settings);
    // Sets the internal rate up as the encoder does on a rate change: every
    // memory of the quantisers starts again.
    void set_rate(std::int32_t khz);
    // Quantises whole frames of `pcm` (at the current rate) into `out`.
    void encode(const std::vector<std::int16_t>& pcm, QuantisedStream* out);
    SilkEncoderState& state() { return *st_; }

private:
    void encode_frame(const float* input, QuantisedStream* out);
    void analyse(SilkEncoderFrameControl* fc, std::vector<float>* residual);
    void prefilter(const SilkEncoderFrameControl& fc, const float* x, float* out);
    void finish_packet(QuantisedStream* out);

    QuantiserSettings settings_;
    std::unique_ptr<SilkEncoderState> st_;
    SilkFrameWriterState writer_{};
    SilkFrameWriterState writer_lbrr_{};
    std::int32_t frames_in_packet_ = 0;
    std::int32_t packet_frames_ = 1;  // frames the packet under construction gets
    // Memories of the prefilter: the quantisers' noise feedback run on the input.
    float pre_ar_[16] = {};
    float pre_lf_ = 0.0f;
    float last_input_ = 0.0f;
    std::vector<float> pre_shaping_;  // ring of past long-term shaping values
    std::int32_t pre_at_ = 0;         // where the next one goes
};

}  // namespace silktest
