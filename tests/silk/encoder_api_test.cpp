// The encoder's entry points: settings checked before anything changes, the
// internal rate and coding SNR chosen from the bit rate, the input loop, the
// packet's terminator and redundant copy, and the caller's buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/silk/encoder_harness.h"
#include "tests/support/support.h"
#include "tools/encoders/speech.h"

namespace {

using silktest::Bytes;
using silktest::Encoder;
using Pcm = std::vector<std::int16_t>;

TEST(SilkEncoderApi, InitClearsTheSettings) {
    std::int32_t size = 0;
    EXPECT_EQ(silk_encoder_size(&size), 0);
    EXPECT_EQ(size, 26136);
    Encoder enc;
    SilkEncoderControl q;
    std::memset(&q, 0x55, sizeof(q));
    EXPECT_EQ(silk_encoder_query(enc.st, &q), 0);
    EXPECT_EQ(q.api_rate, 0);
    EXPECT_EQ(q.max_internal_rate, 0);
    EXPECT_EQ(q.packet_samples, 0);
    EXPECT_EQ(q.bitrate, 0);
    EXPECT_EQ(q.complexity, 0);
}

struct Refusal {
    const char* name;
    std::function<void(SilkEncoderControl&)> change;
    std::int32_t count;  // samples passed
    std::int32_t code;
    bool configured = false;  // the settings were good and took effect; only the samples were refused
};

TEST(SilkEncoderApi, RefusedSettingsChangeNothingAndTheNextCallWorks) {
    const Refusal cases[] = {
        {"440 samples at 44.1 kHz", [](SilkEncoderControl& c) { c.api_rate = 44100; c.packet_samples = 882; }, 440,
         SILK_ENC_ERR_SAMPLES},
        {"negative count", [](SilkEncoderControl&) {}, -160, SILK_ENC_ERR_SAMPLES},
        {"30 ms into 20 ms packets", [](SilkEncoderControl&) {}, 480, SILK_ENC_ERR_SAMPLES, true},
        {"API rate 11025", [](SilkEncoderControl& c) { c.api_rate = 11025; }, 110, SILK_ENC_ERR_RATE},
        {"maximum internal rate 20000", [](SilkEncoderControl& c) { c.max_internal_rate = 20000; }, 160,
         SILK_ENC_ERR_RATE},
        {"packet of 0 samples", [](SilkEncoderControl& c) { c.packet_samples = 0; }, 160, SILK_ENC_ERR_PACKET_SIZE},
        {"30 ms packet", [](SilkEncoderControl& c) { c.packet_samples = 480; }, 160, SILK_ENC_ERR_PACKET_SIZE},
        {"loss 101 percent", [](SilkEncoderControl& c) { c.packet_loss_percent = 101; }, 160, SILK_ENC_ERR_LOSS},
        {"loss -1 percent", [](SilkEncoderControl& c) { c.packet_loss_percent = -1; }, 160, SILK_ENC_ERR_LOSS},
        {"complexity 3", [](SilkEncoderControl& c) { c.complexity = 3; }, 160, SILK_ENC_ERR_COMPLEXITY},
        {"FEC flag 2", [](SilkEncoderControl& c) { c.use_inband_fec = 2; }, 160, SILK_ENC_ERR_FEC},
        {"DTX flag 2", [](SilkEncoderControl& c) { c.use_dtx = 2; }, 160, SILK_ENC_ERR_DTX},
        // Two bad settings give one code, never a sum of two.
        {"bad packet and complexity", [](SilkEncoderControl& c) { c.packet_samples = 0; c.complexity = 5; }, 160,
         SILK_ENC_ERR_PACKET_SIZE},
    };
    const Pcm speech = testsupport::speech_at(16000, 0.2);
    for (const Refusal& r : cases) {
        Encoder enc(16000, 16000);
        SilkEncoderControl bad = enc.ctl;
        r.change(bad);
        std::swap(enc.ctl, bad);
        const Pcm input(static_cast<std::size_t>(r.count > 0 ? r.count : 0), 1000);
        EXPECT_EQ(enc.encode(input.data(), r.count).code, r.code) << r.name;
        EXPECT_EQ(enc.st->frame_counter, 0) << r.name;
        if (!r.configured) {
            SilkEncoderControl q;
            silk_encoder_query(enc.st, &q);
            EXPECT_EQ(q.packet_loss_percent, 0) << r.name;
            EXPECT_EQ(q.use_dtx, 0) << r.name;
            EXPECT_EQ(q.use_inband_fec, 0) << r.name;
            EXPECT_EQ(q.complexity, 0) << r.name;
            EXPECT_EQ(q.packet_samples, 0) << r.name;
        }

        // A refused first call leaves the encoder as good as new.
        std::swap(enc.ctl, bad);
        int packets = 0;
        for (std::size_t at = 0; at + 320 <= speech.size(); at += 320) {
            const auto res = enc.encode(speech, at, 320);
            ASSERT_EQ(res.code, 0) << r.name;
            packets += !res.packet.empty();
        }
        EXPECT_EQ(packets, 10) << r.name;
    }
}

TEST(SilkEncoderApi, NullPointersAreRefused) {
    Encoder enc(16000, 16000);
    const Pcm pcm(320, 1000);
    std::uint8_t packet[1024];
    std::int16_t bytes = 1024;
    const SilkEncoderControl* ctl = &enc.ctl;
    struct Call {
        const char* name;
        std::function<std::int32_t()> call;
    };
    const Call calls[] = {
        {"size", [] { return silk_encoder_size(nullptr); }},
        {"init, no state", [&] { SilkEncoderControl c; return silk_encoder_init(nullptr, &c); }},
        {"init, no control", [&] { return silk_encoder_init(enc.st, nullptr); }},
        {"query, no state", [&] { SilkEncoderControl c; return silk_encoder_query(nullptr, &c); }},
        {"query, no control", [&] { return silk_encoder_query(enc.st, nullptr); }},
        {"encode, no state", [&] { return silk_encode(nullptr, ctl, pcm.data(), 320, packet, &bytes); }},
        {"encode, no control", [&] { return silk_encode(enc.st, nullptr, pcm.data(), 320, packet, &bytes); }},
        {"encode, no samples", [&] { return silk_encode(enc.st, ctl, nullptr, 320, packet, &bytes); }},
        {"encode, no byte count", [&] { return silk_encode(enc.st, ctl, pcm.data(), 320, packet, nullptr); }},
        {"encode, no packet", [&] { return silk_encode(enc.st, ctl, pcm.data(), 320, nullptr, &bytes); }},
    };
    for (const Call& c : calls) {
        bytes = 1024;
        EXPECT_EQ(c.call(), SILK_ENC_ERR_ARGUMENT) << c.name;
        EXPECT_EQ(enc.st->frame_counter, 0) << c.name;
        EXPECT_EQ(enc.st->internal_khz, 0) << c.name;
    }
    // No samples, or no room, need no pointer.
    bytes = 0;
    EXPECT_EQ(silk_encode(enc.st, ctl, nullptr, 0, nullptr, &bytes), SILK_ENC_OK);
    EXPECT_EQ(bytes, 0);
}

TEST(SilkEncoderApi, NoSamplesNoPacket) {
    Encoder enc(16000, 16000);
    const auto r = enc.encode(nullptr, 0);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.packet.empty());
    EXPECT_EQ(enc.st->internal_khz, 16);
}

