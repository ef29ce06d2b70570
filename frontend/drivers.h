// One conversion driver per format. Each returns the process exit status.
#pragma once

#include <cstdint>

int decode_g722_dump(const char* source, const char* destination, int rate);
int decode_g723_dump(const char* source, const char* destination);
int decode_g729_dump(const char* source, const char* destination);
int decode_gsm_dump(const char* source, const char* destination);
int decode_speex_dump(const char* source, const char* destination);
int decode_ilbc_dump(const char* source, const char* destination);
int decode_silk_dump(const char* source, const char* destination, int rate);
int decode_isac_dump(const char* source, const char* destination, int rate);
int decode_opus_dump(const char* source, const char* destination, int rate);
int decode_siren_dump(const char* source, const char* destination, int rate);
int decode_amrnb_dump(const char* source, const char* destination);

// The iLBC driver's conversion of the decoder's float samples.
std::int16_t ilbc_sample_to_int16(float sample);
