// Pitch gains (joint 144-row codebook) and pitch lags (4x4 transform,
// resolution chosen by the mean decoded gain).
#include <cmath>

#include "codec/isac/internal.h"
#include "codec/isac/tables.h"

namespace {

// Codes four pitch gains as one joint index, and four pitch lags as transform coefficients whose
// step depends on the mean gain. Gains must be coded first: the decoder picks the lag class from
// the decoded gains, so the encoder must pass the quantised gains that isac_encode_pitch_gains
// leaves in its array. Each encoder replaces its input with the values the decoder will rebuild.
// Within a class, index 0 stands for lower[k], and coefficient 2 has a single level.
struct LagClass {
    double step;
    int lower[4];
    int upper[4];
    std::uint16_t i0_size;
    std::uint16_t init[3];  // stepping starts of i1, i2, i3
    const std::uint16_t* cdf[4];
    const double* levels[3];  // k = 1, 2, 3
};

// Finer steps come with wider index ranges, so the first coefficient covers nearly the same span
// in each class: -280 to -40 for the first two, -276 to -40 for the third.
const LagClass LAG_CLASSES[3] = {
    {2.0, {-140, -9, 0, -4}, {-20, 9, 0, 4}, 128, {10, 1, 5},
     {ISAC_PITCH_LAG_CDF_LO_0, ISAC_PITCH_LAG_CDF_LO_1, ISAC_PITCH_LAG_CDF_LO_2,
      ISAC_PITCH_LAG_CDF_LO_3},
     {ISAC_PITCH_LAG_LEVELS_LO_1, ISAC_PITCH_LAG_LEVELS_LO_2, ISAC_PITCH_LAG_LEVELS_LO_3}},
    {1.0, {-280, -17, 0, -9}, {-40, 17, 0, 9}, 256, {18, 1, 10},
     {ISAC_PITCH_LAG_CDF_MID_0, ISAC_PITCH_LAG_CDF_MID_1, ISAC_PITCH_LAG_CDF_MID_2,
      ISAC_PITCH_LAG_CDF_MID_3},
     {ISAC_PITCH_LAG_LEVELS_MID_1, ISAC_PITCH_LAG_LEVELS_MID_2, ISAC_PITCH_LAG_LEVELS_MID_3}},
    {0.5, {-552, -34, 0, -16}, {-80, 32, 0, 17}, 512, {34, 1, 18},
     {ISAC_PITCH_LAG_CDF_HI_0, ISAC_PITCH_LAG_CDF_HI_1, ISAC_PITCH_LAG_CDF_HI_2,
      ISAC_PITCH_LAG_CDF_HI_3},
     {ISAC_PITCH_LAG_LEVELS_HI_1, ISAC_PITCH_LAG_LEVELS_HI_2, ISAC_PITCH_LAG_LEVELS_HI_3}},
};

double mean_gain(const std::int16_t* gains_q12) {
    double sum = 0.0;
    for (int j = 0; j < 4; ++j) sum += gains_q12[j] / 4096.0;
    return sum / 4.0;
}

// Stronger pitch gets finer lags. Four gains of 1000 in Q12 average 0.244 and select step 1.0; a
// mean of exactly 0.2 or 0.4 falls in the finer class.
const LagClass& lag_class(double mean) {
    if (mean < 0.2) return LAG_CLASSES[0];
    if (mean < 0.4) return LAG_CLASSES[1];
    return LAG_CLASSES[2];
}

void lags_from_indices(const LagClass& cl, const std::int32_t* idx, double* lags) {
    double c[4];
    // The first coefficient is uniform: index 60 in the coarse class gives (60 - 140) * 2 = -160.
    // The others look up their levels, so the indices must already be in range.
    c[0] = (idx[0] + cl.lower[0]) * cl.step;
    for (int k = 1; k < 4; ++k) c[k] = cl.levels[k - 1][idx[k]];
    for (int j = 0; j < 4; ++j) {
        double v = 0.0;
        for (int k = 0; k < 4; ++k) v += ISAC_PITCH_TRANSFORM[k][j] * c[k];
        lags[j] = v;
    }
}

}  // namespace