TEST(SilkEncoderApi, TenMillisecondCallsAt44100Hz) {
    Encoder enc(44100, 24000);
    enc.ctl.packet_samples = 1764;  // 40 ms
    const Pcm speech = testsupport::speech_at(44100, 0.2);
    std::string sent;
    for (int call = 0; call < 8; ++call) {
        const auto r = enc.encode(speech, static_cast<std::size_t>(441 * call), 441);
        ASSERT_EQ(r.code, 0);
        sent += r.packet.empty() ? '.' : 'x';
    }
    EXPECT_EQ(sent, "...x...x");
}

// ---- configuration

struct RateChoice {
    std::int32_t api_rate;
    std::int32_t max_internal_rate;
    std::int32_t bitrate;
    std::int32_t khz;
    float snr_db;
};

TEST(SilkEncoderConfig, FirstCallChoosesRateAndSnrFromTheBitRate) {
    const RateChoice cases[] = {
        {48000, 24000, 20000, 16, 21.0f},   // 0.5 x (39 + 3000 / 4000 x 4)
        {8000, 24000, 100000, 8, 32.0f},    // the top breakpoint
        {8000, 24000, 1000000, 8, 32.0f},   // limited to 100000 first
        {48000, 24000, 9000, 8, 17.5f},     // 0.5 x (31 + 1000 / 1000 x 4), at 8 kHz
        {48000, 12000, 30000, 12, 0.5f * (54 + 2000.0f / 72000.0f * 10)},
        {16000, 24000, 30000, 16, 0.5f * (47 + 4000.0f / 10000.0f * 7)},
        {24000, 24000, 25000, 24, 21.5f},
        {44100, 24000, 2000, 8, 0.5f * (19 + 5000.0f / 8000.0f * 12)},  // limited to 5000
    };
    for (const RateChoice& c : cases) {
        Encoder enc(c.api_rate, c.bitrate);
        enc.ctl.max_internal_rate = c.max_internal_rate;
        ASSERT_EQ(enc.encode(nullptr, 0).code, 0);
        EXPECT_EQ(enc.st->internal_khz, c.khz) << c.api_rate << " " << c.bitrate;
        EXPECT_FLOAT_EQ(enc.st->snr_db, c.snr_db) << c.api_rate << " " << c.bitrate;
        EXPECT_EQ(enc.st->frame_length, 20 * c.khz);
        EXPECT_EQ(enc.st->predict_lpc_order, c.khz == 8 ? 10 : 16);
    }
}

