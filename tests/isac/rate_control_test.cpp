// Encoder settings: initialisation and its errors, the split of a bottleneck
// between the bands, the payload limits, the setters (which store only what
// they accept) and the rate model's start-up, burst and bookkeeping.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "codec/isac/internal.h"
#include "codec/isac/isac.h"

namespace {

// Puts one encoder through its setters and reads the results back both from the public getters and
// straight from the instance's internal fields. Tests that use the fixture build their encoder
// with make(), which replaces the one before it, change a setting, and compare the limits, fill
// levels and error codes; TearDown frees what is left. The split and rate model tests need no
// encoder: the first calls a plain function, the others a standalone IsacRateModel whose state
// moves on with each call, so the number and order of calls there are part of what is tested.
class IsacEncoderSettings : public ::testing::Test {
protected:
    // An encoder at `rate_khz` in `mode`.
    void make(int rate_khz, std::int16_t mode) {
        // Some tests call this several times, so the previous encoder goes first. The rate is set
        // before the init so that the init's defaults are those of that rate. A failed ASSERT here
        // leaves only make(), not the test that called it.
        if (inst_) isac_free(inst_);
        ASSERT_EQ(isac_create(&inst_), 0);
        ASSERT_EQ(isac_set_encoder_rate(inst_, rate_khz), 0);
        ASSERT_EQ(isac_encoder_init(inst_, mode), 0);
    }
    void TearDown() override {
        // Runs after a fatal assertion too, so a test may stop anywhere without leaking its
        // encoder.
        if (inst_) isac_free(inst_);
    }
    IsacInstance* inst_ = nullptr;
};

// The frame length is counted in samples at the encoder's own rate, so the same 960 means 60 ms in
// the first half and 30 ms in the second.
TEST_F(IsacEncoderSettings, InitSetsUpBothRates) {
    make(16, 0);
    EXPECT_EQ(inst_->bandwidth_khz, 8);
    EXPECT_EQ(inst_->max_payload_bytes, 400);
    EXPECT_EQ(inst_->max_rate_bytes, 200);
    EXPECT_EQ(isac_get_frame_length(inst_), 960);  // adaptive at 16 kHz starts with 60 ms
    std::int32_t bps = 0;
    EXPECT_EQ(isac_get_send_bottleneck(inst_, &bps), 0);
    EXPECT_EQ(bps, 20000);
    make(32, 1);
    EXPECT_EQ(inst_->bandwidth_khz, 16);
    EXPECT_EQ(inst_->max_payload_bytes, 600);
    EXPECT_EQ(isac_get_frame_length(inst_), 960);  // 30 ms at 32 kHz
    EXPECT_EQ(inst_->upper_encoder.buffer_fill, 48);
    EXPECT_EQ(isac_get_send_bottleneck(inst_, &bps), 0);
    EXPECT_EQ(bps, 56000);
}

TEST_F(IsacEncoderSettings, CallsOutsideTheirModeOrBeforeInitFail) {
    // Created without make(), which would run the init that this part needs to be absent.
    ASSERT_EQ(isac_create(&inst_), 0);
    std::uint8_t out[ISAC_ENCODE_BUFFER_BYTES];
    const std::int16_t in[320] = {};
    struct Case {
        const char* call;
        std::function<std::int16_t()> run;
        std::int16_t code;
    };
    // Before the init the coding mode has no value: every call is 6410.
    const Case before[] = {
        {"encode", [&] { return isac_encode(inst_, in, out); }, 6410},
        {"rate and frame", [&] { return isac_set_rate_and_frame(inst_, 32000, 30); }, 6410},
        {"adaptive", [&] { return isac_configure_adaptive(inst_, 32000, 30, 0); }, 6410},
        {"max payload", [&] { return isac_set_max_payload(inst_, 200); }, 6410},
        {"max rate", [&] { return isac_set_max_rate(inst_, 40000); }, 6410},
        {"redundant", [&] { return isac_get_redundant_payload(inst_, out); }, 6410},
        {"init mode 2", [&] { return isac_encoder_init(inst_, 2); }, 6420},
        {"rate 48", [&] { return isac_set_encoder_rate(inst_, 48); }, 6050},
    };
    // The error code is read straight after its call, before the next failing call can replace it.
    // The refused init with mode 2 comes after the calls that rely on the missing init.
    for (const Case& c : before) {
        EXPECT_EQ(c.run(), -1) << c.call;
        EXPECT_EQ(isac_get_error_code(inst_), c.code) << c.call;
    }
    EXPECT_EQ(isac_get_payload_at_rate(inst_, 0, 0, 32000, out, 0), -1);

    make(32, 0);
    EXPECT_EQ(isac_set_rate_and_frame(inst_, 32000, 30), -1);
    EXPECT_EQ(isac_get_error_code(inst_), 6020);
    EXPECT_EQ(isac_configure_adaptive(inst_, 32000, 60, 0), -1);  // 30 ms only at 32 kHz
    make(32, 1);
    EXPECT_EQ(isac_configure_adaptive(inst_, 32000, 30, 0), -1);
    EXPECT_EQ(isac_get_error_code(inst_), 6020);
    EXPECT_EQ(isac_set_rate_and_frame(inst_, 50000, 60), -1);  // no 60 ms with an upper band
    EXPECT_EQ(isac_get_error_code(inst_), 6040);
    // One bit per second above 56000, the highest rate that the split accepts.
    EXPECT_EQ(isac_set_rate_and_frame(inst_, 56001, 30), -1);
}

// The rows sit on both sides of the bandwidth switches: 37999 is still 8 kHz with the lower band
// held at 32000, and 38000 is already 12 kHz. The two band rates need not add up to the input:
// 38000 gives 29000 and 25000.
TEST(IsacSplitRate, BandRatesAndBandwidth) {
    struct Case {
        std::int32_t bps;
        std::int32_t bandwidth;
        double lower, upper;
    };
    const Case cases[] = {
        {20000, 8, 20000, 0},     {37999, 8, 32000, 0},     {38000, 12, 29000, 25000},
        {44999, 12, 32000, 31997}, {45000, 12, 32000, 32000}, {50000, 16, 31000, 28000},
        {56000, 16, 32000, 31999},  // the product falls just below 5
    };
    for (const Case& c : cases) {
        // Starting from -1, which no row expects, makes an output that was never written show up.
        double lower = -1, upper = -1;
        std::int32_t bandwidth = -1;
        ASSERT_EQ(isac_split_rate(c.bps, &lower, &upper, &bandwidth), 0) << c.bps;
        EXPECT_EQ(bandwidth, c.bandwidth) << c.bps;
        EXPECT_EQ(lower, c.lower) << c.bps;
        EXPECT_EQ(upper, c.upper) << c.bps;
    }
    double lower = -1, upper = -1;
    std::int32_t bandwidth = -1;
    // A refused rate must leave the caller's bandwidth as it was.
    EXPECT_EQ(isac_split_rate(56001, &lower, &upper, &bandwidth), -1);
    EXPECT_EQ(bandwidth, -1);
}

// The lower band's share is not a fixed fraction: of 400 bytes it gets 320, four fifths, but of
// 150 it gets 130.
TEST_F(IsacEncoderSettings, PayloadLimitsOfBothBands) {
    make(32, 1);
    struct Case {
        std::int16_t max_payload;
        std::int16_t upper, lower;
    };
    // The whole packet's limit, and the lower band's share of it.
    const Case cases[] = {{400, 400, 320}, {230, 230, 192}, {150, 150, 130}};
    for (const Case& c : cases) {
        ASSERT_EQ(isac_set_max_payload(inst_, c.max_payload), 0);
        EXPECT_EQ(inst_->upper_encoder.payload_limit, c.upper);
        EXPECT_EQ(inst_->lower_encoder.payload_limit_30, c.lower);
    }
    // Without an upper band the lower band has it all, twice the rate limit
    // for 60 ms.
    ASSERT_EQ(isac_set_rate_and_frame(inst_, 32000, 60), 0);
    ASSERT_EQ(isac_set_max_rate(inst_, 40000), 0);  // 150 bytes per 30 ms
    // The last row above left the packet limit at 150 bytes. It equals the 30 ms rate limit, and
    // for 60 ms it is the smaller of 150 and 2 x 150.
    EXPECT_EQ(inst_->lower_encoder.payload_limit_30, 150);
    EXPECT_EQ(inst_->lower_encoder.payload_limit_60, 150);
    // With the packet limit raised to 500, the rate limit decides for 60 ms: 2 x 150 = 300.
    ASSERT_EQ(isac_set_max_payload(inst_, 500), 0);
    EXPECT_EQ(inst_->lower_encoder.payload_limit_60, 300);
}

// The rows sit at the edges of the accepted ranges. A rate counts as whole bytes per 30 ms: at 32
// kHz, 160266 x 3 / 800 rounds down to 600, the largest packet, while 160267 gives 601 and is
// refused. At the low end 32000 gives exactly 120 and 31999 only 119.
TEST_F(IsacEncoderSettings, RefusedLimitsAreNotStored) {
    struct Case {
        int rate_khz;
        bool payload;  // else the rate
        std::int32_t value;
        std::int16_t result;
    };
    const Case cases[] = {
        {16, true, 119, -1}, {16, true, 401, -1}, {16, true, 120, 0},   {32, true, 601, -1},
        {32, true, 600, 0},  {16, false, 31999, -1}, {16, false, 53401, -1}, {16, false, 32000, 0},
        {32, false, 31999, -1}, {32, false, 160267, -1}, {32, false, 160266, 0},
    };
    for (const Case& c : cases) {
        // A fresh encoder for each row, so that a value accepted in one cannot affect the next.
        make(c.rate_khz, 1);
        const std::int16_t payload = inst_->max_payload_bytes, rate = inst_->max_rate_bytes;
        const std::int16_t limit = inst_->lower_encoder.payload_limit_30;
        const std::int16_t r = c.payload ? isac_set_max_payload(inst_, static_cast<std::int16_t>(c.value))
                                         : isac_set_max_rate(inst_, c.value);
        EXPECT_EQ(r, c.result) << c.value;
        if (r < 0) {
            EXPECT_EQ(inst_->max_payload_bytes, payload) << c.value;
            EXPECT_EQ(inst_->max_rate_bytes, rate) << c.value;
            // The limit derived from the two settings must stay as well, not just the settings
            // themselves.
            EXPECT_EQ(inst_->lower_encoder.payload_limit_30, limit) << c.value;
        } else if (c.payload) {
            EXPECT_EQ(inst_->max_payload_bytes, c.value);
        } else {
            // Bits per second over 30 ms, in bytes: x 0.03 / 8 is x 3 / 800, rounded down.
            EXPECT_EQ(inst_->max_rate_bytes, c.value * 3 / 800);
        }
    }
}

TEST_F(IsacEncoderSettings, RefusedRateOrFrameLengthChangesNothing) {
    make(16, 1);
    ASSERT_EQ(isac_set_rate_and_frame(inst_, 24000, 30), 0);
    struct Case {
        std::int32_t bps;
        std::int16_t frame_ms;
        std::int16_t code;
    };
    // The second row pairs a valid rate with a bad frame length, so it fails if the rate is stored
    // before the length is checked. The last row has it the other way round.
    const Case cases[] = {{5000, 30, 6030}, {20000, 45, 6040}, {-1, 60, 6030}};
    for (const Case& c : cases) {
        EXPECT_EQ(isac_set_rate_and_frame(inst_, c.bps, c.frame_ms), -1) << c.bps;
        EXPECT_EQ(isac_get_error_code(inst_), c.code) << c.bps;
        EXPECT_EQ(inst_->lower_encoder.bottleneck, 24000.0) << c.bps;
        EXPECT_EQ(inst_->lower_encoder.new_frame_samples, 480) << c.bps;
        EXPECT_EQ(inst_->bottleneck_bps, 24000) << c.bps;
    }
    make(16, 0);
    EXPECT_EQ(isac_configure_adaptive(inst_, 30000, 45, 1), -1);
    EXPECT_EQ(isac_get_error_code(inst_), 6040);
    // The refused call asked for an enforced frame length and 30000 bit/s; the flag stays clear
    // and the estimate stays at its initial 20000.
    EXPECT_EQ(inst_->lower_encoder.enforce_frame_length, 0);
    EXPECT_EQ(inst_->bandwidth_estimator.send_bw_avg, 20000.0f);
}

TEST_F(IsacEncoderSettings, SendBottleneckSnapsToTheSplitPoints) {
    make(16, 0);
    const struct {
        float estimate;
        std::int32_t sent;
    } cases[] = {{33000, 32000}, {46000, 45000}, {60000, 56000}, {41000, 41000}, {9000, 9000}};
    for (const auto& c : cases) {
        // Written straight into the estimator, so the getter's rounding is tested without any
        // received traffic. An estimate of 33000 drops to 32000, the most the lower band codes
        // alone, while 41000 passes unchanged.
        inst_->bandwidth_estimator.send_bw_avg = c.estimate;
        std::int32_t bps = 0;
        isac_get_send_bottleneck(inst_, &bps);
        EXPECT_EQ(bps, c.sent) << c.estimate;
    }
}

// A bandwidth change by any road lines the upper band's frame buffer up with
// the lower band's (48 samples ahead at 16 kHz) and recomputes the limits
// for the new bandwidth.
TEST_F(IsacEncoderSettings, BandwidthSwitchesRealignTheUpperBandAndItsLimits) {
    struct Case {
        const char* road;
        std::int16_t mode;
        std::int32_t from_bps, to_bps;
    };
    const Case cases[] = {
        {"rate and frame 16 to 12", 1, 56000, 45000}, {"rate and frame 12 to 16", 1, 45000, 56000},
        {"rate and frame 8 to 12", 1, 32000, 45000},  {"adaptive 16 to 12", 0, 56000, 45000},
        {"adaptive 12 to 16", 0, 45000, 56000},       {"adaptive 16 to 8", 0, 56000, 30000},
        {"adaptive 8 to 16", 0, 30000, 56000},        {"send rate 16 to 12", 0, 56000, 45000},
    };
    const std::int16_t in[320] = {};
    std::uint8_t out[ISAC_ENCODE_BUFFER_BYTES];
    for (const Case& c : cases) {
        make(32, c.mode);
        // The row's name picks the path here, so a renamed row must keep its "send rate" prefix to
        // go through the estimator.
        const bool send_rate = std::string(c.road).rfind("send rate", 0) == 0;
        auto set = [&](std::int32_t bps) {
            if (c.mode == 1) return isac_set_rate_and_frame(inst_, bps, 30);
            if (send_rate) {
                inst_->bandwidth_estimator.send_bw_avg = static_cast<float>(bps);
                // The lambda's return type is deduced, so this has to match the std::int16_t of
                // the setters.
                return std::int16_t{0};
            }
            return isac_configure_adaptive(inst_, bps, 30, 0);
        };
        ASSERT_EQ(set(c.from_bps), 0) << c.road;
        // Each call takes 10 ms, so four finish a 30 ms packet and leave one block of the next in
        // the buffers. The switch then happens in mid-packet, where the two bands could come
        // apart.
        for (int b = 0; b < 4; ++b) ASSERT_GE(isac_encode(inst_, in, out), 0);
        // Set before the switch, so that the limits checked below must have been worked out again
        // from 300: all of it for a lower band alone, 240 when it shares the packet.
        ASSERT_EQ(isac_set_max_payload(inst_, 300), 0);
        ASSERT_EQ(set(c.to_bps), 0) << c.road;
        // The send-rate update switches at the start of the next packet.
        for (int b = 0; b < (send_rate ? 3 : 0); ++b) ASSERT_GE(isac_encode(inst_, in, out), 0);
        // For the send-rate row, two of the three extra blocks finish the packet under way and the
        // third starts the one that switches.
        const int lower_fill = inst_->lower_encoder.buffer_fill;
        const int bw = inst_->bandwidth_khz;
        if (bw != 8) {
            EXPECT_EQ(inst_->upper_encoder.buffer_fill, lower_fill + (bw == 16 ? 48 : 0)) << c.road;
            EXPECT_EQ(inst_->upper_encoder.payload_limit, 300) << c.road;
        }
        EXPECT_EQ(inst_->lower_encoder.payload_limit_30, bw == 8 ? 300 : 240) << c.road;
    }
}

TEST_F(IsacEncoderSettings, EncoderRateChangesReinitialiseOrNarrow) {
    make(16, 1);
    ASSERT_EQ(isac_set_rate_and_frame(inst_, 20000, 60), 0);
    ASSERT_EQ(isac_set_encoder_rate(inst_, 32), 0);
    EXPECT_EQ(inst_->bandwidth_khz, 16);
    EXPECT_EQ(inst_->max_payload_bytes, 600);
    EXPECT_EQ(inst_->lower_encoder.bottleneck, 20000.0);
    // The rate of 20000 survives the change, but the 60 ms packets do not: with an upper band the
    // length falls back to 480 samples, 30 ms.
    EXPECT_EQ(inst_->lower_encoder.new_frame_samples, 480);
    EXPECT_EQ(inst_->upper_encoder.buffer_fill, 48);
    // Back to 16 kHz: the limits shrink with the largest packet.
    ASSERT_EQ(isac_set_max_payload(inst_, 600), 0);
    ASSERT_EQ(isac_set_encoder_rate(inst_, 16), 0);
    EXPECT_EQ(inst_->bandwidth_khz, 8);
    EXPECT_EQ(inst_->max_payload_bytes, 400);
    EXPECT_EQ(inst_->lower_encoder.payload_limit_30, 200);
    EXPECT_EQ(inst_->lower_encoder.payload_limit_60, 400);
    // A 16 kHz encoder in the adaptive mode codes the lower band alone,
    // whatever bottleneck it is given.
    make(16, 0);
    // At 32 kHz a bottleneck of 50000 would open the full 16 kHz bandwidth.
    ASSERT_EQ(isac_configure_adaptive(inst_, 50000, 30, 0), 0);
    EXPECT_EQ(inst_->bandwidth_khz, 8);
    EXPECT_EQ(inst_->lower_encoder.payload_limit_30, 200);
}

// ---------------------------------------------------------------------------

TEST(IsacRateModel, StartUpPacketsGetTheStartUpRate) {
    IsacRateModel m;
    isac_rate_model_init(m);
    // Each call counts as one packet, even where its result is ignored. The first ten ask for no
    // minimum, the next five for 75 bytes, which over 30 ms is 20000 bit/s, and then start-up is
    // over.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(isac_rate_min_bytes(m, 50, 480, 32000, 10, 8), 0) << i;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(isac_rate_min_bytes(m, 50, 480, 32000, 10, 8), 75) << i;
    EXPECT_EQ(isac_rate_min_bytes(m, 50, 480, 32000, 10, 8), 0);
    isac_rate_model_init(m);
    for (int i = 0; i < 10; ++i) isac_rate_min_bytes(m, 50, 480, 32000, 10, 16);
    EXPECT_EQ(isac_rate_min_bytes(m, 50, 480, 32000, 10, 16), 210);  // 56000 bit/s with an upper band
}

TEST(IsacRateModel, BurstAfterQuietPackets) {
    IsacRateModel m;
    isac_rate_model_init(m);
    // Skips the start-up packets, which would otherwise decide the result.
    m.init_packets = 0;
    m.buffered_ms = 0.0;
    // One burst packet is left and the call below uses it up. Its rate over 30 ms is 37333.3 x
    // 0.03 / 8 = 140 bytes.
    m.burst_packets = 1;
    // An empty bucket: (15 x 16 / 1440 + 1) x 32000 = 37333.3 bit/s.
    EXPECT_EQ(isac_rate_min_bytes(m, 10, 480, 32000, 15, 8), 140);
    EXPECT_EQ(m.burst_packets, 0);
    // Packets within the bottleneck earn credit; past 500 ms a burst of three.
    isac_rate_model_init(m);
    m.init_packets = 0;
    // Seventeen packets of 30 ms make 510 ms, the first total past 500; sixteen would stop at 480.
    for (int i = 0; i < 17; ++i) isac_rate_min_bytes(m, 50, 480, 32000, 10, 8);
    EXPECT_EQ(m.since_burst_ms, 510);
    EXPECT_EQ(m.burst_packets, 3);
    // 120 bytes is exactly 32000 bit/s over 30 ms, so a burst packet has to exceed the bottleneck.
    EXPECT_GT(isac_rate_min_bytes(m, 50, 480, 32000, 10, 8), 120);
}

TEST(IsacRateModel, BucketNeverEmptiesBelowZeroAndCreditSaturates) {
    IsacRateModel m;
    isac_rate_model_init(m);
    // Ten bytes take 2.5 ms to send at 32000 bit/s, far less than the packet's 60 ms, so an
    // unclamped bucket would go negative. The update also ends the start-up phase.
    isac_rate_model_update(m, 10, 960, 32000);
    EXPECT_EQ(m.init_packets, 0);
    EXPECT_EQ(m.buffered_ms, 0.0);
    isac_rate_model_update(m, 400, 480, 32000);
    // From an empty bucket: 3200 bits take 100 ms to send, less the 30 ms that the packet lasts,
    // leaves 70.
    EXPECT_DOUBLE_EQ(m.buffered_ms, 400 * 8 * 1000.0 / 32000 - 30);
    // After some 25 days of packets within the bottleneck the credit would
    // pass the top of its 32 bits.
    isac_rate_model_init(m);
    m.init_packets = 0;
    m.burst_packets = 2;
    // Another 30 ms would pass INT_MAX by 10, so the sum has to stop at the top instead of
    // overflowing.
    m.since_burst_ms = INT_MAX - 20;
    isac_rate_min_bytes(m, 10, 480, 32000, 10, 8);
    EXPECT_EQ(m.since_burst_ms, INT_MAX);
    EXPECT_GE(m.buffered_ms, 0.0);
}

}  // namespace
