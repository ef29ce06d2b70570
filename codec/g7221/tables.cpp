#include "codec/g7221/tables.h"

// Average bits a region of each category costs; the categorisation balances
// the frame's budget with them, so they must match the encoder's.
const int16_t SIREN_EXPECTED_BITS[8] = {52, 47, 43, 37, 29, 22, 16, 0};

const int16_t SIREN_VECTOR_DIMENSION[8] = {2, 2, 2, 4, 4, 5, 5, 1};
const int16_t SIREN_VECTORS_PER_REGION[8] = {10, 10, 10, 5, 5, 4, 4, 20};
const int16_t SIREN_MAX_BIN[8] = {13, 9, 6, 4, 3, 2, 1, 1};
// Slightly above 1 / (max bin + 1) so the truncating division never falls short.
const int16_t SIREN_MAX_BIN_PLUS_ONE_INVERSE[8] = {2341, 3277, 4682, 6554, 8193, 10923, 16385, 16385};

const int16_t SIREN_CENTROIDS[8][16] = {
    {0, 1606, 3119, 4586, 6049, 7502, 8941, 10406, 11851, 13292, 14736, 16146, 17566, 19351},
    {0, 2229, 4341, 6401, 8471, 10531, 12583, 14588, 16673, 18924},
    {0, 3055, 5998, 8929, 11806, 14680, 17680},
    {0, 4121, 8192, 12259, 16322},
    {0, 5413, 11071, 16315},
    {0, 6785, 14300},
    {0, 8044},
    {0, 8019},
};

const int16_t SIREN_NOISE_FACTOR[8] = {0, 0, 0, 0, 0, 5793, 8192, 23170};
