// Frame length, bandwidth-estimate index, jitter bit and bandwidth bit.
#include "codec/isac/internal.h"
#include "codec/isac/tables.h"

namespace {
// Wraps one table and one start value as the one-element arrays the general range decoder takes.
// Callers treat a negative result as failure and replace it with their field's own code.
int decode_one(IsacBitstream& bs, const std::uint16_t* cdf, std::uint16_t init,
               std::int32_t* symbol) {
    const std::uint16_t* cdfs[1] = {cdf};
    return isac_range_decode_step(symbol, bs, cdfs, &init, 1);
}

void encode_one(IsacBitstream& bs, const std::uint16_t* cdf, std::int32_t symbol) {
    const std::uint16_t* cdfs[1] = {cdf};
    isac_range_encode(bs, &symbol, cdfs, 1);
}
}  // namespace

int isac_decode_frame_length(IsacBitstream& bs, std::int16_t* samples) {
    std::int32_t s = 0;
    const int r = decode_one(bs, ISAC_FRAME_LENGTH_CDF, 1, &s);
    if (r < 0) return -6640;
    // Symbols 1 and 2 are the valid ones, matching the encoder. Any other, such as 0, gives -6630,
    // which sets it apart from the -6640 of a failed decode; in both cases *samples keeps its old
    // value.
    if (s == 1) {
        *samples = 480;
    } else if (s == 2) {
        *samples = 960;
    } else {
        return -6630;
    }
    // Success returns the range decoder's own non-negative result, not a fixed 0, so callers
    // should test for a negative value.
    return r;
}

int isac_encode_frame_length(std::int16_t samples, IsacBitstream& bs) {
    // The length is checked before anything is coded, so a refused call leaves the stream as it
    // was.
    if (samples != 480 && samples != 960) return -6430;
    encode_one(bs, ISAC_FRAME_LENGTH_CDF, samples == 480 ? 1 : 2);
    return 0;
}

int isac_decode_bw_index(IsacBitstream& bs, std::int16_t* index) {
    std::int32_t s = 0;
    const int r = decode_one(bs, ISAC_BW_INDEX_CDF, 7, &s);
    if (r < 0) return -6650;
    *index = static_cast<std::int16_t>(s);
    return r;
}

// The index is coded as it stands, so the caller must pass a symbol that the table covers.
void isac_encode_bw_index(const std::int32_t* index, IsacBitstream& bs) {
    encode_one(bs, ISAC_BW_INDEX_CDF, *index);
}

int isac_decode_jitter_bit(IsacBitstream& bs, std::int32_t* bit) {
    std::int32_t s = 0;
    // Shares its table and its error code with the bandwidth bit; success returns 0 here.
    if (decode_one(bs, ISAC_ONE_BIT_CDF, 1, &s) < 0) return -6740;
    *bit = s;
    return 0;
}

int isac_encode_jitter_bit(std::int32_t bit, IsacBitstream& bs) {
    if (bit != 0 && bit != 1) return -1;
    encode_one(bs, ISAC_ONE_BIT_CDF, bit);
    return 0;
}

int isac_decode_bandwidth_bit(IsacBitstream& bs, std::int32_t* bandwidth_khz) {
    std::int32_t s = 0;
    if (decode_one(bs, ISAC_ONE_BIT_CDF, 1, &s) < 0) return -6740;
    if (s == 0) {
        *bandwidth_khz = 12;
    } else if (s == 1) {
        *bandwidth_khz = 16;
    } else {
        return -6750;
    }
    return 0;
}

int isac_encode_bandwidth_bit(std::int32_t bandwidth_khz, IsacBitstream& bs) {
    if (bandwidth_khz != 12 && bandwidth_khz != 16) return -6460;
    // 12 kHz is symbol 0 and 16 kHz symbol 1, the mapping the decoder reverses.
    encode_one(bs, ISAC_ONE_BIT_CDF, bandwidth_khz == 12 ? 0 : 1);
    return 0;
}