TEST(SilkEncoderConfig, RedundancyFollowsLossAndRate) {
    struct Case {
        std::int32_t loss;
        std::int32_t bitrate;
        std::int32_t enabled;
        std::int32_t gain_increases;
        float compensation;
    };
    const Case cases[] = {
        {20, 20000, 1, 0, 6.0f},
        {10, 20000, 1, 3, 4.5f},
        {1, 20000, 0, 8, 0.0f},    // too little loss to pay for it
        {20, 14000, 0, 0, 0.0f},   // below the 15000 needed at 16 kHz (set before: 0)
    };
    for (const Case& c : cases) {
        Encoder enc(16000, c.bitrate);
        enc.ctl.packet_loss_percent = c.loss;
        enc.ctl.use_inband_fec = 1;
        ASSERT_EQ(enc.encode(nullptr, 0).code, 0);
        ASSERT_EQ(enc.st->internal_khz, c.bitrate >= 14000 ? 16 : 12);
        EXPECT_EQ(enc.st->lbrr_enabled, c.enabled) << c.loss << " " << c.bitrate;
        EXPECT_EQ(enc.st->lbrr_gain_increases, c.gain_increases) << c.loss << " " << c.bitrate;
        EXPECT_FLOAT_EQ(enc.st->fec_snr_compensation, c.compensation) << c.loss << " " << c.bitrate;
    }
}

TEST(SilkEncoderConfig, ComplexityThreeKeepsThePreviousPreset) {
    Encoder enc(16000, 16000, 1);
    const Pcm silence(320, 0);
    ASSERT_EQ(enc.encode(silence, 0, 320).code, 0);
    enc.ctl.complexity = 3;
    EXPECT_EQ(enc.encode(silence, 0, 320).code, SILK_ENC_ERR_COMPLEXITY);
    EXPECT_EQ(enc.st->complexity, 1);
    EXPECT_EQ(enc.st->nsq_states, 2);
    EXPECT_EQ(enc.st->shaping_lpc_order, 12);
}

TEST(SilkEncoderConfig, At8000HzTheRateNeverMoves) {
    Encoder enc(8000, 64000);
    const Pcm silence(160, 0);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(enc.encode(silence, 0, 160).code, 0);
    EXPECT_EQ(enc.st->internal_khz, 8);
    EXPECT_EQ(enc.st->bitrate_diff, 0);
}

