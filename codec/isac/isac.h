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

// Bandwidth-estimator operations on the instance.
std::int16_t isac_update_bandwidth_estimate(IsacInstance* instance, const std::uint8_t* packet,
                                            std::int32_t packet_bytes, std::uint16_t sequence,
                                            std::uint32_t send_stamp, std::uint32_t arrival_stamp);
std::int16_t isac_get_downlink_bandwidth_index(IsacInstance* instance, std::int16_t* index,
                                               std::int16_t* delay_bit);
std::int16_t isac_update_uplink_bandwidth(IsacInstance* instance, std::int16_t index);
