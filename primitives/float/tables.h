// Tables of the float library: the G.729 LSP quantiser (shared by the
// decoder and the encoder), the adaptive-codebook interpolation filter and
// the backward-analysis window.
#pragma once

#include <array>
#include <cstdint>

// First-stage codebook: 128 LSF-like rows of 10, stored in rows of 12 whose
// last two entries are 0.0.
extern const float LSP_CB1[128][12];
// Second-stage codebook: 32 correction rows of 10 (low half 0..4, high 5..9).
extern const float LSP_CB2[32][10];
// MA predictor: [mode][past vector][coefficient].
extern const float LSP_MA_PRED[2][4][10];
// 1 minus the sum of the four coefficients, and its reciprocal.
extern const float LSP_MA_SUM[2][10];
extern const float LSP_MA_SUM_INV[2][10];
// Comfort-noise predictor (mode 0 is the speech predictor's mode 0).
extern const float LSP_NOISE_PRED[2][4][10];
extern const float LSP_NOISE_SUM[2][10];
extern const float LSP_NOISE_SUM_INV[2][10];
// SID index maps into the two codebooks.
extern const std::int32_t SID_FIRST_ROWS[32];
extern const std::int32_t SID_SECOND_LO_ROWS[16];
extern const std::int32_t SID_SECOND_HI_ROWS[16];

// 1/3-resolution interpolation filter of the adaptive codebook.
extern const float ACB_INTERP_FILTER[31];
// Backward-analysis window: 110 recursive samples, then 35 sine-shaped ones.
extern const float HYBRID_WINDOW[145];

// Cosine grids of the LPC-to-LSP root search: cos(pi j / N) for j = 1..N-1,
// with both ends pulled in to +-0.999755919 so no root sits on an end point.
extern const std::array<float, 51> LSP_GRID51;
extern const std::array<float, 61> LSP_GRID61;

// ---------------------------------------------------------------------------
// Gain codebooks shared by the G.729 decoder and the gain search: rows of
// (pitch-gain part, code-gain correction part). The quantised pair is
// gp = A[i][0] + B[j][0], gamma = A[i][1] + B[j][1]. Their row counts are
// fixed by the transmitted word and checked here at compile time.

using GainRow = std::array<float, 2>;

inline constexpr auto GAIN_CB_A8 = std::to_array<GainRow>({
    {0.00001f, 0.185084f}, {0.094719f, 0.296035f}, {0.111779f, 0.613121986f},
    {0.003516f, 0.65978f}, {0.117258f, 1.134277f}, {0.197901f, 1.214512f},
    {0.021772f, 1.801288f}, {0.163457f, 3.3157f},
});
inline constexpr auto GAIN_CB_B8 = std::to_array<GainRow>({
    {0.050466f, 0.244769f}, {0.121711f, 0.00001f}, {0.313871f, 0.072357f},
    {0.375977f, 0.292399f}, {0.49387f, 0.59341f},  {0.556641f, 0.064087f},
    {0.645363f, 0.362118f}, {0.706138f, 0.14611f}, {0.809357f, 0.397579f},
    {0.866379f, 0.199087f}, {0.923602f, 0.599938f}, {0.925376f, 1.742757f},
    {0.942028f, 0.029027f}, {0.983459f, 0.414166f}, {1.055892f, 0.227186f},
    {1.158039f, 0.724592f},
});
inline constexpr auto GAIN_CB_A6 = std::to_array<GainRow>({
    {0.357003f, 0.0f},      {0.178752f, 0.065771f}, {0.575276f, 0.166704f},
    {0.370335f, 0.371903f}, {0.220734f, 0.411803f}, {0.193548f, 0.566385f},
    {0.238962f, 0.785625f}, {0.304379f, 1.360714f},
});
inline constexpr auto GAIN_CB_B6 = std::to_array<GainRow>({
    {0.0f, 0.254841f},      {0.243384f, 0.0f},      {0.273293f, 0.447009f},
    {0.480707f, 0.477384f}, {0.628117f, 0.694884f}, {0.660905f, 1.684719f},
    {0.729735f, 0.655223f}, {1.002375f, 0.959743f},
});
static_assert(GAIN_CB_A8.size() == 8 && GAIN_CB_B8.size() == 16);
static_assert(GAIN_CB_A6.size() == 8 && GAIN_CB_B6.size() == 8);

// Row -> field of the transmitted gain word: 8 kbit/s word = A8 * 16 + B8
// (7 bits), 6.4 kbit/s word = A6 * 8 + B6 (6 bits). The decoder's maps are
// their inverses.
inline constexpr auto GAIN_INDEX_A8 = std::to_array<std::int32_t>({5, 1, 4, 7, 3, 0, 6, 2});
inline constexpr auto GAIN_INDEX_B8 =
    std::to_array<std::int32_t>({4, 6, 0, 2, 12, 14, 8, 10, 15, 11, 9, 13, 7, 3, 1, 5});
inline constexpr auto GAIN_INDEX_A6 = std::to_array<std::int32_t>({0, 4, 6, 5, 2, 1, 7, 3});
inline constexpr auto GAIN_INDEX_B6 = std::to_array<std::int32_t>({0, 4, 3, 7, 5, 1, 6, 2});
static_assert(GAIN_INDEX_A8.size() == 8 && GAIN_INDEX_B8.size() == 16);
static_assert(GAIN_INDEX_A6.size() == 8 && GAIN_INDEX_B6.size() == 8);

// 6.4 kbit/s pulse positions by table index (the word carries the Gray code
// of the index): codebook A on tracks 1 and 3, codebook B on tracks 0, 2, 4
// (index 3k + t/2) followed by track 1 (index 24 + k).
inline constexpr auto FCB_6K4_POSITIONS_A =
    std::to_array<std::int32_t>({1, 3, 6, 8, 11, 13, 16, 18, 21, 23, 26, 28, 31, 33, 36, 38});
inline constexpr auto FCB_6K4_POSITIONS_B = std::to_array<std::int32_t>(
    {0,  2,  4,  5,  7,  9,  10, 12, 14, 15, 17, 19, 20, 22, 24, 25,
     27, 29, 30, 32, 34, 35, 37, 39, 1,  6,  11, 16, 21, 26, 31, 36});
static_assert(FCB_6K4_POSITIONS_A.size() == 16 && FCB_6K4_POSITIONS_B.size() == 32);