TEST(SilkEncoderConfig, LowRateNarrowsOverATransitionThenSwitchesInAPause) {
    // From 24 kHz at 8 kbit/s: the deficit below the 25000 threshold reaches
    // 30 million bit ms after 89 packets of 20 ms; then the band narrows for
    // 128 frames and the rate falls on the next inactive frame.
    Encoder enc(48000, 32000);
    const Pcm silence(960, 0);
    ASSERT_EQ(enc.encode(silence, 0, 960).code, 0);
    ASSERT_EQ(enc.st->internal_khz, 24);
    enc.ctl.bitrate = 8000;
    int started = -1, switched = -1;
    for (int call = 1; call < 400 && switched < 0; ++call) {
        ASSERT_EQ(enc.encode(silence, 0, 960).code, 0);
        EXPECT_GE(enc.st->bitrate_diff, -30000000);
        if (started < 0 && enc.st->transition_lp.transition_frame > 0) started = call;
        if (enc.st->internal_khz != 24) switched = call;
    }
    EXPECT_EQ(started, 89);
    // The transition runs from the call that starts it until the frame
    // counter of the low-pass reaches 128.
    EXPECT_EQ(switched - started, 127);
    EXPECT_EQ(enc.st->internal_khz, 16);
    EXPECT_EQ(enc.st->transition_lp.transition_frame, 0);
}

TEST(SilkEncoderConfig, TheRateDeficitStopsAtTheSwitchThreshold) {
    // Continuous speech never lets a down switch start, and the deficit grows
    // by packet length x shortfall every packet: it must stop, not overflow.
    Encoder enc(48000, 32000);
    ASSERT_EQ(enc.encode(nullptr, 0).code, 0);
    ASSERT_EQ(enc.st->internal_khz, 24);
    enc.st->vad_flag = 1;
    enc.st->packet_size_ms = 100;
    for (int i = 0; i < 3000; ++i) {
        silk_choose_internal_rate(enc.st, 5000);
        ASSERT_LE(enc.st->bitrate_diff, 0);
        ASSERT_GE(enc.st->bitrate_diff, -30000000);
    }
    EXPECT_EQ(enc.st->bitrate_diff, -30000000);
}

TEST(SilkEncoderConfig, RateSwitchCarriesTheBufferedSignalAtItsPitch) {
    // 500 Hz in the buffered analysis signal at 12 kHz; after a switch to
    // 16 kHz (the API rate) it must still be 500 Hz: resampled, not copied.
    Encoder enc(16000, 12000);
    enc.ctl.max_internal_rate = 16000;
    ASSERT_EQ(enc.encode(nullptr, 0).code, 0);
    ASSERT_EQ(enc.st->internal_khz, 12);
    for (int i = 0; i < 45 * 12; ++i) {
        enc.st->x_buffer[i] = static_cast<float>(8000.0 * std::sin(2 * M_PI * 500.0 * i / 12000.0));
    }
    EXPECT_EQ(silk_encoder_setup_resampler(enc.st, 16), 0);
    int crossings = 0;
    for (int i = 101; i <= 500; ++i) crossings += (enc.st->x_buffer[i - 1] < 0) != (enc.st->x_buffer[i] < 0);
    // 400 samples of 500 Hz at 16 kHz: 25 crossings (a copy would give 33).
    EXPECT_GE(crossings, 24);
    EXPECT_LE(crossings, 26);
    // And the whole 45 ms is there, up to the look-ahead's end.
    float tail = 0.0f;
    for (int i = 45 * 16 - 40; i < 45 * 16; ++i) tail = std::max(tail, std::fabs(enc.st->x_buffer[i]));
    EXPECT_GT(tail, 4000.0f);
}

