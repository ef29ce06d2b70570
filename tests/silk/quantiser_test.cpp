#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "codec/silk/internal.h"
#include "quantiser_road.h"
#include "tests/support/support.h"

namespace {

using silktest::QuantisedStream;
using silktest::QuantiserRoad;
using silktest::QuantiserSettings;

// A decoder whose synthesis (before the output high-pass) can be read after
// every frame: the first half of its history.
struct Decoder {
    std::unique_ptr<SilkDecoderState> st = std::make_unique<SilkDecoderState>();
    SilkDecoderControl ctl{24000, 0, 1, 0, 0};
    Decoder() { silk_decoder_init(st.get()); }

    // Decodes a packet frame by frame, handing each frame's synthesis to `check`.
    template <typename Check>
    void packet(const std::vector<std::uint8_t>& bytes, Check check) {
        std::int16_t out[960];
        int frame = 0;
        do {
            std::int16_t n = 0;
            const std::int32_t r = silk_decode_next_frame(st.get(), &ctl, 0, bytes.data(),
                                                          static_cast<std::int32_t>(bytes.size()), out, &n);
            ASSERT_EQ(r, 0);
            check(frame++, std::vector<std::int16_t>(st->history, st->history + st->frame_length));
        } while (ctl.more_frames);
    }
};

// Decodes the stream with one decoder; before each packet a copy of that
// decoder decodes the packet's redundant copy instead, as a receiver would
// after losing it.  Every frame's synthesis must be what the quantiser heard.
void expect_decoder_hears_the_quantiser(const QuantisedStream& s, bool lbrr, const std::string& what) {
    Decoder main;
    for (std::size_t p = 0; p < s.packets.size(); ++p) {
        const std::int32_t first = s.first_frame[p];
        if (lbrr) {
            Decoder lost;
            std::memcpy(lost.st.get(), main.st.get(), sizeof(SilkDecoderState));
            lost.ctl = main.ctl;
            lost.packet(s.lbrr_packets[p], [&](int f, const std::vector<std::int16_t>& heard) {
                ASSERT_EQ(heard, s.frames[first + f].lbrr_output) << what << " redundant copy, frame " << first + f;
            });
        }
        main.packet(s.packets[p], [&](int f, const std::vector<std::int16_t>& heard) {
            ASSERT_EQ(heard, s.frames[first + f].output) << what << " frame " << first + f;
        });
    }
}

struct Quantiser {
    const char* name;
    std::int32_t nsq_states;
    std::int32_t warping;
    std::int32_t survivors;
};

class SilkQuantiserInvariant : public ::testing::TestWithParam<std::tuple<int, Quantiser>> {};

TEST_P(SilkQuantiserInvariant, DecoderSynthesisIsTheQuantisersOutput) {
    const std::int32_t khz = std::get<0>(GetParam());
    const Quantiser qz = std::get<1>(GetParam());
    QuantiserSettings set;
    set.nsq_states = qz.nsq_states;
    set.warping = qz.warping;
    set.survivors = qz.survivors;
    set.frames_per_packet = 2;
    set.lbrr = 1;
    QuantiserRoad road(set);
    road.set_rate(khz);
    QuantisedStream s;
    road.encode(testsupport::speech_at(khz * 1000, 2.0), &s);

    int voiced = 0, interpolated = 0, unvoiced = 0;
    for (const auto& f : s.frames) {
        voiced += f.ix.signal_type == 0;
        unvoiced += f.ix.signal_type == 1;
        interpolated += f.ix.nlsf_interp_q2 < 4;
    }
    EXPECT_GT(voiced, 5);
    EXPECT_GT(unvoiced, 5);
    EXPECT_GT(interpolated, 3);
    expect_decoder_hears_the_quantiser(s, true, std::to_string(khz) + " kHz " + qz.name);
}

INSTANTIATE_TEST_SUITE_P(
    RatesAndQuantisers, SilkQuantiserInvariant,
    ::testing::Combine(::testing::Values(8, 12, 16, 24),
                       ::testing::Values(Quantiser{"plain", 1, 0, 2}, Quantiser{"delayed2", 2, 983, 4},
                                         Quantiser{"delayed4", 4, 983, 16})),
    [](const auto& info) {
        return std::to_string(std::get<0>(info.param)) + "kHz_" + std::get<1>(info.param).name;
    });

class SilkQuantiserReset : public ::testing::TestWithParam<Quantiser> {};

TEST_P(SilkQuantiserReset, RateSwitchesRestartBothSidesAlike) {
    // Each switch of the internal rate clears the quantiser's memories and the
    // decoder's; the first frame after it must already agree.
    const Quantiser qz = GetParam();
    QuantiserSettings set;
    set.nsq_states = qz.nsq_states;
    set.warping = qz.warping;
    set.survivors = qz.survivors;
    set.frames_per_packet = 3;
    QuantiserRoad road(set);
    QuantisedStream s;
    for (std::int32_t khz : {16, 8, 24, 12, 16}) {
        road.set_rate(khz);
        road.encode(testsupport::speech_at(khz * 1000, 0.6), &s);
    }
    expect_decoder_hears_the_quantiser(s, false, qz.name);
}

INSTANTIATE_TEST_SUITE_P(Quantisers, SilkQuantiserReset,
                         ::testing::Values(Quantiser{"plain", 1, 0, 2}, Quantiser{"delayed4", 4, 983, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