int isac_decode_pitch_gains(IsacBitstream& bs, std::int16_t* gains_q12) {
    const std::uint16_t* cdfs[1] = {ISAC_PITCH_GAIN_CDF};
    const std::uint16_t size = 256;
    std::int32_t index = -1;
    if (isac_range_decode_bisect(&index, bs, cdfs, &size, 1) < 0) return -6660;
    // The codebook has rows 0 to 143, fewer than the 256 entries the bisection is told to search.
    if (index < 0 || index > 143) return -6660;
    for (int j = 0; j < 4; ++j) gains_q12[j] = ISAC_PITCH_GAIN_TABLES_Q12[j][index];
    return 0;
}

int isac_decode_pitch_lags(IsacBitstream& bs, const std::int16_t* gains_q12, double* lags) {
    const LagClass& cl = lag_class(mean_gain(gains_q12));
    std::int32_t idx[4] = {-1, 0, 0, 0};
    if (isac_range_decode_bisect(&idx[0], bs, &cl.cdf[0], &cl.i0_size, 1) < 0) return -6670;
    // The padded tail of the bisection table decodes to indices past the
    // table; they have no level.
    if (idx[0] < 0 || idx[0] > cl.upper[0] - cl.lower[0]) return -6670;
    // The remaining three symbols are found by stepping from the starts in init.
    if (isac_range_decode_step(&idx[1], bs, &cl.cdf[1], cl.init, 3) < 0) return -6670;
    lags_from_indices(cl, idx, lags);
    return 0;
}

// Quantises the arcsines of the gains with step 0.125, keeping three of the four transform
// coefficients; the fourth is not sent.
void isac_encode_pitch_gains(std::int16_t* gains_q12, IsacBitstream& bs, std::int32_t* index) {
    static constexpr int LOWER[3] = {-7, -2, -1};
    static constexpr int UPPER[3] = {0, 3, 1};
    double s[4];
    for (int j = 0; j < 4; ++j) s[j] = std::asin(gains_q12[j] / 4096.0);
    int idx[3];
    for (int k = 0; k < 3; ++k) {
        double c = 0.0;
        for (int j = 0; j < 4; ++j) c += ISAC_PITCH_TRANSFORM[k][j] * s[j];
        int q = isac_round_to_int(c / 0.125);
        if (q < LOWER[k]) q = LOWER[k];
        if (q > UPPER[k]) q = UPPER[k];
        idx[k] = q - LOWER[k];
    }
    // The ranges hold 8, 6 and 3 values, hence weights 18 and 3 and 144 rows. Rounded coefficients
    // -3, 1, 0 become 4, 3, 1 and row 72 + 9 + 1 = 82; the largest is 126 + 15 + 2 = 143.
    const std::int32_t joint = idx[0] * 18 + idx[1] * 3 + idx[2];
    for (int j = 0; j < 4; ++j) gains_q12[j] = ISAC_PITCH_GAIN_TABLES_Q12[j][joint];
    isac_encode_pitch_gain_index(joint, bs);
    if (index) *index = joint;
}

void isac_encode_pitch_gain_index(std::int32_t index, IsacBitstream& bs) {
    const std::uint16_t* cdfs[1] = {ISAC_PITCH_GAIN_CDF};
    isac_range_encode(bs, &index, cdfs, 1);
}

// mean must be the one the indices were made with, or another class's CDFs would be used.
void isac_encode_pitch_lag_indices(const std::int32_t* indices, double mean,
                                   IsacBitstream& bs) {
    isac_range_encode(bs, indices, lag_class(mean).cdf, 4);
}

void isac_encode_pitch_lags(double* lags, const std::int16_t* gains_q12, IsacBitstream& bs,
                            std::int32_t* indices, double* mean_out) {
    const double mean = mean_gain(gains_q12);
    if (mean_out) *mean_out = mean;
    const LagClass& cl = lag_class(mean);
    std::int32_t idx[4];
    for (int k = 0; k < 4; ++k) {
        double c = 0.0;
        for (int j = 0; j < 4; ++j) c += ISAC_PITCH_TRANSFORM[k][j] * lags[j];
        int q = isac_round_to_int(c / cl.step);
        // Clamping keeps the index inside the level tables and the CDF, at the price of moving
        // extreme lags to the nearest end of the range.
        if (q < cl.lower[k]) q = cl.lower[k];
        if (q > cl.upper[k]) q = cl.upper[k];
        idx[k] = q - cl.lower[k];
        if (indices) indices[k] = idx[k];
    }
    lags_from_indices(cl, idx, lags);
    isac_encode_pitch_lag_indices(idx, mean, bs);
}