TEST(SilkEncoderConfig, AboveTheSecondHighestBreakpointTheRateReachedFlattens) {
    // What silk.h says of the bit rate: asking for 100 kbit/s reaches little
    // more than asking for the second-highest breakpoint, and no more than
    // about 32, 43, 51 and 60 kbit/s on recorded speech.
    struct Case {
        std::int32_t khz, breakpoint, reachable;
    };
    for (const Case c : {Case{8, 22000, 32000}, Case{12, 28000, 43000}, Case{16, 36000, 51000},
                         Case{24, 46000, 60000}}) {
        const std::int32_t rate = 1000 * c.khz;
        Pcm pcm;
        if (c.khz == 24) {
            for (const char* word : {"egypt_camel", "egypt_pyramid", "ball", "earring"}) {
                const Pcm w = speech::recording(testsupport::spoken_word("en", word), rate);
                pcm.insert(pcm.end(), w.begin(), w.end());
            }
            pcm.resize(static_cast<std::size_t>(2 * rate));
        } else {
            pcm = testsupport::speech_at(rate, 2.0);
        }
        double reached[2];
        for (int i = 0; i < 2; ++i) {
            Encoder enc(rate, i == 0 ? c.breakpoint : 100000);
            enc.ctl.max_internal_rate = rate;
            std::size_t bytes = 0;
            for (std::size_t at = 0; at + static_cast<std::size_t>(rate / 50) <= pcm.size(); at += rate / 50) {
                bytes += enc.encode(pcm, at, rate / 50).packet.size();
            }
            reached[i] = 8.0 * static_cast<double>(bytes) / 2.0;
        }
        EXPECT_GT(reached[1], reached[0]) << c.khz;
        EXPECT_LT(reached[1], 1.75 * reached[0]) << c.khz;
        EXPECT_LT(reached[1], 1.1 * c.reachable) << c.khz;
    }
}

// ---- the super-wideband detector

// The detector's state after every 60 ms of `pcm` fed to silk_encode in calls
// of `call_ms`, into packets of 20 ms (or 60 ms with 60 ms calls).
std::vector<SilkSwbDetector> swb_verdicts(const Pcm& pcm, std::int32_t api_rate, std::int32_t call_ms) {
    Encoder enc(api_rate, 12000, 0);
    enc.ctl.packet_samples = api_rate / 1000 * (call_ms == 60 ? 60 : 20);
    if (api_rate == 44100) enc.ctl.packet_samples = call_ms == 60 ? 2646 : 882;
    const std::size_t call = static_cast<std::size_t>(api_rate / 100 * call_ms / 10);
    std::vector<SilkSwbDetector> states;
    for (std::size_t at = 0; at + call <= pcm.size(); at += call) {
        EXPECT_EQ(enc.encode(pcm, at, static_cast<std::int32_t>(call)).code, 0);
        if ((at + call) % (call * 60 / static_cast<std::size_t>(call_ms)) == 0) states.push_back(enc.st->swb_detector);
    }
    return states;
}

TEST(SilkEncoderConfig, TheSuperWidebandVerdictDoesNotDependOnTheCallSize) {
    // Speech recorded at 16 kHz has nothing above 8 kHz whatever the API
    // rate; these spoken words are full band.
    for (const std::int32_t api_rate : {24000, 32000, 44100, 48000}) {
        const Pcm wideband = testsupport::speech_at(api_rate, 1.2);
        Pcm full_band;
        for (const char* word : {"egypt_birds", "moon_astronaut"}) {
            const Pcm w = speech::recording(testsupport::spoken_word("de", word), api_rate);
            full_band.insert(full_band.end(), w.begin(), w.end());
        }
        full_band.resize(wideband.size());
        const auto wide10 = swb_verdicts(wideband, api_rate, 10);
        const auto full10 = swb_verdicts(full_band, api_rate, 10);
        for (const std::int32_t call_ms : {20, 60}) {
            const std::string what = std::to_string(api_rate) + " Hz, " + std::to_string(call_ms) + " ms calls";
            const auto wide = swb_verdicts(wideband, api_rate, call_ms);
            const auto full = swb_verdicts(full_band, api_rate, call_ms);
            ASSERT_EQ(wide.size(), wide10.size()) << what;
            for (std::size_t i = 0; i < wide.size(); ++i) {
                const std::string when = what + ", after " + std::to_string(60 * (i + 1)) + " ms";
                EXPECT_EQ(wide[i].consecutive_above, wide10[i].consecutive_above) << when;
                EXPECT_EQ(full[i].consecutive_above, full10[i].consecutive_above) << when;
            }
            EXPECT_EQ(wide.back().swb_detected, 0) << what;
            EXPECT_EQ(full.back().swb_detected, 1) << what;
        }
        EXPECT_EQ(wide10.back().swb_detected, 0) << api_rate;
        EXPECT_EQ(full10.back().swb_detected, 1) << api_rate;
    }
}

