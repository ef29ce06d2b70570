// Bandwidth estimator: receive half (bottleneck and jitter of the path to
// this instance) and send half (the far end's reports). Single precision,
// times in samples at 16 kHz.
#include <cmath>
#include <cstring>

#include "codec/isac/internal.h"
#include "codec/isac/tables.h"

namespace {
// The two weights sum to 1, so an average such as send_bw_avg moves a tenth of the way to each new
// value.
constexpr float W09 = 0.9f;
constexpr float W01 = 0.1f;

inline std::int32_t clamp_i(std::int32_t v, std::int32_t lo, std::int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}
}  // namespace

std::int16_t isac_bwe_init(IsacBandwidthEstimator& e, std::int32_t encoder_khz,
                           std::int32_t decoder_khz) {
    if (encoder_khz != 16 && encoder_khz != 32) return -1;
    e.send_bw_avg = encoder_khz == 16 ? 20000.0f : 56000.0f;
    if (decoder_khz != 16 && decoder_khz != 32) return -1;
    const float send_bw = e.send_bw_avg;
    // Clears every counter, time and stamp to 0; send_bw_avg is set before this and would be lost,
    // so it is carried across in send_bw.
    std::memset(&e, 0, sizeof e);
    e.send_bw_avg = send_bw;
    const bool wide = decoder_khz == 32;
    e.prev_frame_ms = wide ? 30 : 60;
    e.prev_packet_rate = 1.0f;
    // isac_bwe_update counts up from here and only measures once the count is above 0, so the
    // first ten packets it accepts just set the reference times.
    e.update_count = -9;
    e.rec_bottleneck_bps = wide ? 56000 : 20000;
    // The inverse of bottleneck plus header rate: 1 / (56000 + 9333.33) or 1 / (20000 + 4666.67).
    // The averages below hold the same sums uninverted.
    e.rec_bw_inv = wide ? 1.53061228e-5f : 4.05405408e-5f;
    e.rec_bw_avg = wide ? 65333.332f : 24666.666f;
    e.rec_bw_avg_quant = wide ? 56000.0f : 20000.0f;
    e.rec_max_delay = 10.0f;
    e.rec_jitter_avg = 5.0f;
    e.rec_max_delay_est = 10.0f;
    e.send_max_delay_quant = 10.0f;
    e.rec_header_rate = wide ? 9333.333f : 4666.6665f;
    e.send_max_delay_avg = 10.0f;
    return 0;
}

// For a 16 kHz encoder the index carries two things: 0 to 11 is a rate with the low delay, 12 to
// 23 the same rates with the high one, so 15 means table entry 3 and high delay. Otherwise all 24
// values are rates, and the delay comes through isac_bwe_update_remote_delay_bit.
std::int16_t isac_bwe_update_remote_index(IsacBandwidthEstimator& e, std::int16_t index,
                                          std::int32_t encoder_khz) {
    if (index < 0 || index > 23) return -6240;
    float rate;
    if (encoder_khz == 16) {
        if (index > 11) {
            // Adds a tenth of 25 ms, or of 5 ms in the other branch, so the average stays between
            // those two levels; from 10 it goes to 11.5 here or 9.5 there.
            e.send_max_delay_avg = W09 * e.send_max_delay_avg + 2.5f;
            index = static_cast<std::int16_t>(index - 12);
        } else {
            e.send_max_delay_avg = W09 * e.send_max_delay_avg + 0.5f;
        }
        rate = ISAC_BWE_RATES_16[index];
    } else {
        rate = ISAC_BWE_RATES_32[index];
    }
    e.send_bw_avg = W09 * e.send_bw_avg + W01 * rate;
    return 0;
}

std::int16_t isac_bwe_update_remote_delay_bit(IsacBandwidthEstimator& e, std::int32_t bit) {
    if (bit < 0 || bit > 23) return -6240;
    e.send_max_delay_avg = W09 * e.send_max_delay_avg + (bit > 0 ? 2.5f : 0.5f);
    return 0;
}

