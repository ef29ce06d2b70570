// Bandwidth estimator.
#include <gtest/gtest.h>

#include "codec/isac/internal.h"

namespace {

class IsacBwe : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(isac_bwe_init(e_, 16, 16), 0); }
    IsacBandwidthEstimator e_{};
};

TEST_F(IsacBwe, InitRefusesOtherRates) {
    IsacBandwidthEstimator e{};
    EXPECT_EQ(isac_bwe_init(e, 8, 16), -1);
    EXPECT_EQ(isac_bwe_init(e, 32, 48), -1);
    EXPECT_EQ(e.send_bw_avg, 56000.0f);
    EXPECT_EQ(isac_bwe_init(e, 16, 32), 0);
    EXPECT_EQ(e.rec_bottleneck_bps, 56000);
    EXPECT_EQ(e.prev_frame_ms, 30);
}

TEST_F(IsacBwe, RemoteIndexUpdatesSendHalf) {
    EXPECT_EQ(isac_bwe_update_remote_index(e_, 24, 16), -6240);
    EXPECT_EQ(e_.send_bw_avg, 20000.0f);
    EXPECT_EQ(isac_bwe_update_remote_index(e_, 23, 16), 0);  // delay bit 1, rate 32000
    EXPECT_FLOAT_EQ(e_.send_bw_avg, 0.9f * 20000.0f + 0.1f * 32000.0f);
    EXPECT_FLOAT_EQ(e_.send_max_delay_avg, 0.9f * 10.0f + 2.5f);
    EXPECT_EQ(isac_bwe_update_remote_delay_bit(e_, 24), -6240);
}

TEST_F(IsacBwe, BottleneckStaysInRange) {
    // A steady stream at 30 ms, then a burst of late packets.
    std::uint32_t send = 0, arrive = 0;
    for (int n = 0; n < 400; ++n) {
        send += 480;
        arrive += n > 200 && n < 300 ? 480 + 300 : 480;
        ASSERT_EQ(isac_bwe_update(e_, static_cast<std::uint16_t>(n), 30, send, arrive, 60), 0);
        // The clamp works on the inverse rate, so float rounding may leave
        // the bottleneck a unit below 10000.
        EXPECT_GE(e_.rec_bottleneck_bps, 9990);
        EXPECT_LE(e_.rec_bw_inv, 1.0f / (e_.rec_header_rate + 10000.0f) * 1.0001f);
        EXPECT_GE(e_.rec_bw_inv, 1.0f / (e_.rec_header_rate + 56000.0f) * 0.9999f);
    }
    std::int16_t index = -1, bit = -1;
    isac_bwe_get_downlink_index(e_, &index, &bit, 16);
    EXPECT_GE(index, 0);
    EXPECT_LE(index, 23);
    EXPECT_TRUE(bit == 0 || bit == 1);
    EXPECT_GE(isac_bwe_receive_rate(e_), 10000);
    EXPECT_LE(isac_bwe_receive_rate(e_), 56000);
}

TEST_F(IsacBwe, EarlierArrivalRestartsWindowKeepingSendTime) {
    ASSERT_EQ(isac_bwe_update(e_, 1, 30, 1000, 5000, 60), 0);
    const std::uint32_t send_before = e_.prev_send_time;
    ASSERT_EQ(isac_bwe_update(e_, 2, 30, 2000, 100, 60), 0);
    EXPECT_EQ(e_.prev_arrival_time, 100u);
    EXPECT_EQ(e_.prev_send_time, send_before);
    EXPECT_EQ(e_.packets_since_update, 0);
}

TEST_F(IsacBwe, HugeExcessDelayKeepsTheInhibitCountInRange) {
    // Packets with gaps in their numbers (so only the excess-delay rule acts)
    // arriving minutes late each: the inhibit count of trunc(sum / 480)
    // packets is far beyond 16 bits and must saturate, not wrap.
    std::uint32_t send = 0, arrive = 0;
    std::uint16_t seq = 0;
    for (int n = 0; n < 11; ++n) {  // priming updates
        send += 480, arrive += 480, seq += 2;
        ASSERT_EQ(isac_bwe_update(e_, seq, 30, send, arrive, 60), 0);
    }
    for (int n = 0; n < 51; ++n) {
        send += 480, arrive += 480 + 10000000, seq += 2;
        ASSERT_EQ(isac_bwe_update(e_, seq, 30, send, arrive, 60), 0);
    }
    EXPECT_EQ(e_.excess_count, 0);  // the reduction has fired
    EXPECT_EQ(e_.inhibit_count, 32767);
    EXPECT_GE(e_.rec_bottleneck_bps, 10000);
}

}  // namespace