// ---- the input loop

TEST(SilkEncoderApi, ShortThenLongCallsTakeWhatRemains) {
    // 10 ms, then 20 ms, then 10 ms at 48 kHz into 40 ms packets at 16 kHz.
    Encoder enc(48000, 16000);
    enc.ctl.max_internal_rate = 16000;
    enc.ctl.packet_samples = 1920;
    const Pcm speech = testsupport::speech_at(48000, 0.1);
    ASSERT_EQ(enc.encode(speech, 0, 480).code, 0);
    EXPECT_EQ(enc.st->input_buffer_fill, 160);
    const auto second = enc.encode(speech, 480, 960);
    ASSERT_EQ(second.code, 0);
    EXPECT_TRUE(second.packet.empty());
    EXPECT_EQ(enc.st->frame_counter, 1);
    EXPECT_EQ(enc.st->input_buffer_fill, 160);
    const auto third = enc.encode(speech, 1440, 480);
    ASSERT_EQ(third.code, 0);
    EXPECT_EQ(enc.st->frame_counter, 2);
    EXPECT_FALSE(third.packet.empty());
}

TEST(SilkEncoderApi, SettingsWaitForThePacketToEnd) {
    // 20 ms calls into 40 ms packets: a lower maximum rate asked for between
    // the two frames of a packet applies to the next packet; the frame
    // already coded is not thrown away.
    Encoder enc(16000, 16000);
    enc.ctl.packet_samples = 640;
    const Pcm speech = testsupport::speech_at(16000, 0.2);
    ASSERT_TRUE(enc.encode(speech, 0, 320).packet.empty());
    enc.ctl.max_internal_rate = 8000;
    const Bytes first = enc.encode(speech, 320, 320).packet;
    enc.encode(speech, 640, 320);
    const Bytes second = enc.encode(speech, 960, 320).packet;
    SilkPacketContents c;
    silk_packet_contents(first.data(), static_cast<std::int32_t>(first.size()), &c);
    EXPECT_EQ(c.frames, 2);
    EXPECT_EQ(c.internal_khz, 16);
    silk_packet_contents(second.data(), static_cast<std::int32_t>(second.size()), &c);
    EXPECT_EQ(c.frames, 2);
    EXPECT_EQ(c.internal_khz, 8);
}

TEST(SilkEncoderApi, SettingsWaitForAPacketBegunInTheCallBefore) {
    // 50 ms calls into 60 ms packets: the second call finishes the first
    // packet and codes two frames of the next. New settings asked for then
    // (40 ms packets, at most 8 kHz inside) wait for that packet to end: it
    // has its three frames at 16 kHz, none lost, and the one after it follows
    // the new settings.
    Encoder enc(16000, 20000);
    enc.ctl.max_internal_rate = 16000;
    enc.ctl.packet_samples = 960;
    const Pcm speech = testsupport::speech_at(16000, 0.5);
    ASSERT_TRUE(enc.encode(speech, 0, 800).packet.empty());
    ASSERT_FALSE(enc.encode(speech, 800, 800).packet.empty());
    enc.ctl.packet_samples = 640;
    enc.ctl.max_internal_rate = 8000;
    const auto third = enc.encode(speech, 1600, 320);
    ASSERT_EQ(third.code, 0);
    ASSERT_TRUE(enc.encode(speech, 1920, 320).packet.empty());
    const auto fourth = enc.encode(speech, 2240, 320);
    ASSERT_EQ(fourth.code, 0);
    SilkPacketContents c;
    silk_packet_contents(third.packet.data(), static_cast<std::int32_t>(third.packet.size()), &c);
    EXPECT_EQ(c.frames, 3);
    EXPECT_EQ(c.internal_khz, 16);
    silk_packet_contents(fourth.packet.data(), static_cast<std::int32_t>(fourth.packet.size()), &c);
    EXPECT_EQ(c.frames, 2);
    EXPECT_EQ(c.internal_khz, 8);
}