// Takes the frame length f in ms, send time s and arrival time a in samples, and the payload size.
// The estimate is kept as an inverse rate, seconds per bit with headers included, and
// rec_bottleneck_bps is derived from it at the end.
std::int16_t isac_bwe_update(IsacBandwidthEstimator& e, std::uint16_t seq, std::int32_t f,
                             std::uint32_t s, std::uint32_t a, std::int32_t bytes) {
    const float ff = static_cast<float>(f);
    // 280000 is 35 header bytes per packet times 8 bits times 1000 ms, giving 9333 bit/s at 30 ms
    // and 4667 at 60 ms.
    if (f != e.prev_frame_ms) e.rec_header_rate = 280000.0f / ff;
    const float r = static_cast<float>(bytes) * 8.0f * 1000.0f / ff + e.rec_header_rate;
    // An arrival below the previous one, as when the 32-bit clock wraps, would give a huge
    // unsigned gap. Such a packet only moves the reference times.
    if (a < e.prev_arrival_time) {
        e.prev_arrival_time = a;
        e.last_update_time = a;
        // Set 3 s ahead because the decay below starts only after 3 s without an update, and
        // should then count only the time beyond that.
        e.last_reduction_time = a + 48000u;
        e.packets_since_update = 0;
        e.prev_frame_ms = f;
        e.prev_packet_rate = r;
        e.prev_seq = seq;
        return 0;
    }
    ++e.packets_since_update;
    float factor = 1.0f;
    bool reduce = false;
    const bool next_in_order = static_cast<std::int32_t>(seq) == e.prev_seq + 1;
    if (e.update_count <= 0) {
        e.last_update_time = a;
        e.last_reduction_time = a + 48000u;
        e.packets_since_update = 0;
        ++e.update_count;
    } else {
        if (e.hold_count > 0) --e.hold_count;
        if (e.inhibit_count > 0) --e.inhibit_count;
        float ds = static_cast<float>(s - e.prev_send_time);
        // More than two frame lengths between send times means the sender paused, so the silence
        // must not count towards the decay.
        if (ds > 32.0f * ff) {
            e.last_reduction_time = a + 48000u;
            e.last_update_time = a;
            e.packets_since_update = 0;
        } else {
            const float t_ms = static_cast<float>(a - e.last_update_time) * 1000.0f / 16000.0f;
            if (t_ms > 3000.0f) {
                // Decay needs more than 90% of the expected packets: after 3030 ms of 30 ms frames
                // 101 are due, so 91 suffice and 90 restart the wait.
                const double expected = std::trunc(t_ms / ff);
                if (e.packets_since_update / expected <= 0.9) {
                    e.last_reduction_time = a + 48000u;
                    e.last_update_time = a;
                    e.packets_since_update = 0;
                } else {
                    // Dividing the inverse by a power below 1 raises it, which lowers the rate by
                    // about 5% per second. Moving last_reduction_time to a afterwards keeps the
                    // same interval from being charged twice.
                    const float pw = static_cast<float>(std::pow(
                        0.99995, static_cast<float>(a - e.last_reduction_time) * 1000.0f / 16000.0f));
                    if (pw == 0.0f)
                        e.rec_bw_inv = 4.0540541e-5f;
                    else
                        e.rec_bw_inv /= pw;
                    e.last_reduction_time = a;
                }
            }
        }
        // A new frame length changes the header share inside the inverse, so it is rebuilt from
        // the unchanged bottleneck. The count of 10 gives the next measurement a weight of 1/11.
        if (f != e.prev_frame_ms) {
            e.update_count = 10;
            e.rec_header_rate = 280000.0f / ff;
            e.rec_bw_inv = 1.0f / (e.rec_header_rate + static_cast<float>(e.rec_bottleneck_bps));
        }
        float da = static_cast<float>(a - e.prev_arrival_time);
        if (!(ds > 0.0f)) ds = 16.0f * ff;
        const float excess = da - ds;
        // Only an unbroken run of packets arriving further apart than they were sent builds up
        // here; one without excess, or any during the inhibit period, clears it.
        if (excess > 0.0f && e.inhibit_count == 0) {
            ++e.excess_count;
            e.excess_sum += excess;
        } else {
            e.excess_count = 0;
            e.excess_sum = 0.0f;
        }
        if (e.excess_count > 50) {
            // Divides the frame by the frame plus the mean excess in ms. With 51 packets of 10 ms
            // excess at 30 ms frames the factor is 30 / 40 = 0.75, and the inhibit count is 510 /
            // 30 = 17 packets.
            factor = ff / (ff + (e.excess_sum / 16.0f) / e.excess_count);
            // Minutes of excess delay give counts beyond 16 bits; a wrapped
            // (possibly negative) count would block the excess rule for good.
            const float inhibit = std::trunc(e.excess_sum / 16.0f / 30.0f);
            e.inhibit_count = inhibit >= 32767.0f ? std::int16_t{32767}
                                                  : static_cast<std::int16_t>(inhibit);
            reduce = true;
        }
        if (next_in_order && da > 16.0f * ff) {
            // A single gap over 500 ms (8000 samples) or 320 ms (5120) cuts at once and replaces
            // the factor of the run above. The hold count then blocks further cuts of this kind,
            // and the averaging below, until it runs out.
            if (excess > 8000.0f && e.hold_count == 0) {
                factor = 0.7f;
                e.hold_count = 55;
                reduce = true;
            } else if (excess > 5120.0f && e.hold_count == 0) {
                factor = 0.8f;
                e.hold_count = 44;
                reduce = true;
            }
        }
        // Spacing shows the bottleneck only when packets are sent faster than it can carry, so
        // this and the previous packet must both exceed the average. A lost packet would stretch
        // the gap, hence the order test.
        if (next_in_order && e.rec_bw_avg < e.prev_packet_rate && e.rec_bw_avg < r &&
            e.hold_count == 0) {
            // The weight falls from 1/2 at a count of 1 to 1/100 at 99 and stays there, so early
            // measurements count most.
            const float w = e.update_count < 100 ? 1.0f / static_cast<float>(e.update_count + 1) : 0.01f;
            ++e.update_count;
            const float frame = static_cast<float>(f * 16000 / 1000);
            // Limits one gap to between 10 ms below and 25 ms above the frame, 320 to 880 samples
            // at 30 ms, so an outlier cannot swing the average.
            if (da > frame + 400.0f) da = frame + 400.0f;
            if (da < frame - 160.0f) da = frame - 160.0f;
            const float b = static_cast<float>((bytes + 35) * 8);
            // Seconds per bit: 100 bytes plus 35 of header are 1080 bits, and a gap of 480 samples
            // gives 1 / 36000.
            float k = da / (b * 16000.0f);
            const float kmin = 1.0f / (e.rec_header_rate + 56000.0f);
            if (k < kmin) k = kmin;
            e.rec_bw_inv = (1.0f - w) * e.rec_bw_inv + w * k;
            e.last_update_time = a;
            e.last_reduction_time = a + 48000u;
            e.packets_since_update = 0;
            // The gap in ms less the time these bits take at the average rate: 30 ms against 1080
            // bits at 27000 bit/s, or 40 ms, gives -10. Jitter averages its size and rec_delay_avg
            // keeps its sign.
            const float d = da * 1000.0f / 16000.0f - b * 1000.0f / e.rec_bw_avg;
            e.rec_max_delay = (1.0f - w) * e.rec_max_delay + w * std::fabs(d);
            if (e.rec_max_delay > 10.0f) e.rec_max_delay = 10.0f;
            e.rec_jitter_avg = 0.95f * e.rec_jitter_avg + 0.05f * std::fabs(d);
            e.rec_delay_avg = 0.95f * e.rec_delay_avg + 0.05f * d;
        }
    }
    // The largest inverse is the lowest rate; these bounds keep the bottleneck, after the header
    // rate is taken off, within about 10000 to 56000 bit/s.
    const float inv_max = 1.0f / (e.rec_header_rate + 10000.0f);
    const float inv_min = 1.0f / (e.rec_header_rate + 56000.0f);
    if (e.rec_bw_inv > inv_max) e.rec_bw_inv = inv_max;
    if (e.rec_bw_inv < inv_min) e.rec_bw_inv = inv_min;
    e.prev_frame_ms = f;
    e.prev_packet_rate = r;
    e.prev_seq = seq;
    e.prev_arrival_time = a;
    e.prev_send_time = s;
    e.rec_max_delay_est = 3.0f * e.rec_max_delay;
    e.rec_bottleneck_bps = static_cast<std::int32_t>(1.0f / e.rec_bw_inv - e.rec_header_rate);
    // A cut comes after the bounds, so it needs its own floor: 12000 times 0.7 is 8400 and becomes
    // 10000. The averages and the inverse restart from the result, and the count of 1 lets the
    // next measurement weigh half.
    if (reduce) {
        e.rec_bottleneck_bps = static_cast<std::int32_t>(static_cast<float>(e.rec_bottleneck_bps) * factor);
        if (e.rec_bottleneck_bps < 10000) e.rec_bottleneck_bps = 10000;
        const float bn = static_cast<float>(e.rec_bottleneck_bps);
        e.rec_bw_avg = e.rec_header_rate + bn;
        e.rec_bw_avg_quant = bn;
        e.rec_delay_avg = 0.0f;
        e.rec_bw_inv = 1.0f / (e.rec_header_rate + bn);
        e.update_count = 1;
        e.excess_sum = 0.0f;
        e.excess_count = 0;
    }
    return 0;
}

