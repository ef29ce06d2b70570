// Rate control of the encoder: the leaky-bucket model that sets the minimum
// size of each packet (start-up and burst padding) in the channel-adaptive
// mode, the frame length that suits a bottleneck, and the signal-to-noise
// ratio the LPC analysis aims at.
#include <algorithm>
#include <climits>

#include "codec/isac/internal.h"

namespace {

// The credit only grows while packets stay within the bottleneck; held at
// the top instead of wrapping negative after some 25 days of audio.
void add_credit(IsacRateModel& m, std::int32_t ms) {
    m.since_burst_ms = m.since_burst_ms > INT_MAX - ms ? INT_MAX : m.since_burst_ms + ms;
}

}  // namespace

void isac_rate_model_init(IsacRateModel& m) {
    m.exceeded = 0;
    m.since_burst_ms = 0;
    m.burst_packets = 0;
    m.init_packets = 15;
    m.buffered_ms = 1.0;
}

std::int32_t isac_rate_min_bytes(IsacRateModel& m, std::int32_t packet_bytes,
                                 std::int32_t frame_samples, double bottleneck,
                                 double max_delay_ms, std::int32_t bandwidth_khz) {
    const std::int32_t frame_ms = frame_samples * 1000 / 16000;
    const double s = frame_samples;
    double rate = 0.0;
    if (m.init_packets > 0) {
        // Only the last five start-up packets get the start-up rate.
        if (m.init_packets-- < 6) rate = bandwidth_khz == 8 ? 20000.0 : 56000.0;
    } else if (m.burst_packets != 0) {
        if (max_delay_ms * 2.0 / 3.0 > m.buffered_ms) {
            rate = (max_delay_ms * 16.0 / (3.0 * s) + 1.0) * bottleneck;
        } else {
            rate = std::max(((max_delay_ms - m.buffered_ms) * 16.0 / s + 1.0) * bottleneck,
                            1.04 * bottleneck);
        }
        --m.burst_packets;
    }
    const auto min_bytes = static_cast<std::int32_t>(s * rate / 128000.0);
    const std::int32_t bytes = std::max(packet_bytes, min_bytes);

    if (bytes * 8.0 * 16000.0 / s <= 1.01 * bottleneck) {
        m.exceeded = 0;
        add_credit(m, frame_ms);
    } else if (m.exceeded == 0) {
        add_credit(m, frame_ms);
        m.exceeded = 1;
    } else {
        m.since_burst_ms = std::max(m.since_burst_ms - 250, 0);
    }
    if (m.since_burst_ms > 500 && m.burst_packets == 0) m.burst_packets = m.exceeded ? 2 : 3;

    m.buffered_ms += bytes * 8.0 * 1000.0 / bottleneck;
    m.buffered_ms = std::max(m.buffered_ms - frame_ms, 0.0);
    return min_bytes;
}

void isac_rate_model_update(IsacRateModel& m, std::int32_t packet_bytes,
                            std::int32_t frame_samples, double bottleneck) {
    const std::int32_t frame_ms = frame_samples * 1000 / 16000;
    m.init_packets = 0;
    m.buffered_ms = std::max(m.buffered_ms + packet_bytes * 8.0 * 1000.0 / bottleneck - frame_ms,
                             0.0);
}

std::int32_t isac_choose_frame_length(double bottleneck, std::int32_t frame_samples) {
    switch (frame_samples) {
        case 480:
            if (bottleneck < 18000.0) return 960;
            if (bottleneck > 1000000.0) return 320;
            break;
        case 960:
            if (bottleneck >= 27000.0) return 480;
            break;
        case 320:
            if (bottleneck < 20000.0) return 480;
            break;
        default:
            break;
    }
    return frame_samples;
}

double isac_target_snr_db(double bottleneck, std::int32_t frame_samples) {
    switch (frame_samples) {
        case 320:
            return bottleneck * 0.8 * 0.001 - 30.0;
        case 480:
            return bottleneck * 0.48 * 0.001 - 23.0;
        case 960:
            return bottleneck * 0.53 * 0.001 - 23.0;
        default:
            return 0.0;
    }
}