TEST(SilkEncoderApi, AResamplerFailureIsNotOverwrittenByTheFrameResult) {
    Encoder enc(48000, 16000);
    ASSERT_EQ(enc.encode(nullptr, 0).code, 0);
    enc.st->resampler.magic = 0;  // a damaged converter refuses to run
    const Pcm pcm(960, 100);
    const auto r = enc.encode(pcm, 0, 960);
    EXPECT_EQ(enc.st->frame_counter, 1);
    EXPECT_EQ(r.code, -1);
}

// ---- the packet and the caller's buffer

struct FecRun {
    Encoder enc{16000, 24000};
    Pcm speech = testsupport::speech_at(16000, 1.0);
    std::size_t at = 0;
    FecRun() {
        enc.ctl.use_inband_fec = 1;
        enc.ctl.packet_loss_percent = 10;
    }
    silktest::Encoder::Result next(std::int16_t capacity = 2048) {
        auto r = enc.encode(speech, at, 320, capacity);
        at += 320;
        return r;
    }

    // Runs on to the first packet that carries a copy: `full` and its copy,
    // with the encoder as it was before that packet kept for `replay`.
    std::vector<unsigned char> saved = std::vector<unsigned char>(sizeof(SilkEncoderState));
    Bytes full, copy;
    void run_to_first_copy() {
        for (int i = 0; i < 45 && copy.empty(); ++i) {
            std::memcpy(saved.data(), enc.st, sizeof(SilkEncoderState));
            const auto r = next();
            ASSERT_EQ(r.code, 0);
            full = r.packet;
            copy = silktest::fec_copy(full);
        }
        ASSERT_FALSE(copy.empty());
    }
    // Back to the encoder before that packet, to code it again.
    void replay() {
        std::memcpy(enc.st, saved.data(), sizeof(SilkEncoderState));
        at -= 320;
    }
};

TEST(SilkEncoderPacket, ACopyThatDoesNotFitIsNeitherSentNorAnnounced) {
    FecRun run;
    // The first packet that carries a copy, as it is with room for everything...
    ASSERT_NO_FATAL_FAILURE(run.run_to_first_copy());
    const Bytes& full = run.full;
    const Bytes& copy = run.copy;

    // ...and with a byte less: the copy stays out, and so does its announcement.
    run.replay();
    const auto r = run.next(static_cast<std::int16_t>(full.size() - 1));
    EXPECT_EQ(r.code, 0);
    ASSERT_FALSE(r.packet.empty());
    EXPECT_LE(r.packet.size(), full.size() - copy.size() + 1);
    SilkPacketContents c;
    silk_packet_contents(r.packet.data(), static_cast<std::int32_t>(r.packet.size()), &c);
    EXPECT_EQ(c.corrupt, 0);
    EXPECT_EQ(c.fec_code, 0);
    EXPECT_TRUE(silktest::fec_copy(r.packet).empty());

    // An empty slot is no copy either.
    run.replay();
    SilkLbrrBuffer& slot = run.enc.st->lbrr_buffers[(run.enc.st->oldest_lbrr_index + 1) & 1];
    ASSERT_EQ(slot.usage, 1);
    slot.byte_count = 0;
    const auto empty = run.next();
    silk_packet_contents(empty.packet.data(), static_cast<std::int32_t>(empty.packet.size()), &c);
    EXPECT_EQ(c.corrupt, 0);
    EXPECT_EQ(c.fec_code, 0);
}