// Reads the frame length and the far end's index from the first 10 bytes, which must be readable,
// feeds the index to the send half and the timing to the receive half. A decoding error returns
// before the stamps are stored.
std::int16_t isac_bwe_update_from_packet(IsacBandwidthEstimator& e, const std::uint8_t* packet10,
                                         std::int32_t packet_bytes, std::uint16_t seq,
                                         std::uint32_t send_stamp, std::uint32_t arrival_stamp,
                                         std::int32_t encoder_khz, std::int32_t decoder_khz) {
    IsacBitstream bs;
    std::memset(bs.stream, 0, sizeof bs.stream);
    std::memcpy(bs.stream, packet10, 10);
    isac_stream_reset(bs);
    std::int16_t samples = 0, index = 0;
    int r = isac_decode_frame_length(bs, &samples);
    if (r < 0) return static_cast<std::int16_t>(r);
    r = isac_decode_bw_index(bs, &index);
    if (r < 0) return static_cast<std::int16_t>(r);
    r = isac_bwe_update_remote_index(e, index, encoder_khz);
    if (r < 0) return static_cast<std::int16_t>(r);
    std::uint32_t ds = send_stamp - e.last_send_stamp;
    std::uint32_t da = arrival_stamp - e.last_arrival_stamp;
    e.last_send_stamp = send_stamp;
    e.last_arrival_stamp = arrival_stamp;
    // Stamps of a 32 kHz stream are halved to 16 kHz units. Halving the differences, not the
    // stamps, keeps the result right when a stamp wraps, and adding them to the previous times
    // builds a continuous 16 kHz clock.
    if (decoder_khz == 32) {
        ds >>= 1;
        da >>= 1;
    }
    return isac_bwe_update(e, seq, samples * 1000 / 16000, e.prev_send_time + ds,
                           e.prev_arrival_time + da, packet_bytes);
}

