// iSAC codec: the instance interface the conversion driver calls.
// Results are signed 16-bit: 0 or a sample count on success, -1 on failure
// with the reason kept in the instance (isac_get_error_code).
#pragma once

#include <cstdint>

struct IsacInstance;

std::int16_t isac_create(IsacInstance** instance);
std::int16_t isac_instance_size(std::int32_t* bytes);
std::int16_t isac_assign(IsacInstance** instance, void* memory);
std::int16_t isac_free(IsacInstance* instance);

std::int16_t isac_decoder_init(IsacInstance* instance);
// 16 or 32 (kHz); anything else is refused with 6050.
std::int16_t isac_set_decoder_rate(IsacInstance* instance, std::int32_t rate_khz);

// Decodes one packet; returns the samples written (480 or 960 per packet at
// 16 kHz, twice that at 32 kHz).
std::int16_t isac_decode(IsacInstance* instance, const std::uint8_t* payload, std::int16_t length,
                         std::int16_t* out, std::int16_t* speech_type);
std::int16_t isac_decode_redundant(IsacInstance* instance, const std::uint8_t* payload,
                                   std::int16_t length, std::int16_t* out,
                                   std::int16_t* speech_type);
// Silence for lost packets: up to two frames of 480 (16 kHz) or 960 (32 kHz).
std::int16_t isac_conceal(IsacInstance* instance, std::int16_t* out, std::int16_t frames);

// Header readers: they look at the first 10 bytes of a packet, or at the
// first `length` bytes when it is shorter (the rest reads as zeros).
std::int16_t isac_read_frame_length(const IsacInstance* instance, const std::uint8_t* packet,
                                    std::int16_t* samples, std::int16_t length = 10);
std::int16_t isac_read_bandwidth_index(const std::uint8_t* packet, std::int16_t* index,
                                       std::int16_t length = 10);
std::int16_t isac_get_error_code(const IsacInstance* instance);
std::int16_t isac_get_version(char* out);
std::int32_t isac_get_encoder_rate(const IsacInstance* instance);
std::int32_t isac_get_decoder_rate(const IsacInstance* instance);

// Encoder. Coding mode 0 is channel-adaptive (the send rate follows the
// bandwidth estimator and the rate model, and packets may be filled up to a
// minimum size), 1 channel-independent (a fixed bottleneck). Failures return
// -1, with a code kept in the instance where one applies (none for a null
// instance or buffer).
std::int16_t isac_encoder_init(IsacInstance* instance, std::int16_t coding_mode);
// 16 or 32 (kHz); raising it to 32 initialises both band encoders again.
std::int16_t isac_set_encoder_rate(IsacInstance* instance, std::int32_t rate_khz);
// Channel-independent mode: bottleneck 10000 to 56000 bit/s (up to 32000 at
// 16 kHz) and frames of 30 or 60 ms (30 only with an upper band).
std::int16_t isac_set_rate_and_frame(IsacInstance* instance, std::int32_t bps,
                                     std::int16_t frame_ms);
// Channel-adaptive mode: an initial bottleneck (0 keeps the estimate), the
// frame length (0 keeps it) and whether it stays fixed.
std::int16_t isac_configure_adaptive(IsacInstance* instance, std::int32_t bps,
                                     std::int16_t frame_ms, std::int16_t enforce);
// Largest packet: 120 to 400 bytes at 16 kHz, to 600 at 32 kHz; a value
// outside is refused (-1) and the previous one kept. This limit and the next
// hold from the next packet on: a packet being collected keeps the limits it
// began under.
std::int16_t isac_set_max_payload(IsacInstance* instance, std::int16_t bytes);
// Largest rate, as bytes per 30 ms: 32000 to 53400 bit/s at 16 kHz, 32000 to
// 160000 at 32 kHz; a value outside is refused (-1) and the previous one kept.
std::int16_t isac_set_max_rate(IsacInstance* instance, std::int32_t bps);
// Samples per packet at the encoder's rate.
std::int16_t isac_get_frame_length(const IsacInstance* instance);
std::int16_t isac_get_send_bottleneck(const IsacInstance* instance, std::int32_t* bps);

// The longest packet plus one byte of room; isac_encode writes no further
// than the packet it returns.
constexpr int ISAC_ENCODE_BUFFER_BYTES = 601;
// Takes 10 ms: 160 samples at 16 kHz, 320 at 32 kHz. Returns 0 while a packet
// is being collected, the packet's length when one is complete, or -1.
std::int16_t isac_encode(IsacInstance* instance, const std::int16_t* in, std::uint8_t* out);
// The last packet again at a lower level and size, for sending as redundancy
// (decoded with isac_decode_redundant). Like the next, it carries an upper
// band only where the packet did, and keeps the limits in force.
std::int16_t isac_get_redundant_payload(IsacInstance* instance, std::uint8_t* out);
// The last packet coded again for a lower rate (at least 10000 bit/s), with
// the given bandwidth index and delay bit.
std::int16_t isac_get_payload_at_rate(IsacInstance* instance, std::int16_t bw_index,
                                      std::int16_t delay_bit, std::int32_t bps,
                                      std::uint8_t* out, std::int16_t redundant);

// Bandwidth-estimator operations on the instance.
std::int16_t isac_update_bandwidth_estimate(IsacInstance* instance, const std::uint8_t* packet,
                                            std::int32_t packet_bytes, std::uint16_t sequence,
                                            std::uint32_t send_stamp, std::uint32_t arrival_stamp);
std::int16_t isac_get_downlink_bandwidth_index(IsacInstance* instance, std::int16_t* index,
                                               std::int16_t* delay_bit);
std::int16_t isac_update_uplink_bandwidth(IsacInstance* instance, std::int16_t index);