TEST(SilkEncoderPacket, APacketLargerThanTheBufferIsDroppedWithAnError) {
    FecRun run;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(run.next().code, 0);
    const auto r = run.next(8);
    EXPECT_EQ(r.code, SILK_ENC_ERR_BUFFER);
    EXPECT_TRUE(r.packet.empty());
    // The packet after it is whole again.
    const auto next = run.next();
    EXPECT_EQ(next.code, 0);
    SilkPacketContents c;
    silk_packet_contents(next.packet.data(), static_cast<std::int32_t>(next.packet.size()), &c);
    EXPECT_EQ(c.corrupt, 0);
}

TEST(SilkEncoderPacket, AfterADroppedPacketTheCopyAnnouncedIsThatPackets) {
    // A packet K that carries the copy of K - 1 and whose own copy the
    // encoder keeps for K + 1, and K + 1 with that copy...
    FecRun run;
    std::vector<unsigned char> before_k(sizeof(SilkEncoderState));
    Bytes copy_of_k;
    for (int i = 0; i < 45 && copy_of_k.empty(); ++i) {
        std::memcpy(before_k.data(), run.enc.st, sizeof(SilkEncoderState));
        const auto k = run.next();
        ASSERT_EQ(k.code, 0);
        const SilkLbrrBuffer& kept = run.enc.st->lbrr_buffers[(run.enc.st->oldest_lbrr_index + 1) & 1];
        if (kept.usage == 1 && !silktest::fec_copy(k.packet).empty()) {
            copy_of_k.assign(kept.payload, kept.payload + kept.byte_count);
        }
    }
    ASSERT_FALSE(copy_of_k.empty());
    ASSERT_EQ(silktest::fec_copy(run.next().packet), copy_of_k);

    // ...and K dropped for want of room: K + 1 still carries K's copy, not
    // the one of the packet before K.
    std::memcpy(run.enc.st, before_k.data(), sizeof(SilkEncoderState));
    run.at -= 2 * 320;
    ASSERT_EQ(run.next(8).code, SILK_ENC_ERR_BUFFER);
    const auto after = run.next();
    ASSERT_EQ(after.code, 0);
    SilkPacketContents c;
    silk_packet_contents(after.packet.data(), static_cast<std::int32_t>(after.packet.size()), &c);
    EXPECT_EQ(c.corrupt, 0);
    EXPECT_EQ(c.fec_code, 1);
    EXPECT_EQ(silktest::fec_copy(after.packet), copy_of_k);
}

TEST(SilkEncoderPacket, APacketWithItsCopyStaysWithinWhatADecoderTakes) {
    // A decoder takes packets of up to 1024 bytes: a copy that would carry
    // the packet past them stays behind, however large the caller's buffer.
    FecRun run;
    ASSERT_NO_FATAL_FAILURE(run.run_to_first_copy());
    const std::size_t own = run.full.size() - run.copy.size();

    // The same packet with a longer copy kept from the one before: up to
    // 1024 bytes in all it goes along, one byte more and it does not.
    for (const std::size_t total : {std::size_t{1024}, std::size_t{1025}}) {
        run.replay();
        silktest::Decoder dec(16000);
        SilkLbrrBuffer& slot = run.enc.st->lbrr_buffers[(run.enc.st->oldest_lbrr_index + 1) & 1];
        slot.byte_count = static_cast<std::int32_t>(total - own);
        const auto r = run.next(4096);
        EXPECT_EQ(r.code, 0) << total;
        SilkPacketContents c;
        silk_packet_contents(r.packet.data(), static_cast<std::int32_t>(r.packet.size()), &c);
        EXPECT_EQ(c.corrupt, 0) << total;
        EXPECT_EQ(c.fec_code, total <= 1024 ? 1 : 0) << total;
        if (total <= 1024)
            EXPECT_EQ(r.packet.size(), total);
        else
            EXPECT_LE(r.packet.size(), own + 1);
        // The packet holds one frame, and it decodes.
        std::int16_t out[480];
        std::int16_t n = 0;
        EXPECT_EQ(silk_decode_next_frame(dec.st, &dec.ctl, 0, r.packet.data(),
                                         static_cast<std::int32_t>(r.packet.size()), out, &n),
                  0)
            << total;
        EXPECT_EQ(n, 320) << total;
        EXPECT_EQ(dec.ctl.more_frames, 0) << total;
    }
}

}  // namespace