std::int32_t isac_bwe_send_bottleneck(const IsacBandwidthEstimator& e) {
    const float v = e.send_bw_avg;
    if (v < 10000.0f) return 10000;
    if (v > 56000.0f) return 56000;
    return static_cast<std::int32_t>(v);
}

std::int32_t isac_bwe_send_max_delay(const IsacBandwidthEstimator& e) {
    const float v = e.send_max_delay_avg;
    if (v < 5.0f) return 5;
    if (v > 25.0f) return 25;
    return static_cast<std::int32_t>(v);
}

std::int32_t isac_bwe_receive_max_delay(const IsacBandwidthEstimator& e) {
    const float v = e.rec_max_delay_est;
    if (v < 5.0f) return 5;
    if (v > 25.0f) return 25;
    return static_cast<std::int32_t>(v);
}

// Lowers the bottleneck when packets tend to come late and raises it when they come early. With
// delay and jitter averages equal x is 1 and the factor 0.7; at -1 it is 1.3.
std::int32_t isac_bwe_receive_rate(const IsacBandwidthEstimator& e) {
    const float x = e.rec_delay_avg / e.rec_jitter_avg;
    const float v = static_cast<float>(e.rec_bottleneck_bps) * (1.0f - 0.15f * x - 0.15f * x * x * x);
    // Written as a negated test so that a NaN also ends at the minimum and never reaches the
    // integer conversion.
    if (!(v >= 10000.0f)) return 10000;
    if (v > 56000.0f) return 56000;
    return clamp_i(static_cast<std::int32_t>(v), 10000, 56000);
}

// Picks the codes that bring the far end's running averages closest to the local values, by
// keeping copies of those averages here. Each call advances the copies, so call it once per report
// sent.
std::int16_t isac_bwe_get_downlink_index(IsacBandwidthEstimator& e, std::int16_t* index,
                                         std::int16_t* delay_bit, std::int32_t decoder_khz) {
    const float w = W01;
    const float m = static_cast<float>(isac_bwe_receive_max_delay(e));
    const float q = (1.0f - w) * e.send_max_delay_quant;
    // Compares the overshoot of a 25 ms code with the shortfall of a 5 ms one. With a copy of 10
    // and m = 10, q is 9: 1.5 over against 0.5 short, so the bit is 0 and the copy becomes 9.5.
    if (q + 25.0f * w - m > m - q - 5.0f * w) {
        *delay_bit = 0;
        e.send_max_delay_quant = q + 5.0f * w;
    } else {
        *delay_bit = 1;
        e.send_max_delay_quant = q + 25.0f * w;
    }
    const float rate = static_cast<float>(isac_bwe_receive_rate(e));
    const float* table = decoder_khz == 16 ? ISAC_BWE_RATES_16 : ISAC_BWE_RATES_32;
    int lo = 0, hi = decoder_khz == 16 ? 11 : 23;
    // Halves the range until lo and hi are neighbours around the rate, which needs an ascending
    // table; a rate beyond either end leaves the outermost pair.
    while (lo + 1 < hi) {
        const int mid = (lo + hi) / 2;
        if (rate > table[mid])
            lo = mid;
        else
            hi = mid;
    }
    const float err = (1.0f - w) * e.rec_bw_avg_quant - rate;
    // Compares where the average would land, not which entry is nearer the rate; a tie takes hi.
    const int chosen = std::fabs(err + w * table[hi]) > std::fabs(err + w * table[lo]) ? lo : hi;
    e.rec_bw_avg_quant = (1.0f - w) * e.rec_bw_avg_quant + w * table[chosen];
    *index = static_cast<std::int16_t>(decoder_khz == 16 ? chosen + 12 * *delay_bit : chosen);
    // This average is also the threshold packets must exceed in isac_bwe_update, so reporting
    // affects later measurements.
    e.rec_bw_avg = (1.0f - w) * e.rec_bw_avg + w * (rate + e.rec_header_rate);
    return 0;
}
